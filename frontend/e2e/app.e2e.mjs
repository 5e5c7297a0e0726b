// The front end against the real program: private PostgreSQL, the fake
// yt-dlp, Debian's Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  call, entry, fakeYtDlp, launchBrowser, navigate, openApp, startProgram, tempRoot, until, useFakeYtDlp,
} from './harness.mjs';

let root;
let yt;
let program;
let browser;
let page;

const notices = () => page.locator('.mantine-Notification-root');
const noticeTitles = async () => page.locator('.mantine-Notification-title').allInnerTexts();
// Closes the notices shown; queued ones (beyond five) show next and are
// closed in turn.
const closeNotices = async () => {
  await until(async () => {
    await page.evaluate(() => document.querySelectorAll('.mantine-Notification-closeButton').forEach((b) => b.click()));
    return (await notices().count()) === 0;
  }, { what: 'notices closed', timeout: 20000, every: 400 });
};
const sounds = () => page.evaluate(() => window.__velmoraSounds?.() ?? 0);
const channelId = async (handle) => (await call(page, 'GetChannels')).find((c) => c.handle === handle).id;

before(async () => {
  root = tempRoot();
  yt = fakeYtDlp(join(root, 'tools'));
  program = await startProgram(root);
  browser = await launchBrowser();
  page = await openApp(browser, program);
  await useFakeYtDlp(page, yt);
  // A fresh install runs its first full scan 15 s after start; with no
  // channel yet it ends at once, and the next is a day away, so the scans
  // below run alone.
  await until(async () => (await call(page, 'GetScanStatus')).last_run_at, { what: 'the first full run', timeout: 60000 });
  await page.reload();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('frame', () => {
  test('the printed address is exchanged once for a session and leaves the address bar', async () => {
    assert.equal(page.url(), program.origin + '/');
    assert.equal(await page.title(), 'Velmora - Ostrind Group');
    assert.equal(await page.getAttribute('html', 'lang'), 'vi');
    const other = await browser.newContext();
    const second = await other.newPage();
    const res = await second.goto(program.url);
    assert.equal(res.status(), 401);
    assert.match(await second.textContent('body'), /Phiên không hợp lệ/);
    await other.close();
  });

  test('first use: the start panel, an empty scope, no unseen pill, chips and version', async () => {
    await page.getByText('Bắt đầu', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('blip').count(), 0);
    assert.equal(await page.getByTestId('unseen-pill').count(), 0);
    await page.getByText('DB sẵn sàng').waitFor();
    await page.getByText(/Bộ quét: chờ lượt/).waitFor();
    await page.getByText(/Phiên bản \d+\.\d+\.\d+/).waitFor();
    assert.equal(await page.getByTestId('figure').count(), 4);
    await page.getByTestId('war-channels-empty').filter({ hasText: 'Chưa theo dõi kênh nào.' }).waitFor();
    // A new database reports daily at 22:00, so it scans once a day.
    await until(async () => /· 1 lượt\/ngày$/.test(await page.getByTestId('figure').nth(3).locator('.vm-fig-line').innerText()), {
      what: 'the daily interval figure',
    });
  });

  test('in a browser the footer names no tray and shows the data folder to copy instead of opening it', async () => {
    assert.equal((await call(page, 'GetStatus')).window, false);
    await page.getByText(/Phiên bản \d/).waitFor();
    assert.equal(await page.getByText(/ẩn xuống khay/).count(), 0);
    await page.getByRole('button', { name: 'Thư mục dữ liệu' }).click();
    const shown = page.getByTestId('folder-popover').getByTestId('folder-path');
    await shown.waitFor();
    assert.equal(await shown.innerText(), join(root, 'data'));
    await page.getByTestId('folder-popover').getByRole('button', { name: 'Chép' }).waitFor();
    await page.getByRole('button', { name: 'Thư mục dữ liệu' }).click();
    await page.getByTestId('folder-popover').waitFor({ state: 'hidden' });
  });

  test('the colour scheme switches and is remembered', async () => {
    const scheme = () => page.getAttribute('html', 'data-mantine-color-scheme');
    assert.equal(await scheme(), 'dark');
    await page.getByRole('button', { name: 'Đổi nền sáng/tối' }).click();
    assert.equal(await scheme(), 'light');
    await page.reload();
    await page.getByText('DB sẵn sàng').waitFor();
    assert.equal(await scheme(), 'light');
    await page.getByRole('button', { name: 'Đổi nền sáng/tối' }).click();
    assert.equal(await scheme(), 'dark');
  });
});

describe('channels', () => {
  test('the add dialog: notice colours and when it closes', async () => {
    await navigate(page, 'Kênh');
    await page.getByRole('heading', { name: 'Kênh theo dõi' }).waitFor();
    const dialog = page.getByRole('dialog', { name: 'Thêm kênh TikTok' });
    const text = dialog.getByLabel('Danh sách kênh');

    await page.getByRole('button', { name: 'Thêm kênh' }).click();
    await text.fill('bepnam\n@meovat');
    await dialog.getByRole('button', { name: 'Thêm', exact: true }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.getByText('thêm mới 2').waitFor();
    await until(async () => (await page.getByTestId('channel-row').count()) === 2, { what: 'two rows' });
    // When they will be scanned: at the next full run, a day away here.
    // The clock time in the page's own time zone.
    const at = await page.evaluate((t) => {
      const d = new Date(t);
      return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
    }, (await call(page, 'GetScanStatus')).next_at);
    const banner = page.getByTestId('added-banner');
    await banner.filter({ hasText: `Đã thêm 2 kênh — sẽ quét lúc ${at}` }).waitFor();
    await banner.getByRole('button', { name: 'Quét ngay' }).waitFor();
    await banner.getByRole('button', { name: 'Đóng' }).click();
    await banner.waitFor({ state: 'hidden' });
    await closeNotices();

    // Two already tracked and one invalid: primary, and the dialog closes.
    await page.getByRole('button', { name: 'Thêm kênh' }).click();
    await text.fill('bepnam\nmeovat\nkhông hợp lệ!');
    await dialog.getByRole('button', { name: 'Thêm', exact: true }).click();
    await dialog.waitFor({ state: 'hidden' });
    const mixed = notices().filter({ hasText: 'đã có 2 · không hợp lệ 1: không hợp lệ!' });
    await mixed.waitFor();
    assert.doesNotMatch((await mixed.getAttribute('style')) ?? '', /yellow/);
    await closeNotices();

    // Only invalid lines: yellow, and the dialog stays open with its text.
    await page.getByRole('button', { name: 'Thêm kênh' }).click();
    await text.fill('!!!');
    await dialog.getByRole('button', { name: 'Thêm', exact: true }).click();
    const yellow = notices().filter({ hasText: 'không hợp lệ 1: !!!' });
    await yellow.waitFor();
    assert.match((await yellow.getAttribute('style')) ?? '', /yellow/);
    assert.equal(await text.inputValue(), '!!!');
    await dialog.getByRole('button', { name: 'Hủy' }).click();
    await closeNotices();
  });

  test('deep scan: only 100 to 20.000 videos can be asked for; first scan tooltip names its depth', async () => {
    const row = page.getByTestId('channel-row').filter({ hasText: '@bepnam' });
    await row.getByRole('button', { name: 'Quét sâu lần đầu (300 video mới nhất)' }).waitFor();
    await row.getByRole('button', { name: 'Quét sâu…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Quét sâu @bepnam' });
    const field = dialog.getByLabel('Số video mới nhất cần lấy (100 – 20.000)');
    for (const [typed, enabled, label] of [['99', false, null], ['20001', false, null], ['1000', true, 'Quét sâu 1.000 video'], ['20000', true, 'Quét sâu 20.000 video']]) {
      await field.fill(typed);
      const start = dialog.getByRole('button', { name: /^Quét sâu [\d.N]+ video$/ });
      assert.equal(await start.isEnabled(), enabled, `${typed} videos`);
      if (label) assert.equal((await start.innerText()).trim(), label);
    }
    await dialog.getByRole('button', { name: 'Hủy' }).click();
  });

  test('the war room draws 12 blips for 20 enabled channels', async () => {
    const handles = Array.from({ length: 18 }, (_, i) => `kenh${String(i).padStart(2, '0')}`);
    await call(page, 'AddChannels', handles.join('\n'));
    await navigate(page, 'Tổng quan');
    await until(async () => (await page.getByTestId('war-channel').count()) === 20, { what: '20 channels' });
    assert.equal(await page.getByTestId('blip').count(), 12);
    assert.equal(await page.getByText('Bắt đầu', { exact: true }).count(), 0);
    await page.getByText(/Theo dõi 20 kênh/).waitFor();
  });
});

describe('scanning and alerts', () => {
  test('five new alerts: one grouped notice clear of the header, one sound, the pill, hot cards', async () => {
    const hot = Array.from({ length: 5 }, (_, i) => entry('bepnam', 7400000000000000001n + BigInt(i), { hoursAgo: 3 + i, views: 200000 + i * 1000, likes: 5000 }));
    yt.control([`match=bepnam out=${yt.listing('bepnam.json', hot, 'bepnam')}`, `match=meovat out=${yt.listing('meovat.json', [], 'meovat')}`]);
    const before = await sounds();
    await call(page, 'ScanNow', await channelId('bepnam'));
    const batch = page.getByTestId('alert-batch');
    await until(async () => /^5 video nổ — xem/.test(await batch.locator('.mantine-Notification-title').innerText()), {
      what: 'one notice for five alerts', timeout: 60000,
    });
    assert.match(await batch.innerText(), /@bepnam 5/);
    assert.equal((await noticeTitles()).filter((t) => /Trending|video nổ/.test(t)).length, 1);
    await page.getByTestId('unseen-pill').filter({ hasText: '5' }).waitFor();
    await until(async () => (await sounds()) === before + 1, { what: 'one sound' });
    // The page header's buttons stay uncovered.
    const header = await page.locator('.vm-header').boundingBox();
    const box = await batch.boundingBox();
    assert.ok(box.y >= header.y + header.height, `notice at ${box.y}, header ends at ${header.y + header.height}`);
    await page.getByText(/Quét xong/).waitFor({ timeout: 30000 });
    // "Đóng tất cả" shows with two notices and closes every one.
    await page.getByRole('button', { name: 'Đóng tất cả' }).click();
    await until(async () => (await notices().count()) === 0, { what: 'all notices closed' });
    assert.equal(await page.getByRole('button', { name: 'Đóng tất cả' }).count(), 0);
    await until(async () => (await page.getByTestId('hot-card').count()) === 5, { what: 'five hot cards' });
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await sounds(), before + 1);
    const card = page.getByTestId('hot-card').first();
    assert.equal(await card.getAttribute('target'), '_blank');
    assert.equal(await card.getAttribute('rel'), 'noopener noreferrer');
    assert.match(await card.getAttribute('href'), /^https:\/\/www\.tiktok\.com\/@bepnam\/video\//);
    await closeNotices();
  });

  test('at 1024×768 the first hot card is wholly on the first screen', async () => {
    const small = await browser.newPage({ viewport: { width: 1024, height: 768 }, storageState: await page.context().storageState() });
    try {
      await small.goto(program.origin + '/');
      const card = small.getByTestId('hot-card').first();
      await card.waitFor();
      const box = await card.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 768, `first hot card from ${box.y} to ${box.y + box.height}`);
      // Marks are drawn from the icon set: no emoji, which machines without
      // an emoji font show as boxes.
      const emoji = await small.evaluate(() => document.body.innerText.match(/\p{Extended_Pictographic}/gu));
      assert.equal(emoji, null);
      await small.locator('[data-instant="true"] svg, .vm-hot-meta svg').first().waitFor();
    } finally {
      await small.context().close();
    }
  });

  test('150 unseen alerts show 99+', async () => {
    // Without hooks the 145 alerts are stored and reported at once.
    const settings = await call(page, 'GetSettings');
    await call(page, 'SaveSettings', { ...settings, hook_enabled: false });
    const many = Array.from({ length: 145 }, (_, i) => entry('meovat', 7500000000000000001n + BigInt(i), { hoursAgo: 2, views: 150000 }));
    yt.control([`match=meovat out=${yt.listing('meovat.json', many, 'meovat')}`]);
    await call(page, 'ScanNow', await channelId('meovat'));
    await page.getByTestId('unseen-pill').filter({ hasText: '99+' }).waitFor({ timeout: 60000 });
    assert.equal(await call(page, 'CountUnseenAlerts'), 150);
    await page.getByText(/Quét xong/).waitFor({ timeout: 60000 });
    await call(page, 'SaveSettings', { ...settings, hook_enabled: true });
    // The grouped notice's "xem" opens the alerts page.
    await page.getByTestId('alert-batch').filter({ hasText: /^145 video nổ — xem/ }).waitFor();
    await page.getByTestId('alert-batch-open').click();
    await page.getByRole('heading', { name: 'Cảnh báo trending' }).waitFor();
    assert.match(page.url(), /#\/alerts$/);
    await closeNotices();
  });

  test('the Telegram column says what a waiting alert waits for, never "Đang gửi" while nothing is sent', async () => {
    const settings = await call(page, 'GetSettings');
    await navigate(page, 'Cảnh báo');
    await page.getByTestId('alert-row').first().waitFor();
    const labels = async () => new Set(await page.getByTestId('tg-badge').allInnerTexts());
    for (const [patch, want] of [
      [{}, 'Chưa cấu hình Telegram'],
      [{ telegram_token: '123456:ABC', telegram_chat_id: '-100777' }, 'Chờ bản tin 22:00'],
      [{ telegram_token: '123456:ABC', telegram_chat_id: '-100777', report_at: '7:5' }, 'Chờ bản tin 07:05'],
    ]) {
      await call(page, 'SaveSettings', { ...settings, report_at: '22:00', ...patch });
      // The page reads the settings when it is shown.
      await navigate(page, 'Tổng quan');
      await navigate(page, 'Cảnh báo');
      await page.getByTestId('alert-row').first().waitFor();
      await until(async () => [...(await labels())].join('|') === want, { what: want });
    }
    await call(page, 'SaveSettings', settings);
  });

  test('the 150 alerts: rows in view only, the last one reached by scrolling without a gap and marked seen', async () => {
    await navigate(page, 'Cảnh báo');
    await page.getByTestId('alert-row').first().waitFor();
    const rendered = await page.getByTestId('alert-row').count();
    assert.ok(rendered > 5 && rendered < 150, `${rendered} rows rendered`);
    // Spacer rows stand for the others; none may show in the view.
    const spacerInView = () => page.evaluate(() => [...document.querySelectorAll('[data-spacer]')].some((s) => {
      const r = s.getBoundingClientRect();
      return r.height > 0 && r.bottom > 0 && r.top < innerHeight;
    }));
    const last = page.locator('[data-testid=alert-row][data-index="149"]');
    await until(async () => {
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      return (await last.count()) === 1;
    }, { what: 'the last alert row' });
    await until(async () => !(await spacerInView()), { what: 'rows filling the view at the end' });
    assert.equal(await page.locator('[data-testid=alert-row][data-index="0"]').count(), 0);
    const seen = await last.getAttribute('data-seen');
    await last.getByRole('button', { name: seen === 'true' ? 'Đánh dấu chưa xem' : 'Đánh dấu đã xem' }).click();
    await until(async () => (await last.getAttribute('data-seen')) !== seen, { what: 'the seen mark of the last alert' });
    await last.getByRole('button', { name: seen === 'true' ? 'Đánh dấu đã xem' : 'Đánh dấu chưa xem' }).click();
    await until(async () => (await last.getAttribute('data-seen')) === seen, { what: 'the seen mark back' });
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    await until(async () => !(await spacerInView()), { what: 'rows filling the view in the middle' });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.locator('[data-testid=alert-row][data-index="0"]').waitFor();
  });
});

describe('videos', () => {
  test('rows, the estimated like rate and queuing a hook', async () => {
    // Subtitle requests hang for a while, so the queued state stays visible.
    yt.control(['match=--write-sub sleep=20']);
    await navigate(page, 'Video');
    await page.getByRole('heading', { name: 'Video', exact: true }).waitFor();
    await until(async () => (await page.getByTestId('video-row').count()) === 50, { what: 'a full page of videos' });
    await page.getByText(/^150 video/).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Trang 3' }).isVisible());
    const row = page.getByTestId('video-row').filter({ hasText: '@meovat' }).first();
    await row.waitFor();
    const rate = await row.locator('td').nth(7).innerText();
    assert.match(rate, /^[\d,.]+K?\*$|^—$/, `like rate cell "${rate}"`);
    const cell = row.getByTestId('hook-cell');
    const hookButton = cell.getByRole('button', { name: /Bóc (lại )?hook/ });
    if ((await hookButton.count()) === 1) {
      await hookButton.click();
      await cell.getByText('đang bóc').waitFor();
      assert.equal(await cell.getByRole('button').count(), 0);
      await page.getByText('Đã xếp hàng bóc hook').waitFor();
    } else {
      // The scan queued it already.
      await cell.getByText('đang bóc').waitFor();
    }
    await page.getByRole('button', { name: 'Trang 2' }).click();
    await until(async () => (await page.getByTestId('video-row').count()) === 50, { what: 'page 2' });
    await closeNotices();
  });
});

describe('addresses and sorting', () => {
  const select = async (label, option) => {
    await page.getByRole('textbox', { name: label }).click();
    await page.getByRole('option', { name: option, exact: true }).click();
  };

  test('a reload keeps the page and its filters; back and forward walk the pages; a bookmark opens its page', async () => {
    await navigate(page, 'Video');
    await page.getByRole('heading', { name: 'Video', exact: true }).waitFor();
    await select('Khoảng thời gian', '30 ngày qua');
    await select('Kênh', '@meovat');
    const meovat = await channelId('meovat');
    await until(async () => page.url().endsWith(`#/videos?channel=${meovat}&days=30`), { what: 'the filters in the address' });
    await page.reload();
    await page.getByRole('heading', { name: 'Video', exact: true }).waitFor();
    await until(async () => (await page.getByRole('textbox', { name: 'Khoảng thời gian' }).inputValue()) === '30 ngày qua', { what: 'the period after reload' });
    await until(async () => (await page.getByRole('textbox', { name: 'Kênh' }).inputValue()) === '@meovat', { what: 'the channel after reload' });
    await until(async () => (await page.getByTestId('video-row').count()) === 50, { what: 'the filtered rows' });
    assert.equal(await page.getByTestId('video-row').filter({ hasText: '@bepnam' }).count(), 0);

    await navigate(page, 'Nhật ký');
    await page.getByRole('heading', { name: 'Nhật ký quét' }).waitFor();
    await page.goBack();
    await page.getByRole('heading', { name: 'Video', exact: true }).waitFor();
    assert.ok(page.url().endsWith(`#/videos?channel=${meovat}&days=30`), page.url());
    await page.goForward();
    await page.getByRole('heading', { name: 'Nhật ký quét' }).waitFor();

    const other = await browser.newPage({ storageState: await page.context().storageState() });
    try {
      await other.goto(`${program.origin}/#/logs?channel=bepnam&status=ok`);
      await other.getByRole('heading', { name: 'Nhật ký quét' }).waitFor();
      await until(async () => (await other.getByTestId('log-row').count()) > 0, { what: 'bookmarked log rows' });
      const handles = await other.getByTestId('log-row').locator('td:nth-child(2)').allInnerTexts();
      assert.deepEqual([...new Set(handles)], ['@bepnam']);
      assert.equal(await other.getByRole('textbox', { name: 'Trạng thái' }).inputValue(), 'OK');
    } finally {
      await other.context().close();
    }
  });

  test('the scan log filters by channel and status', async () => {
    await navigate(page, 'Nhật ký');
    await until(async () => (await page.getByTestId('log-row').count()) > 0, { what: 'log rows' });
    const handlesShown = async () => [...new Set(await page.getByTestId('log-row').locator('td:nth-child(2)').allInnerTexts())];
    assert.ok((await handlesShown()).length > 1);
    await select('Kênh', '@meovat');
    await until(async () => JSON.stringify(await handlesShown()) === '["@meovat"]', { what: 'only @meovat' });
    await select('Trạng thái', 'Lỗi');
    await page.getByText('Không có lượt quét nào khớp bộ lọc.').waitFor();
  });

  test('channels show hits, average views and growth, and sort by a header click', async () => {
    await navigate(page, 'Kênh');
    await until(async () => (await page.getByTestId('channel-row').count()) === 20, { what: '20 channel rows' });
    const hitsOf = async (handle) =>
      page.getByTestId('channel-row').filter({ hasText: `@${handle}` }).getByTestId('channel-hits').innerText();
    // Every alert of the suite's scans belongs to @bepnam (5) or @meovat (145).
    await until(async () => (await hitsOf('meovat')) === '145', { what: 'hits of @meovat' });
    assert.equal(await hitsOf('bepnam'), '5');
    assert.equal(await hitsOf('kenh00'), '0');
    const order = async () => (await page.getByTestId('channel-row').locator('td:first-child a').allInnerTexts()).slice(0, 3);
    const hitsHeader = page.getByRole('button', { name: 'Trúng luật' });
    await hitsHeader.click();
    await until(async () => JSON.stringify((await order()).slice(0, 2)) === '["@meovat","@bepnam"]', { what: 'most hits first' });
    assert.equal(await page.locator('th[aria-sort="descending"]').innerText(), 'Trúng luật');
    await hitsHeader.click();
    await until(async () => !['@meovat', '@bepnam'].includes((await order())[0]), { what: 'fewest hits first' });
    assert.deepEqual((await page.getByTestId('channel-row').locator('td:first-child a').allInnerTexts()).slice(-2), ['@bepnam', '@meovat']);
    assert.ok(page.url().endsWith('#/channels?sort=hits.asc'), page.url());
  });

  test('alerts sort by views on a header click, the largest first', async () => {
    await navigate(page, 'Cảnh báo');
    await page.getByTestId('alert-row').first().waitFor();
    await page.getByRole('button', { name: 'View', exact: true }).click();
    const views = await page.getByTestId('alert-row').evaluateAll((rows) => rows.slice(0, 6).map((r) => r.querySelectorAll('td')[4].innerText));
    const asNumber = (t) => Number(t.replace(/\./g, '').replace(',', '.').replace(/K$/, 'e3').replace(/M$/, 'e6'));
    const figures = views.map(asNumber);
    assert.deepEqual(figures, [...figures].sort((a, b) => b - a), views.join(' '));
    assert.ok(figures[0] >= 204000, views.join(' '));
  });

  test('channel analysis opens on the channel with the most hot videos, then keeps the chosen one in the address', async () => {
    // @meovat has 145 alerts in the war room's window, @bepnam 5; the
    // newest channel (listed first) has none.
    await navigate(page, 'Phân tích kênh');
    const field = page.getByRole('textbox', { name: 'Kênh' });
    await until(async () => (await field.inputValue()).startsWith('@meovat ('), { what: 'the hottest channel chosen' });
    await field.click();
    await page.getByRole('option', { name: /^@bepnam \(/ }).click();
    const bepnam = await channelId('bepnam');
    await until(async () => page.url().endsWith(`#/analysis?channel=${bepnam}`), { what: 'the channel in the address' });
    await page.reload();
    await until(async () => (await page.getByRole('textbox', { name: 'Kênh' }).inputValue()).startsWith('@bepnam ('), { what: 'the chosen channel after reload' });
  });

  test('videos sort by a header click, in the program', async () => {
    await navigate(page, 'Video');
    await page.getByRole('heading', { name: 'Video', exact: true }).waitFor();
    await page.getByRole('button', { name: 'View', exact: true }).click();
    await until(async () => page.url().endsWith('#/videos?sort=views'), { what: 'the order in the address' });
    assert.equal(await page.getByRole('textbox', { name: 'Sắp xếp' }).inputValue(), 'View');
    const first = await call(page, 'GetVideos', { channel_id: 0, days: 7, search: '', sort: 'views', page: 1, page_size: 50 });
    await until(async () => (await page.getByTestId('video-row').first().getAttribute('data-video-id')) === String(first.items[0].id), { what: 'the most viewed video first' });
  });
});

describe('quick lookup', () => {
  test('1,000 videos with 250 in 30 days: 100 rows and a button for 100 more of 150', async () => {
    const videos = Array.from({ length: 1000 }, (_, i) =>
      entry('xemnhanh', 7600000000000000001n + BigInt(i), { hoursAgo: i < 250 ? 1 + i * 2.8 : 24 * 31 + i, views: 1000 + i }));
    yt.control([`match=xemnhanh out=${yt.listing('quick.json', videos, 'xemnhanh')}`]);
    await navigate(page, 'Tra nhanh');
    const field = page.getByRole('textbox', { name: 'Kênh' });
    await field.fill('@xemnhanh');
    await field.press('Enter');
    await until(async () => (await page.getByTestId('quick-row').count()) === 100, { what: '100 rows', timeout: 60000 });
    const more = page.getByRole('button', { name: 'Xem thêm 100 video (còn 150)' });
    await more.click();
    await until(async () => (await page.getByTestId('quick-row').count()) === 200, { what: '200 rows' });
    await page.getByRole('button', { name: 'Xem thêm 50 video (còn 50)' }).waitFor();
    await page.getByText('Tất cả', { exact: true }).click();
    await until(async () => (await page.getByTestId('quick-row').count()) === 100, { what: 'reset to 100 rows' });
    await page.getByRole('button', { name: 'Xem thêm 100 video (còn 900)' }).waitFor();
  });
});

describe('listeners', () => {
  test('switching through every page 50 times leaves no event listener behind', async () => {
    const pages = ['Tổng quan', 'Kênh', 'Tra nhanh', 'Video', 'Cảnh báo', 'Hook', 'Phân tích kênh', 'Cài đặt', 'Nhật ký'];
    await navigate(page, 'Tổng quan');
    await page.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor();
    const start = await page.evaluate(() => window.__velmora.listenerCounts());
    // Clicked inside the page, a frame apart, so every page mounts, runs
    // its effects and goes again.
    const visited = await page.evaluate(async (labels) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const nav = document.querySelector('nav');
      const buttons = labels.map((l) => [...nav.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(l)));
      let n = 0;
      for (let round = 0; round < 50; round++) {
        for (const b of buttons) {
          b.click();
          await frame();
          await frame();
          n++;
        }
      }
      return n;
    }, pages);
    assert.equal(visited, 450);
    await navigate(page, 'Tổng quan');
    await page.getByRole('heading', { name: 'Trung tâm tác chiến' }).waitFor();
    const end = await page.evaluate(() => window.__velmora.listenerCounts());
    assert.deepEqual(end, start);
  });
});
