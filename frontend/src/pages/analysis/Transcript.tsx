// The transcript dialog: opens at once, then shows the stored transcript
// of one video or the reason there is none.
import { useEffect, useState } from 'react';
import { Badge, Group, Modal, Text } from '@mantine/core';
import { api } from '../../api/client';
import type { Transcript } from '../../api/types';
import { errorText, relative } from '../../shared/format';
import { ExtLink, safeWebLink } from '../../shared/links';
import { sourceLabel } from '../hooks/logic';

export interface TranscriptTarget {
  videoId: number;
  title: string;
  url: string;
}

function StatusBadge({ status }: { status: string }) {
  if (status === 'ok') return <Badge variant="light" style={{ textTransform: 'none' }}>có lời</Badge>;
  if (status === 'music') return <Badge color="gray" variant="light" style={{ textTransform: 'none' }}>không có lời (nhạc nền)</Badge>;
  return <Badge color="red" variant="light" style={{ textTransform: 'none' }}>lỗi</Badge>;
}

export function TranscriptDialog({ target, onClose }: { target: TranscriptTarget | null; onClose: () => void }) {
  const [result, setResult] = useState<{ t: Transcript } | { error: string } | null>(null);

  useEffect(() => {
    if (!target) return;
    let live = true;
    setResult(null);
    api.GetTranscript(target.videoId).then(
      (t) => live && setResult({ t }),
      (e) => live && setResult({ error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [target]);

  return (
    <Modal opened={target !== null} onClose={onClose} size="lg" title={target?.title || 'Lời thoại'}>
      {result === null ? (
        <Text size="sm" c="var(--vm-mut)">
          Đang tải…
        </Text>
      ) : 'error' in result ? (
        <Text size="sm" c="var(--vm-r)" data-testid="transcript-error">
          {result.error}
        </Text>
      ) : (
        <>
          <Group gap="sm" mb="sm" wrap="wrap">
            <StatusBadge status={result.t.status} />
            <Text size="xs" c="var(--vm-mut)">
              nguồn: {result.t.source ? sourceLabel(result.t.source) : '—'} · {result.t.words} từ · bóc {relative(result.t.created_at)}
            </Text>
            {target && safeWebLink(target.url) && (
              <ExtLink href={target.url} style={{ fontSize: 13 }}>
                Mở video
              </ExtLink>
            )}
          </Group>
          <div className="vm-transcript" tabIndex={0}>
            {result.t.text}
          </div>
        </>
      )}
    </Modal>
  );
}
