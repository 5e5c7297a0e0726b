// Every page but the war room is loaded when first opened, so the first
// load carries only the frame and the war room.
import type { ComponentType } from 'react';

type Loader = () => Promise<{ default: ComponentType }>;

export const pageLoaders: Record<string, Loader> = {
  channels: () => import('./channels/ChannelsPage'),
  quick: () => import('./quick/QuickPage'),
  videos: () => import('./videos/VideosPage'),
  alerts: () => import('./alerts/AlertsPage'),
  hooks: () => import('./hooks/HooksPage'),
  analysis: () => import('./analysis/AnalysisPage'),
  settings: () => import('./settings/SettingsPage'),
  logs: () => import('./logs/LogsPage'),
  tools: () => import('./tools/ToolsScreen'),
};
