import { useEffect, useState } from 'react';
import { Button, Group, Modal, NumberInput, Stack, Text, Textarea } from '@mantine/core';
import { api } from '../../api/client';
import type { Channel } from '../../api/types';
import { number } from '../../shared/format';
import { failNotice, notice } from '../../shared/notices';
import { addChannelsNotice } from '../../shared/texts';

const EXAMPLE = 'https://www.tiktok.com/@bepnhaminh';
const PLACEHOLDER = [
  'bepnhaminh',
  '@meovatnhabep',
  'https://www.tiktok.com/@reviewdocongnghe',
  'https://www.tiktok.com/@kenhtatnhung/video/7301234567890123456  ← kênh tắt nhúng: dán link 1 video',
].join('\n');

export function AddDialog({ opened, onClose, onChanged, onAdded }: {
  opened: boolean;
  onClose: () => void;
  onChanged: () => void;
  /** With the number of channels new to the list, when there are any. */
  onAdded?: (count: number) => void;
}) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const add = async () => {
    setBusy(true);
    try {
      const r = await api.AddChannels(text);
      const t = addChannelsNotice(r);
      notice(t.title, t.message, t.color, 8000);
      if (t.close) {
        setText('');
        onClose();
        onChanged();
        const added = r.added?.length ?? 0;
        if (added > 0) onAdded?.(added);
      }
    } catch (e) {
      failNotice('Lỗi', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal opened={opened} onClose={onClose} title="Thêm kênh TikTok" size="lg" centered>
      <Stack gap="sm">
        <Text size="sm">
          Mỗi dòng một kênh. Chấp nhận <b>handle</b>, <b>@handle</b> hoặc <b>link kênh</b> (vd: {EXAMPLE}).
        </Text>
        <Textarea
          autosize
          minRows={5}
          maxRows={16}
          placeholder={PLACEHOLDER}
          value={text}
          onChange={(e) => setText(e.currentTarget.value)}
          aria-label="Danh sách kênh"
          data-autofocus
          spellCheck={false}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Hủy
          </Button>
          <Button onClick={add} disabled={!text.trim()} loading={busy}>
            Thêm
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export const DEEP_MIN = 100;
export const DEEP_MAX = 20_000;

export function DeepScanDialog({ channel, onClose }: { channel: Channel | null; onClose: () => void }) {
  const [n, setN] = useState<number | string>(1000);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (channel) setN(1000);
  }, [channel]);
  const count = typeof n === 'number' ? n : Number.NaN;
  const valid = Number.isInteger(count) && count >= DEEP_MIN && count <= DEEP_MAX;
  const start = async () => {
    if (!channel || !valid) return;
    setBusy(true);
    try {
      await api.DeepScanChannel(channel.id, count);
      notice(
        'Đã yêu cầu quét sâu',
        `@${channel.handle} — lấy ${number(count)} video mới nhất. Theo dõi ở badge góc trên; xong sẽ có thông báo.`,
      );
      onClose();
    } catch (e) {
      failNotice('Không quét sâu được', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal opened={channel !== null} onClose={onClose} title={channel ? `Quét sâu @${channel.handle}` : ''} centered size="lg">
      <Stack gap="sm">
        <Text size="sm">
          Lấy <b>N video mới nhất</b> của kênh (lượt quét thường chỉ lấy 50, lần đầu 300). Dùng trước khi <b>Phân tích kênh</b> top 100
          toàn kênh. Kênh đang có <b>{number(channel?.video_count)}</b> video trong DB. Đo thật: 1.000 video mất ~42 giây; quét chạy lần
          lượt, không chồng với lượt định kỳ.
        </Text>
        <NumberInput
          label="Số video mới nhất cần lấy (100 – 20.000)"
          min={DEEP_MIN}
          max={DEEP_MAX}
          step={100}
          allowDecimal={false}
          allowNegative={false}
          clampBehavior="none"
          thousandSeparator="."
          decimalSeparator=","
          value={n}
          onChange={setN}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Hủy
          </Button>
          <Button onClick={start} disabled={!valid} loading={busy}>
            Quét sâu {valid ? number(count) : typeof n === 'number' ? number(n) : 'N'} video
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function DeleteDialog({ channel, onClose, onDeleted }: { channel: Channel | null; onClose: () => void; onDeleted: () => void }) {
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    if (!channel) return;
    setBusy(true);
    try {
      await api.DeleteChannel(channel.id);
      notice('Đã xóa', `@${channel.handle}`);
      onClose();
      onDeleted();
    } catch (e) {
      failNotice('Lỗi', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal opened={channel !== null} onClose={onClose} title="Xóa kênh?" centered>
      <Text size="sm">
        Xóa <b>@{channel?.handle}</b> sẽ xóa luôn <b>{number(channel?.video_count)}</b> video và các cảnh báo của kênh này. Nếu chỉ muốn tạm
        dừng quét, hãy tắt công tắc <b>Bật</b> thay vì xóa.
      </Text>
      <Group justify="flex-end" mt="lg">
        <Button variant="default" onClick={onClose}>
          Hủy
        </Button>
        <Button color="red" onClick={remove} loading={busy}>
          Xóa
        </Button>
      </Group>
    </Modal>
  );
}
