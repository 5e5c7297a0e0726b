// Records as the program sends them over the bridge. Keys are the JSON keys
// of the program's records; times are RFC 3339 text; optional values are
// null; a list may arrive as null and means empty.

export type Time = string;

export interface Status {
  version: string;
  db_ready: boolean;
  db_error: string;
  db_mode: string;
  db_port: number;
  tools_ready: boolean;
  dsn_masked: string;
  config_dir: string;
  data_dir: string;
  /** "linux" or "windows": the platform the program runs on. */
  os: string;
  /** True when the page is shown in the program's own desktop window. */
  window: boolean;
}

export interface Channel {
  id: number;
  handle: string;
  name: string;
  sec_uid: string;
  enabled: boolean;
  scan_depth_first: number;
  first_scan_done: boolean;
  added_at: Time;
  last_scan_at: Time | null;
  last_error: string;
  consecutive_errors: number;
  video_count: number;
}

/** A channel's alerts in the last days, average views of its videos and
 * their summed 24-hour view gain. */
export interface ChannelStats {
  channel_id: number;
  hits: number;
  avg_views: number;
  gain24: number;
}

export type VelocityKind = 'delta' | 'since_post' | 'none' | '';
export type HookStatus = 'ok' | 'music' | 'fail' | 'pending' | 'running' | '';

export interface Video {
  id: number;
  tiktok_id: string;
  channel_id: number;
  channel_handle: string;
  url: string;
  caption: string;
  posted_at: Time;
  duration: number;
  thumb_url: string;
  first_seen_at: Time;
  last_seen_at: Time;
  status: string;
  views: number;
  likes: number;
  comments: number;
  shares: number;
  saves: number;
  like_velocity: number;
  velocity_kind: VelocityKind | string;
  hook_text: string;
  hook_source: string;
  hook_label: string;
  hook_status: HookStatus | string;
  hook_at: Time | null;
}

export interface ScanLog {
  id: number;
  started_at: Time;
  finished_at: Time | null;
  channel_id: number | null;
  channel_handle: string;
  found: number;
  new_videos: number;
  status: string;
  message: string;
}

export interface VideoFilter {
  channel_id: number;
  days: number;
  search: string;
  sort: string;
  page: number;
  page_size: number;
}

export interface VideoPage {
  items: Video[] | null;
  total: number;
}

/** One counter snapshot of a video; null where its scan did not tell the
 * counter (unknown, never 0). */
export interface SeriesPoint {
  at: string;
  views: number | null;
  likes: number | null;
  comments: number | null;
  shares: number | null;
}

/** A video's counters over time, oldest first, thinned evenly to at most
 * 500 points (first and last kept); `total` counts every stored snapshot.
 * `gain24` is the view gain over the 24 hours before `measured_at`. */
export interface VideoSeries {
  video: Video;
  points: SeriesPoint[] | null;
  total: number;
  gain24: number;
  measured_at: string;
}

export interface Rule {
  id: number;
  name: string;
  enabled: boolean;
  max_age_hours: number | null;
  min_likes: number | null;
  min_views: number | null;
  min_comments: number | null;
  min_like_velocity: number | null;
  min_age_hours: number | null;
  min_view_gain: number | null;
  view_gain_hours: number | null;
  /** Null for a rule not yet saved. */
  created_at: Time | null;
}

export interface Alert {
  id: number;
  video_id: number;
  rule_id: number;
  rule_name: string;
  rule_desc: string;
  triggered_at: Time;
  views: number;
  likes: number;
  velocity: number;
  age_hours: number;
  view_gain: number;
  view_gain_hours: number;
  fire_count: number;
  telegram_status: string;
  telegram_error: string;
  seen: boolean;
  /** Its Telegram message is on its way now. */
  telegram_sending?: boolean;
  video: Video;
}

export interface AlertFilter {
  unseen_only: boolean;
  days: number;
  limit: number;
}

export interface HookFilter {
  channel_id: number;
  label: string;
  days: number;
  only_trending: boolean;
  limit: number;
}

export interface HookStat {
  label: string;
  count: number;
  avg_views: number;
  avg_likes: number;
  trending_count: number;
  example: string;
}

export interface Transcript {
  video_id: number;
  text: string;
  source: string;
  status: string;
  words: number;
  created_at: Time;
}

export interface GroupVideo {
  id: number;
  tiktok_id: string;
  caption: string;
  url: string;
  thumb_url: string;
  views: number;
  posted_at: Time;
  words: number;
  source: string;
}

export interface ScriptGroup {
  id: number;
  channel_id: number;
  threshold: number;
  rep_video_id: number;
  opening: string;
  words: number;
  text: string;
  label: string;
  n_videos: number;
  total_views: number;
  avg_views: number;
  videos: GroupVideo[] | null;
  created_at: Time;
}

