// The alerts of one scan (or one rules run) gathered into one notice with
// one tone: a scan of many channels sends its alerts channel by channel,
// and a notice and a tone for each covered the screen for minutes.
import type { Alert } from '../api/types';
import { number } from './format';

export interface AlertBatch {
  /** Every alert of the batch, by id; a re-fire replaces its earlier copy. */
  alerts: Map<number, Alert>;
}

/** Adds arrived alerts; the tone sounds only for the first of a batch. */
export function addToBatch(batch: AlertBatch | null, arrived: readonly Alert[]): { batch: AlertBatch; tone: boolean } {
  const alerts = new Map(batch?.alerts ?? []);
  for (const a of arrived) alerts.set(a.id, a);
  return { batch: { alerts }, tone: batch === null && arrived.length > 0 };
}

/** Distinct videos of the batch, and per channel handle, most first. */
export function batchCounts(batch: AlertBatch): { videos: number; channels: [string, number][] } {
  const videos = new Set<number>();
  const per = new Map<string, Set<number>>();
  for (const a of batch.alerts.values()) {
    videos.add(a.video_id);
    const handle = a.video?.channel_handle ?? '';
    if (!per.has(handle)) per.set(handle, new Set());
    per.get(handle)!.add(a.video_id);
  }
  const channels = [...per.entries()]
    .map(([h, s]): [string, number] => [h, s.size])
    .sort((x, y) => y[1] - x[1] || x[0].localeCompare(y[0], 'vi'));
  return { videos: videos.size, channels };
}

/** The grouped notice: "12 video nổ" over "@a 5 · @b 4 · @c 2 · +3 kênh". */
export function batchText(batch: AlertBatch, shownChannels = 3): { title: string; message: string } {
  const { videos, channels } = batchCounts(batch);
  const parts = channels.slice(0, shownChannels).map(([h, n]) => `@${h} ${number(n)}`);
  if (channels.length > shownChannels) parts.push(`+${number(channels.length - shownChannels)} kênh`);
  return { title: `${number(videos)} video nổ`, message: parts.join(' · ') };
}
