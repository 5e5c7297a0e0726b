// Widths of texts in the page's font, measured on a canvas without laying
// anything out: tables with fixed columns size them from their contents.
let context: CanvasRenderingContext2D | null | undefined;
let family = '';
const cache = new Map<string, number>();

/** The width in pixels of `text` in the page's font at `px` and `weight`. */
export function textWidth(text: string, px: number, weight: number): number {
  const key = `${weight}|${px}|${text}`;
  const known = cache.get(key);
  if (known !== undefined) return known;
  if (context === undefined) {
    context = document.createElement('canvas').getContext('2d');
    family = getComputedStyle(document.body).fontFamily;
  }
  if (!context) return 0;
  context.font = `${weight} ${px}px ${family}`;
  const w = context.measureText(text).width;
  // Until the web font has loaded the canvas measures a fallback font.
  if (document.fonts.status === 'loaded') cache.set(key, w);
  return w;
}
