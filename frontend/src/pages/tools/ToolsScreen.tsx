// First run: download the two free tools into the program's tool folder,
// with the download shown live.
import { useCallback, useEffect, useState } from 'react';
import { Alert, Anchor, Button, Group, Progress, Table, Text, Title } from '@mantine/core';
import { IconDownload, IconRefresh, IconTool } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { ToolCheck, ToolProgress, ToolStatus } from '../../api/types';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonRows } from '../../shared/Skeletons';
import { errorText } from '../../shared/format';
import { failNotice, notice } from '../../shared/notices';
import { useShell } from '../../shared/shell';
import { checkOf, downloadButton, installedText, mb, optionalRows, rowState } from './logic';

function StateCell({ t, p, check }: { t: ToolStatus; p: ToolProgress | undefined; check: ToolCheck | undefined }) {
  const s = rowState(t, p, check);
  switch (s.kind) {
    case 'downloading':
      return <Progress value={s.percent} striped animated aria-label={`Đang tải ${t.item.name}`} />;
    case 'extracting':
      return <Text size="sm">Đang giải nén…</Text>;
    case 'error':
      return (
        <Text size="sm" c="var(--vm-r)">
          {s.error}
        </Text>
      );
    case 'stale':
      return (
        <Text size="sm" c="var(--vm-o-text)" data-testid="tool-stale">
          {s.text}
        </Text>
      );
    case 'present':
      return (
        <Text size="sm" c="var(--mantine-primary-color-filled)">
          {s.text}
        </Text>
      );
    default:
      return (
        <Text size="sm" c="var(--vm-mut)">
          chưa có
        </Text>
      );
  }
}

export default function ToolsScreen() {
  const { reloadAll, go } = useShell();
  const [items, setItems] = useState<ToolStatus[] | null>(null);
  const [progress, setProgress] = useState<Record<string, ToolProgress>>({});
  const [installing, setInstalling] = useState(false);
  const [checking, setChecking] = useState(false);

  // What the check finds on the whole machine (settings, tool folder,
  // PATH): an old system yt-dlp, and the optional speech-to-text tools.
  const [checks, setChecks] = useState<ToolCheck[] | null>(null);
  const load = useCallback(() => {
    api.GetToolItems().then((x) => setItems(list(x)), (e) => {
      setItems((xs) => xs ?? []);
      failNotice('Không tải được danh sách công cụ', e);
    });
    api.CheckTools().then((c) => setChecks(list(c)), () => undefined);
  }, []);
  useEffect(load, [load]);

  useEvents(['tools:progress'], (p) => {
    if (!p || typeof p !== 'object') return;
    const tp = p as ToolProgress;
    setProgress((m) => ({ ...m, [tp.name]: tp }));
  });
  useEvents(['tools:done'], (p) => {
    setInstalling(false);
    const err = typeof p === 'string' ? p : p ? errorText(p) : '';
    if (err) {
      load();
      notice('Tải công cụ chưa xong', err, 'red', 12000);
      return;
    }
    // The shell moves on to the page as soon as it sees the tools; the
    // notice stays to say what was installed.
    api.GetToolItems().then(
      (x) => notice('Công cụ đã sẵn sàng', installedText(list(x)), 'primary', 10000),
      () => notice('Công cụ đã sẵn sàng', installedText([]), 'primary', 10000),
    );
    load();
  });

  const install = () => {
    setInstalling(true);
    api.InstallTools([]).catch((e) => {
      setInstalling(false);
      failNotice('Không tải được', e);
    });
  };
  const check = () => {
    setChecking(true);
    api.CheckTools().catch(() => undefined).finally(() => {
      setChecking(false);
      reloadAll();
      load();
    });
  };

  const btn = downloadButton(items ?? []);

  return (
    <div style={{ maxWidth: 820 }}>
      <PageHeader title="Công cụ" />
      <Alert color="velmora" variant="light" icon={<IconTool size={20} />} title="Chuẩn bị lần đầu: tải 2 công cụ miễn phí" mb="lg" radius="lg">
        Velmora cần <b>yt-dlp</b> (lấy dữ liệu TikTok) và <b>ffmpeg</b> (xử lý âm thanh/video). Đây là phần mềm tự do (GPL) nên
        được tải riêng từ trang chính chủ; app kiểm tra mã SHA-256 trước khi dùng. Chỉ cần làm 1 lần.
      </Alert>
      <div className="vm-table">
        <Table verticalSpacing="sm" layout="fixed">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Công cụ</Table.Th>
              <Table.Th w={110}>Bản</Table.Th>
              <Table.Th w={110}>Dung lượng</Table.Th>
              <Table.Th w="40%">Trạng thái</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {items === null ? (
              <SkeletonRows rows={2} cols={4} />
            ) : (
              items.map((t) => (
                <Table.Tr key={t.item.name} data-testid="tool-row">
                  <Table.Td>
                    <Text fw={700} size="sm">
                      {t.item.name}
                    </Text>
                    <Text size="xs" c="var(--vm-mut)">
                      {t.item.note}
                    </Text>
                  </Table.Td>
                  <Table.Td>{t.item.version}</Table.Td>
                  <Table.Td>{mb(t.item.size)}</Table.Td>
                  <Table.Td>
                    <StateCell t={t} p={progress[t.item.name]} check={checkOf(checks, t.item.name)} />
                  </Table.Td>
                </Table.Tr>
              ))
            )}
          </Table.Tbody>
        </Table>
      </div>
      <Group gap="sm" mt="lg" wrap="wrap">
        <Button leftSection={<IconDownload size={16} />} onClick={install} loading={installing} disabled={items === null || btn.disabled}>
          {btn.text}
        </Button>
        <Button variant="default" leftSection={<IconRefresh size={16} />} onClick={check} loading={checking}>
          Kiểm tra lại
        </Button>
      </Group>
      <Text size="xs" c="var(--vm-mut)" mt="sm">
        Máy đã có yt-dlp ở chỗ khác? Vào Cài đặt → Công cụ để chỉ đường dẫn.
      </Text>
      <Title order={4} mt="xl" mb={4}>
        Tùy chọn: bóc hook video không có phụ đề
      </Title>
      <Text size="sm" c="var(--vm-txt2)" mb="sm">
        Hook thường lấy từ phụ đề của video. Video không có phụ đề cần <b>whisper-cli</b> và model của nó để nghe lời nói; thiếu
        chúng, các video đó báo lỗi “thiếu whisper-cli”. Không bắt buộc để quét kênh.
      </Text>
      <div className="vm-table">
        <Table verticalSpacing="sm" layout="fixed">
          <Table.Tbody>
            {optionalRows(checks).map((r) => (
              <Table.Tr key={r.name} data-testid="optional-tool-row">
                <Table.Td>
                  <Text fw={700} size="sm">
                    {r.name}
                  </Text>
                  <Text size="xs" c="var(--vm-mut)">
                    tùy chọn
                  </Text>
                </Table.Td>
                <Table.Td w="40%">
                  {r.present ? (
                    <Text size="sm" c="var(--mantine-primary-color-filled)" style={{ wordBreak: 'break-all' }}>
                      ✓ đã có{r.detail ? ` (${r.detail})` : ''}
                    </Text>
                  ) : (
                    <Text size="sm" c="var(--vm-mut)">
                      chưa có —{' '}
                      <Anchor component="button" type="button" size="sm" onClick={() => go('settings')}>
                        chỉ đường dẫn trong Cài đặt → Công cụ
                      </Anchor>
                    </Text>
                  )}
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </div>
    </div>
  );
}
