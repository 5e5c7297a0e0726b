// Import of data scanned by the older format. Inside the program's window
// the folder comes from the system's folder dialog; in a browser, which
// cannot hand a folder path to the program, the user types it.
import { useState, type ReactNode } from 'react';
import { Button, Group, List, Modal, Stack, Text, TextInput } from '@mantine/core';
import { api, list } from '../../api/client';
import type { ImportResult } from '../../api/types';
import { number } from '../../shared/format';
import { failNotice } from '../../shared/notices';
import { useShell } from '../../shared/shell';

const TITLE = 'Chọn thư mục dữ liệu đã quét (du-lieu-<kênh> hoặc thư mục cha)';

export function useLegacyImport(onDone: () => void): { start: () => void; busy: boolean; view: ReactNode } {
  const { status } = useShell();
  const [busy, setBusy] = useState(false);
  const [askPath, setAskPath] = useState(false);
  const [path, setPath] = useState('');
  const [result, setResult] = useState<ImportResult | null>(null);

  const importFrom = async (folder: string) => {
    setBusy(true);
    try {
      const r = await api.ImportLegacy(folder);
      setAskPath(false);
      setResult(r);
      onDone();
    } catch (e) {
      failNotice('Nhập dữ liệu thất bại', e);
    } finally {
      setBusy(false);
    }
  };

  const start = async () => {
    if (!status?.window) {
      setAskPath(true);
      return;
    }
    let folder = '';
    try {
      folder = await api.PickDirectory(TITLE, status.data_dir || '');
    } catch (e) {
      failNotice('Nhập dữ liệu thất bại', e);
      return;
    }
    if (folder) await importFrom(folder);
  };

  const view = (
    <>
      <Modal opened={askPath} onClose={() => setAskPath(false)} title="Nhập dữ liệu cũ" centered size="lg">
        <Stack gap="sm">
          <Text size="sm">{TITLE}</Text>
          <TextInput
            label="Đường dẫn thư mục"
            placeholder={status?.os === 'windows' ? 'D:\\du-lieu-bepnhaminh' : '/home/ban/du-lieu-bepnhaminh'}
            value={path}
            onChange={(e) => setPath(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && path.trim() && !busy) void importFrom(path.trim());
            }}
            spellCheck={false}
            data-autofocus
          />
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setAskPath(false)}>
              Hủy
            </Button>
            <Button onClick={() => void importFrom(path.trim())} disabled={!path.trim()} loading={busy}>
              Nhập
            </Button>
          </Group>
        </Stack>
      </Modal>
      <Modal opened={result !== null} onClose={() => setResult(null)} title="Kết quả nhập dữ liệu cũ" centered size="lg">
        {result && (
          <Stack gap="sm">
            <Text size="sm">
              <b>{result.channels}</b> kênh · <b>{number(result.videos)}</b> video đọc được · <b>{number(result.new_videos)}</b> video mới
              thêm vào DB.
            </Text>
            {list(result.details).length > 0 && (
              <List size="xs" spacing={2} style={{ maxHeight: 300, overflowY: 'auto' }}>
                {list(result.details).map((d, i) => (
                  <List.Item key={i}>{d}</List.Item>
                ))}
              </List>
            )}
            <Group justify="flex-end">
              <Button onClick={() => setResult(null)}>Đóng</Button>
            </Group>
          </Stack>
        )}
      </Modal>
    </>
  );
  return { start: () => void start(), busy, view };
}
