// Front-end figures:
//   - JavaScript and style sheet of the first load (gzip), from frontend/dist;
//   - from navigation to the war room's four figures painted, and a page
//     change of the videos page, over 100,000 videos in 500 channels with
//     3,000,000 snapshots and 1,000 alerts in the last 36 hours, filled into
//     the program's own private database.
// Usage: node bench/frontend_bench.mjs   (after ./scripts/test.sh built
// build-test; VELMORA_BIN names another program). Takes a few minutes.
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { call, launchBrowser, openApp, startProgram, tempRoot, until, SOURCE } from '../frontend/e2e/harness.mjs';

const dist = join(SOURCE, 'frontend', 'dist');
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const firstLoad = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
let js = 0;
let css = 0;
for (const f of firstLoad) {
  const size = gzipSync(readFileSync(join(dist, f)), { level: 9 }).length;
  if (f.endsWith('.js')) js += size;
  else css += size;
}
console.log(`first load: JavaScript ${(js / 1024).toFixed(1)} KB gzip, style sheet ${(css / 1024).toFixed(1)} KB gzip (${firstLoad.join(', ')})`);

const SQL = `
BEGIN;
INSERT INTO channels (handle, name, first_scan_done, added_at, last_scan_at)
SELECT 'bench_' || g, 'Kênh thử ' || g, true, now() - interval '120 days' + g * interval '1 minute', now() - (g % 30) * interval '1 minute'
FROM generate_series(1, 500) g;
WITH ch AS (SELECT array_agg(id ORDER BY id) AS ids, count(*)::int AS n FROM channels),
src AS (SELECT g, now() - random() * interval '2 hours' AS seen, power(random(), 2) * 120 AS age_days,
               floor(exp(random() * 14))::bigint AS views, random() AS r1, random() AS r2
        FROM generate_series(1, 100000) g)
INSERT INTO videos (tiktok_id, channel_id, url, caption, posted_at, duration, thumb_url, first_seen_at, last_seen_at,
                    views, likes, comments, shares, saves, hook_status, hook_text, hook_source, hook_label, hook_tries, hook_at)
SELECT (7300000000000000000 + g)::text, ch.ids[1 + g % ch.n],
       'https://www.tiktok.com/@bench_' || (1 + g % ch.n) || '/video/' || (7300000000000000000 + g),
       'Video thử số ' || g || ' #fyp #xuhuong ' || md5(g::text),
       src.seen - src.age_days * interval '1 day' - interval '10 minutes', 5 + g % 170, '',
       src.seen - LEAST(src.age_days, 60) * interval '1 day', src.seen, src.views,
       (src.views * (0.02 + 0.08 * src.r1))::bigint, (src.views * 0.003 * src.r2)::bigint,
       (src.views * 0.002 * src.r1)::bigint, (src.views * 0.004 * src.r2)::bigint,
       CASE g % 10 WHEN 6 THEN 'music' WHEN 7 THEN 'fail' WHEN 8 THEN 'none' WHEN 9 THEN 'pending' ELSE 'ok' END,
       CASE WHEN g % 10 < 6 THEN 'Câu mở đầu số ' || g ELSE '' END,
       CASE WHEN g % 10 < 6 THEN 'asr' ELSE '' END,
       CASE WHEN g % 10 < 6 THEN (ARRAY['Câu hỏi', 'Kể chuyện', 'Gây sốc', 'Danh sách'])[1 + g % 4] ELSE '' END,
       CASE WHEN g % 10 < 8 THEN 1 ELSE 0 END, CASE WHEN g % 10 < 8 THEN src.seen END
FROM src, ch;
INSERT INTO video_stats (video_id, scanned_at, views, likes, comments, shares, saves)
SELECT v.id, v.last_seen_at - k * (LEAST(v.last_seen_at - v.posted_at, 60 * interval '1 day') / 29),
       (v.views * f)::bigint, (v.likes * f)::bigint, (v.comments * f)::bigint, (v.shares * f)::bigint, (v.saves * f)::bigint
FROM videos v CROSS JOIN LATERAL (SELECT k, power(1 - k::float8 / 30, 1.5) AS f FROM generate_series(0, 29) k) s;
WITH r AS (SELECT array_agg(id ORDER BY id) AS ids, count(*)::int AS n FROM rules),
picked AS (SELECT v.id, v.views, v.likes, v.posted_at, row_number() OVER (ORDER BY v.id) AS i
           FROM videos v WHERE v.id % 31 = 0 ORDER BY v.id LIMIT 1000)
INSERT INTO alerts (video_id, rule_id, triggered_at, views, likes, velocity, age_hours, fire_count,
                    telegram_status, telegram_error, seen, view_gain)
SELECT p.id, r.ids[1 + p.i % r.n], now() - (p.i % 36) * interval '1 hour' + random() * interval '50 minutes',
       p.views, p.likes, round((random() * 500)::numeric, 2),
       round((EXTRACT(EPOCH FROM now() - p.posted_at) / 3600)::numeric, 2), 1 + p.i % 3,
       CASE p.i % 10 WHEN 0 THEN 'failed' WHEN 1 THEN 'skipped' WHEN 2 THEN 'pending' ELSE 'sent' END,
       CASE WHEN p.i % 10 = 0 THEN 'Bad Request: chat not found' ELSE '' END, p.i % 4 = 0,
       CASE WHEN p.i % 5 = 0 THEN p.views / 3 ELSE 0 END
FROM picked p, r;
COMMIT;
ANALYZE;
`;

