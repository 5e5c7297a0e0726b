// Texts of the notices raised by events and results, as pure functions.
import type { AddChannelsResult, Alert, AnalysisStatus, ScanSummary, Video } from '../api/types';
import { list } from '../api/client';
import { age, firstChars, number, sentenceCase } from './format';
import type { NoticeColour } from './notices';

export interface NoticeText {
  title: string;
  message: string;
  color: NoticeColour;
}

export function alertNotice(a: Alert): NoticeText {
  const v = a.video ?? ({} as Partial<Video>);
  let message = '';
  if (a.view_gain > 0) message += `▲ +${number(a.view_gain)} view/${a.view_gain_hours}h · `;
  if (v.hook_status === 'ok') message += `hook “${sentenceCase(v.hook_text)}” · `;
  message += `${number(a.views)} view · đăng ${age(a.age_hours)} trước`;
  if (v.hook_status !== 'ok') message += ` · ${firstChars(v.caption, 80)}`;
  return { title: `Trending @${v.channel_handle ?? ''} — ${a.rule_name}`, message, color: 'orange' };
}

export function hookNotice(v: Video): NoticeText {
  if (v.hook_status === 'ok') {
    return { title: `Hook @${v.channel_handle} [${v.hook_label}]`, message: `“${v.hook_text}”`, color: 'grape' };
  }
  if (v.hook_status === 'music') {
    return { title: `Video @${v.channel_handle} không có lời`, message: v.hook_text, color: 'gray' };
  }
  return { title: `Bóc hook @${v.channel_handle} lỗi`, message: v.hook_text, color: 'red' };
}

export function analysisNotice(s: AnalysisStatus): NoticeText {
  const title =
    s.phase === 'done' ? `Phân tích @${s.channel_handle} xong`
      : s.phase === 'cancelled' ? `Đã dừng phân tích @${s.channel_handle}`
        : `Phân tích @${s.channel_handle} lỗi`;
  const color: NoticeColour = s.phase === 'done' ? 'primary' : s.phase === 'cancelled' ? 'gray' : 'red';
  const message = s.phase === 'error'
    ? s.error
    : `${s.total} video · ${s.ok} có lời · ${s.music} nhạc nền · ${s.fail} lỗi → ${s.groups_95} kịch bản thật (≥95%)`;
  return { title, message, color };
}

export function scanDoneNotice(s: ScanSummary): NoticeText {
  let message = `${s.channels} kênh · ${s.found} video · ${s.new} mới`;
  if (s.errors > 0) message += ` · ${s.errors} lỗi`;
  return { title: s.deep ? 'Quét sâu xong' : 'Quét xong', message, color: s.errors > 0 ? 'yellow' : 'primary' };
}

export function addChannelsNotice(r: AddChannelsResult): NoticeText & { close: boolean } {
  const added = list(r.added);
  const existed = list(r.existed);
  const invalid = list(r.invalid);
  const parts: string[] = [];
  if (added.length) parts.push(`thêm mới ${added.length}`);
  if (existed.length) parts.push(`đã có ${existed.length}`);
  if (invalid.length) parts.push(`không hợp lệ ${invalid.length}: ${invalid.join(', ')}`);
  return {
    title: 'Kết quả thêm kênh',
    message: parts.length ? parts.join(' · ') : 'Không có dòng nào',
    // Yellow when nothing of the text was usable: the dialog then stays open.
    color: invalid.length && !added.length && !existed.length ? 'yellow' : 'primary',
    close: added.length > 0 || existed.length > 0,
  };
}
