// Widths of texts in the page's font, measured on a canvas without laying
// anything out: tables with fixed columns size them from their contents.
import { useEffect, useState } from 'react';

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

/** False until the page's web fonts have loaded, then true: widths taken
 * before that are of a fallback font, so whatever was sized from them is
 * sized again. */
export function useFontsLoaded(): boolean {
  const [loaded, setLoaded] = useState(() => document.fonts.status === 'loaded');
  useEffect(() => {
    if (loaded) return undefined;
    let live = true;
    document.fonts.ready.then(() => live && setLoaded(true), () => undefined);
    return () => {
      live = false;
    };
  }, [loaded]);
  return loaded;
}
