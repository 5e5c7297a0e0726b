// Shown in place of every page while the database is not ready.
import { useEffect, useState } from 'react';
import { Alert, Button, Code, Group, List, Loader, Stack, Text, TextInput, Title } from '@mantine/core';
import { IconDatabaseOff } from '@tabler/icons-react';
import { api } from '../../api/client';
import { PageHeader } from '../../shared/PageHeader';
import { failNotice, notice } from '../../shared/notices';
import { useShell } from '../../shared/shell';
import { repairSteps } from './logic';

export function DatabaseScreen() {
  const { status, reloadStatus } = useShell();
  const [dsn, setDsn] = useState('');
  const [busy, setBusy] = useState(false);
  const windows = status?.os === 'windows';

  useEffect(() => {
    api.GetDSN().then(setDsn, () => undefined);
  }, []);

  const run = async (fn: () => Promise<void>) => {
    setBusy(true);
    try {
      await fn();
    } finally {
      setBusy(false);
    }
  };

  const test = () =>
    run(async () => {
      try {
        const v = await api.TestDB(dsn);
        notice('Kết nối OK', v);
      } catch (e) {
        failNotice('Kết nối thất bại', e);
      }
    });
  const save = () =>
    run(async () => {
      try {
        await api.SaveDSN(dsn);
        notice('Đã lưu DSN', 'Đang kết nối lại…');
        setTimeout(reloadStatus, 1500);
      } catch (e) {
        failNotice('Không lưu được', e);
      }
    });
  const retry = () =>
    run(async () => {
      await api.RetryDB().catch(() => undefined);
      setTimeout(reloadStatus, 1500);
    });

  const sep = windows ? '\\' : '/';
  const steps = repairSteps(status);
  const dataDir = status?.data_dir ?? '';
  return (
    <>
      <PageHeader title="Cơ sở dữ liệu" />
      <Stack maw={760} gap="md">
        <Alert color="red" variant="light" icon={<IconDatabaseOff />} title="Chưa kết nối được cơ sở dữ liệu PostgreSQL">
          <Text size="sm" style={{ whiteSpace: 'pre-wrap', userSelect: 'text' }}>
            {status?.db_error || 'Đang kết nối…'}
          </Text>
        </Alert>
        {steps === 'connecting' ? (
          <Group gap="xs" data-testid="db-connecting">
            <Loader size="xs" />
            <Text size="sm" c="var(--vm-mut)">
              Đang khởi động và kết nối cơ sở dữ liệu — lần đầu có thể mất vài chục giây.
            </Text>
          </Group>
        ) : (
          <>
            <Title order={4}>Cách xử lý</Title>
            <List type="ordered" spacing="xs" size="sm" data-testid="db-steps" data-steps={steps}>
              {steps === 'private' ? (
                <>
                  <List.Item>
                    Velmora dùng <b>Postgres kèm app</b> (dữ liệu trong <Code>{dataDir + sep + 'POSTGRES'}</Code>), không cần cài hay bật dịch vụ PostgreSQL nào. Bấm <b>Thử lại</b>.
                  </List.Item>
                  <List.Item>
                    Vẫn lỗi: thoát hẳn Velmora (cả biểu tượng ở khay) rồi mở lại, và xem ổ đĩa chứa thư mục trên còn chỗ trống.
                  </List.Item>
                  <List.Item>
                    Muốn dùng máy chủ PostgreSQL tự cài: điền chuỗi kết nối bên dưới rồi bấm <b>Lưu &amp; kết nối lại</b>.
                  </List.Item>
                </>
              ) : (
                <>
                  {windows ? (
                    <List.Item>
                      Mở <Code>services.msc</Code> → tìm <Code>postgresql-x64-17</Code> → bấm <b>Start</b> (service phải ở trạng thái Running).
                    </List.Item>
                  ) : (
                    <List.Item>
                      Mở Terminal → chạy <Code>systemctl status postgresql</Code> → nếu chưa chạy, chạy <Code>sudo systemctl start postgresql</Code> (dịch vụ phải ở trạng thái active (running)).
                    </List.Item>
                  )}
                  <List.Item>
                    Kiểm tra chuỗi kết nối bên dưới: mặc định người dùng <Code>postgres</Code>, mật khẩu là mật khẩu đặt khi cài PostgreSQL, cổng <Code>5432</Code>. Velmora tự tạo cơ sở dữ liệu <Code>velmora</Code> nếu chưa có.
                  </List.Item>
                </>
              )}
              <List.Item>
                Cấu hình lưu tại <Code>{(status?.config_dir ?? '') + sep + 'config.json'}</Code>.
              </List.Item>
            </List>
          </>
        )}
        <TextInput label="Chuỗi kết nối (DSN)" value={dsn} onChange={(e) => setDsn(e.currentTarget.value)} spellCheck={false} />
        <Group gap="sm">
          <Button variant="default" onClick={test} disabled={busy}>
            Kiểm tra kết nối
          </Button>
          <Button onClick={save} disabled={busy}>
            Lưu &amp; kết nối lại
          </Button>
          <Button variant="subtle" onClick={retry} disabled={busy}>
            Thử lại
          </Button>
        </Group>
      </Stack>
    </>
  );
}
