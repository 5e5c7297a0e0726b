// One user's whole first day, in the order a user meets it: an empty data
// folder and Debian's stale yt-dlp, the tools fetched from a loopback
// publisher, a channel added and scanned, the alert seen, heard and sent
// to a loopback Telegram, its hook, the channel's script groups, a CSV of
// the hooks and a database backup.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  FIXTURES, call, entry, fakeTelegram, fakeYtDlp, launchBrowser, navigate, openApp, startProgram, tempRoot,
  toolPublisher, until,
} from './harness.mjs';

let root;
let publisher;
let telegram;
let program;
let browser;
let page;

before(async () => {
  root = tempRoot();
  publisher = await toolPublisher(root);
  telegram = await fakeTelegram();
  program = await startProgram(root, { env: { VLMR_TOOLS_BASE: publisher.base, VLMR_TELEGRAM_API: telegram.base } });
  browser = await launchBrowser();
  page = await openApp(browser, program);
});

after(async () => {
  await browser?.close();
  await program?.stop();
  publisher?.close();
  telegram?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('from an empty data folder to an alert on Telegram, its hook, script groups, a CSV and a backup', async () => {
  // The published yt-dlp is the fake one, steered from its own folder.
  const yt = fakeYtDlp(join(root, 'fake'));
  const hot = Array.from({ length: 4 }, (_, i) =>
    entry('bepnam', 7400000000000000001n + BigInt(i), { hoursAgo: 3 + i, views: 200000 + i * 1000, likes: 5000 }));
  // Listings print the channel; subtitle requests fall through to the
  // fake's own subtitles ("Đừng vứt vỏ chuối đi nha").
  yt.control([`match=--flat-playlist out=${yt.listing('bepnam.json', hot, 'bepnam')}`]);
  const wrapper = `#!/bin/sh\nFAKE_YTDLP_DIR='${yt.dir}' exec '${join(FIXTURES, 'fake-yt-dlp')}' "$@"\n`;

  // 1. Only the stale yt-dlp on the machine: the tools screen.
  await page.getByText('Chuẩn bị lần đầu: tải 2 công cụ miễn phí').waitFor({ timeout: 90000 });
  // The title shows before the rows have loaded.
  await until(async () => (await page.getByTestId('tool-row').count()) === 2, { what: 'two tool rows' });

  // 2. Install from the loopback catalogue: the war room opens.
  publisher.publish(await call(page, 'GetToolItems'), { bodies: { 'yt-dlp': wrapper } });
  await page.getByRole('button', { name: /^Tải ngay/ }).click();
  await page.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor({ timeout: 90000 });
  assert.equal((await call(page, 'GetStatus')).tools_ready, true);

  // Telegram goes to the loopback Bot API; every alert is sent at once.
  const settings = await call(page, 'GetSettings');
  await call(page, 'SaveSettings', {
    ...settings, telegram_token: '123456:ABC-def_ghi', telegram_chat_id: '-100777', instant_gain: 1, report_at: '',
  });

  // 3. Add a channel.
  await navigate(page, 'Kênh');
  await page.getByRole('heading', { name: 'Kênh theo dõi' }).waitFor();
  await page.getByRole('button', { name: 'Thêm kênh' }).click();
  const dialog = page.getByRole('dialog', { name: 'Thêm kênh TikTok' });
  await dialog.getByLabel('Danh sách kênh').fill('@bepnam');
  await dialog.getByRole('button', { name: 'Thêm', exact: true }).click();
  await dialog.waitFor({ state: 'hidden' });
  const row = page.getByTestId('channel-row').filter({ hasText: '@bepnam' });
  await row.waitFor();

  // 4. Scan it: an alert notice and one sound.
  const sounds = () => page.evaluate(() => window.__velmoraSounds?.() ?? 0);
  const soundsBefore = await sounds();
  await row.getByRole('button', { name: 'Quét sâu lần đầu (300 video mới nhất)' }).click();
  await page.getByTestId('alert-batch').filter({ hasText: '@bepnam' })
    .waitFor({ timeout: 60000 });
  await until(async () => (await sounds()) > soundsBefore, { what: 'the alert sound' });

  // 5. The alert reaches Telegram, and the alerts page says so.
  await until(() => telegram.requests.some((r) => r.path.startsWith('/bot123456:ABC-def_ghi/') && r.body.includes('bepnam')), {
    what: 'a Telegram message about @bepnam', timeout: 60000,
  });
  await navigate(page, 'Cảnh báo');
  await until(async () => (await page.getByTestId('alert-row').count()) === 4, { what: 'four alert rows' });
  await until(async () => (await page.getByTestId('tg-badge').filter({ hasText: 'Đã gửi' }).count()) > 0, {
    what: 'a sent badge',
  });

  // 6. The hook, read from the fake subtitles.
  await navigate(page, 'Hook');
  await page.getByRole('heading', { name: 'Hook đã bóc' }).waitFor();
  await page.getByTestId('hook-row').filter({ hasText: 'Đừng vứt vỏ chuối đi nha' }).first().waitFor({ timeout: 60000 });

  // 7. Channel analysis: the four videos' scripts, grouped.
  await navigate(page, 'Phân tích kênh');
  await page.getByRole('textbox', { name: 'Kênh' }).click();
  await page.getByRole('option', { name: /^@bepnam/ }).click();
  const topN = page.getByRole('textbox', { name: 'Top N video' });
  await topN.fill('4');
  await page.getByRole('button', { name: 'Bóc lời top 4' }).click();
  await until(async () => (await page.getByTestId('group-row').count()) > 0, { what: 'a script group', timeout: 120000 });
  // The same subtitles under all four: one script used by four videos.
  assert.equal(await page.getByTestId('group-row').count(), 1);
  assert.equal((await page.getByTestId('group-row').locator('td').nth(2).innerText()).trim(), '4');
  await page.getByTestId('groups-title').filter({ hasText: '@bepnam' }).waitFor();

  // 8. Export the hooks as CSV: the file is named under the header.
  await navigate(page, 'Hook');
  await page.getByRole('button', { name: 'Xuất CSV' }).click();
  const shown = await page.getByTestId('export-path').innerText({ timeout: 30000 });
  const csv = /(\/\S+\.csv)/.exec(shown)?.[1];
  assert.ok(csv && existsSync(csv), `exported file in "${shown}"`);
  assert.match(csv, /XUAT_FILE/);
  assert.match(readFileSync(csv, 'utf8'), /bepnam/);

  // 9. Back up the database: the copy is listed.
  await navigate(page, 'Cài đặt');
  await page.getByRole('heading', { name: 'Cài đặt' }).waitFor();
  await page.getByRole('button', { name: 'Sao lưu ngay' }).click();
  const backups = page.getByTestId('backups');
  await backups.waitFor({ timeout: 60000 });
  const listed = await call(page, 'GetBackups');
  assert.equal(listed.length, 1);
  await backups.getByText(listed[0].name).waitFor();
  assert.ok(existsSync(listed[0].path), listed[0].path);
});
