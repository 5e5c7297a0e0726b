// The frame around every page: navigation, live events, notices, the
// database screen and the first-run tools screen.
import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { Button, Center, Loader, Modal, Group, Text, Tooltip, VisuallyHidden } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import {
  IconAlertTriangle, IconBolt, IconBrain, IconFishHook, IconFolder, IconLayoutDashboard, IconListDetails,
  IconPower, IconSearch, IconSettings, IconUsers, IconVideo,
} from '@tabler/icons-react';
import type { Icon } from '@tabler/icons-react';
import { api, onSessionLost } from './api/client';
import { REOPENED, startEvents, useEvents } from './api/events';
import type { Alert, AnalysisStatus, ScanStatus, ScanSummary, Status, Video } from './api/types';
import { Brand } from './shared/Brand';
import { FolderButton } from './shared/FolderButton';
import { mayLeave } from './shared/leaveGuard';
import { chooseMain, unseenPill, type PageKey } from './shared/choose';
import { errorText } from './shared/format';
import { notice } from './shared/notices';
import { ShellContext, type ShellState } from './shared/shell';
import { playAlertSound } from './shared/sound';
import { pushRoute, useRoute } from './shared/route';
import { analysisNotice, hookNotice, scanDoneNotice } from './shared/texts';
import { addToBatch, type AlertBatch } from './shared/alertBatch';
import { alertBatchOpen, showAlertBatch } from './shared/AlertBatchNotice';
import { NoticeCloser } from './shared/NoticeCloser';
import { DatabaseScreen } from './pages/database/DatabaseScreen';
import { WarRoomPage } from './pages/warroom/WarRoomPage';
import { pageLoaders } from './pages/registry';

interface NavItem {
  key: PageKey;
  label: string;
  icon: Icon;
}

const NAV: NavItem[] = [
  { key: 'dashboard', label: 'Tổng quan', icon: IconLayoutDashboard },
  { key: 'channels', label: 'Kênh', icon: IconUsers },
  { key: 'quick', label: 'Tra nhanh', icon: IconSearch },
  { key: 'videos', label: 'Video', icon: IconVideo },
  { key: 'alerts', label: 'Cảnh báo', icon: IconBolt },
  { key: 'hooks', label: 'Hook', icon: IconFishHook },
  { key: 'analysis', label: 'Phân tích kênh', icon: IconBrain },
  { key: 'settings', label: 'Cài đặt', icon: IconSettings },
  { key: 'logs', label: 'Nhật ký', icon: IconListDetails },
];

const lazyPages = Object.fromEntries(
  Object.entries(pageLoaders).map(([k, load]) => [k, lazy(load)]),
) as Record<string, ComponentType>;
const LazyTools = lazyPages.tools;

function PageView({ page }: { page: PageKey }) {
  if (page === 'dashboard') return <WarRoomPage />;
  const Page = lazyPages[page];
  return <Page />;
}

