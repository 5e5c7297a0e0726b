// The growth drawer opened from the videos page, the alerts page and a hot
// card of the war room, and the export of the videos list, against the
// real program (private PostgreSQL, the fake yt-dlp, Debian's Chromium).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { call, entry, fakeYtDlp, launchBrowser, navigate, openApp, startProgram, tempRoot, until, useFakeYtDlp } from './harness.mjs';

let root;
let yt;
let program;
let browser;
let page;
const violations = [];

const HOT = 7800000000000000001n;
const SCANS = 3;

// Three scans of one channel with growing counters: three snapshots for
// every video, alerts for the hot ones.
async function scanGrowing() {
  await call(page, 'AddChannels', 'tangtruong');
  const id = (await call(page, 'GetChannels')).find((c) => c.handle === 'tangtruong').id;
  for (let scan = 0; scan < SCANS; scan++) {
    const videos = Array.from({ length: 4 }, (_, i) =>
      entry('tangtruong', HOT + BigInt(i), {
        hoursAgo: 3 + i,
        views: 150000 + i * 1000 + scan * 25000,
        likes: 4000 + scan * 1500,
        title: i === 0 ? 'Mẹo hay, "thử ngay"' : `Video số ${i}`,
      }));
    yt.control([`match=tangtruong out=${yt.listing(`s${scan}.json`, videos, 'tangtruong')}`]);
    const before = (await call(page, 'GetScanStatus')).last_run_at;
    await call(page, 'ScanNow', id);
    await until(async () => {
      const s = await call(page, 'GetScanStatus');
      return !s.running && s.last_run_at !== before;
    }, { what: `scan ${scan + 1}`, timeout: 60000 });
  }
}

const drawer = () => page.getByTestId('growth-drawer');

// Opens nothing but the drawer: a chart with both series, hover values in
// Vietnamese formats, the 24-hour gain.
async function checkDrawer() {
  await drawer().getByTestId('growth-chart').locator('canvas').waitFor({ timeout: 20000 });
  // Captions are upper-cased by style: the text itself is compared.
  assert.match(await drawer().textContent(), /Tăng 24 giờ\+[\d.]+/);
  // The videos were posted a few hours before their first scan: the gain
  // counts every view since posting, and the figure says so.
  assert.match(await drawer().getByTestId('growth-gain-span').innerText(), /^từ lúc đăng \(\d+ giờ\)$/);
  assert.match(await drawer().getByTestId('growth-gain-text').innerText(), /^\+[\d.]+ view từ lúc đăng \(\d+ giờ\)$/);
  assert.match(await drawer().getByTestId('growth-note').innerText(), new RegExp(`^${SCANS} lần quét$`));
  const legend = drawer().locator('.u-legend');
  assert.match(await legend.innerText(), /View/);
  assert.match(await legend.innerText(), /Tim/);
  // Hovering the plot shows the snapshot under the cursor.
  const over = drawer().locator('.u-over');
  const box = await over.boundingBox();
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
  await until(async () => /\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}/.test(await legend.innerText()), { what: 'hover time' });
  assert.match(await legend.innerText(), /\d{1,3}(\.\d{3})+/, 'counts with dotted thousands');
  await page.keyboard.press('Escape');
  await drawer().waitFor({ state: 'hidden' });
}

