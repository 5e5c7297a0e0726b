// The Windows program as a user starts it (no --headless) under Wine with
// a display: it opens its window through Microsoft Edge in app mode (a
// stand-in browser registered under App Paths records how it was started),
// the address it hands Edge serves the page, a later launch brings the
// window back or opens a new one once it was closed, --tray starts hidden,
// a copy killed outright leaves nothing behind that blocks the next start,
// and /quit ends the program with its window and private server.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { call, launchBrowser, tempRoot, until } from '../harness.mjs';
import { copyDist, wineInputs, wineProcesses, wineRun, wineserverKill, wineUp, winPath } from './wine.mjs';

const inputs = wineInputs();
const APP_PATH = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe';
const since = (t0) => (Date.now() - t0) / 1000;

/** The browser's records: one { args, pid } a start. */
function browserCalls(dir) {
  const file = join(dir, 'calls.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

const appArg = (call) => call.args.find((a) => a.startsWith('--app='))?.slice('--app='.length);

test('the Windows window: Edge in app mode, a later launch, --tray and --quit', {
  skip: inputs.skip || (!process.env.DISPLAY && 'needs a display (xvfb-run)'),
  timeout: 240000,
}, async (t) => {
  const { dist, fakeTool, prefix } = inputs;
  const root = tempRoot('vlmr-wine-window-');
  const exe = copyDist(dist, join(root, 'Velmora cửa sổ'));
  const data = join(root, 'data');
  mkdirSync(data, { recursive: true });
  const edgeDir = join(root, 'Edge');
  mkdirSync(edgeDir, { recursive: true });
  const fakeBrowser = process.env.VELMORA_FAKE_BROWSER || join(dirname(fakeTool), 'fake_browser.exe');
  copyFileSync(fakeBrowser, join(edgeDir, 'msedge.exe'));
  const env = { VLMR_DATA_DIR: winPath(data) };
  const launch = (...args) => wineRun(prefix, exe, args, env, 60000);
  let browser;
  try {
    t.diagnostic(`Wine prefix up: ${(await wineUp(prefix)).toFixed(1)} s`);
    const added = await wineRun(prefix, 'reg', ['add', APP_PATH, '/ve', '/d', winPath(join(edgeDir, 'msedge.exe')), '/f']);
    assert.equal(added.code, 0, added.err);

    // A start with --tray opens no window; --quit ends it.
    const hidden = spawn('wine', [exe, '--tray'], { env: { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', ...env }, stdio: 'ignore' });
    // Its private server runs once it holds the data folder.
    await until(() => wineProcesses(prefix, 'postgres.exe').length > 0, { what: 'the --tray copy runs', timeout: 90000, every: 500 });
    const toHidden = await launch('--tray');
    assert.equal(toHidden.code, 0, toHidden.err);
    assert.equal(browserCalls(edgeDir).length, 0, 'a --tray start opened a window');
    const quitHidden = await launch('--quit');
    assert.equal(quitHidden.code, 0, quitHidden.err);
    await until(() => hidden.exitCode !== null, { what: 'the --tray copy ends', timeout: 20000 });

    // A double click: the window opens on the program's one-time address.
    const t0 = Date.now();
    const proc = spawn('wine', [exe], { env: { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    proc.stderr.on('data', (d) => (log += d));
    const started = await until(() => browserCalls(edgeDir)[0], { what: 'Edge started', timeout: 90000 });
    t.diagnostic(`launch → window started: ${since(t0).toFixed(1)} s`);
    assert.deepEqual(started.args.slice(1), [`--user-data-dir=${winPath(data)}\\WEBVIEW`, '--no-first-run']);
    const url = appArg(started);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?k=[\w-]+$/);

    // The address the window got serves the page, which knows it is in a
    // window on Windows.
    browser = await launchBrowser();
    const page = await (await browser.newContext()).newPage();
    await page.goto(url);
    t.diagnostic(`launch → address served: ${since(t0).toFixed(1)} s`);
    const status = await call(page, 'GetStatus');
    assert.equal(status.os, 'windows');
    assert.equal(status.window, true);

    // A later launch while the window is open brings it back: no new one.
    const again = await launch();
    assert.equal(again.code, 0, again.err);
    assert.equal(browserCalls(edgeDir).length, 1);

    // The window was closed (its browser gone): a later launch opens a new
    // one on a new address; --tray changes nothing.
    for (const p of wineProcesses(prefix, 'msedge.exe')) process.kill(p.pid, 'SIGKILL');
    await until(() => wineProcesses(prefix, 'msedge.exe').length === 0, { what: 'the browser ended' });
    assert.equal((await launch('--tray')).code, 0);
    assert.equal(browserCalls(edgeDir).length, 1, '--tray opened a window');
    assert.equal((await launch()).code, 0);
    const second = await until(() => browserCalls(edgeDir)[1], { what: 'a new window' });
    assert.notEqual(appArg(second), url);

    // Arguments count whole and with case: --QUIT is a plain later launch
    // (the window is open, so nothing new starts) and ends nothing.
    assert.equal((await launch('--QUIT')).code, 0);
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(proc.exitCode, null, '--QUIT ended the program');
    assert.equal(browserCalls(edgeDir).length, 2);

    // A copy killed outright leaves nothing that blocks the next start,
    // which opens its window again.
    for (const p of wineProcesses(prefix, 'velmora.exe')) process.kill(p.pid, 'SIGKILL');
    await until(() => proc.exitCode !== null || proc.signalCode !== null, { what: 'the killed copy ends' });
    await until(() => wineProcesses(prefix, 'postgres.exe').length === 0 && wineProcesses(prefix, 'msedge.exe').length === 0,
      { what: 'its server and window end with it', timeout: 20000 });
    const restarted = spawn('wine', [exe], { env: { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    restarted.stderr.on('data', (d) => (log += d));
    await until(() => browserCalls(edgeDir)[2], { what: 'the window of the next start', timeout: 90000 });

    // /quit ends the program, its window and its private server.
    const tq = Date.now();
    const quit = await launch('/quit');
    assert.equal(quit.code, 0, quit.err);
    assert.match(quit.out, /Velmora đang thoát/);
    await until(() => restarted.exitCode !== null, { what: 'velmora.exe ends', timeout: 20000 });
    t.diagnostic(`/quit → ended: ${since(tq).toFixed(1)} s`);
    await until(() => wineProcesses(prefix, 'msedge.exe').length === 0, { what: 'the window closes', timeout: 10000 });
    await until(() => wineProcesses(prefix, 'postgres.exe').length === 0, { what: 'the private server stops', timeout: 20000 });
    assert.doesNotMatch(log, /không mở được cửa sổ/);
  } finally {
    await browser?.close();
    await wineserverKill(prefix);
  }
});
