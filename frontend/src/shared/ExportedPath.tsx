// Where an export was written, for a browser: the file is written on the
// machine that runs Velmora, so its path, a download of it and the folder
// button are shown under the page header until closed.
import { Button, Code, Group, Text, Tooltip } from '@mantine/core';
import { IconDownload, IconFolder, IconX } from '@tabler/icons-react';
import { api } from '../api/client';
import { exportDownloadHref } from './exports';
import { failNotice } from './notices';
import { useShell } from './shell';
import { CopyablePath } from './FolderButton';

export function ExportedPath({ path, onClose }: { path: string; onClose: () => void }) {
  // Inside the desktop window the save dialog already chose the place and
  // the folder opens there; a browser gets the download and the path to copy.
  const inWindow = Boolean(useShell().status?.window);
  const href = inWindow ? null : exportDownloadHref(path);
  return (
    <div className="vm-panel" style={{ padding: '10px 14px', marginBottom: 16 }} data-testid="export-path">
      <Group justify="space-between" wrap="wrap" gap="sm">
        <div style={{ minWidth: 0 }}>
          <Text size="sm" fw={600}>
            Đã xuất file trên máy chạy Velmora:
          </Text>
          {inWindow ? <Code style={{ wordBreak: 'break-all', userSelect: 'text' }}>{path}</Code> : <CopyablePath path={path} />}
        </div>
        <Group gap={6} wrap="nowrap">
          {href && (
            <Button
              component="a"
              href={href}
              download
              size="xs"
              variant="filled"
              leftSection={<IconDownload size={14} />}
              data-testid="export-download"
            >
              Tải file về
            </Button>
          )}
          {inWindow && (
            <Button
              size="xs"
              variant="light"
              leftSection={<IconFolder size={14} />}
              onClick={() => api.OpenDataDir('XUAT_FILE').catch((e) => failNotice('Không mở được thư mục', e))}
            >
              Mở thư mục XUAT_FILE
            </Button>
          )}
          <Tooltip label="Đóng">
            <Button size="xs" variant="subtle" color="gray" aria-label="Đóng" onClick={onClose} px={6}>
              <IconX size={14} />
            </Button>
          </Tooltip>
        </Group>
      </Group>
    </div>
  );
}
