// Every setting in one form saved with one button, plus the trend rules,
// tool paths and actions, data folder and backups, and the database address.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  Button, Code, Divider, Group, Modal, NumberInput, PasswordInput, SimpleGrid, Stack, Switch, Table, Text, TextInput,
} from '@mantine/core';
import {
  IconBrandTelegram, IconDatabase, IconDeviceFloppy, IconDownload, IconFolder, IconHistory, IconRefresh, IconTool,
} from '@tabler/icons-react';
import { api, list } from '../../api/client';
import type { BackupInfo, Status, ToolCheck } from '../../api/types';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonBar } from '../../shared/Skeletons';
import { dateTime, errorText } from '../../shared/format';
import { failNotice, notice } from '../../shared/notices';
import { useIsWindows, useShell } from '../../shared/shell';
import { FolderButton } from '../../shared/FolderButton';
import { setLeaveGuard } from '../../shared/leaveGuard';
import { RuleList } from '../alerts/rules';
import {
  EXAMPLE_DSN, NUMBER_FIELDS, dbLine, intervalDescription, intervalDisabled, platformTexts, settingsOf, sizeMB, toolLine,
  updateText, errorField, settingsDirty, type FieldKey, type NumberKey, type SettingsForm,
} from './logic';
import { RestoreDialog } from './restore';

function Section({ label, children }: { label: string; children: ReactNode }) {
  return (
    <section style={{ marginBottom: 28 }}>
      <Divider label={label} labelPosition="left" mb="md" styles={{ label: { fontSize: 13, fontWeight: 700, color: 'var(--vm-txt2)' } }} />
      {children}
    </section>
  );
}

function Placeholder() {
  return (
    <Stack gap="xl" aria-hidden="true" data-skeleton="true">
      {[0, 1, 2].map((i) => (
        <div key={i}>
          <SkeletonBar w="30%" />
          <SimpleGrid cols={2} mt="md">
            <span className="vm-skel" style={{ height: 36 }} />
            <span className="vm-skel" style={{ height: 36 }} />
          </SimpleGrid>
        </div>
      ))}
      <span className="vm-skel" style={{ height: 220 }} />
    </Stack>
  );
}

