// The war room: what is exploding right now.
import { useCallback, useEffect, useState } from 'react';
import { ActionIcon, Anchor, Button, Group, Text, Tooltip } from '@mantine/core';
import { IconBolt, IconChartLine, IconClock, IconEye, IconFlame, IconPlus, IconRefresh, IconRadar } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { HotVideo, ScanStatus, Settings, WarChannel, WarRoom } from '../../api/types';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonBar, SkeletonCard } from '../../shared/Skeletons';
import { useGrowthDrawer } from '../../shared/growth/useGrowthDrawer';
import { compact, dateTime, errorText, number, sentenceCase, sincePosted } from '../../shared/format';
import { safeWebLink } from '../../shared/links';
import { failNotice, notice } from '../../shared/notices';
import { useShell } from '../../shared/shell';
import { Scope } from './Scope';
import { intervalFigure } from './scope';
import './warroom.css';

const WINDOW = 36;
const HOT = 12;

function hm(t: string | null): string {
  if (!t) return '';
  const d = new Date(t);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}
function dm(t: string | null): string {
  if (!t) return '';
  const d = new Date(t);
  return `${String(d.getDate()).padStart(2, '0')}/${String(d.getMonth() + 1).padStart(2, '0')}`;
}
function latestScan(channels: WarChannel[]): string | null {
  let best: string | null = null;
  let bestMs = -Infinity;
  for (const c of channels) {
    if (!c.last_scan_at) continue;
    const ms = Date.parse(c.last_scan_at);
    if (ms > bestMs) {
      bestMs = ms;
      best = c.last_scan_at;
    }
  }
  return best;
}

function Figure({ cap, value, line, tone, small }: { cap: string; value: string; line: string; tone?: 'hot' | 'green'; small?: boolean }) {
  return (
    <div className="vm-panel vm-fig" data-testid="figure">
      <div className="vm-fig-cap">{cap}</div>
      <div className={`vm-fig-val ${tone === 'hot' ? 'vm-fig-hot' : tone === 'green' ? 'vm-fig-green' : ''}`} data-small={small ? 'true' : 'false'} title={value}>
        {value}
      </div>
      <div className="vm-fig-line" title={line}>
        {line}
      </div>
    </div>
  );
}

function channelState(c: WarChannel): 'ok' | 'error' | 'off' {
  if (!c.enabled) return 'off';
  return c.last_error ? 'error' : 'ok';
}

function ChannelRow({ c, max }: { c: WarChannel; max: number }) {
  const state = channelState(c);
  return (
    <div className="vm-chrow" title={c.last_error || undefined} data-testid="war-channel">
      <span className="vm-sdot" data-state={state} />
      <div style={{ minWidth: 0 }}>
        <Text fw={700} size="sm" truncate>
          @{c.handle}
        </Text>
        <Text size="xs" c="var(--vm-mut)" truncate>
          {c.name ? `${c.name} · ` : ''}
          {number(c.video_count)} video · {c.last_scan_at ? `quét ${dm(c.last_scan_at)} ${hm(c.last_scan_at)}` : 'chưa quét'}
          {!c.enabled ? ' · đang tắt' : c.last_error ? <span style={{ color: 'var(--vm-r)' }}> · lỗi lượt gần nhất</span> : null}
        </Text>
        <div className="vm-bar">
          <span style={{ width: `${(100 * c.viral_count) / max}%` }} />
        </div>
      </div>
      <Text fw={800} size="md">
        {c.viral_count}
      </Text>
    </div>
  );
}