function SessionLost() {
  return (
    <Center mih="100vh" p="xl">
      <div className="vm-panel" style={{ maxWidth: 560, padding: 28 }} role="alert">
        <Group gap="sm" mb="sm">
          <IconAlertTriangle color="var(--vm-o)" />
          <Text fw={700} size="lg">
            Phiên làm việc đã hết hạn
          </Text>
        </Group>
        <Text size="sm" c="var(--vm-txt2)">
          Velmora vừa khởi động lại nên trang này không còn được phép gọi chương trình. Hãy mở đường dẫn mới mà Velmora in ra
          khi khởi động (dòng bắt đầu bằng <b>Velmora: http://127.0.0.1:…</b>), hoặc mở lại cửa sổ Velmora.
        </Text>
      </div>
    </Center>
  );
}

export function App() {
  const [status, setStatus] = useState<Status | null>(null);
  const [scan, setScan] = useState<ScanStatus | null>(null);
  const [unseen, setUnseen] = useState(0);
  // The page is the address's: reload, back and bookmarks keep it.
  const { page } = useRoute();
  const [lost, setLost] = useState(false);
  const [quitOpen, setQuitOpen] = useState(false);
  const mainRef = useRef<HTMLElement>(null);
  // The labels hide on narrow windows; the icons then get tooltips.
  const narrow = useMediaQuery('(max-width: 1100px)') ?? false;

  const loadStatus = useCallback(() => {
    api.GetStatus().then(setStatus, () => undefined);
  }, []);
  const loadScan = useCallback(() => {
    api.GetScanStatus().then(setScan, () => undefined);
  }, []);
  const loadUnseen = useCallback(() => {
    api.CountUnseenAlerts().then((n) => setUnseen(Number(n) || 0), () => undefined);
  }, []);
  const reloadAll = useCallback(() => {
    loadStatus();
    loadScan();
    loadUnseen();
  }, [loadStatus, loadScan, loadUnseen]);

  useEffect(() => {
    const off = onSessionLost(() => setLost(true));
    startEvents();
    reloadAll();
    return () => {
      off();
    };
  }, [reloadAll]);

  useEvents(['db:ready', 'db:down', 'tools:done', REOPENED], reloadAll);
  useEvents(['alerts:changed'], loadUnseen);
  // One notice and one tone for all the alerts a scan brings; the batch
  // ends when its notice closes.
  const batch = useRef<AlertBatch | null>(null);
  const scanRef = useRef(scan);
  scanRef.current = scan;
  const showBatch = useCallback((running: boolean) => {
    if (!batch.current) return;
    showAlertBatch(batch.current, running, () => pushRoute('alerts'), () => {
      batch.current = null;
    });
  }, []);
  useEvents(['alert:new'], (payload) => {
    loadUnseen();
    const alerts = Array.isArray(payload) ? (payload as Alert[]) : [];
    if (alerts.length === 0) return;
    if (!alertBatchOpen()) batch.current = null;
    const added = addToBatch(batch.current, alerts);
    batch.current = added.batch;
    showBatch(scanRef.current?.running ?? false);
    if (!added.tone) return;
    api.GetSettings().then((s) => {
      if (s.sound_enabled) playAlertSound();
    }, () => undefined);
  });
  useEvents(['telegram:error'], (p) => notice('Gửi Telegram lỗi', errorText(p), 'red', 8000));
  useEvents(['hook:done'], (p) => {
    if (!p || typeof p !== 'object') return;
    const t = hookNotice(p as Video);
    notice(t.title, t.message, t.color, 8000, (p as Video).hook_status === 'ok' ? <IconFishHook size={18} /> : undefined);
  });
  useEvents(['analysis:done'], (p) => {
    if (!p || typeof p !== 'object') return;
    const t = analysisNotice(p as AnalysisStatus);
    notice(t.title, t.message, t.color, 10000);
  });
  useEvents(['scan:status'], (p) => {
    if (p && typeof p === 'object') setScan(p as ScanStatus);
  });
  useEvents(['scan:done'], (p) => {
    if (alertBatchOpen()) showBatch(false);
    if (!p || typeof p !== 'object') return;
    const t = scanDoneNotice(p as ScanSummary);
    notice(t.title, t.message, t.color);
  });
  useEvents(['scan:error'], (p) => notice('Bộ quét lỗi', errorText(p), 'red', 8000));

  const go = useCallback((p: PageKey) => {
    // A page with unsaved edits may ask first.
    const change = () => pushRoute(p);
    if (mayLeave(change)) change();
  }, []);
  useEffect(() => {
    mainRef.current?.scrollTo?.({ top: 0 });
    window.scrollTo({ top: 0 });
  }, [page]);

  const shell: ShellState = useMemo(
    () => ({ status, scan, unseen, page, go, reloadStatus: loadStatus, reloadUnseen: loadUnseen, reloadAll }),
    [status, scan, unseen, page, go, loadStatus, loadUnseen, reloadAll],
  );

  if (lost) return <SessionLost />;

  const view = chooseMain(status, page);
  const pill = unseenPill(unseen);

  return (
    <ShellContext.Provider value={shell}>
      <NoticeCloser />
      <div className="vm-frame">
        <nav className="vm-nav" aria-label="Điều hướng">
          <Brand />
          <div className="vm-navlist">
            {NAV.map(({ key, label, icon: NavIcon }) => (
              <Tooltip key={key} label={label} position="right" openDelay={300} disabled={!narrow} events={{ hover: true, focus: true, touch: false }}>
                <button
                  type="button"
                  className="vm-navitem"
                  aria-current={page === key ? 'page' : undefined}
                  onClick={() => go(key)}
                >
                  <NavIcon size={18} stroke={1.8} />
                  <span className="vm-navlabel">{label}</span>
                  {/* The name is the text shown ("Cảnh báo 5"), said in full
                      by a screen reader ("Cảnh báo 5 chưa xem"). */}
                  {key === 'alerts' && pill && (
                    <>
                      <span className="vm-pill" data-testid="unseen-pill">{pill}</span>
                      <VisuallyHidden> chưa xem</VisuallyHidden>
                    </>
                  )}
                </button>
              </Tooltip>
            ))}
          </div>
          <div className="vm-navfoot">
            {/* Only the desktop window hides into a tray; a browser tab has neither. */}
            {status?.window && <div className="vm-hint">Đóng cửa sổ (X) chỉ ẩn xuống khay — velmora vẫn quét.</div>}
            <FolderButton sub="" variant="default" size="xs" leftSection={<IconFolder size={15} />} label="Thư mục dữ liệu">
              <span className="vm-foot-label">Thư mục dữ liệu</span>
            </FolderButton>
            <Button
              variant="light"
              color="red"
              size="xs"
              leftSection={<IconPower size={15} />}
              aria-label="Thoát ứng dụng"
              onClick={() => setQuitOpen(true)}
            >
              <span className="vm-foot-label">Thoát ứng dụng</span>
            </Button>
            <div className="vm-version">Phiên bản {status?.version || '…'}</div>
          </div>
        </nav>
        <main className="vm-main" ref={mainRef}>
          <Suspense
            fallback={
              <Center mih={200}>
                <Loader size="sm" />
              </Center>
            }
          >
            {view.kind === 'database' ? <DatabaseScreen /> : view.kind === 'tools' ? <LazyTools /> : <PageView page={view.page} />}
          </Suspense>
        </main>
      </div>
      <Modal opened={quitOpen} onClose={() => setQuitOpen(false)} title="Thoát ứng dụng" centered>
        <Text size="sm">Thoát hẳn Velmora? Bộ quét sẽ dừng cho tới khi mở lại.</Text>
        <Group justify="flex-end" mt="lg">
          <Button variant="default" onClick={() => setQuitOpen(false)}>
            Hủy
          </Button>
          <Button
            color="red"
            onClick={() => {
              setQuitOpen(false);
              void api.QuitApp().catch(() => undefined);
            }}
          >
            Thoát
          </Button>
        </Group>
      </Modal>
    </ShellContext.Provider>
  );
}
