// Runs the Windows program (a dist/windows/Velmora folder) under Wine for
// the browser tests of frontend/e2e/windows: Linux Chromium drives its page
// over the loopback network Wine shares with Linux. Every program the
// Windows program starts here is a Windows program (fake_tool.exe copied as
// yt-dlp.exe), since a Windows process under Wine does not get back the
// output and status of a Linux one.
import { execFile, spawn } from 'node:child_process';
import { cpSync, copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Program } from '../harness.mjs';

const run = promisify(execFile);

/** The inputs from the environment, or the reason the tests cannot run. */
export function wineInputs() {
  const dist = process.env.VELMORA_WIN_DIR;
  const fakeTool = process.env.VELMORA_FAKE_TOOL;
  const prefix = process.env.WINEPREFIX;
  const missing = [
    ['VELMORA_WIN_DIR', dist], ['VELMORA_FAKE_TOOL', fakeTool], ['WINEPREFIX', prefix],
  ].filter(([, v]) => !v).map(([k]) => k);
  if (missing.length) return { skip: `cần ${missing.join(', ')} (thư mục dist Windows, fake_tool.exe, WINEPREFIX)` };
  return { dist, fakeTool, prefix };
}

/** The Windows path of a Linux path: Wine's drive Z: is the Linux root. */
export function winPath(linux) {
  return 'Z:' + linux.replaceAll('/', '\\');
}

/** The Linux path of a path on drive Z:. */
export function linuxPath(windows) {
  if (!/^z:\\/i.test(windows)) throw new Error(`not on drive Z: ${windows}`);
  return windows.slice(2).replaceAll('\\', '/');
}