function HotCard({ h, rank, inWindow, onChart }: {
  h: HotVideo;
  rank: number;
  inWindow: boolean;
  onChart: (videoId: number) => void;
}) {
  const a = h.alert;
  const v = a.video;
  const link = safeWebLink(v?.url);
  const text = v?.hook_status === 'ok' && v.hook_text ? `“${sentenceCase(v.hook_text)}”` : v?.caption || '(không có caption)';
  const cover = safeWebLink(v?.thumb_url);
  return (
    <div className="vm-hot-wrap">
    <a
      className="vm-panel vm-hot-card"
      data-instant={h.instant ? 'true' : 'false'}
      data-testid="hot-card"
      href={link ?? undefined}
      target="_blank"
      rel="noopener noreferrer"
      title="Bấm để mở video trên TikTok"
      onClick={(e) => {
        if (inWindow && link) {
          e.preventDefault();
          void api.OpenURL(link);
        }
      }}
    >
      <div className="vm-hot-pic">
        {cover && <img src={cover} alt="" loading="lazy" referrerPolicy="no-referrer" />}
        <span className="vm-hot-tag" style={{ top: 10, left: 10 }}>
          #{rank}
        </span>
        <span className="vm-hot-tag" style={{ top: 10, right: 10, color: a.fire_count > 1 ? '#fff' : 'var(--vm-g)' }}>
          {a.fire_count > 1 ? `×${a.fire_count}` : 'MỚI'}
        </span>
        {h.instant && (
          <span className="vm-hot-tag" style={{ bottom: 10, left: 10, background: 'var(--vm-o)', color: '#1a0d05', borderRadius: 999 }}>
            <IconBolt size={12} stroke={2.4} style={{ verticalAlign: -1 }} aria-hidden /> NỔ MẠNH
          </span>
        )}
      </div>
      <div className="vm-hot-body">
        {h.gain24 > 0 ? (
          <div className="vm-hot-gain" style={{ color: 'var(--vm-g)' }}>
            ▲ +{number(h.gain24)} <small>view / 24h</small>
          </div>
        ) : (
          <div className="vm-hot-gain" style={{ color: 'var(--vm-o)' }}>
            {compact(a.views)} <small>view · {a.rule_name}</small>
          </div>
        )}
        <div className="vm-hot-text vm-clamp3">{text}</div>
        <div className="vm-hot-meta">
          <b style={{ color: 'var(--vm-txt)' }} title={`@${v?.channel_handle ?? ''}`}>@{v?.channel_handle}</b>
          <span>
            <IconEye size={13} style={{ verticalAlign: -2 }} aria-label="view" /> {compact(v?.views)}
          </span>
          <span title={dateTime(v?.posted_at)}>
            <IconClock size={13} style={{ verticalAlign: -2 }} aria-label="đăng cách đây" /> {sincePosted(v?.posted_at)}
          </span>
        </div>
      </div>
    </a>
    {v && (
      <Tooltip label="Xem biểu đồ tăng trưởng">
        <ActionIcon
          className="vm-hot-chart"
          variant="filled"
          color="dark"
          radius="xl"
          size="md"
          aria-label="Xem biểu đồ tăng trưởng"
          onClick={() => onChart(v.id)}
        >
          <IconChartLine size={16} />
        </ActionIcon>
      </Tooltip>
    )}
    </div>
  );
}

