// The Windows program end to end under Wine, from a folder whose name has
// spaces and Vietnamese letters: its private cluster made from pg/, the page
// in Linux Chromium, a channel scanned through the Windows yt-dlp stand-in
// with its videos and alert, a backup Linux's pg_restore reads, a later
// launch's --quit reaching the running copy, and a copy killed outright
// leaving no database server or yt-dlp behind.
//
//   VELMORA_WIN_DIR=dist/windows/Velmora VELMORA_FAKE_TOOL=…/fake_tool.exe \
//   WINEPREFIX=/some/prefix node --test e2e/windows/
// (scripts/test-windows-e2e.sh sets these up.)
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { call, entry, launchBrowser, navigate, openApp, tempRoot, until, useFakeYtDlp } from '../harness.mjs';
import {
  copyDist, fakeYtDlpExe, linuxPath, startWine, wineInputs, wineProcesses, regValue, wineRun, wineserverKill, wineUp, winPath,
} from './wine.mjs';

const run = promisify(execFile);
const inputs = wineInputs();
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
// The folder the program is copied to, named as users' folders are.
const FOLDER = 'Velmora thử nghiệm';
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

test('the Windows program under Wine: cluster, journey, backup, --quit and a hard kill', { skip: inputs.skip, timeout: 300000 }, async (t) => {
  const { dist, fakeTool, prefix } = inputs;
  const timings = [];
  const step = (what, seconds) => {
    timings.push(`${what}: ${seconds.toFixed(1)} s`);
    t.diagnostic(`${what}: ${seconds.toFixed(1)} s`);
    if (process.env.VELMORA_E2E_VERBOSE) console.error(`${what}: ${seconds.toFixed(1)} s`);
  };
  const since = (t0) => (Date.now() - t0) / 1000;

  const root = tempRoot('vlmr-wine-');
  const exe = copyDist(dist, join(root, FOLDER));
  const shots = process.env.VELMORA_WINE_SHOTS || join(root, 'shots');
  mkdirSync(shots, { recursive: true });
  const yt = fakeYtDlpExe(fakeTool, join(root, 'tools'));
  const ytProcesses = () => wineProcesses(prefix, 'yt-dlp.exe');
  const serverProcesses = () => wineProcesses(prefix, 'postgres.exe');
  let program;
  let browser;
  try {
    step('Wine prefix up', await wineUp(prefix));

    // 1. First start: the private cluster is made from pg/ beside the program.
    let t0 = Date.now();
    program = await startWine(prefix, exe, root);
    step('first start → address', program.seconds);
    browser = await launchBrowser();
    let page = await openApp(browser, program);
    await until(async () => (await call(page, 'GetStatus')).db_ready, { what: 'db_ready (new cluster)', timeout: 120000, every: 500 });
    step('first start → database ready (new cluster)', since(t0));
    const status = await call(page, 'GetStatus');
    assert.equal(status.os, 'windows');
    assert.ok(existsSync(join(program.data, 'POSTGRES')), 'the cluster lives in the data folder');
    assert.ok(serverProcesses().some((p) => p.cmd.includes(FOLDER)), 'postgres.exe runs from the copy\'s pg folder');

    // The login entry, written once connected: the quoted program path
    // with --tray.
    const loginEntry = () => regValue(prefix, RUN_KEY, 'Velmora', root);
    const expected = `"${winPath(exe)}" --tray`;
    await until(async () => (await loginEntry()) === expected, {
      what: `the login entry ${expected}`, timeout: 20000, every: 1000,
    });

    // 2. The journey: the Windows yt-dlp, a channel added and scanned.
    await useFakeYtDlp(page, yt);
    const hot = Array.from({ length: 4 }, (_, i) =>
      entry('bepnam', 7400000000000000001n + BigInt(i), { hoursAgo: 3 + i, views: 200000 + i * 1000, likes: 5000, title: `Mẹo bếp số ${i + 1} #nấuăn` }));
    yt.control([`match=--flat-playlist out=${yt.listing('bepnam.json', hot, 'bepnam')}`]);
    await page.reload();
    await page.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor({ timeout: 60000 });
    // The page speaks of Windows.
    await navigate(page, 'Cài đặt');
    await page.getByText('Tự mở cùng Windows (chạy ẩn dưới khay, bộ quét chạy ngầm)').waitFor();

    t0 = Date.now();
    await navigate(page, 'Kênh');
    await page.getByRole('button', { name: 'Thêm kênh' }).click();
    const dialog = page.getByRole('dialog', { name: 'Thêm kênh TikTok' });
    await dialog.getByLabel('Danh sách kênh').fill('@bepnam');
    await dialog.getByRole('button', { name: 'Thêm', exact: true }).click();
    await dialog.waitFor({ state: 'hidden' });
    const row = page.getByTestId('channel-row').filter({ hasText: '@bepnam' });
    await row.waitFor();
    await row.getByRole('button', { name: 'Quét sâu lần đầu (300 video mới nhất)' }).click();
    await page.getByTestId('alert-batch').filter({ hasText: '@bepnam' })
      .waitFor({ timeout: 90000 });
    await until(async () => !(await call(page, 'GetScanStatus')).running, { what: 'the scan to end', timeout: 90000 });
    step('add a channel and scan it → alert', since(t0));
    assert.ok(ytProcesses().length === 0, 'no yt-dlp.exe left after the scan');
    assert.ok(existsSync(join(yt.dir, 'calls.jsonl')), 'the scan ran the Windows yt-dlp');

    // The videos are stored and shown; the alerts are listed.
    await navigate(page, 'Video');
    await until(async () => (await page.getByTestId('video-row').count()) === 4, { what: 'four video rows' });
    await page.getByTestId('video-row').filter({ hasText: 'Mẹo bếp số 1 #nấuăn' }).waitFor();
    await navigate(page, 'Cảnh báo');
    await until(async () => (await page.getByTestId('alert-row').count()) === 4, { what: 'four alert rows' });

    // The war room in both schemes at two widths, for looking at.
    const state = await page.context().storageState();
    for (const scheme of ['light', 'dark']) {
      for (const width of [1280, 1024]) {
        const context = await browser.newContext({ viewport: { width, height: 800 }, storageState: state, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
        await context.addInitScript((s) => localStorage.setItem('velmora-color-scheme', s), scheme);
        const shot = await context.newPage();
        await shot.goto(program.origin + '/');
        await shot.getByText('DB sẵn sàng').waitFor();
        await shot.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor();
        await shot.getByText('@bepnam').first().waitFor();
        await shot.mouse.move(width - 10, 790);
        await shot.waitForTimeout(1000);
        await shot.screenshot({ path: join(shots, `warroom-${scheme}-${width}.png`), fullPage: true });
        await context.close();
      }
    }
    t.diagnostic(`screenshots in ${shots}`);

    // 3. A backup (the settings page's "Sao lưu ngay") that Linux's
    // pg_restore reads.
    t0 = Date.now();
    const dump = linuxPath(await call(page, 'BackupNow'));
    step('BackupNow', since(t0));
    assert.ok(existsSync(dump), dump);
    const { stdout: listing } = await run('pg_restore', ['--list', dump]);
    assert.match(listing, /TABLE DATA public videos /);
    assert.match(listing, /TABLE DATA public channels /);

    // 4. A later launch without arguments gets a fresh address of the
    // running copy; --quit ends it.
    const env = { VLMR_DATA_DIR: winPath(program.data) };
    const again = await wineRun(prefix, exe, [], env);
    assert.equal(again.code, 0, again.err);
    assert.match(again.out, new RegExp(`^Velmora: ${escape(program.origin)}/\\?k=[0-9a-f]+`));
    step('later launch → new address', again.seconds);
    // Off again, so the prefix keeps no login entry of a deleted folder.
    await call(page, 'SaveSettings', { ...(await call(page, 'GetSettings')), autostart: false });
    assert.equal(await loginEntry(), null, 'the login entry is gone');

    t0 = Date.now();
    const quit = await wineRun(prefix, exe, ['--quit'], env);
    assert.equal(quit.code, 0, quit.err);
    assert.match(quit.out, /Velmora đang thoát\./);
    assert.ok(await program.waitExit(10000), 'the running copy ended');
    step('--quit → the running copy ended', since(t0));
    await until(() => serverProcesses().length === 0, { what: 'postgres.exe to end after --quit', timeout: 10000 });
    // The folder is free again: a --quit now finds nobody.
    const none = await wineRun(prefix, exe, ['--quit'], env);
    assert.equal(none.code, 0, none.err);
    assert.match(none.out, /Không có bản Velmora nào đang chạy\./);

    // 5. Second start on the existing cluster, a scan hanging in yt-dlp,
    // then velmora.exe killed outright: its job objects take the server
    // and the tool with it.
    await browser.close();
    browser = undefined;
    t0 = Date.now();
    program = await startWine(prefix, exe, root);
    step('second start → address', program.seconds);
    browser = await launchBrowser();
    page = await openApp(browser, program);
    await until(async () => (await call(page, 'GetStatus')).db_ready, { what: 'db_ready (existing cluster)', timeout: 90000, every: 500 });
    step('second start → database ready (existing cluster)', since(t0));
    yt.control(['match=--flat-playlist sleep=120']);
    const channel = (await call(page, 'GetChannels')).find((c) => c.handle === 'bepnam');
    await call(page, 'ScanNow', channel.id);
    await until(() => ytProcesses().length >= 2, { what: 'yt-dlp.exe and its child running', timeout: 30000 });
    assert.ok(serverProcesses().length > 0);

    t0 = Date.now();
    const before = wineProcesses(prefix, '.exe').map((p) => `${p.pid} ${p.cmd}`);
    process.kill(program.proc.pid, 'SIGKILL');
    await program.waitExit(5000);
    await until(() => serverProcesses().length === 0 && ytProcesses().length === 0, {
      what: 'postgres.exe and yt-dlp.exe to end after the kill',
      timeout: 10000, every: 250,
    }).catch((e) => {
      const after = wineProcesses(prefix, '.exe').map((p) => `${p.pid} ${p.cmd}`);
      throw new Error(`${e.message}\nbefore the kill:\n${before.join('\n')}\nafter:\n${after.join('\n')}`);
    });
    step('kill -9 velmora.exe → no postgres.exe or yt-dlp.exe left', since(t0));

    // Nothing of the killed copy blocks the next start.
    program = await startWine(prefix, exe, root);
    const last = await wineRun(prefix, exe, ['--quit'], env);
    assert.equal(last.code, 0, last.err);
    assert.ok(await program.waitExit(10000), 'the copy started after the kill ended on --quit');
  } finally {
    t.diagnostic(timings.join('; '));
    await browser?.close().catch(() => {});
    if (program && !program.exited()) program.proc.kill('SIGKILL');
    // In case the test stopped before turning the login entry off.
    await wineRun(prefix, 'reg', ['delete', RUN_KEY, '/v', 'Velmora', '/f']);
    await wineserverKill(prefix);
    rmSync(root, { recursive: true, force: true });
  }
});