const root = tempRoot('vlmr-bench-fe-');
const program = await startProgram(root);
const browser = await launchBrowser();
try {
  const setup = await openApp(browser, program);
  const status = await until(async () => {
    const s = await call(setup, 'GetStatus');
    return s.db_ready && s;
  }, { timeout: 90000, what: 'db_ready' });
  const password = readFileSync(join(root, 'data', 'POSTGRES', 'secret'), 'utf8').trim();
  const t0 = Date.now();
  execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', '127.0.0.1', '-p', String(status.db_port), '-U', 'velmora', '-d', 'velmora', '-c', SQL], {
    env: { ...process.env, PGPASSWORD: password }, stdio: ['ignore', 'ignore', 'inherit'],
  });
  console.log(`data set filled in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  const state = await setup.context().storageState();
  await setup.context().close();

  // The bridge calls alone, for telling the program's share from the page's.
  const timeCall = async (m, ...a) => {
    const ctx = await browser.newContext({ storageState: state });
    const p = await ctx.newPage();
    await p.goto(program.origin + '/assets/none.js').catch(() => undefined);
    const times = [];
    for (let i = 0; i < 5; i++) {
      const t = Date.now();
      await call(p, m, ...a);
      times.push(Date.now() - t);
    }
    await ctx.close();
    return times.sort((x, y) => x - y)[2];
  };
  console.log(`bridge, median of 5: GetWarRoom(36, 12) ${await timeCall('GetWarRoom', 36, 12)} ms, GetScanStatus ${await timeCall('GetScanStatus')} ms, ` +
    `GetSettings ${await timeCall('GetSettings')} ms, CountUnseenAlerts ${await timeCall('CountUnseenAlerts')} ms, ` +
    `GetVideos(7 days, page 2) ${await timeCall('GetVideos', { channel_id: 0, days: 7, search: '', sort: 'posted', page: 2, page_size: 50 })} ms`);

  const warroom = [];
  const pageChange = [];
  for (let run = 0; run < 7; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, storageState: state });
    const page = await context.newPage();
    await page.goto(program.origin + '/');
    // From the start of navigation to the first frame in which the four
    // figures carry values.
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const ready = () => {
        const vals = [...document.querySelectorAll('[data-testid=figure] .vm-fig-val')].map((e) => e.textContent);
        return vals.length === 4 && vals.every((v) => v && v !== '…');
      };
      const check = () => (ready() ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(check));
      check();
    }));
    warroom.push(ms);
    await page.getByRole('navigation').getByRole('button', { name: /^Video/ }).click();
    await page.locator('[data-testid=video-row]').first().waitFor();
    await page.getByRole('button', { name: 'Trang 2' }).waitFor();
    for (const target of ['Trang 2', 'Trang 3']) {
      const first = await page.locator('[data-testid=video-row]').first().getAttribute('data-video-id');
      const t = await page.evaluate(() => performance.now());
      await page.getByRole('button', { name: target }).click();
      const done = await page.evaluate((old) => new Promise((resolve) => {
        const check = () => {
          const row = document.querySelector('[data-testid=video-row]');
          if (row && row.getAttribute('data-video-id') !== old) requestAnimationFrame(() => resolve(performance.now()));
          else requestAnimationFrame(check);
        };
        check();
      }), first);
      pageChange.push(done - t);
    }
    await context.close();
  }
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`navigation → war room figures painted: median ${med(warroom).toFixed(0)} ms, max ${Math.max(...warroom).toFixed(0)} ms (${warroom.length} loads)`);
  console.log(`videos page change (7 days, 50 rows a page): median ${med(pageChange).toFixed(0)} ms, max ${Math.max(...pageChange).toFixed(0)} ms (${pageChange.length} changes)`);
} finally {
  await browser.close();
  await program.stop();
  rmSync(root, { recursive: true, force: true });
}
