// Page figures of the front end against the real program, with large
// answers served in place of three bridge methods:
//   - alerts page with 300 alerts, hooks page with 300 hooks: from the
//     moment the answer's body has arrived to the first frame showing every
//     row (median and max of 7 visits);
//   - analysis page with 500 script groups of 6 videos: expanding a row, from
//     the click to the first frame showing its videos (median and max of 15);
//   - timers: for every page, after it settled, the intervals left running
//     and the timeouts and animation frames asked for in 5 idle seconds.
// Usage: node bench/pages_bench.mjs   (after ./scripts/test.sh built
// build-test; VELMORA_BIN names another program). Takes about a minute.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  call, fakeYtDlp, launchBrowser, navigate, openApp, startProgram, tempRoot, useFakeYtDlp,
} from '../frontend/e2e/harness.mjs';

const N_ALERTS = 300;
const N_HOOKS = 300;
const N_GROUPS = 500;
const GROUP_VIDEOS = 6;
const labels = ['Câu hỏi', 'Kể chuyện', 'Gây sốc', 'Danh sách', 'Ra lệnh / cấm đoán'];
const hour = 3600 * 1000;
const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString();

function video(i) {
  return {
    id: i, tiktok_id: String(7300000000000000000n + BigInt(i)), channel_id: 1 + (i % 40), channel_handle: `kenh_${i % 40}`,
    url: `https://www.tiktok.com/@kenh_${i % 40}/video/${7300000000000000000n + BigInt(i)}`,
    caption: `Video thử số ${i} #fyp #xuhuong mẹo vặt nhà bếp cho người bận rộn`, posted_at: iso((i % 48) * hour + hour),
    duration: 20 + (i % 90), thumb_url: '', first_seen_at: iso((i % 48) * hour), last_seen_at: iso(60000),
    status: 'active', views: 100000 + i * 937, likes: 4000 + i * 13, comments: 100 + i, shares: 50 + i, saves: 70 + i,
    like_velocity: 800 + i, velocity_kind: 'measured',
    hook_text: `Câu mở đầu số ${i}: đừng bỏ lỡ mẹo này nếu bạn hay nấu ăn`, hook_source: 'asr',
    hook_label: labels[i % labels.length], hook_status: 'ok', hook_at: iso(hour),
  };
}

const alerts = Array.from({ length: N_ALERTS }, (_, i) => ({
  id: i + 1, video_id: i + 1, rule_id: 1 + (i % 3), rule_name: ['Nổ 24h', 'Tăng tốc', 'Top kênh'][i % 3],
  rule_desc: 'view ≥ 100.000 trong 24h', triggered_at: iso(i * 5 * 60000), views: 100000 + i * 937, likes: 4000 + i * 13,
  velocity: 1200.5 + i, age_hours: 3 + (i % 40), view_gain: i % 5 === 0 ? 30000 + i : 0, view_gain_hours: 24,
  fire_count: 1 + (i % 3), telegram_status: ['sent', 'pending', 'failed', 'skipped'][i % 4],
  telegram_error: i % 4 === 2 ? 'Bad Request: chat not found' : '', seen: i % 3 === 0, video: video(i + 1),
}));
const hooks = Array.from({ length: N_HOOKS }, (_, i) => video(i + 1));
const groups = Array.from({ length: N_GROUPS }, (_, g) => ({
  id: g + 1, channel_id: 1, threshold: 0.95, rep_video_id: g * GROUP_VIDEOS + 1,
  opening: `Mở đầu kịch bản ${g}: hôm nay mình chỉ các bạn một mẹo`, words: 120 + g,
  text: `Kịch bản ${g} `.repeat(40), label: labels[g % labels.length], n_videos: GROUP_VIDEOS,
  total_views: GROUP_VIDEOS * (200000 + g), avg_views: 200000 + g, created_at: iso(hour),
  videos: Array.from({ length: GROUP_VIDEOS }, (_, k) => {
    const v = g * GROUP_VIDEOS + k + 1;
    return {
      id: v, tiktok_id: String(7300000000000000000n + BigInt(v)), caption: `Video ${v} của kịch bản ${g}`,
      url: `https://www.tiktok.com/@bench/video/${7300000000000000000n + BigInt(v)}`, thumb_url: '',
      views: 200000 + v, posted_at: iso(v * hour), words: 120 + g, source: 'asr',
    };
  }),
}));
const served = { GetAlerts: alerts, GetHooks: hooks, GetScriptGroups: groups };

