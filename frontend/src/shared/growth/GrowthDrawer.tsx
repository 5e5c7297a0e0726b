// The growth drawer: one video's views and likes over time, opened from a
// video row, an alert row or a hot card. This module and the chart come as
// one chunk, fetched the first time a drawer opens (useGrowthDrawer).
import { useEffect, useState, type ReactNode } from 'react';
import { Alert, Badge, Button, Drawer, Group, Skeleton, Text, useComputedColorScheme } from '@mantine/core';
import { IconExternalLink } from '@tabler/icons-react';
import { api } from '../../api/client';
import type { VideoSeries } from '../../api/types';
import { dateTime, errorText, number } from '../format';
import { openLink } from '../links';
import { useShell } from '../shell';
import GrowthChart from './GrowthChart';
import { gainBasis, gainSpan, gainText, latest, pointsNote, seriesView } from './logic';


function Figure({ label, value, colour, note }: { label: string; value: ReactNode; colour?: string; note?: string }) {
  return (
    <div className="vm-growth-fig">
      <div className="vm-growth-cap">{label}</div>
      <div className="vm-growth-val" style={colour ? { color: colour } : undefined}>
        {value}
      </div>
      {note && (
        <div className="vm-growth-note" data-testid="growth-gain-span">
          {note}
        </div>
      )}
    </div>
  );
}

function Body({ s }: { s: VideoSeries }) {
  const scheme = useComputedColorScheme('dark');
  const inWindow = useShell().status?.window ?? false;
  const v = s.video;
  const last = latest(s);
  const view = seriesView(s);
  // The figure says what it is measured against: the drawn line may start
  // later than that (first scan less than 24 hours ago).
  const basis = gainBasis(s);
  return (
    <>
      <Text size="sm" fw={600} className="vm-clamp2">
        {v.caption || '(không có caption)'}
      </Text>
      <Group gap={6} mt={2} mb="md">
        <Text size="xs" c="var(--vm-mut)">
          @{v.channel_handle} · đăng {dateTime(v.posted_at)}
        </Text>
        {v.status === 'removed' && (
          <Badge color="gray" size="xs" variant="light">
            đã gỡ
          </Badge>
        )}
      </Group>
      <div className="vm-growth-figs">
        <Figure label="View" value={number(last?.views ?? v.views)} />
        <Figure label="Tim" value={number(last?.likes ?? v.likes)} />
        <Figure label="Bình luận" value={number(last?.comments ?? v.comments)} />
        <Figure
          label="Tăng 24 giờ"
          value={s.gain24 > 0 ? `+${number(s.gain24)}` : '—'}
          colour={s.gain24 > 0 ? 'var(--vm-g)' : undefined}
          note={gainSpan(basis)}
        />
      </div>
      {view === 'empty' && (
        <Text size="sm" c="var(--vm-mut)" py="lg" data-testid="growth-empty">
          Chưa có lần quét nào lưu số liệu của video này.
        </Text>
      )}
      {view === 'single' && (
        <Text size="sm" c="var(--vm-mut)" py="lg" data-testid="growth-single">
          Mới có 1 lần quét (lúc {dateTime(last?.at)}) — cần ít nhất 2 lần quét để vẽ đường tăng trưởng.
        </Text>
      )}
      {view === 'chart' && (
        <>
          <GrowthChart series={s} scheme={scheme} />
          <Text size="xs" c="var(--vm-mut)" mt={6}>
            <span style={{ color: 'var(--vm-g)', fontWeight: 700 }}>━ View</span> (trục trái) ·{' '}
            <span style={{ color: 'var(--vm-o-text)', fontWeight: 700 }}>━ Tim</span> (trục phải) · vùng sáng: 24 giờ qua,{' '}
            <span data-testid="growth-gain-text">{gainText(s.gain24, basis)}</span>
          </Text>
        </>
      )}
      <Group justify="space-between" mt="md" wrap="wrap">
        <Text size="xs" c="var(--vm-mut)" data-testid="growth-note">
          {pointsNote(s)}
        </Text>
        <Button size="xs" variant="light" leftSection={<IconExternalLink size={14} />} onClick={() => openLink(v.url, inWindow)}>
          Mở video trên TikTok
        </Button>
      </Group>
    </>
  );
}

export default function GrowthDrawer({ videoId, onClose }: { videoId: number | null; onClose: () => void }) {
  const [result, setResult] = useState<{ s: VideoSeries } | { error: string } | null>(null);

  useEffect(() => {
    if (videoId === null) return;
    let live = true;
    setResult(null);
    api.GetVideoSeries(videoId).then(
      (s) => live && setResult({ s }),
      (e) => live && setResult({ error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [videoId]);

  return (
    <Drawer
      opened={videoId !== null}
      onClose={onClose}
      position="right"
      size={680}
      title={<Text fw={700}>Tăng trưởng video</Text>}
    >
      <div data-testid="growth-drawer">
      {result === null ? (
        <Skeleton height={420} radius="md" />
      ) : 'error' in result ? (
        <Alert color="red" title="Không tải được số liệu">
          {result.error}
        </Alert>
      ) : (
        <Body s={result.s} />
      )}
      </div>
    </Drawer>
  );
}