const wineEnv = (prefix, env = {}) => ({ ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', ...env });

/** Starts the prefix's server and keeps it up until `wineserverKill`, so
 * the timings below do not include Wine's own start. Returns the seconds
 * the first program in the prefix took (the prefix is made then if new). */
export async function wineUp(prefix) {
  const t0 = Date.now();
  // Its daemon keeps whatever output it was given: none, so nothing waits.
  await new Promise((resolve, reject) => {
    const server = spawn('wineserver', ['-p'], { env: wineEnv(prefix), stdio: 'ignore' });
    server.once('error', reject);
    server.once('exit', resolve);
  });
  const first = await wineRun(prefix, 'cmd.exe', ['/c', 'exit'], {}, 120000);
  if (first.code !== 0) throw new Error(`Wine did not start in ${prefix}: ${first.err}`);
  return (Date.now() - t0) / 1000;
}

/** Ends every Wine process of the prefix and its server. */
export async function wineserverKill(prefix) {
  await run('wineserver', ['-k'], { env: wineEnv(prefix) }).catch(() => {});
  await run('wineserver', ['-w'], { env: wineEnv(prefix), timeout: 15000 }).catch(() => {});
}

/** Runs a Windows program to its end: { code, out, err, seconds }. The
 * prefix's services started with it inherit its output, so the end is its
 * exit, not the output's close. */
export function wineRun(prefix, exe, args, env = {}, timeout = 60000) {
  const t0 = Date.now();
  const proc = spawn('wine', [exe, ...args], { env: wineEnv(prefix, env), stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err += d));
  return new Promise((resolve) => {
    const killer = setTimeout(() => proc.kill('SIGKILL'), timeout);
    let closed = false;
    proc.once('close', () => (closed = true));
    proc.once('error', (e) => {
      clearTimeout(killer);
      resolve({ code: -1, out, err: String(e), seconds: (Date.now() - t0) / 1000 });
    });
    proc.once('exit', async (code, signal) => {
      clearTimeout(killer);
      const seconds = (Date.now() - t0) / 1000;
      // What it printed last is still in the pipe: read it, briefly.
      for (let i = 0; i < 4 && !closed; ++i) await new Promise((r) => setTimeout(r, 50));
      proc.stdout.destroy();
      proc.stderr.destroy();
      resolve({ code: code ?? `${signal}`, out, err, seconds });
    });
  });
}

/** A text value of a registry key of the prefix, or null when there is
 * none. Read through an exported .reg file (UTF-16): what `reg query`
 * prints is in the console's code page, which drops Vietnamese letters. */
export async function regValue(prefix, key, name, scratch) {
  const file = join(scratch, `export-${Date.now()}.reg`);
  const exported = await wineRun(prefix, 'reg', ['export', key, winPath(file), '/y']);
  if (exported.code !== 0) return null;
  const text = readFileSync(file).toString('utf16le');
  rmSync(file, { force: true });
  const quoted = `"${name}"="`;
  const line = text.split(/\r?\n/).find((l) => l.startsWith(quoted));
  if (!line) return null;
  return line.slice(quoted.length, -1).replace(/\\(.)/g, '$1');
}

/** Copies the dist folder to `dir` (a name with spaces and Vietnamese
 * letters, as users' folders have). */
export function copyDist(dist, dir) {
  cpSync(dist, dir, { recursive: true });
  return join(dir, 'velmora.exe');
}

/** A yt-dlp.exe for the program: fake_tool.exe copied into `dir`, steered
 * by `dir`/control (see tests/fixtures/fake-yt-dlp). */
export function fakeYtDlpExe(fakeTool, dir) {
  mkdirSync(dir, { recursive: true });
  const exe = join(dir, 'yt-dlp.exe');
  copyFileSync(fakeTool, exe);
  writeFileSync(join(dir, 'control'), '');
  return {
    dir,
    path: winPath(exe),
    control(lines) {
      writeFileSync(join(dir, 'control'), lines.join('\n') + '\n');
    },
    /** Writes a listing file; returns its Windows path, quoted for out=. */
    listing(name, entries, channel = 'kenh') {
      const file = join(dir, name);
      writeFileSync(file, JSON.stringify({ id: `MS4w${channel}`, title: channel, _type: 'playlist', entries }));
      return `'${winPath(file)}'`;
    },
  };
}

/** Starts `wine <exe> --headless` on the data folder `root`/data, in a
 * mount namespace whose /etc/hosts points TikTok's host name at the
 * loopback address (the scanner waits for that name; Wine resolves names
 * in its own Linux process, which is in the namespace). Resolves once the
 * address is printed; `seconds` is the time that took. */
export async function startWine(prefix, exe, root, { env = {} } = {}) {
  const data = join(root, 'data');
  mkdirSync(data, { recursive: true });
  const hosts = join(root, 'hosts');
  writeFileSync(hosts, '127.0.0.1 localhost\n::1 localhost\n127.0.0.1 www.tiktok.com tiktok.com\n');
  const script = 'h=$1; shift; mount --bind "$h" /etc/hosts && exec "$0" "$@"';
  const t0 = Date.now();
  // unshare, sh and wine each exec the next: the child's pid is velmora.exe.
  const proc = spawn('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, 'wine', hosts, exe, '--headless'], {
    env: wineEnv(prefix, { VLMR_DATA_DIR: winPath(data), TZ: process.env.TZ || 'Asia/Ho_Chi_Minh', ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`velmora.exe printed no address in 90 s:\n${out}\n${err}`)), 90000);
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
      reject(new Error(`velmora.exe exited (${code}) before printing its address:\n${out}\n${err}`));
    });
  });
  const program = new Program(proc, url, root);
  program.seconds = (Date.now() - t0) / 1000;
  program.data = data;
  program.log = () => err;
  program.exited = () => proc.exitCode !== null || proc.signalCode !== null;
  program.waitExit = (ms) =>
    program.exited()
      ? Promise.resolve(true)
      : new Promise((r) => {
        const t = setTimeout(() => r(false), ms);
        proc.once('exit', () => {
          clearTimeout(t);
          r(true);
        });
      });
  return program;
}

/** The Linux processes of the prefix whose command line contains `name`
 * (case-insensitive): [{ pid, cmd }]. Wine shows a Windows process's own
 * command line; the prefix is read from the process's environment, so
 * other Wine runs on the machine are not counted. */
export function wineProcesses(prefix, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
      if (!cmd.toLowerCase().includes(name.toLowerCase())) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`WINEPREFIX=${prefix}`)) found.push({ pid: Number(entry), cmd });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
