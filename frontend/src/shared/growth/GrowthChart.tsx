// The growth chart itself: views (left axis) and likes (right axis) over
// time with the last 24 hours shaded. uPlot draws on a canvas, sets its
// sizes through the style properties and runs no generated code, so it
// works under the program's strict content policy. This module is loaded
// only when a growth drawer opens.
import { useEffect, useRef } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import type { VideoSeries } from '../../api/types';
import { columns, countTicks, gainBand, hoverCount, hoverTime, timeTicks, withAlpha } from './logic';

const HEIGHT = 300;

function cssColour(el: Element, name: string, fallback: string): string {
  return getComputedStyle(el).getPropertyValue(name).trim() || fallback;
}

export default function GrowthChart({ series, scheme }: { series: VideoSeries; scheme: string }) {
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const green = cssColour(el, '--vm-g', '#2ee6a6');
    const orange = cssColour(el, '--vm-o', '#ff8a3d');
    const muted = cssColour(el, '--vm-mut', '#8696b4');
    const grid = cssColour(el, '--vm-line', '#1d2b47');
    const data = columns(series.points);
    const xs = data[0];
    const span = xs.length > 1 ? xs[xs.length - 1] - xs[0] : 0;
    const band = gainBand(series.measured_at, xs);
    const font = "11px 'Be Vietnam Pro', system-ui, sans-serif";
    const countAxis = (scale: string, side: number, colour: string): uPlot.Axis => ({
      scale,
      side,
      stroke: colour,
      font,
      size: 54,
      grid: { show: side === 3, stroke: grid, width: 1 },
      ticks: { stroke: grid, width: 1 },
      values: (_u, ticks) => countTicks(ticks),
    });

    const opts: uPlot.Options = {
      width: Math.max(el.clientWidth, 200),
      height: HEIGHT,
      scales: { x: { time: true }, views: { auto: true }, likes: { auto: true } },
      series: [
        { label: 'Lúc', value: (_u, v) => hoverTime(v) },
        {
          label: 'View',
          scale: 'views',
          stroke: green,
          width: 2,
          fill: withAlpha(green, 0.08),
          points: { size: 5 },
          value: (_u, v) => hoverCount(v),
        },
        { label: 'Tim', scale: 'likes', stroke: orange, width: 2, points: { size: 5 }, value: (_u, v) => hoverCount(v) },
      ],
      axes: [
        {
          stroke: muted,
          font,
          grid: { stroke: grid, width: 1 },
          ticks: { stroke: grid, width: 1 },
          values: (_u, ticks) => timeTicks(ticks, span),
        },
        countAxis('views', 3, green),
        countAxis('likes', 1, orange),
      ],
      cursor: { drag: { x: false, y: false, setScale: false } },
      legend: { live: true },
      hooks: {
        // The 24-hour window behind the curves, labelled at its top.
        drawClear: [
          (u) => {
            if (!band) return;
            const { ctx, bbox } = u;
            const x0 = u.valToPos(band.from, 'x', true);
            const x1 = u.valToPos(band.to, 'x', true);
            ctx.save();
            ctx.fillStyle = withAlpha(green, 0.12);
            ctx.fillRect(x0, bbox.top, Math.max(x1 - x0, 1), bbox.height);
            ctx.fillStyle = green;
            ctx.font = `600 ${Math.round(11 * devicePixelRatio)}px 'Be Vietnam Pro', system-ui, sans-serif`;
            ctx.textAlign = 'right';
            ctx.textBaseline = 'top';
            ctx.fillText('24 giờ qua', x1 - 4 * devicePixelRatio, bbox.top + 4 * devicePixelRatio);
            ctx.restore();
          },
        ],
      },
    };
    const chart = new uPlot(opts, data, el);
    const resize = new ResizeObserver(() => chart.setSize({ width: Math.max(el.clientWidth, 200), height: HEIGHT }));
    resize.observe(el);
    return () => {
      resize.disconnect();
      chart.destroy();
    };
  }, [series, scheme]);

  return <div ref={box} className="vm-growth-chart" data-testid="growth-chart" />;
}