export function WarRoomPage() {
  const { go, status } = useShell();
  const inWindow = status?.window ?? false;
  const [war, setWar] = useState<WarRoom | null>(null);
  const [scan, setScan] = useState<ScanStatus | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [error, setError] = useState('');
  const [openChart, growthDrawer] = useGrowthDrawer();

  const reload = useCallback(() => {
    api.GetWarRoom(WINDOW, HOT).then(
      (w) => {
        setWar(w);
        setError('');
      },
      (e) => setError(errorText(e)),
    );
    api.GetScanStatus().then(setScan, () => undefined);
    api.GetSettings().then(setSettings, () => undefined);
  }, []);

  useEffect(() => {
    reload();
    const timer = setInterval(reload, 60_000);
    return () => clearInterval(timer);
  }, [reload]);
  useEvents(['db:ready', 'scan:done', 'alert:new'], reload);
  useEvents(['scan:status'], (p) => {
    if (p && typeof p === 'object') setScan(p as ScanStatus);
  });

  const scanNow = () =>
    api.ScanNow(0).then(
      () => notice('Đã yêu cầu quét', 'Bộ quét sẽ chạy ngay.'),
      (e) => failNotice('Không quét được', e),
    );

  const channels = list(war?.channels);
  const hot = list(war?.hot);
  const enabled = channels.filter((c) => c.enabled).length;
  const maxViral = Math.max(1, ...channels.map((c) => c.viral_count));
  const running = scan?.running ?? false;

  const perChannel = settings ? `${number(settings.videos_per_scan)} video/kênh` : '';
  const interval = settings ? intervalFigure(settings) : '';
  const last = latestScan(channels);

  let scanCap = 'Lượt quét gần nhất';
  let scanVal = war ? (last ? hm(last) : 'chưa quét') : '…';
  let scanLine = [last ? dm(last) : '', perChannel, interval].filter(Boolean).join(' · ');
  if (running && scan) {
    scanCap = 'Đang quét';
    scanVal = `@${scan.current_handle || '…'}`;
    scanLine =
      (scan.deep_limit > 0 ? `quét sâu ${number(scan.deep_limit)} video` : `${scan.done}/${scan.total} kênh`) +
      ` · ${perChannel}`;
  }

  return (
    <>
      <PageHeader
        title="Trung tâm tác chiến"
        subtitle={war ? `Theo dõi ${enabled} kênh · ${number(war.total_videos)} video trong tầm quét` : 'Đang tải…'}
        actions={
          <>
            <Button variant="subtle" size="xs" leftSection={<IconRefresh size={15} />} onClick={reload}>
              Làm mới
            </Button>
            <Button size="xs" leftSection={<IconRadar size={15} />} loading={running} onClick={scanNow}>
              Quét ngay
            </Button>
          </>
        }
      />
      {error && (
        <Text c="var(--vm-r)" size="sm" mb="sm" role="alert">
          {error}
        </Text>
      )}

      {war && channels.length === 0 && (
        <div className="vm-panel" style={{ padding: '18px 20px', marginBottom: 16 }} data-testid="start-panel">
          <Text fw={700} mb={6}>
            Bắt đầu
          </Text>
          <Text size="sm" c="var(--vm-txt2)" mb="sm">
            Chưa có kênh nào trong tầm quét. Vào trang <b>Kênh</b> để thêm handle TikTok (mỗi dòng một kênh) hoặc nhập dữ liệu đã quét
            trước đây.
          </Text>
          <Button size="xs" leftSection={<IconPlus size={15} />} onClick={() => go('channels')}>
            Thêm kênh
          </Button>
        </div>
      )}

      <div className="vm-figs">
        <Figure
          cap={`Video nổ · ${WINDOW} giờ`}
          value={war ? number(war.viral_count) : '…'}
          line="trúng luật trending"
          tone="hot"
        />
        <Figure
          cap="Tăng mạnh nhất"
          value={war ? (war.top_gain > 0 ? `+${compact(war.top_gain)}` : '—') : '…'}
          line={war && war.top_gain > 0 ? `view/24h · @${war.top_gain_handle}` : 'chưa có video tăng'}
          tone="green"
        />
        <Figure
          cap="Kênh nóng nhất"
          value={war ? (war.hot_handle ? `@${war.hot_handle}` : '—') : '…'}
          line={war && war.hot_count > 0 ? `${war.hot_count} video nổ · ${WINDOW} giờ` : 'chưa có video nổ'}
          small
        />
        <Figure cap={scanCap} value={scanVal} line={scanLine} small />
      </div>

      {/* On narrow screens the hot videos come before the scope and the
          channel list, so they start on the first screen. */}
      <div className="vm-war-body">
      <div className="vm-war-mid">
        <div className="vm-panel vm-war-panel" style={{ textAlign: 'center' }}>
          <div className="vm-panel-title" style={{ textAlign: 'left' }}>
            Màn hình velmora
          </div>
          <Scope channels={channels} running={running} />
          <Text size="xs" c="var(--vm-mut)" mt={6}>
            Chấm càng to, càng gần tâm = kênh càng nhiều video nổ
          </Text>
        </div>
        <div className="vm-panel vm-war-panel">
          <div className="vm-panel-title">Kênh đang theo dõi</div>
          <div style={{ maxHeight: 330, overflowY: 'auto' }}>
            {war && channels.length === 0 ? (
              <Text size="sm" c="var(--vm-mut)" py="sm" data-testid="war-channels-empty">
                Chưa theo dõi kênh nào. Thêm kênh ở trang <b>Kênh</b>, Velmora sẽ quét và xếp chúng ở đây.
              </Text>
            ) : war
              ? channels.map((c) => <ChannelRow key={c.id} c={c} max={maxViral} />)
              : [0, 1, 2].map((i) => (
                  <div className="vm-chrow" key={i} aria-hidden="true">
                    <span className="vm-sdot" />
                    <div>
                      <SkeletonBar i={i} />
                    </div>
                    <span />
                  </div>
                ))}
          </div>
        </div>
      </div>

      <section className="vm-war-hot" data-testid="hot-section">
      <Group justify="space-between" align="baseline" mb="sm" wrap="wrap">
        <Group gap="xs" align="baseline">
          <Text fw={700} size="lg">
            <IconFlame size={20} color="var(--vm-o)" style={{ verticalAlign: -3 }} aria-hidden /> Đang nổ
          </Text>
          <Text size="xs" c="var(--vm-mut)">
            xếp theo view tăng 24 giờ · bấm thẻ để mở video
          </Text>
        </Group>
        <Anchor component="button" type="button" size="sm" onClick={() => go('alerts')}>
          Xem tất cả cảnh báo →
        </Anchor>
      </Group>
      {!war ? (
        <div className="vm-hot-grid">
          {Array.from({ length: 6 }, (_, i) => (
            <SkeletonCard key={i} />
          ))}
        </div>
      ) : hot.length === 0 ? (
        <div className="vm-empty">Chưa có video nào trúng luật trong {WINDOW} giờ qua. Velmora vẫn đang theo dõi.</div>
      ) : (
        <div className="vm-hot-grid">
          {hot.map((h, i) => (
            <HotCard key={h.alert.id} h={h} rank={i + 1} inWindow={inWindow} onChart={openChart} />
          ))}
        </div>
      )}
      </section>
      </div>
      {growthDrawer}
    </>
  );
}
