// The typed bridge client: one function per program method. A call posts
// its arguments as a JSON array to /api/<Method>; the program answers
// {"result": value} or {"error": text}, and an error rejects the promise
// with that text unchanged.
import type {
  AddChannelsResult, Alert, AlertFilter, AnalysisRun, AnalysisStatus, ABPair, BackupInfo, Channel, ChannelStats, HookFilter,
  HookStat, ImportResult, Overview, QuickLookup, Rule, ScanLog, ScanStatus, ScriptGroup, Settings,
  Status, ToolCheck, ToolStatus, Transcript, Video, VideoFilter, VideoPage, VideoSeries, WarRoom,
} from './types';

/** A rejected call: `message` is the program's text, shown as it is. */
export class BridgeError extends Error {
  constructor(message: string, readonly status = 200) {
    super(message);
    this.name = 'BridgeError';
  }
}

type SessionListener = () => void;
const sessionListeners = new Set<SessionListener>();
let sessionLost = false;

/** Called once when the program refuses this page's session (HTTP 401). */
export function onSessionLost(fn: SessionListener): () => void {
  sessionListeners.add(fn);
  if (sessionLost) fn();
  return () => sessionListeners.delete(fn);
}

export function markSessionLost(): void {
  if (sessionLost) return;
  sessionLost = true;
  for (const fn of [...sessionListeners]) fn();
}

export function isSessionLost(): boolean {
  return sessionLost;
}

export async function call<T>(method: string, ...args: unknown[]): Promise<T> {
  let res: Response;
  try {
    res = await fetch(`/api/${method}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify(args),
    });
  } catch {
    throw new BridgeError('Không kết nối được tới Velmora (chương trình đã tắt?)', 0);
  }
  if (res.status === 401) {
    markSessionLost();
  }
  let body: { result?: unknown; error?: unknown };
  try {
    body = (await res.json()) as { result?: unknown; error?: unknown };
  } catch {
    throw new BridgeError(`Velmora trả lời không đọc được (HTTP ${res.status})`, res.status);
  }
  if (body && typeof body === 'object' && 'error' in body && body.error !== undefined) {
    throw new BridgeError(typeof body.error === 'string' ? body.error : JSON.stringify(body.error), res.status);
  }
  return (body?.result ?? null) as T;
}

/** Lists may travel as null; pages treat both as empty. */
export function list<T>(v: T[] | null | undefined): T[] {
  return Array.isArray(v) ? v : [];
}

export const api = {
  AddChannels: (text: string) => call<AddChannelsResult>('AddChannels', text),
  BackupNow: () => call<string>('BackupNow'),
  CancelChannelAnalysis: () => call<null>('CancelChannelAnalysis'),
  CancelInstallTools: () => call<null>('CancelInstallTools'),
  CheckTools: () => call<ToolCheck[] | null>('CheckTools'),
  CountUnseenAlerts: () => call<number>('CountUnseenAlerts'),
  DeepScanChannel: (id: number, videos: number) => call<null>('DeepScanChannel', id, videos),
  DeleteChannel: (id: number) => call<null>('DeleteChannel', id),
  DeleteRule: (id: number) => call<null>('DeleteRule', id),
  CountRuleAlerts: (id: number) => call<number>('CountRuleAlerts', id),
  DryRunRule: (rule: Rule) => call<Video[] | null>('DryRunRule', rule),
  ExportHooks: (format: string, filter: HookFilter) => call<string>('ExportHooks', format, filter),
  ExportVideos: (filter: VideoFilter) => call<string>('ExportVideos', filter),
  GetABPairs: (channelId: number) => call<ABPair[] | null>('GetABPairs', channelId),
  GetAlerts: (filter: AlertFilter) => call<Alert[] | null>('GetAlerts', filter),
  GetAnalysisRun: (channelId: number) => call<AnalysisRun>('GetAnalysisRun', channelId),
  GetAnalysisStatus: () => call<AnalysisStatus>('GetAnalysisStatus'),
  GetBackups: () => call<BackupInfo[] | null>('GetBackups'),
  GetChannelStats: (days: number) => call<ChannelStats[] | null>('GetChannelStats', days),
  GetChannels: () => call<Channel[] | null>('GetChannels'),
  GetDSN: () => call<string>('GetDSN'),
  GetHookStats: () => call<HookStat[] | null>('GetHookStats'),
  GetHooks: (filter: HookFilter) => call<Video[] | null>('GetHooks', filter),
  GetOverview: () => call<Overview>('GetOverview'),
  GetRules: () => call<Rule[] | null>('GetRules'),
  GetScanLogs: (limit: number) => call<ScanLog[] | null>('GetScanLogs', limit),
  GetScanStatus: () => call<ScanStatus>('GetScanStatus'),
  GetScriptGroups: (channelId: number) => call<ScriptGroup[] | null>('GetScriptGroups', channelId),
  GetSettings: () => call<Settings>('GetSettings'),
  GetStatus: () => call<Status>('GetStatus'),
  GetToolItems: () => call<ToolStatus[] | null>('GetToolItems'),
  GetTranscript: (videoId: number) => call<Transcript>('GetTranscript', videoId),
  GetVideos: (filter: VideoFilter) => call<VideoPage>('GetVideos', filter),
  GetVideoSeries: (videoId: number) => call<VideoSeries>('GetVideoSeries', videoId),
  GetWarRoom: (windowHours: number, hotLimit: number) => call<WarRoom>('GetWarRoom', windowHours, hotLimit),
  ImportLegacy: (folder: string) => call<ImportResult>('ImportLegacy', folder),
  InstallTools: (names: string[]) => call<null>('InstallTools', names),
  MarkAlertSeen: (id: number, seen: boolean) => call<null>('MarkAlertSeen', id, seen),
  MarkAllAlertsSeen: () => call<null>('MarkAllAlertsSeen'),
  OpenDataDir: (name: string) => call<null>('OpenDataDir', name),
  OpenURL: (url: string) => call<null>('OpenURL', url),
  PickDirectory: (title: string, start: string) => call<string>('PickDirectory', title, start),
  QuickLookup: (text: string, videos: number) => call<QuickLookup>('QuickLookup', text, videos),
  QuitApp: () => call<null>('QuitApp'),
  RequestHook: (videoId: number) => call<null>('RequestHook', videoId),
  ResendTelegram: (alertId: number) => call<null>('ResendTelegram', alertId),
  RestoreBackup: (name: string) => call<string>('RestoreBackup', name),
  RetryDB: () => call<null>('RetryDB'),
  RunRulesNow: () => call<number>('RunRulesNow'),
  SaveDSN: (dsn: string) => call<null>('SaveDSN', dsn),
  SaveRule: (rule: Rule) => call<Rule>('SaveRule', rule),
  SaveSettings: (s: Settings) => call<null>('SaveSettings', s),
  ScanNow: (channelId: number) => call<null>('ScanNow', channelId),
  SetChannelEnabled: (id: number, enabled: boolean) => call<null>('SetChannelEnabled', id, enabled),
  StartChannelAnalysis: (channelId: number, topN: number, months: number) =>
    call<null>('StartChannelAnalysis', channelId, topN, months),
  TestDB: (dsn: string) => call<string>('TestDB', dsn),
  TestTelegram: (token: string, chatId: string) => call<null>('TestTelegram', token, chatId),
  UpdateYtDlp: () => call<string>('UpdateYtDlp'),
};

export type Api = typeof api;
