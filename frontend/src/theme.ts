import {
  createTheme, defaultVariantColorsResolver, isLightColor, parseThemeColor, type CSSVariablesResolver,
  type MantineColorsTuple, type VariantColorsResolver,
} from '@mantine/core';
import { contrast, deepen, mix } from './shared/contrast';

const velmora: MantineColorsTuple = [
  '#e5fff5', '#bdf9e3', '#8ff3cf', '#5eecbb', '#2ee6a6', '#1fcf92', '#19b37f', '#12936a', '#0b7353', '#06543c',
];
const dark: MantineColorsTuple = [
  '#e7eefb', '#cfdaee', '#8696b4', '#5d6f93', '#22345a', '#1d2b47', '#0f1a2e', '#0b1424', '#080f1c', '#070d18',
];

const font = "'Be Vietnam Pro', system-ui, -apple-system, 'Segoe UI', sans-serif";

const LIGHT_SHADE = 7;
const DARK_SHADE = 5;
/** Text and its background differ at least this much (normal-size text). */
export const READABLE = 4.5;
/** The light scheme's surfaces text sits on: panels, the page, striped
 * table rows (see styles.css). */
export const LIGHT_SURFACES = ['#ffffff', '#f4f7fb', '#f8f9fa'];
const WHITE = '#ffffff';

/** The colours that replace a palette's defaults in each scheme so that
 * text stays readable, deepened only as far as needed:
 * - light scheme: coloured text (plain, and on the colour's own pale tint
 *   behind light badges, alerts and buttons) and the fill behind white
 *   text;
 * - dark scheme: the fill behind white text. The primary colour keeps its
 *   bright fill, the dark scheme's accent, and takes dark text instead, as
 *   the theme's automatic contrast intends. */
export function readableShades(name: string, palette: readonly string[], primary: boolean, threshold: number) {
  const deepest = palette[9];
  const light = palette[LIGHT_SHADE];
  const tints = LIGHT_SURFACES.map((s) => mix(s, light, 0.1));
  const text = deepen(light, deepest, (c) => tints.every((t) => contrast(c, t) >= READABLE));
  // The automatic contrast picks dark text for a light fill, white otherwise.
  const onLight = isLightColor(light, threshold) ? 'dark' : 'white';
  const lightFill = onLight === 'white' ? deepen(light, deepest, (c) => contrast(c, WHITE) >= READABLE) : light;

  const bright = palette[DARK_SHADE];
  let darkFill = bright;
  let onDark = onLight;
  if (onLight === 'white' && contrast(bright, WHITE) < READABLE) {
    if (primary) onDark = 'dark';
    else darkFill = deepen(bright, deepest, (c) => contrast(c, WHITE) >= READABLE);
  }
  return { name, text, lightFill, onLight, darkFill, onDark };
}

const on = (which: string) => (which === 'white' ? 'var(--mantine-color-white)' : 'var(--mantine-color-dark-9)');

export const cssVariablesResolver: CSSVariablesResolver = (theme) => {
  // Links, error lines and dimmed text in the light scheme default to
  // shades too pale on white; they take the readable ones.
  const light: Record<string, string> = {
    '--mantine-color-dimmed': 'var(--vm-mut)',
    '--mantine-color-anchor': `var(--mantine-color-${theme.primaryColor}-text)`,
    '--mantine-color-error': 'var(--mantine-color-red-text)',
  };
  const darkVars: Record<string, string> = {};
  for (const [name, palette] of Object.entries(theme.colors)) {
    const s = readableShades(name, palette, name === theme.primaryColor, theme.luminanceThreshold);
    light[`--vm-on-${name}`] = on(s.onLight);
    darkVars[`--vm-on-${name}`] = on(s.onDark);
    if (s.text !== palette[LIGHT_SHADE]) {
      for (const v of ['text', 'light-color', 'outline']) light[`--mantine-color-${name}-${v}`] = s.text;
    }
    if (s.lightFill !== palette[LIGHT_SHADE]) {
      light[`--mantine-color-${name}-filled`] = s.lightFill;
      light[`--mantine-color-${name}-filled-hover`] = mix(s.lightFill, '#000000', 0.12);
    }
    if (s.darkFill !== palette[DARK_SHADE]) {
      darkVars[`--mantine-color-${name}-filled`] = s.darkFill;
      darkVars[`--mantine-color-${name}-filled-hover`] = mix(s.darkFill, '#000000', 0.12);
    }
  }
  darkVars['--mantine-primary-color-contrast'] = `var(--vm-on-${theme.primaryColor})`;
  return { variables: {}, light, dark: darkVars };
};

// Text on a filled theme colour follows the scheme (see readableShades);
// the default resolver decides it once, from the light scheme's shade.
const variantColorResolver: VariantColorsResolver = (input) => {
  const colors = defaultVariantColorsResolver(input);
  if (input.variant !== 'filled') return colors;
  const parsed = parseThemeColor({ color: input.color || input.theme.primaryColor, theme: input.theme });
  if (!parsed.isThemeColor || parsed.shade !== undefined) return colors;
  return { ...colors, color: `var(--vm-on-${parsed.color})` };
};

// Close buttons show only a cross: their name comes from here.
const closeButtonProps = { 'aria-label': 'Đóng' };

export const theme = createTheme({
  colors: { velmora, dark },
  primaryColor: 'velmora',
  primaryShade: { light: LIGHT_SHADE, dark: DARK_SHADE },
  autoContrast: true,
  variantColorResolver,
  fontFamily: font,
  headings: { fontFamily: font, fontWeight: '700' },
  defaultRadius: 'md',
  components: {
    Card: { defaultProps: { radius: 'lg' } },
    Paper: { defaultProps: { radius: 'lg' } },
    Badge: { defaultProps: { radius: 'sm' } },
    Modal: { defaultProps: { closeButtonProps } },
    Drawer: { defaultProps: { closeButtonProps } },
    Notification: {
      defaultProps: { closeButtonProps },
      // Below a title the text is pale grey by default, too pale on white.
      styles: (_theme: unknown, props: { title?: unknown }) => (props.title ? { description: { color: 'var(--mantine-color-dimmed)' } } : {}),
    },
  },
});
