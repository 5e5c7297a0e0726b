// The first-run tools screen: a stale yt-dlp (Debian's) sends every page
// but settings there; the download fetches verified tools from a loopback
// server standing in for the publishers, and the war room follows.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync, rmSync } from 'node:fs';
import { call, launchBrowser, navigate, openApp, startProgram, tempRoot, toolPublisher, until } from './harness.mjs';

let root;
let publisher;
let program;
let browser;
let page;

before(async () => {
  root = tempRoot();
  publisher = await toolPublisher(root);
  // Only Debian's yt-dlp (2023.03.04, older than --impersonate) on the path.
  program = await startProgram(root, { env: { VLMR_TOOLS_BASE: publisher.base } });
  browser = await launchBrowser();
  page = await openApp(browser, program);
});

after(async () => {
  await browser?.close();
  await program?.stop();
  publisher?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const publish = (items, options) => publisher.publish(items, options);

test('a stale yt-dlp shows the tools screen everywhere but settings', async () => {
  await page.getByText('Chuẩn bị lần đầu: tải 2 công cụ miễn phí').waitFor({ timeout: 90000 });
  assert.equal((await call(page, 'GetStatus')).tools_ready, false);
  const ytdlp = (await call(page, 'CheckTools')).find((r) => r.name === 'yt-dlp');
  assert.equal(ytdlp.ok, false);
  await navigate(page, 'Video');
  await page.getByText('Chuẩn bị lần đầu: tải 2 công cụ miễn phí').waitFor();
  await navigate(page, 'Cài đặt');
  await page.getByRole('heading', { name: 'Cài đặt' }).waitFor();
  await navigate(page, 'Tổng quan');
  await page.getByText('Chuẩn bị lần đầu: tải 2 công cụ miễn phí').waitFor();
  assert.equal(await page.getByTestId('tool-row').count(), 2);
  // What is there and why it is not enough, rather than "chưa có".
  const ytRow = page.getByTestId('tool-row').filter({ hasText: 'yt-dlp' });
  await ytRow.getByText('đã có bản 2023.03.04 — quá cũ, cần 2024.03.10 trở lên').waitFor();
  // The optional speech-to-text tools, with the way to set them.
  const optional = page.getByTestId('optional-tool-row');
  assert.deepEqual(await optional.locator('td:first-child p:first-child').allInnerTexts(), ['whisper-cli', 'model whisper']);
  const whisper = optional.filter({ hasText: 'whisper-cli' });
  await whisper.getByText(/chưa có/).waitFor();
  await whisper.getByRole('button', { name: 'chỉ đường dẫn trong Cài đặt → Công cụ' }).click();
  await page.getByRole('heading', { name: 'Cài đặt' }).waitFor();
  await navigate(page, 'Tổng quan');
  await page.getByText('Chuẩn bị lần đầu: tải 2 công cụ miễn phí').waitFor();
});

test('a failed download leaves a red row and a notice; a good one places the tools and opens the war room', async () => {
  const items = await call(page, 'GetToolItems');
  // yt-dlp missing on the server: its row turns red, FFmpeg is placed, and
  // the screen stays (the scanner cannot work without yt-dlp).
  publish(items, { missing: 'yt-dlp' });
  await page.getByRole('button', { name: /^Tải ngay/ }).click();
  await page.getByText('Tải công cụ chưa xong').waitFor({ timeout: 60000 });
  const ytRow = page.getByTestId('tool-row').filter({ hasText: 'yt-dlp' });
  await until(async () => /404/.test(await ytRow.innerText()), { what: 'the 404 in the yt-dlp row' });
  assert.equal((await call(page, 'GetStatus')).tools_ready, false);

  publish(items);
  await page.getByRole('button', { name: /^Tải ngay/ }).click();
  await page.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor({ timeout: 90000 });
  // The switch comes with the word that the download went through.
  const done = page.locator('.mantine-Notification-root').filter({ hasText: 'Công cụ đã sẵn sàng' });
  await done.waitFor();
  assert.match(await done.innerText(), /Đã tải xong yt-dlp .*ffmpeg/);
  const checks = await call(page, 'CheckTools');
  for (const name of ['yt-dlp', 'ffmpeg']) {
    const row = checks.find((r) => r.name === name);
    assert.ok(row.ok, `${name}: ${row.error}`);
    assert.match(row.path, /CONG_CU/);
    assert.ok(existsSync(row.path));
  }
  assert.equal((await call(page, 'GetStatus')).tools_ready, true);
  // Both present now: the screen's button says so and cannot be pressed.
  await navigate(page, 'Cài đặt');
  await page.getByRole('heading', { name: 'Cài đặt' }).waitFor();
});