export default function SettingsPage() {
  const windows = useIsWindows();
  const shell = useShell();
  const texts = platformTexts(windows);
  const [form, setForm] = useState<SettingsForm | null>(null);
  // The settings as stored (last loaded or saved), to tell unsaved edits.
  const [saved, setSaved] = useState<SettingsForm | null>(null);
  // A failed save's message, under the field it is about.
  const [fieldError, setFieldError] = useState<{ key: FieldKey; message: string } | null>(null);
  // A page change held back by unsaved edits, waiting for the answer.
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const [status, setStatus] = useState<Status | null>(shell.status);
  const [dsn, setDsn] = useState('');
  const [busy, setBusy] = useState(false);
  const [backupBusy, setBackupBusy] = useState(false);
  const [tools, setTools] = useState<ToolCheck[] | null>(null);
  const [backups, setBackups] = useState<BackupInfo[]>([]);
  const [restoring, setRestoring] = useState<BackupInfo | null>(null);

  const loadBackups = () => api.GetBackups().then((b) => setBackups(list(b)), () => undefined);
  useEffect(() => {
    api.GetSettings().then((s) => {
      setForm(s);
      setSaved(s);
    }, (e) => failNotice('Không tải được cài đặt', e));
    api.GetDSN().then((d) => setDsn(d ?? ''), () => undefined);
    api.GetStatus().then(setStatus, () => undefined);
    void loadBackups();
  }, []);

  const set = <K extends keyof SettingsForm>(key: K, value: SettingsForm[K]) => {
    setForm((f) => (f ? { ...f, [key]: value } : f));
    setFieldError((e) => (e && e.key === key ? null : e));
  };

  const dirty = settingsDirty(form, saved);
  // Unsaved edits hold a page change (with a question) and a reload or
  // close of the browser tab (with the browser's own).
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  useEffect(
    () =>
      setLeaveGuard((proceed) => {
        if (!dirtyRef.current) return true;
        setLeaving(() => proceed);
        return false;
      }),
    [],
  );
  useEffect(() => {
    if (!dirty) return undefined;
    const hold = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', hold);
    return () => window.removeEventListener('beforeunload', hold);
  }, [dirty]);
  const errorOf = (key: FieldKey) => (fieldError?.key === key ? fieldError.message : undefined);

  /** Runs one action of the shared busy state. */
  const act = (p: () => Promise<unknown>) => {
    setBusy(true);
    void p().finally(() => setBusy(false));
  };

  const saveThen = (after?: () => void) => {
    if (!form) return;
    const sent = form;
    act(() =>
      api.SaveSettings(settingsOf(sent)).then(
        () => {
          notice('Đã lưu cài đặt', 'Áp dụng từ lượt quét tiếp theo.');
          setSaved(sent);
          setFieldError(null);
          after?.();
        },
        (e) => {
          const message = errorText(e);
          const key = errorField(message);
          setFieldError(key ? { key, message } : null);
          if (key) document.querySelector(`[data-field="${key}"]`)?.scrollIntoView({ block: 'center', behavior: 'smooth' });
          failNotice('Không lưu được', e);
        },
      ),
    );
  };
  const save = () => saveThen();

  const numberField = (key: NumberKey, label: string, description?: string, extra?: { step?: number; disabled?: boolean }) => {
    const spec = NUMBER_FIELDS[key];
    return (
      <NumberInput
        label={label}
        description={description}
        min={spec.min}
        max={spec.max}
        step={extra?.step}
        decimalScale={spec.decimals}
        fixedDecimalScale={spec.decimals > 0}
        allowDecimal={spec.decimals > 0}
        allowNegative={false}
        clampBehavior="blur"
        thousandSeparator="."
        decimalSeparator=","
        value={form ? form[key] : ''}
        onChange={(v) => set(key, v)}
        disabled={extra?.disabled}
        data-field={key}
      />
    );
  };

  const st = status ?? shell.status;
  const dataDir = st?.data_dir || '…';
  const db = st ? dbLine(st, windows) : null;

  return (
    <div style={{ maxWidth: 900 }}>
      <PageHeader
        title="Cài đặt"
        subtitle="Luật trending · Telegram · lịch quét · công cụ · dữ liệu"
        actions={
          <Button size="xs" leftSection={<IconDeviceFloppy size={15} />} onClick={save} loading={busy} disabled={!form}>
            Lưu cài đặt
          </Button>
        }
      />
      {!form ? (
        <Placeholder />
      ) : (
        <>
          <Section label="Luật trending">
            <RuleList />
          </Section>

          <Section label="Telegram">
            <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="md" verticalSpacing="md" style={{ alignItems: 'end' }}>
              <PasswordInput
                label="Bot Token"
                description="Lấy từ @BotFather. Token đã lưu hiện phần bí mật là ***; để nguyên là giữ token cũ"
                value={form.telegram_token}
                onChange={(e) => set('telegram_token', e.currentTarget.value)}
                error={errorOf('telegram_token')}
                data-field="telegram_token"
                visibilityToggleButtonProps={{ 'aria-label': 'Hiện/ẩn token' }}
                autoComplete="off"
              />
              <TextInput
                label="Chat ID nhận báo cáo (nhóm hoặc cá nhân)"
                description="Nhóm: thêm bot vào nhóm, mã nhóm là số âm (vd -100…). Cá nhân: số từ @userinfobot, nhớ bấm Start với bot"
                value={form.telegram_chat_id}
                onChange={(e) => set('telegram_chat_id', e.currentTarget.value)}
              />
              <TextInput
                label="Chat ID nhận cảnh báo sự cố (để trống = như trên)"
                description="Tin 'Velmora mất tín hiệu', 'kênh lỗi 2 lượt liền' gửi riêng về đây, không làm loãng nhóm"
                value={form.telegram_admin_chat_id}
                onChange={(e) => set('telegram_admin_chat_id', e.currentTarget.value)}
              />
              {numberField(
                'digest_top_n',
                'Bảng xếp hạng: top N video mỗi lượt quét',
                'Mỗi lượt quét gửi 1 tin, xếp theo view tăng thêm trong 24h; phần còn lại xem trong app',
              )}
              {numberField('instant_gain', 'Báo ngay khi view tăng ≥ (trong 24h)', '0 = tắt; video báo ngay vẫn có trong bảng xếp hạng')}
            </SimpleGrid>
            <Button
              mt="md"
              size="xs"
              variant="light"
              leftSection={<IconBrandTelegram size={15} />}
              loading={busy}
              onClick={() =>
                act(() =>
                  api.TestTelegram(form.telegram_token, form.telegram_chat_id).then(
                    () => notice('Đã gửi tin thử', 'Kiểm tra Telegram của anh nhé.'),
                    (e) => failNotice('Gửi thử thất bại', e),
                  ),
                )
              }
            >
              Gửi thử
            </Button>
          </Section>

          <Section label="Lịch quét">
            <SimpleGrid cols={{ base: 1, sm: 3 }} spacing="md" verticalSpacing="md" style={{ alignItems: 'end' }}>
              <TextInput
                label="Giờ gửi báo cáo hằng ngày"
                placeholder="22:00"
                description="vd 22:00 → app tự quét lúc 21:00 (1 lần/ngày) rồi gửi báo cáo đúng giờ. Để trống = quét theo chu kỳ phút bên cạnh"
                value={form.report_at}
                onChange={(e) => set('report_at', e.currentTarget.value)}
                error={errorOf('report_at')}
                data-field="report_at"
              />
              {numberField('scan_interval_min', 'Chu kỳ quét (phút)', intervalDescription(form.report_at), {
                disabled: intervalDisabled(form.report_at),
              })}
              {numberField(
                'videos_per_scan',
                'Giới hạn video mỗi lượt quét (mỗi kênh)',
                'Máy anh: 10.000 = mỗi kênh lấy 10.000 video mới nhất mỗi lượt (kênh ít hơn thì lấy hết). 0 = toàn kênh. ≈2 giây/50 video',
              )}
              {numberField('hook_seconds', 'Độ dài hook (giây)', undefined, { step: 0.5 })}
              {numberField(
                'min_free_disk_mb',
                'Dung lượng trống tối thiểu (MB)',
                'Ổ chứa dữ liệu còn ít hơn mức này thì tạm bỏ qua lượt quét và sao lưu, để database không làm đầy ổ. 0 = không kiểm tra',
              )}
            </SimpleGrid>
          </Section>

          <Section label="Thông báo">
            <Stack gap="sm">
              <Switch label="Tự bóc hook video trending" checked={form.hook_enabled} onChange={(e) => set('hook_enabled', e.currentTarget.checked)} />
              <Switch label={texts.toast} checked={form.toast_enabled} onChange={(e) => set('toast_enabled', e.currentTarget.checked)} />
              <Switch label="Âm thanh" checked={form.sound_enabled} onChange={(e) => set('sound_enabled', e.currentTarget.checked)} />
              <Switch
                label="Telegram báo khi velmora gặp sự cố (mất tín hiệu, kênh lỗi 2 lượt liền)"
                checked={form.health_alerts}
                onChange={(e) => set('health_alerts', e.currentTarget.checked)}
              />
              <Switch
                mt="xs"
                label={texts.autostart}
                description="Tắt máy/ngủ thì velmora dừng; bật máy lên app tự mở lại và quét bù nếu đã quá giờ"
                checked={form.autostart}
                onChange={(e) => set('autostart', e.currentTarget.checked)}
              />
            </Stack>
          </Section>

          <Section label="Công cụ (để trống = tự dò)">
            <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="md" verticalSpacing="md" style={{ alignItems: 'end' }}>
              <TextInput label="yt-dlp" placeholder={texts.ytdlp} value={form.ytdlp_path} onChange={(e) => set('ytdlp_path', e.currentTarget.value)} />
              <TextInput label="ffmpeg" placeholder={texts.ffmpeg} value={form.ffmpeg_path} onChange={(e) => set('ffmpeg_path', e.currentTarget.value)} />
              <TextInput label="whisper-cli" placeholder={texts.whisper} value={form.whisper_path} onChange={(e) => set('whisper_path', e.currentTarget.value)} />
              <TextInput
                label="Model whisper (.bin)"
                placeholder={texts.model}
                value={form.whisper_model}
                onChange={(e) => set('whisper_model', e.currentTarget.value)}
              />
              <TextInput
                label="Proxy cho yt-dlp"
                placeholder="http://127.0.0.1:8080"
                description="Để trống = không dùng. Dạng http://, https://, socks5:// hoặc socks5h://; có mật khẩu thì tên:mật-khẩu@máy:cổng (mật khẩu hiện ***). Dùng khi TikTok chặn địa chỉ mạng (lỗi 403, challenge)"
                value={form.ytdlp_proxy}
                onChange={(e) => set('ytdlp_proxy', e.currentTarget.value)}
                error={errorOf('ytdlp_proxy')}
                data-field="ytdlp_proxy"
                autoComplete="off"
              />
              <TextInput
                label="File cookies (cookies.txt)"
                placeholder={texts.cookies}
                description="Để trống = không dùng. File cookies.txt (định dạng Netscape) xuất từ trình duyệt đã đăng nhập TikTok, cho video cần đăng nhập"
                value={form.ytdlp_cookies_file}
                onChange={(e) => set('ytdlp_cookies_file', e.currentTarget.value)}
                error={errorOf('ytdlp_cookies_file')}
                data-field="ytdlp_cookies_file"
                autoComplete="off"
              />
            </SimpleGrid>
            <Group gap="sm" mt="md" wrap="wrap">
              <Button
                size="xs"
                variant="light"
                leftSection={<IconTool size={15} />}
                loading={busy}
                onClick={() =>
                  act(() => api.CheckTools().then((t) => setTools(list(t)), (e) => failNotice('Không kiểm tra được', e)))
                }
              >
                Kiểm tra công cụ
              </Button>
              <Text size="xs" c="var(--vm-mut)">
                Lưu cài đặt trước nếu anh vừa sửa đường dẫn.
              </Text>
            </Group>
            {tools && tools.length > 0 && (
              <Stack gap={4} mt="sm" data-testid="tool-lines">
                {tools.map((t) => {
                  const l = toolLine(t);
                  return (
                    <Text key={t.name} size="sm" c={l.good ? 'var(--mantine-primary-color-filled)' : 'var(--vm-r)'} style={{ wordBreak: 'break-word' }}>
                      {l.mark} <b>{t.name}</b>: {l.detail}{' '}
                      <Text span size="xs" c="var(--vm-mut)">
                        {t.path}
                      </Text>
                    </Text>
                  );
                })}
              </Stack>
            )}
            <Group gap="sm" mt="md" wrap="wrap">
              <Button
                size="xs"
                variant="default"
                leftSection={<IconDownload size={15} />}
                loading={busy}
                onClick={() =>
                  act(() =>
                    api.InstallTools(['yt-dlp', 'ffmpeg']).then(
                      () => notice('Đang tải công cụ', 'yt-dlp 23 MB + ffmpeg 115 MB từ trang chính chủ. Xong sẽ báo.'),
                      (e) => failNotice('Không tải được', e),
                    ),
                  )
                }
              >
                Tải lại yt-dlp + ffmpeg về app
              </Button>
              <Button
                size="xs"
                variant="default"
                leftSection={<IconRefresh size={15} />}
                loading={busy}
                onClick={() =>
                  act(() =>
                    api.UpdateYtDlp().then(
                      (out) => notice('yt-dlp -U', updateText(out), 'primary', 12000),
                      (e) => notice('Cập nhật yt-dlp lỗi', errorText(e), 'red', 12000),
                    ),
                  )
                }
              >
                Cập nhật yt-dlp (-U)
              </Button>
            </Group>
            <Text size="xs" c="var(--vm-mut)" mt="xs">
              {texts.toolsHint}
            </Text>
          </Section>

          <Section label="Dữ liệu & sao lưu">
            <Text size="sm" c="var(--vm-txt2)">
              Mọi dữ liệu của app nằm trong <Code>{dataDir}</Code>: <b>CAU_HINH</b> (kết nối database, key), <b>SAO_LUU</b> (sao lưu
              database tự động mỗi ngày sau lượt quét, giữ 7 bản gần nhất), <b>XUAT_FILE</b> (file CSV/Markdown xuất ra),{' '}
              <b>NHAT_KY</b> (nhật ký app: lỗi chạy nền, lượt quét, giám sát — gặp sự cố thì gửi file này cho AI).
            </Text>
            <Group gap="sm" mt="md" wrap="wrap">
              <FolderButton sub={''} size="xs" variant="default" leftSection={<IconFolder size={15} />}>
                Mở thư mục dữ liệu
              </FolderButton>
              <FolderButton sub={'NHAT_KY'} size="xs" variant="default" leftSection={<IconFolder size={15} />}>
                Mở nhật ký lỗi
              </FolderButton>
              <Button
                size="xs"
                variant="light"
                leftSection={<IconDatabase size={15} />}
                loading={backupBusy}
                onClick={() => {
                  setBackupBusy(true);
                  api.BackupNow().then(
                    (path) => {
                      notice('Đã sao lưu database', path);
                      void loadBackups();
                    },
                    (e) => failNotice('Sao lưu lỗi', e),
                  ).finally(() => setBackupBusy(false));
                }}
              >
                Sao lưu ngay
              </Button>
            </Group>
            {backups.length > 0 && (
              <div className="vm-table" style={{ marginTop: 12 }}>
                <Table verticalSpacing={4} fz="sm" striped data-testid="backups">
                  <Table.Tbody>
                    {backups.map((b) => (
                      <Table.Tr key={b.path || b.name}>
                        <Table.Td>{b.name}</Table.Td>
                        <Table.Td style={{ whiteSpace: 'nowrap' }}>{dateTime(b.mod_time)}</Table.Td>
                        <Table.Td style={{ textAlign: 'right', whiteSpace: 'nowrap' }}>{sizeMB(b.size_mb)}</Table.Td>
                        <Table.Td style={{ textAlign: 'right', width: 1, whiteSpace: 'nowrap' }}>
                          <Button
                            size="compact-xs"
                            variant="subtle"
                            color="orange"
                            leftSection={<IconHistory size={14} />}
                            onClick={() => setRestoring(b)}
                          >
                            Khôi phục…
                          </Button>
                        </Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              </div>
            )}
            <RestoreDialog
              backup={restoring}
              onClose={() => setRestoring(null)}
              onDone={() => {
                void loadBackups();
                shell.reloadAll();
                api.GetSettings().then((s) => setForm(s), () => undefined);
              }}
            />
          </Section>

          <Section label="Cơ sở dữ liệu">
            <Text size="sm" c="var(--vm-txt2)" data-testid="db-line">
              Đang dùng:{' '}
              {db?.kind === 'embedded' ? (
                <>
                  <b>Postgres kèm app</b> (cổng {db.port}, dữ liệu trong <Code>{db.folder}</Code>)
                </>
              ) : db?.kind === 'external' ? (
                <>
                  <b>máy chủ PostgreSQL ngoài</b> <Code>{db.dsn}</Code>
                </>
              ) : (
                '…'
              )}
            </Text>
            <TextInput
              mt="sm"
              label="Chuỗi kết nối PostgreSQL (DSN) — nâng cao"
              placeholder="Để trống = dùng Postgres kèm app"
              value={dsn}
              onChange={(e) => setDsn(e.currentTarget.value)}
              autoComplete="off"
            />
            <Text size="xs" c="var(--vm-mut)" mt={6}>
              Chỉ điền khi anh muốn dùng PostgreSQL tự cài (vd <Code>{EXAMPLE_DSN}</Code>). Lưu riêng trong config.json, không nằm
              trong DB. Mật khẩu đã lưu hiện là ***; để nguyên là giữ mật khẩu cũ.
            </Text>
            <Group gap="sm" mt="md">
              <Button
                size="xs"
                variant="default"
                loading={busy}
                onClick={() =>
                  act(() => api.TestDB(dsn).then((t) => notice('Kết nối OK', t), (e) => failNotice('Kết nối thất bại', e)))
                }
              >
                Kiểm tra kết nối
              </Button>
              <Button
                size="xs"
                variant="light"
                loading={busy}
                onClick={() =>
                  act(() =>
                    api.SaveDSN(dsn).then(
                      () => notice('Đã lưu DSN', 'App đang kết nối lại với cơ sở dữ liệu mới.'),
                      (e) => failNotice('Không lưu được', e),
                    ),
                  )
                }
              >
                Lưu DSN & kết nối lại
              </Button>
            </Group>
          </Section>
          <div className="vm-savebar" data-testid="save-bar" data-dirty={dirty ? 'true' : 'false'}>
            <Group justify="space-between" wrap="nowrap" gap="sm">
              <Text size="sm" c={dirty ? 'var(--vm-o-text)' : 'var(--vm-mut)'} fw={dirty ? 600 : 400}>
                {dirty ? '● Có thay đổi chưa lưu' : 'Mọi thay đổi đã được lưu'}
              </Text>
              <Button size="xs" leftSection={<IconDeviceFloppy size={15} />} onClick={save} loading={busy} disabled={!dirty}>
                Lưu cài đặt
              </Button>
            </Group>
          </div>
        </>
      )}
      <Modal opened={leaving !== null} onClose={() => setLeaving(null)} title="Thay đổi chưa lưu" centered>
        <Text size="sm">Cài đặt có thay đổi chưa lưu. Rời trang thì các thay đổi này mất.</Text>
        <Group justify="flex-end" mt="lg" gap="sm">
          <Button variant="default" onClick={() => setLeaving(null)}>
            Ở lại
          </Button>
          <Button
            variant="light"
            color="red"
            onClick={() => {
              const go = leaving;
              setLeaving(null);
              setForm(saved);
              dirtyRef.current = false;
              go?.();
            }}
          >
            Bỏ thay đổi
          </Button>
          <Button
            loading={busy}
            onClick={() => {
              const go = leaving;
              setLeaving(null);
              saveThen(() => {
                dirtyRef.current = false;
                go?.();
              });
            }}
          >
            Lưu rồi rời trang
          </Button>
        </Group>
      </Modal>
    </div>
  );
}
