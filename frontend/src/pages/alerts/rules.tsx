// The trend-rule list (shown on the settings page) and the rule editor
// with its dry run.
import { useCallback, useEffect, useState } from 'react';
import {
  ActionIcon, Badge, Button, Group, Modal, NumberInput, SimpleGrid, Switch, Table, Text, TextInput, Tooltip,
} from '@mantine/core';
import { IconPencil, IconPlus, IconTrash } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import type { Rule, Video } from '../../api/types';
import { SkeletonRows } from '../../shared/Skeletons';
import { LikeRateCell } from '../../shared/cells';
import { badgeColour, compact, number, relative, ruleSummary } from '../../shared/format';
import { ExtLink } from '../../shared/links';
import { failNotice, notice } from '../../shared/notices';
import {
  RULE_FIELDS, deleteRuleText, dryRunHeading, fieldsOf, gainHoursDisabled, newRule, ruleOf, type RuleField, type RuleFields,
} from './logic';

function DryRunTable({ videos }: { videos: Video[] }) {
  return (
    <div data-testid="dry-run">
      <Text size="sm" fw={600} mb={6}>
        {dryRunHeading(videos.length)}
      </Text>
      {videos.length > 0 && (
        <div className="vm-table" style={{ overflowX: 'auto' }}>
          <Table verticalSpacing={4} fz="xs" striped>
            <Table.Tbody>
              {videos.map((v) => (
                <Table.Tr key={v.id}>
                  <Table.Td style={{ maxWidth: 300 }}>
                    <ExtLink href={v.url} style={{ display: 'block', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
                      {v.caption || '(không có caption)'}
                    </ExtLink>
                  </Table.Td>
                  <Table.Td style={{ whiteSpace: 'nowrap' }}>@{v.channel_handle}</Table.Td>
                  <Table.Td style={{ whiteSpace: 'nowrap' }}>{relative(v.posted_at)}</Table.Td>
                  <Table.Td style={{ whiteSpace: 'nowrap', textAlign: 'right' }}>{number(v.likes)} tim</Table.Td>
                  <Table.Td style={{ textAlign: 'right' }}>{compact(v.views)}</Table.Td>
                  <Table.Td style={{ textAlign: 'right' }}>
                    <LikeRateCell velocity={v.like_velocity} kind={v.velocity_kind} />
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </div>
      )}
    </div>
  );
}

/** The rule editor: opened with a copy of a rule, or the new-rule template. */
export function RuleEditor({ rule, onClose, onSaved }: { rule: Rule | null; onClose: () => void; onSaved: () => void }) {
  const [name, setName] = useState('');
  const [enabled, setEnabled] = useState(true);
  const [fields, setFields] = useState<RuleFields>(() => fieldsOf(newRule()));
  const [busy, setBusy] = useState(false);
  const [dry, setDry] = useState<Video[] | null>(null);

  useEffect(() => {
    if (!rule) return;
    setName(rule.name);
    setEnabled(rule.enabled);
    setFields(fieldsOf(rule));
    setDry(null);
  }, [rule]);

  if (!rule) return null;
  const edited = () => ruleOf(rule, name.trim(), enabled, fields);
  const set = (k: RuleField, v: number | string) => setFields((f) => ({ ...f, [k]: v }));

  const dryRun = () => {
    setBusy(true);
    api.DryRunRule(edited()).then(
      (vs) => setDry(list(vs)),
      (e) => failNotice('Không chạy thử được', e),
    ).finally(() => setBusy(false));
  };
  const save = () => {
    const r = edited();
    setBusy(true);
    api.SaveRule(r).then(
      () => {
        notice('Đã lưu luật', `${r.name}: ${ruleSummary(r)}`);
        onSaved();
        onClose();
      },
      (e) => failNotice('Không lưu được', e),
    ).finally(() => setBusy(false));
  };

  return (
    <Modal opened onClose={onClose} size="xl" title={rule.id !== 0 ? 'Sửa luật trending' : 'Thêm luật trending'}>
      <Group align="flex-end" gap="md" mb="sm">
        <TextInput
          label="Tên luật"
          placeholder="Nổ 24h"
          value={name}
          onChange={(e) => setName(e.currentTarget.value)}
          style={{ flex: 1 }}
          data-autofocus
        />
        <Switch label="Bật" checked={enabled} onChange={(e) => setEnabled(e.currentTarget.checked)} mb={8} />
      </Group>
      <Text size="xs" c="var(--vm-mut)" mb="md">
        Để trống ô nào = bỏ qua điều kiện đó. Các điều kiện còn lại phải cùng đúng (AND). Video chỉ được báo 1 lần cho mỗi
        luật, báo lại khi tim gấp đôi ngưỡng. Luật <b>nổ lại</b> (video cũ bỗng tăng view): điền <b>đăng cách đây ít nhất</b> +{' '}
        <b>view tăng thêm</b> trong <b>N giờ</b> — so với lần quét gần nhất cách đây ≥ N giờ, nên video cũ phải còn nằm trong
        số video mỗi lần quét (Cài đặt → Bộ quét) thì mới được đo.
      </Text>
      <SimpleGrid cols={{ base: 2, sm: 3 }} spacing="md" verticalSpacing="sm" style={{ alignItems: 'end' }}>
        {RULE_FIELDS.map((f) => (
          <NumberInput
            key={f.key}
            label={f.label}
            description={f.description}
            min={f.min}
            max={f.max}
            clampBehavior="blur"
            thousandSeparator="."
            decimalSeparator=","
            allowNegative={false}
            value={fields[f.key]}
            onChange={(v) => set(f.key, v)}
            disabled={f.key === 'view_gain_hours' && gainHoursDisabled(fields)}
            data-field={f.key}
          />
        ))}
      </SimpleGrid>
      <Group justify="flex-end" mt="lg" gap="sm">
        <Button variant="light" onClick={dryRun} loading={busy}>
          Chạy thử trên dữ liệu hiện có
        </Button>
        <Button variant="default" onClick={onClose} disabled={busy}>
          Hủy
        </Button>
        <Button onClick={save} disabled={busy || name.trim() === ''}>
          Lưu luật
        </Button>
      </Group>
      {dry && (
        <div style={{ marginTop: 16 }}>
          <DryRunTable videos={dry} />
        </div>
      )}
    </Modal>
  );
}

/** The rule list with its switches, edit and delete buttons and "Thêm luật". */
export function RuleList() {
  const [rules, setRules] = useState<Rule[] | null>(null);
  const [editing, setEditing] = useState<Rule | null>(null);

  const reload = useCallback(() => {
    api.GetRules().then((rs) => setRules(list(rs)), () => setRules((r) => r ?? []));
  }, []);
  useEffect(reload, [reload]);

  const toggle = (r: Rule, on: boolean) =>
    api.SaveRule({ ...r, enabled: on }).then(reload, (e) => failNotice('Lỗi', e));
  // Deleting takes the rule's alerts along: asked first, with their count.
  const [deleting, setDeleting] = useState<{ rule: Rule; count: number | null } | null>(null);
  const [removing, setRemoving] = useState(false);
  const askRemove = (r: Rule) => {
    setDeleting({ rule: r, count: null });
    api.CountRuleAlerts(r.id).then(
      (n) => setDeleting((d) => (d && d.rule.id === r.id ? { ...d, count: Number(n) || 0 } : d)),
      () => undefined,
    );
  };
  const remove = (r: Rule) => {
    setRemoving(true);
    api.DeleteRule(r.id).then(
      () => {
        notice('Đã xóa luật', r.name);
        reload();
      },
      (e) => failNotice('Lỗi', e),
    ).finally(() => {
      setRemoving(false);
      setDeleting(null);
    });
  };

  return (
    <>
      <div className="vm-table" style={{ overflowX: 'auto' }}>
        <Table verticalSpacing={6} highlightOnHover>
          <Table.Thead>
            <Table.Tr>
              <Table.Th w={60}>Bật</Table.Th>
              <Table.Th>Tên</Table.Th>
              <Table.Th>Điều kiện</Table.Th>
              <Table.Th w={80} />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rules === null ? (
              <SkeletonRows rows={3} cols={4} />
            ) : (
              rules.map((r) => (
                <Table.Tr key={r.id} data-testid="rule-row">
                  <Table.Td>
                    <Switch
                      checked={r.enabled}
                      aria-label={`Bật luật ${r.name}`}
                      onChange={(e) => void toggle(r, e.currentTarget.checked)}
                    />
                  </Table.Td>
                  <Table.Td fw={700}>{r.name}</Table.Td>
                  <Table.Td>
                    <Badge
                      color={badgeColour(r.name)}
                      variant="light"
                      maw="100%"
                      styles={{ root: { textTransform: 'none', height: 'auto', minHeight: 20 }, label: { whiteSpace: 'normal', lineHeight: 1.4 } }}
                    >
                      {ruleSummary(r)}
                    </Badge>
                  </Table.Td>
                  <Table.Td>
                    <Group gap={4} wrap="nowrap" justify="flex-end">
                      <Tooltip label="Sửa / chạy thử">
                        <ActionIcon variant="subtle" aria-label="Sửa / chạy thử" onClick={() => setEditing({ ...r })}>
                          <IconPencil size={16} />
                        </ActionIcon>
                      </Tooltip>
                      <Tooltip label="Xóa luật (xóa cả cảnh báo của luật này)">
                        <ActionIcon
                          variant="subtle"
                          color="red"
                          aria-label="Xóa luật (xóa cả cảnh báo của luật này)"
                          onClick={() => askRemove(r)}
                        >
                          <IconTrash size={16} />
                        </ActionIcon>
                      </Tooltip>
                    </Group>
                  </Table.Td>
                </Table.Tr>
              ))
            )}
          </Table.Tbody>
        </Table>
      </div>
      <Group gap="sm" mt="sm" wrap="nowrap" align="flex-start">
        <Button size="xs" variant="light" leftSection={<IconPlus size={14} />} onClick={() => setEditing(newRule())} style={{ flex: '0 0 auto' }}>
          Thêm luật
        </Button>
        <Text size="xs" c="var(--vm-mut)" pt={4}>
          {'Gợi ý: "Nổ 24h" = 24h & ≥100.000 view · "Nổ 3 ngày" = 72h & ≥500.000 view · "Tăng tốc" = 48h & ≥2.000 tim/giờ.'}
        </Text>
      </Group>
      <RuleEditor rule={editing} onClose={() => setEditing(null)} onSaved={reload} />
      <Modal opened={deleting !== null} onClose={() => setDeleting(null)} title="Xóa luật" centered>
        <Text size="sm" data-testid="delete-rule-text">
          {deleting ? deleteRuleText(deleting.rule.name, deleting.count) : ''}
        </Text>
        <Group justify="flex-end" mt="lg">
          <Button variant="default" onClick={() => setDeleting(null)}>
            Hủy
          </Button>
          <Button color="red" loading={removing} onClick={() => deleting && remove(deleting.rule)}>
            Xóa luật
          </Button>
        </Group>
      </Modal>
    </>
  );
}