export interface AnalysisRun {
  channel_id: number;
  top_n: number;
  months: number;
  total: number;
  ok: number;
  music: number;
  fail: number;
  groups_95: number;
  groups_80: number;
  finished_at: Time | null;
}

export interface AnalysisStatus {
  running: boolean;
  phase: string;
  channel_id: number;
  channel_handle: string;
  top_n: number;
  months: number;
  total: number;
  done: number;
  ok: number;
  music: number;
  fail: number;
  cached: number;
  current: string;
  groups_95: number;
  groups_80: number;
  error: string;
  started_at: Time | null;
  finished_at: Time | null;
}

export interface ABSide {
  group_id: number;
  video_id: number;
  caption: string;
  url: string;
  hook: string;
  label: string;
  n_videos: number;
  avg_views: number;
}

export interface ABPair {
  body_sim: number;
  hook_sim: number;
  ratio: number;
  win: ABSide;
  lose: ABSide;
}

export interface Settings {
  scan_interval_min: number;
  videos_per_scan: number;
  hook_enabled: boolean;
  hook_seconds: number;
  telegram_token: string;
  telegram_chat_id: string;
  telegram_admin_chat_id: string;
  report_at: string;
  digest_top_n: number;
  instant_gain: number;
  toast_enabled: boolean;
  sound_enabled: boolean;
  autostart: boolean;
  health_alerts: boolean;
  ytdlp_path: string;
  ffmpeg_path: string;
  whisper_path: string;
  whisper_model: string;
  /** http, https, socks5 or socks5h address; its password comes back as "***". */
  ytdlp_proxy: string;
  /** A Netscape cookies.txt file. */
  ytdlp_cookies_file: string;
  /** Free space (MB) the data folder's disk keeps: below it scans and backups wait. 0 = no check. */
  min_free_disk_mb: number;
}

export interface Overview {
  channels: number;
  channels_enabled: number;
  videos: number;
  videos_today: number;
  alerts_today: number;
  last_scan_at: Time | null;
}

export interface WarChannel {
  id: number;
  handle: string;
  name: string;
  enabled: boolean;
  video_count: number;
  last_scan_at: Time | null;
  last_error: string;
  viral_count: number;
}

export interface HotVideo {
  alert: Alert;
  gain24: number;
  instant: boolean;
}

export interface WarRoom {
  window_hours: number;
  viral_count: number;
  top_gain: number;
  top_gain_handle: string;
  hot_handle: string;
  hot_count: number;
  total_videos: number;
  channels: WarChannel[] | null;
  hot: HotVideo[] | null;
}

export interface ImportResult {
  channels: number;
  videos: number;
  new_videos: number;
  details: string[] | null;
}

export interface ScanStatus {
  running: boolean;
  current_handle: string;
  done: number;
  total: number;
  next_at: Time | null;
  last_run_at: Time | null;
  interval_min: number;
  deep_limit: number;
  /** Why runs are being skipped (too little free disk space); empty otherwise. */
  notice: string;
}

export interface AddChannelsResult {
  added: string[] | null;
  existed: string[] | null;
  invalid: string[] | null;
}

export interface QuickVideo {
  tiktok_id: string;
  url: string;
  caption: string;
  posted_at: Time;
  duration: number;
  thumb_url: string;
  /** null where the listing did not tell the counter. */
  views: number | null;
  likes: number | null;
  comments: number | null;
  shares: number | null;
  saves: number | null;
}

export interface QuickLookup {
  handle: string;
  name: string;
  tracked: boolean;
  channel_id: number;
  limit: number;
  seconds: number;
  videos: QuickVideo[] | null;
}

export interface ToolCheck {
  name: string;
  path: string;
  version: string;
  ok: boolean;
  error: string;
}

export interface ScanProgress {
  handle: string;
  found: number;
  new: number;
  error: string;
  done: number;
  total: number;
  deep: number;
  retry?: boolean;
}

export interface ScanSummary {
  channels: number;
  found: number;
  new: number;
  errors: number;
  deep: number;
}

/** One entry of the program's tool catalogue. */
export interface ToolItem {
  name: string;
  version: string;
  file: string;
  url: string;
  sha256: string;
  size: number;
  inner: string;
  note: string;
}

/** A catalogue entry and what the tool folder holds of it. */
export interface ToolStatus {
  item: ToolItem;
  present: boolean;
  path: string;
  installed: string;
}

/** A download's progress, sent with "tools:progress". */
export interface ToolProgress {
  name: string;
  phase: 'downloading' | 'extracting' | 'done' | 'error' | string;
  done: number;
  total: number;
  error: string;
}

/** One database dump in the backups folder. */
export interface BackupInfo {
  name: string;
  path: string;
  size_mb: number;
  mod_time: Time;
}
