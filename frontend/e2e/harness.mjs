// Starts the real program (its own private PostgreSQL, the fake yt-dlp of
// tests/fixtures) and Debian's Chromium through playwright-core.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const SOURCE = resolve(here, '..', '..');
export const BIN = process.env.VELMORA_BIN || join(SOURCE, 'build-test', 'bin', 'velmora');
export const FIXTURES = join(SOURCE, 'tests', 'fixtures');
export const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/lib/chromium/chromium';

/** A temporary folder the private server's user can traverse. */
export function tempRoot(prefix = 'vlmr-e2e-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(dir, 0o755);
  return dir;
}

/** A yt-dlp for the program: tests/fixtures/fake-yt-dlp linked into `dir`,
 * controlled by `dir`/control. */
export function fakeYtDlp(dir) {
  mkdirSync(dir, { recursive: true });
  chmodSync(dir, 0o755);
  const path = join(dir, 'yt-dlp');
  symlinkSync(join(FIXTURES, 'fake-yt-dlp'), path);
  writeFileSync(join(dir, 'control'), '');
  return {
    path,
    dir,
    /** Replaces the control lines (see tests/fixtures/fake-yt-dlp). */
    control(lines) {
      writeFileSync(join(dir, 'control'), lines.join('\n') + '\n');
    },
    /** Writes a listing file and returns its path for out=. */
    listing(name, entries, channel = 'kenh') {
      const file = join(dir, name);
      writeFileSync(file, JSON.stringify({ id: `MS4w${channel}`, title: channel, _type: 'playlist', entries }));
      return file;
    },
  };
}

/** A listing entry as yt-dlp prints it. */
export function entry(handle, id, { hoursAgo = 5, views = 1000, likes = 10, comments = 1, shares = 1, saves = 1, title } = {}) {
  return {
    _type: 'url', ie_key: 'TikTok', id: String(id),
    url: `https://www.tiktok.com/@${handle}/video/${id}`,
    title: title ?? `Video ${id} của @${handle}`,
    description: title ?? `Video ${id} của @${handle}`,
    uploader: handle, channel: handle,
    timestamp: Math.floor(Date.now() / 1000 - hoursAgo * 3600),
    duration: 30, view_count: views, like_count: likes, comment_count: comments, repost_count: shares, save_count: saves,
    thumbnails: [],
  };
}

export class Program {
  constructor(proc, url, root) {
    this.proc = proc;
    this.url = url;
    this.root = root;
    this.origin = new URL(url).origin;
  }

  /** Ends the program (SIGTERM) and waits for it. */
  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    const done = new Promise((r) => this.proc.once('exit', r));
    this.proc.kill('SIGTERM');
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 15000);
    await done;
    clearTimeout(t);
  }
}

/** Starts the program head-less on a data folder below `root`. */
export async function startProgram(root, { args = [], env = {} } = {}) {
  const data = join(root, 'data');
  mkdirSync(data, { recursive: true });
  chmodSync(data, 0o755);
  // The scanner waits for TikTok's host name to resolve. The program runs
  // in a mount namespace of its own whose /etc/hosts points that name at
  // the loopback address, so scans start without a network and nothing
  // outside the program sees the change.
  const hosts = join(root, 'hosts');
  writeFileSync(hosts, '127.0.0.1 localhost\n::1 localhost\n127.0.0.1 www.tiktok.com tiktok.com\n');
  const script = 'h=$1; shift; mount --bind "$h" /etc/hosts && exec "$0" "$@"';
  const proc = spawn('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, BIN, hosts, '--headless', ...args], {
    // The login entry the program writes after connecting lands in the
    // test's folder too.
    env: {
      ...process.env, VLMR_DATA_DIR: data, HOME: root, XDG_CONFIG_HOME: join(root, 'config'),
      TZ: process.env.TZ || 'Asia/Ho_Chi_Minh', ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`velmora printed no address in 60 s:\n${out}\n${err}`)), 60000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /Velmora: (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    proc.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`velmora exited (${code}) before printing its address:\n${out}\n${err}`));
    });
  });
  return new Program(proc, url, root);
}

// playwright-core gives every launch an empty profile of its own.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

/** Opens the printed address (the one cookie exchange) in a new page. */
export async function openApp(browser, program, { width = 1280, height = 800, scheme } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
  if (scheme) {
    await context.addInitScript((s) => localStorage.setItem('velmora-color-scheme', s), scheme);
  }
  const page = await context.newPage();
  await page.goto(program.url);
  return page;
}

/** Calls a bridge method from inside the page (with its session cookie). */
export async function call(page, method, ...args) {
  const reply = await page.evaluate(
    async ([m, a]) => {
      const res = await fetch(`/api/${m}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
      return res.json();
    },
    [method, args],
  );
  if (reply && 'error' in reply) throw new Error(`${method}: ${reply.error}`);
  return reply.result;
}

/** Waits until `fn` returns a truthy value. */
export async function until(fn, { timeout = 30000, every = 200, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

/** Points the program at the fake yt-dlp and waits for the database. */
export async function useFakeYtDlp(page, yt) {
  await until(async () => (await call(page, 'GetStatus')).db_ready, { what: 'db_ready', timeout: 60000 });
  const s = await call(page, 'GetSettings');
  await call(page, 'SaveSettings', { ...s, ytdlp_path: yt.path });
  await call(page, 'CheckTools');
}

export async function navigate(page, label) {
  const escaped = label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  await page.getByRole('navigation').getByRole('button', { name: new RegExp('^' + escaped) }).click();
}

/** A loopback server standing in for the tools' publishers (the program's
 * VLMR_TOOLS_BASE points at `base`). `publish` serves the catalogue's
 * items: a program that prints a version (or `bodies[name]`), a tar.xz
 * holding one at the catalogue's inner path, and their checksum files. */
export async function toolPublisher(root) {
  const files = new Map(); // base name → body; absent names answer 404
  const sha = (b) => createHash('sha256').update(b).digest('hex');
  const server = createServer((req, res) => {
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
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    close: () => server.close(),
    publish(items, { missing = '', bodies = {} } = {}) {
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
          body = Buffer.from(bodies[item.name] ?? `#!/bin/sh\necho ${item.version}\n`);
        }
        const name = basename(new URL(item.url).pathname);
        if (item.name !== missing) files.set(name, body);
        const sums = basename(new URL(item.sums_url).pathname);
        files.set(sums, Buffer.concat([files.get(sums) ?? Buffer.alloc(0), Buffer.from(`${sha(body)}  ${name}\n`)]));
      }
    },
  };
}

/** A fake Telegram Bot API on a loopback port (the program's
 * VLMR_TELEGRAM_API points at `base`): every POST is recorded with its
 * method and raw body and answered {"ok":true}. */
export async function fakeTelegram() {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      requests.push({ method: basename(path), path, body: Buffer.concat(chunks).toString('utf8') });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ ok: true, result: { message_id: requests.length } }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { base: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}
