// A button for one of the data folders. In the program's own window it
// opens the folder in the file manager; in a browser, which may well run on
// another machine than the program, opening it would show nothing there, so
// the button shows the folder's path to copy instead.
import type { ReactNode } from 'react';
import { Button, Code, CopyButton, Group, Popover, Stack, Text } from '@mantine/core';
import type { ButtonProps } from '@mantine/core';
import { IconCheck, IconCopy } from '@tabler/icons-react';
import { api } from '../api/client';
import { failNotice } from './notices';
import { useShell } from './shell';

/** The path of `sub` ("" for the data folder itself) on the program's machine. */
export function folderPath(dataDir: string, sub: string, os: string): string {
  if (!sub) return dataDir;
  const sep = os === 'windows' ? '\\' : '/';
  return dataDir.endsWith(sep) ? dataDir + sub : dataDir + sep + sub;
}

/** The path with a copy button, for a browser. */
export function CopyablePath({ path }: { path: string }) {
  return (
    <Group gap={6} wrap="nowrap" align="flex-start">
      <Code style={{ wordBreak: 'break-all', userSelect: 'text', flex: 1 }} data-testid="folder-path">
        {path}
      </Code>
      <CopyButton value={path}>
        {({ copied, copy }) => (
          <Button size="compact-xs" variant="light" color={copied ? 'teal' : undefined} onClick={copy}
            leftSection={copied ? <IconCheck size={12} /> : <IconCopy size={12} />}>
            {copied ? 'Đã chép' : 'Chép'}
          </Button>
        )}
      </CopyButton>
    </Group>
  );
}

export function FolderButton({ sub, children, label, ...props }: ButtonProps & {
  sub: string;
  children: ReactNode;
  /** The accessible name, when the children are not all text. */
  label?: string;
}) {
  const status = useShell().status;
  const open = () => api.OpenDataDir(sub).catch((e) => failNotice('Không mở được thư mục', e));
  if (!status || status.window) {
    return (
      <Button {...props} aria-label={label} onClick={open}>
        {children}
      </Button>
    );
  }
  return (
    <Popover position="top-start" withArrow shadow="md" width={320}>
      <Popover.Target>
        <Button {...props} aria-label={label}>
          {children}
        </Button>
      </Popover.Target>
      <Popover.Dropdown data-testid="folder-popover">
        <Stack gap={6}>
          <Text size="xs" c="var(--vm-mut)">
            Thư mục trên máy chạy Velmora:
          </Text>
          <CopyablePath path={folderPath(status.data_dir, sub, status.os)} />
        </Stack>
      </Popover.Dropdown>
    </Popover>
  );
}
