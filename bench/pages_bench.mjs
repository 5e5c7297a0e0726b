// Page figures of the front end against the real program, with large
// answers served in place of three bridge methods:
//   - alerts page with 300 alerts, hooks page with 300 hooks: from the
//     moment the answer's body has arrived to the first frame whose window
//     is filled with rows (the tables render the rows in and near the view
//     only; median and max of 7 visits);
//   - the same tables scrolled: jumps to a quarter, half, three quarters and
//     the end of the page, from the jump to the first frame whose view is
//     covered by rows without a gap, and how many frames showed a gap;
//   - analysis page with 500 script groups of 6 videos: expanding a row
//     (scrolled into the middle of the view first, so the frame paints it),
//     from the click to the first frame showing its videos (median and max
//     of 15);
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
    // The rows of `selector` cover the window's part of their table (all of
    // the view where the table fills it), without a gap between two rows.
    viewFilled: (selector) => {
      const rows = [...document.querySelectorAll(selector)];
      if (rows.length === 0) return false;
      const table = rows[0].closest('table').getBoundingClientRect();
      const head = rows[0].closest('table').tHead.getBoundingClientRect().bottom;
      const from = Math.max(head, 0);
      const to = Math.min(table.bottom, innerHeight);
      if (to <= from) return true;
      let reached = null;
      for (const r of rows) {
        const box = r.getBoundingClientRect();
        if (box.bottom <= from) continue;
        if (reached === null ? box.top > from + 1 : box.top > reached + 1) return false;
        reached = box.bottom;
        if (reached >= to - 1) return true;
      }
      return reached !== null && reached >= to - 1;
    },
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

  // From the answer's arrival to the view filled with rows.
  const rowsAfterData = async (label, method, testid) => {
    const times = [];
    for (let run = 0; run < 7; run++) {
      await navigate(page, 'Tổng quan');
      await page.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor();
      await page.evaluate((m) => delete window.__bench.arrived[m], method);
      await navigate(page, label);
      const painted = await page.evaluate((id) => window.__bench.frameWhen(() => window.__bench.viewFilled(`[data-testid=${id}]`)), testid);
      const arrived = await page.evaluate((m) => window.__bench.arrived[m], method);
      times.push(painted - arrived);
    }
    return times;
  };
  // Jumps through the page: the time until the view is covered by rows and
  // the frames that showed a gap on the way.
  const scrolled = async (label, testid) => {
    await navigate(page, label);
    await page.getByTestId(testid).first().waitFor();
    const times = [];
    let gaps = 0;
    for (let run = 0; run < 3; run++) {
      for (const at of [0.25, 0.5, 0.75, 1, 0]) {
        const r = await page.evaluate(async ([id, f]) => {
          const sel = `[data-testid=${id}]`;
          let gapFrames = 0;
          const t = performance.now();
          window.scrollTo(0, f * (document.documentElement.scrollHeight - innerHeight));
          // Checked in each frame from the next one on (the scroll happens
          // there), then the frame after the first good check.
          const done = await new Promise((resolve, reject) => {
            const check = () => {
              if (window.__bench.viewFilled(sel)) requestAnimationFrame(() => resolve(performance.now()));
              else if (++gapFrames > 600) reject(new Error(`rows never covered the view at ${f}`));
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          });
          return { ms: done - t, gapFrames };
        }, [testid, at]);
        times.push(r.ms);
        gaps += r.gapFrames;
      }
    }
    return { times, gaps };
  };

  figure(`alerts page, ${N_ALERTS} alerts, answer → view filled with rows`, await rowsAfterData('Cảnh báo', 'GetAlerts', 'alert-row'));
  let s = await scrolled('Cảnh báo', 'alert-row');
  figure(`alerts page, scroll jump → view covered by rows (frames with a gap: ${s.gaps})`, s.times);
  figure(`hooks page, ${N_HOOKS} hooks, answer → view filled with rows`, await rowsAfterData('Hook', 'GetHooks', 'hook-row'));
  s = await scrolled('Hook', 'hook-row');
  figure(`hooks page, scroll jump → view covered by rows (frames with a gap: ${s.gaps})`, s.times);
  const analysisLoad = await rowsAfterData('Phân tích kênh', 'GetScriptGroups', 'group-row');
  figure(`analysis page, ${N_GROUPS} groups, answer → view filled with rows`, analysisLoad);

  // Expanding (and closing again) rows spread over the table.
  const expand = [];
  for (let k = 0; k < 15; k++) {
    const index = (k * 37) % N_GROUPS;
    const ms = await page.evaluate(async (i) => {
      // Scrolled until the group is rendered, then into the middle of the view.
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      // Groups by their number (the second cell), rendered or not.
      const numbers = () => [...document.querySelectorAll('[data-testid=group-row]')].map((r) => Number(r.cells[1].textContent));
      const find = () => [...document.querySelectorAll('[data-testid=group-row]')].find((r) => r.cells[1].textContent === String(i + 1));
      for (let step = 0; !find(); step++) {
        if (step > 500) throw new Error(`group ${i + 1} never rendered`);
        window.scrollBy(0, (Math.max(0, ...numbers()) <= i ? 1 : -1) * innerHeight * 0.8);
        await frame();
      }
      find().scrollIntoView({ block: 'center' });
      // As a user would, the click comes a moment after the scroll ended.
      await new Promise((r) => setTimeout(r, 300));
      await frame();
      const row = find();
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
