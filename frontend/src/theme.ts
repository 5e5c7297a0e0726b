import { createTheme, type MantineColorsTuple } from '@mantine/core';

const velmora: MantineColorsTuple = [
  '#e5fff5', '#bdf9e3', '#8ff3cf', '#5eecbb', '#2ee6a6', '#1fcf92', '#19b37f', '#12936a', '#0b7353', '#06543c',
];
const dark: MantineColorsTuple = [
  '#e7eefb', '#cfdaee', '#8696b4', '#5d6f93', '#22345a', '#1d2b47', '#0f1a2e', '#0b1424', '#080f1c', '#070d18',
];

const font = "'Be Vietnam Pro', system-ui, -apple-system, 'Segoe UI', sans-serif";

export const theme = createTheme({
  colors: { velmora, dark },
  primaryColor: 'velmora',
  primaryShade: { light: 7, dark: 5 },
  autoContrast: true,
  fontFamily: font,
  headings: { fontFamily: font, fontWeight: '700' },
  defaultRadius: 'md',
  components: {
    Card: { defaultProps: { radius: 'lg' } },
    Paper: { defaultProps: { radius: 'lg' } },
    Badge: { defaultProps: { radius: 'sm' } },
  },
});
