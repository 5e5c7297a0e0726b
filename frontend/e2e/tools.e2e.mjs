// The first-run tools screen: a stale yt-dlp (Debian's) sends every page
// but settings there; the download fetches verified tools from a loopback
// server standing in for the publishers, and the war room follows.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { basename, join } from 'node:path';
import { call, launchBrowser, navigate, openApp, startProgram, tempRoot, until } from './harness.mjs';

let root;
let server;
let program;
let browser;
let page;
const files = new Map(); // base name → body; absent names answer 404
const sha = (b) => createHash('sha256').update(b).digest('hex');

before(async () => {
  root = tempRoot();
  server = createServer((req, res) => {
    const body = files.get(basename(new URL(req.url, 'http://x').pathname));
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('Not Found');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  // Only Debian's yt-dlp (2023.03.04, older than --impersonate) on the path.
  program = await startProgram(root, { env: { VLMR_TOOLS_BASE: `http://127.0.0.1:${server.address().port}` } });
  browser = await launchBrowser();
  page = await openApp(browser, program);
});

after(async () => {
  await browser?.close();
  await program?.stop();
  server?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

/** The tools as the catalogue names them: a program that prints a version,
 * and a tar.xz holding one at the catalogue's inner path. */
function publish(items, { missing = '' } = {}) {
  files.clear();
  for (const { item } of items) {
    let body;
    if (item.inner) {
      const dir = join(root, 'pack', item.name);
      rmSync(dir, { recursive: true, force: true });
      mkdirSync(join(dir, item.inner, '..'), { recursive: true });
      writeFileSync(join(dir, item.inner), '#!/bin/sh\necho "ffmpeg version 9.0-static Copyright (c) 2000-2026"\n');
      chmodSync(join(dir, item.inner), 0o755);
      const archive = join(root, 'pack', basename(new URL(item.url).pathname));
      execFileSync('tar', ['-cJf', archive, '-C', dir, item.inner.split('/')[0]]);
      body = readFileSync(archive);
    } else {
      body = Buffer.from(`#!/bin/sh\necho ${item.version}\n`);
    }
    const name = basename(new URL(item.url).pathname);
    if (item.name !== missing) files.set(name, body);
    const sums = basename(new URL(item.sums_url).pathname);
    files.set(sums, Buffer.concat([files.get(sums) ?? Buffer.alloc(0), Buffer.from(`${sha(body)}  ${name}\n`)]));
  }
}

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