// In the page: when each served answer's body has arrived, and every timer.
function instrument() {
  const arrived = {};
  const origFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const res = await origFetch(input, init);
    const m = /\/api\/(\w+)$/.exec(typeof input === 'string' ? input : input.url);
    if (m) {
      await res.clone().arrayBuffer();
      arrived[m[1]] = performance.now();
    }
    return res;
  };
  const live = new Map();
  const counts = { timeouts: 0, frames: 0 };
  const { setInterval: si, clearInterval: ci, setTimeout: st, requestAnimationFrame: raf } = window;
  window.setInterval = (fn, ms, ...a) => {
    const id = si(fn, ms, ...a);
    live.set(id, { ms, where: location.pathname + location.hash, stack: new Error().stack.split('\n').slice(2, 4).join(' ') });
    return id;
  };
  window.clearInterval = (id) => {
    live.delete(id);
    return ci(id);
  };
  window.setTimeout = (fn, ms, ...a) => {
    counts.timeouts++;
    return st(fn, ms, ...a);
  };
  window.requestAnimationFrame = (fn) => {
    counts.frames++;
    return raf(fn);
  };
  window.__bench = {
    arrived,
    counts,
    intervals: () => [...live.values()],
    // The first frame after `ready()` holds, as a performance.now() time
    // (failing after 30 s).
    frameWhen: (ready) => new Promise((resolve, reject) => {
      const end = performance.now() + 30000;
      const check = () => {
        if (ready()) raf(() => resolve(performance.now()));
        else if (performance.now() > end) reject(new Error(`not ready after 30 s: ${document.body.innerText.slice(0, 300)}`));
        else raf(check);
      };
      check();
    }),
  };
}

const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const figure = (name, xs) => console.log(`${name}: median ${med(xs).toFixed(0)} ms, max ${Math.max(...xs).toFixed(0)} ms (${xs.length} runs)`);

const root = tempRoot('vlmr-bench-pages-');
const program = await startProgram(root);
const browser = await launchBrowser();
try {
  const setup = await openApp(browser, program);
  // A yt-dlp recent enough, so no page is replaced by the tools screen.
  await useFakeYtDlp(setup, fakeYtDlp(join(root, 'tools')));
  await call(setup, 'AddChannels', 'bench');
  const state = await setup.context().storageState();
  await setup.context().close();

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, storageState: state });
  await context.addInitScript(instrument);
  for (const [method, body] of Object.entries(served)) {
    await context.route(`**/api/${method}`, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ result: body }) }));
  }
  const page = await context.newPage();
  await page.goto(program.origin + '/');
  await page.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor({ timeout: 60000 });

  // From the answer's arrival to every row painted.
  const rowsAfterData = async (label, method, testid, want) => {
    const times = [];
    for (let run = 0; run < 7; run++) {
      await navigate(page, 'Tổng quan');
      await page.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor();
      await page.evaluate((m) => delete window.__bench.arrived[m], method);
      await navigate(page, label);
      const painted = await page.evaluate(([id, n]) => window.__bench.frameWhen(() => document.querySelectorAll(`[data-testid=${id}]`).length >= n), [testid, want]);
      const arrived = await page.evaluate((m) => window.__bench.arrived[m], method);
      times.push(painted - arrived);
    }
    return times;
  };
  figure(`alerts page, ${N_ALERTS} alerts, answer → rows painted`, await rowsAfterData('Cảnh báo', 'GetAlerts', 'alert-row', N_ALERTS));
  figure(`hooks page, ${N_HOOKS} hooks, answer → rows painted`, await rowsAfterData('Hook', 'GetHooks', 'hook-row', N_HOOKS));
  const analysisLoad = await rowsAfterData('Phân tích kênh', 'GetScriptGroups', 'group-row', N_GROUPS);
  figure(`analysis page, ${N_GROUPS} groups, answer → rows painted`, analysisLoad);

  // Expanding (and closing again) rows spread over the table.
  const expand = [];
  for (let k = 0; k < 15; k++) {
    const index = (k * 37) % N_GROUPS;
    const ms = await page.evaluate(async (i) => {
      const row = document.querySelectorAll('[data-testid=group-row]')[i];
      const t = performance.now();
      row.click();
      const done = await window.__bench.frameWhen(() => document.querySelectorAll('[data-testid=group-video]').length > 0);
      const elapsed = done - t;
      row.click();
      await window.__bench.frameWhen(() => document.querySelectorAll('[data-testid=group-video]').length === 0);
      return elapsed;
    }, index);
    expand.push(ms);
  }
  figure(`analysis page, ${N_GROUPS} groups, click → row expanded`, expand);

  // Timers of every page once it settled.
  for (const label of ['Tổng quan', 'Kênh', 'Tra nhanh', 'Video', 'Cảnh báo', 'Hook', 'Phân tích kênh', 'Cài đặt', 'Nhật ký']) {
    await navigate(page, label);
    await page.waitForTimeout(2000);
    const before = await page.evaluate(() => ({ ...window.__bench.counts }));
    await page.waitForTimeout(5000);
    const after = await page.evaluate(() => ({ ...window.__bench.counts, intervals: window.__bench.intervals() }));
    const running = after.intervals.map((i) => `every ${i.ms} ms from ${i.stack.trim()}`).join('; ') || 'none';
    console.log(`${label}: intervals running: ${running}; in 5 idle s: ${after.timeouts - before.timeouts} timeouts, ${after.frames - before.frames} animation frames`);
  }
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(root, { recursive: true, force: true });
}