before(async () => {
  root = tempRoot();
  yt = fakeYtDlp(join(root, 'tools'));
  program = await startProgram(root);
  browser = await launchBrowser();
  page = await openApp(browser, program);
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) violations.push(m.text());
  });
  await useFakeYtDlp(page, yt);
  await until(async () => (await call(page, 'GetScanStatus')).last_run_at, { what: 'the first full run', timeout: 60000 });
  const s = await call(page, 'GetSettings');
  await call(page, 'SaveSettings', { ...s, hook_enabled: false });
  await scanGrowing();
  await page.reload();
  await page.getByText('DB sẵn sàng').waitFor();
  // A policy violation anywhere in the page is reported too.
  await page.evaluate(() => document.addEventListener('securitypolicyviolation', (e) => console.error(`Refused to ${e.violatedDirective}`)));
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('growth drawer', () => {
  test('the chart code is not loaded before a drawer opens', async () => {
    const scripts = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
    assert.equal(scripts.filter((n) => /GrowthDrawer/.test(n)).length, 0, scripts.join('\n'));
  });

  test('from a video row', async () => {
    await navigate(page, 'Video');
    const row = page.getByTestId('video-row').filter({ hasText: 'Mẹo hay' });
    await row.getByRole('button', { name: 'Xem biểu đồ tăng trưởng' }).click();
    await drawer().getByText('Mẹo hay, "thử ngay"').waitFor();
    await checkDrawer();
  });

  test('from an alert row', async () => {
    await navigate(page, 'Cảnh báo');
    const row = page.getByTestId('alert-row').filter({ hasText: 'Video số 2' });
    await row.getByRole('button', { name: 'Xem biểu đồ tăng trưởng' }).click();
    await drawer().getByText('Video số 2', { exact: true }).waitFor();
    await checkDrawer();
  });

  test("an alert row's tooltips show while the mouse is on them, every time", async () => {
    await navigate(page, 'Cảnh báo');
    const row = page.getByTestId('alert-row').filter({ hasText: 'Video số 2' });
    const tips = page.getByRole('tooltip');
    const noTips = async (what) => until(async () => (await tips.count()) === 0, { what, timeout: 5000 });
    // The previous case left the mouse somewhere on the page; a tooltip it opened may still be fading.
    await page.mouse.move(1, 1);
    await noTips('no tooltip before the first hover');
    const cases = [
      [row.getByRole('button', { name: 'Xem biểu đồ tăng trưởng' }), /^Xem biểu đồ tăng trưởng$/],
      [row.getByRole('cell').first().locator('span[tabindex]'), /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}/],
    ];
    for (const [target, text] of cases) {
      for (let visit = 0; visit < 2; visit++) {
        await target.hover();
        await tips.filter({ hasText: text }).waitFor({ timeout: 5000 });
        await page.mouse.move(1, 1);
        await noTips('every tooltip hidden once the mouse left');
      }
    }
  });

  test('from a hot card, whose own click still opens the video', async () => {
    await navigate(page, 'Tổng quan');
    await until(async () => (await page.getByTestId('hot-card').count()) === 4, { what: 'four hot cards' });
    const card = page.getByTestId('hot-card').first();
    // The button sits beside the card's link, not inside it.
    assert.equal(await card.getByRole('button').count(), 0);
    assert.match(await card.getAttribute('href'), /^https:\/\/www\.tiktok\.com\/@tangtruong\/video\//);
    const url = page.url();
    await page.getByRole('button', { name: 'Xem biểu đồ tăng trưởng' }).first().click();
    await checkDrawer();
    assert.equal(page.url(), url);
    assert.equal(browser.contexts()[0].pages().length, 1, 'no tab opened');
  });

  test('the content policy refused nothing', () => {
    assert.deepEqual(violations, []);
  });
});

describe('videos export', () => {
  test('every page of the current filter as CSV in XUAT_FILE, its path and a download shown in a browser', async () => {
    await navigate(page, 'Video');
    const search = page.getByRole('textbox', { name: 'Tìm video' });
    await search.fill('video so');
    await search.press('Enter');
    await until(async () => (await page.getByTestId('video-row').count()) === 3, { what: 'three matching rows' });
    await page.getByRole('button', { name: 'Xuất CSV' }).click();
    const panel = page.getByTestId('export-path');
    await panel.waitFor();
    const path = (await panel.locator('code').innerText()).trim();
    assert.match(path, /\/XUAT_FILE\/videos-\d{4}-\d{2}-\d{2}-\d{6}\.csv$/);
    assert.deepEqual(readdirSync(join(program.root, 'data', 'XUAT_FILE')), [path.split('/').pop()]);
    const text = readFileSync(path, 'utf8');
    assert.ok(text.startsWith('\uFEFFKênh,ID video,Đăng lúc,Thời lượng (giây),View,Tim,'), text.slice(0, 80));
    const records = text.slice(1).trimEnd().split('\n').slice(1);
    assert.equal(records.length, 3, text);
    // Newest first as the page lists them; plain integer counters; ids
    // marked as text so a spreadsheet keeps every digit.
    for (const [i, r] of records.entries()) {
      const id = HOT + BigInt(i + 1);
      const views = 150000 + (i + 1) * 1000 + (SCANS - 1) * 25000;
      assert.ok(r.startsWith(`tangtruong,'${id},`), r);
      assert.ok(r.includes(`,30,${views},${4000 + (SCANS - 1) * 1500},`), r);
    }
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      panel.getByTestId('export-download').click(),
    ]);
    assert.equal(download.suggestedFilename(), path.split('/').pop());
    const saved = join(program.root, 'downloaded.csv');
    await download.saveAs(saved);
    assert.equal(readFileSync(saved, 'utf8'), text);
  });
});

describe('a removed channel', () => {
  test('a video that is gone shows the reason', async () => {
    await navigate(page, 'Video');
    const row = page.getByTestId('video-row').filter({ hasText: 'Video số 3' });
    await row.waitFor();
    const id = Number(await row.getAttribute('data-video-id'));
    await call(page, 'DeleteChannel', (await call(page, 'GetChannels')).find((c) => c.handle === 'tangtruong').id);
    await row.getByRole('button', { name: 'Xem biểu đồ tăng trưởng' }).click();
    await drawer().getByText('không thấy video: có thể kênh của nó đã bị xóa').waitFor();
    assert.ok(id > 0);
    await page.keyboard.press('Escape');
    await drawer().waitFor({ state: 'hidden' });
  });

});
