// Looks up any channel once, without tracking it.
import { useMemo, useState } from 'react';
import { Badge, Button, Group, NumberInput, SegmentedControl, SimpleGrid, Stack, Table, Text, TextInput } from '@mantine/core';
import { IconPlus, IconSearch } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import type { QuickLookup } from '../../api/types';
import { PageHeader } from '../../shared/PageHeader';
import { compact, number, relative, shortDate } from '../../shared/format';
import { ExtLink, profileLink, safeWebLink } from '../../shared/links';
import { failNotice, notice } from '../../shared/notices';
import { figures, filterVideos, known, lookupCount, moreLabel, type Order, type Period } from './filter';

function Fig({ cap, value }: { cap: string; value: string }) {
  return (
    <div className="vm-panel" style={{ padding: '12px 14px' }} data-testid="quick-figure">
      <Text size="xs" c="var(--vm-mut)" tt="uppercase" fw={600} style={{ letterSpacing: '0.06em' }}>
        {cap}
      </Text>
      <Text fw={800} size="xl">
        {value}
      </Text>
    </div>
  );
}

export default function QuickPage() {
  const [text, setText] = useState('');
  const [count, setCount] = useState<number | string>(1000);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<QuickLookup | null>(null);
  const [period, setPeriod] = useState<Period>('30');
  const [order, setOrder] = useState<Order>('views');
  const [visible, setVisible] = useState(100);
  const [adding, setAdding] = useState(false);

  const lookup = async () => {
    if (!text.trim() || busy) return;
    setBusy(true);
    setVisible(100);
    try {
      const r = await api.QuickLookup(text, lookupCount(count));
      setResult(r);
      if (list(r.videos).length === 0) notice('Kênh không có video công khai', `@${r.handle}`, 'yellow');
    } catch (e) {
      failNotice('Không tra được kênh', e);
    } finally {
      setBusy(false);
    }
  };

  const track = async () => {
    if (!result) return;
    setAdding(true);
    try {
      await api.AddChannels(result.handle);
      const channels = list(await api.GetChannels());
      const ch = channels.find((c) => c.handle === result.handle);
      if (ch) await api.ScanNow(ch.id).catch(() => undefined);
      setResult({ ...result, tracked: true, channel_id: ch?.id ?? result.channel_id });
      notice('Đã thêm vào theo dõi', `@${result.handle} — app quét kênh này ngay, sau đó theo lịch 12 giờ.`);
    } catch (e) {
      failNotice('Không thêm được', e);
    } finally {
      setAdding(false);
    }
  };

  const videos = useMemo(() => list(result?.videos), [result]);
  const shown = useMemo(() => filterVideos([...videos], period, order), [videos, period, order]);
  const figs = figures(shown);
  const dates = videos.map((v) => Date.parse(v.posted_at)).filter(Number.isFinite);
  const earliest = dates.length ? new Date(Math.min(...dates)).toISOString() : null;
  const latest = dates.length ? new Date(Math.max(...dates)).toISOString() : null;
  const more = moreLabel(shown.length, visible);

  return (
    <>
      <PageHeader title="Tra nhanh kênh bất kỳ" subtitle="Quét 1 kênh bất kỳ — không lưu vào dữ liệu theo dõi, không bắn cảnh báo" />
      <Stack gap="md">
        <Text size="sm" c="var(--vm-txt2)">
          Quét 1 kênh TikTok <b>không cần thêm vào danh sách theo dõi</b>: không lưu vào cơ sở dữ liệu, không bắn cảnh báo, miễn phí
          (yt-dlp, ~28 video/giây — 1.000 video ≈ 40 giây).
        </Text>
        <Group align="flex-end" gap="sm">
          <TextInput
            label="Kênh"
            w={380}
            placeholder="@bepnhaminh hoặc https://www.tiktok.com/@bepnhaminh"
            value={text}
            onChange={(e) => setText(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void lookup();
            }}
            spellCheck={false}
          />
          <NumberInput
            label="Số video mới nhất"
            w={170}
            min={50}
            max={10_000}
            step={500}
            thousandSeparator="."
            decimalSeparator=","
            value={count}
            onChange={setCount}
          />
          <Button leftSection={<IconSearch size={16} />} onClick={() => void lookup()} disabled={!text.trim()} loading={busy}>
            Tra
          </Button>
        </Group>

        {result && (
          <div className="vm-panel" style={{ padding: '14px 18px' }}>
            <Group justify="space-between" wrap="wrap">
              <div>
                <Group gap="xs">
                  <ExtLink href={profileLink(result.handle)} style={{ fontWeight: 800, fontSize: 17 }}>
                    @{result.handle}
                  </ExtLink>
                  {result.tracked && (
                    <Badge color="velmora" variant="light">
                      đang theo dõi
                    </Badge>
                  )}
                </Group>
                <Text size="sm" c="var(--vm-mut)">
                  {result.name ? `${result.name} · ` : ''}lấy {number(videos.length)} video ({shortDate(earliest)} → {shortDate(latest)}) trong{' '}
                  {Math.round(result.seconds)} giây
                </Text>
              </div>
              {!result.tracked && (
                <Button leftSection={<IconPlus size={16} />} variant="light" onClick={() => void track()} loading={adding}>
                  Thêm vào theo dõi
                </Button>
              )}
            </Group>
          </div>
        )}

        {result && (
          <>
            <Group gap="md" wrap="wrap">
              <SegmentedControl
                value={period}
                onChange={(v) => {
                  setPeriod(v as Period);
                  setVisible(100);
                }}
                data={[
                  { value: '7', label: '7 ngày' },
                  { value: '30', label: '30 ngày' },
                  { value: '90', label: '90 ngày' },
                  { value: 'all', label: 'Tất cả' },
                ]}
              />
              <SegmentedControl
                value={order}
                onChange={(v) => setOrder(v as Order)}
                data={[
                  { value: 'views', label: 'View cao nhất' },
                  { value: 'posted', label: 'Mới nhất' },
                  { value: 'likes', label: 'Tim cao nhất' },
                ]}
              />
            </Group>
            <SimpleGrid cols={{ base: 3, lg: 5 }} spacing="sm">
              <Fig cap="Video" value={number(figs.n)} />
              <Fig cap="Tổng view" value={compact(figs.sum)} />
              <Fig cap="View trung bình" value={compact(figs.avg)} />
              <Fig cap="Video ≥ 100K view" value={number(figs.over100k)} />
              <Fig cap="Video ≥ 1M view" value={number(figs.over1m)} />
            </SimpleGrid>
            <div className="vm-table">
              <Table striped highlightOnHover verticalSpacing={6}>
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>#</Table.Th>
                    <Table.Th />
                    <Table.Th>Video</Table.Th>
                    <Table.Th>Đăng</Table.Th>
                    <Table.Th style={{ textAlign: 'right' }}>View</Table.Th>
                    <Table.Th style={{ textAlign: 'right' }}>Tim</Table.Th>
                    <Table.Th style={{ textAlign: 'right' }}>Bình luận</Table.Th>
                    <Table.Th style={{ textAlign: 'right' }}>Chia sẻ</Table.Th>
                    <Table.Th style={{ textAlign: 'right' }}>Lưu</Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {shown.length === 0 ? (
                    <Table.Tr>
                      <Table.Td colSpan={9}>
                        <Text size="sm" c="var(--vm-mut)" ta="center" py="md">
                          Không có video nào trong khoảng thời gian này.
                        </Text>
                      </Table.Td>
                    </Table.Tr>
                  ) : (
                    shown.slice(0, visible).map((v, i) => {
                      const cover = safeWebLink(v.thumb_url);
                      return (
                        <Table.Tr key={v.tiktok_id} data-testid="quick-row">
                          <Table.Td>{i + 1}</Table.Td>
                          <Table.Td>
                            {cover ? (
                              <img className="vm-thumb" src={cover} width={40} height={54} alt="" loading="lazy" referrerPolicy="no-referrer" />
                            ) : (
                              <span className="vm-thumb" style={{ width: 40, height: 54 }} />
                            )}
                          </Table.Td>
                          <Table.Td style={{ maxWidth: 360 }}>
                            <ExtLink href={v.url} className="vm-link vm-clamp2">
                              {v.caption || '(không có caption)'}
                            </ExtLink>
                            <Text size="xs" c="var(--vm-mut)">
                              {v.duration}s
                            </Text>
                          </Table.Td>
                          <Table.Td>
                            <div>{relative(v.posted_at)}</div>
                            <Text size="xs" c="var(--vm-mut)">
                              {shortDate(v.posted_at)}
                            </Text>
                          </Table.Td>
                          <Table.Td style={{ textAlign: 'right', fontWeight: 700 }}>{known(v.views, number)}</Table.Td>
                          <Table.Td style={{ textAlign: 'right' }}>{known(v.likes, compact)}</Table.Td>
                          <Table.Td style={{ textAlign: 'right' }}>{known(v.comments, compact)}</Table.Td>
                          <Table.Td style={{ textAlign: 'right' }}>{known(v.shares, compact)}</Table.Td>
                          <Table.Td style={{ textAlign: 'right' }}>{known(v.saves, compact)}</Table.Td>
                        </Table.Tr>
                      );
                    })
                  )}
                </Table.Tbody>
              </Table>
            </div>
            {more && (
              <Group justify="center">
                <Button variant="default" onClick={() => setVisible((n) => n + 100)}>
                  {more}
                </Button>
              </Group>
            )}
          </>
        )}
      </Stack>
    </>
  );
}
