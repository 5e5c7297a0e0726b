// Accessibility of every screen in both colour schemes: axe-core (from the
// dev packages, injected into the page only here, never part of the
// bundle) runs on each page and open dialog with data present, and any
// critical or serious finding fails the run with its rule, element and
// summary.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import {
  call, entry, fakeYtDlp, launchBrowser, navigate, openApp, startProgram, tempRoot, until, useFakeYtDlp,
} from './harness.mjs';

// Evaluated through the debugging protocol: the program's
// Content-Security-Policy (script-src 'self') stays in force for the page.
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const SCHEMES = ['light', 'dark'];

/** Runs axe-core on the page as it stands; the critical and serious
 * findings, one line per element. */
async function findings(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const violations = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: (n.failureSummary ?? '').replace(/\s+/g, ' ') })),
    }));
  });
  return violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .flatMap((v) => v.nodes.map((n) => `${v.impact} ${v.id} at ${n.target}: ${n.summary}`));
}

/** The findings on `page` once its transitions are over (dialogs and
 * notices fading in: a half-transparent text is not what the user reads),
 * each line prefixed with `what`. */
async function check(page, what) {
  await page.waitForTimeout(450);
  await page.evaluate(() =>
    document.getAnimations().forEach((a) => {
      try {
        a.finish();
      } catch {
        // An endless animation (a pulsing dot) has no end to jump to.
      }
    }));
  return (await findings(page)).map((f) => `${what}: ${f}`);
}

/** Fails listing every finding at once. */
function expectNone(found) {
  assert.deepEqual(found, [], `${found.length} critical or serious findings:\n  ${found.join('\n  ')}`);
}

const closeNotices = (page) =>
  until(async () => {
    await page.evaluate(() => document.querySelectorAll('.mantine-Notification-closeButton').forEach((b) => b.click()));
    return (await page.locator('.mantine-Notification-root').count()) === 0;
  }, { what: 'notices closed', timeout: 20000, every: 400 });

/** A page of the session `state` in `scheme`, once the status says `ready`. */
async function openScheme(browser, program, scheme, state, ready = 'DB sẵn sàng', viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, storageState: state, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
  await context.addInitScript((s) => localStorage.setItem('velmora-color-scheme', s), scheme);
  const page = await context.newPage();
  await page.goto(program.origin + '/');
  await page.getByText(ready).waitFor({ timeout: 30000 });
  assert.equal(await page.getAttribute('html', 'data-mantine-color-scheme'), scheme);
  return page;
}

describe('with channels, videos and alerts', () => {
  let root;
  let program;
  let browser;
  let state; // the session, shared by the pages of both schemes
  const tools = {}; // scheme → findings on the first-run tools screen

  before(async () => {
    root = tempRoot();
    const yt = fakeYtDlp(join(root, 'tools'));
    program = await startProgram(root);
    browser = await launchBrowser();
    const setup = await openApp(browser, program);
    state = await setup.context().storageState();
    // Debian's yt-dlp is too old: until the fake one is set, every page but
    // settings is the first-run tools screen.
    await until(async () => (await call(setup, 'GetStatus')).db_ready, { what: 'db_ready', timeout: 60000 });
    for (const scheme of SCHEMES) {
      const page = await openScheme(browser, program, scheme, state);
      await page.getByTestId('tool-row').first().waitFor({ timeout: 30000 });
      tools[scheme] = await check(page, 'tools screen');
      await page.context().close();
    }

    await useFakeYtDlp(setup, yt);
    await call(setup, 'AddChannels', 'bepnhaminh\nmeovatnhabep\nreviewdocongnghe');
    const videos = Array.from({ length: 6 }, (_, i) =>
      entry('bepnhaminh', 7400000000000000100n + BigInt(i), {
        hoursAgo: 2 + i * 3, views: 120000 + i * 45000, likes: 9000 + i * 700, comments: 300 + i, shares: 80 + i,
        title: ['Mẹo nấu phở ngon như ngoài hàng #phở', 'Cách làm bánh xèo giòn rụm', 'Ăn gì hôm nay? Thử ngay món này'][i % 3],
      }));
    yt.control([`match=bepnhaminh out=${yt.listing('b.json', videos, 'bepnhaminh')}`]);
    const id = (await call(setup, 'GetChannels')).find((c) => c.handle === 'bepnhaminh').id;
    await call(setup, 'ScanNow', id);
    await until(async () => (await call(setup, 'CountUnseenAlerts')) > 0, { timeout: 60000, what: 'alerts' });
    await until(async () => !(await call(setup, 'GetScanStatus')).running, { timeout: 120000, what: 'scan end' });
    // A second scan with grown counters: the growth drawer has a line.
    const grown = videos.map((v) => ({ ...v, view_count: v.view_count + 40000, like_count: v.like_count + 2500 }));
    yt.control([`match=bepnhaminh out=${yt.listing('b2.json', grown, 'bepnhaminh')}`]);
    await call(setup, 'ScanNow', id);
    await until(async () => !(await call(setup, 'GetScanStatus')).running, { timeout: 120000, what: 'second scan end' });
    await setup.context().close();
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  for (const scheme of SCHEMES) {
    describe(`${scheme} scheme`, () => {
      let page;
      before(async () => {
        page = await openScheme(browser, program, scheme, state);
        await closeNotices(page);
      });
      after(() => page?.context().close());

      test('the first-run tools screen', () => {
        expectNone(tools[scheme]);
      });

      test('the pages with their lists', async () => {
        const pages = [
          ['Tổng quan', () => page.getByRole('heading', { name: 'Trung tâm tác chiến' })],
          ['Kênh', () => page.getByTestId('channel-row').first()],
          ['Tra nhanh', () => page.getByRole('heading', { name: 'Tra nhanh' })],
          ['Video', () => page.getByRole('button', { name: 'Xem biểu đồ tăng trưởng' }).first()],
          ['Cảnh báo', () => page.getByRole('button', { name: 'Đánh dấu đã xem' }).first()],
          ['Hook', () => page.getByRole('heading', { name: 'Hook' })],
          ['Phân tích kênh', () => page.getByRole('heading', { name: 'Phân tích kênh' })],
          ['Cài đặt', () => page.getByRole('heading', { name: 'Cài đặt' })],
          ['Nhật ký', () => page.getByRole('heading', { name: 'Nhật ký' })],
        ];
        const found = [];
        for (const [label, ready] of pages) {
          await navigate(page, label);
          await ready().waitFor({ timeout: 20000 });
          await page.locator('.vm-skel').first().waitFor({ state: 'detached', timeout: 20000 });
          found.push(...(await check(page, label)));
        }
        expectNone(found);
      });

      test('a narrow window: the navigation shows only icons', async () => {
        const narrow = await openScheme(browser, program, scheme, state, 'DB sẵn sàng', { width: 1024, height: 768 });
        const found = [];
        for (const label of ['Tổng quan', 'Cảnh báo']) {
          await navigate(narrow, label);
          await narrow.getByRole('heading', { name: label === 'Tổng quan' ? 'Trung tâm tác chiến' : 'Cảnh báo trending' }).waitFor();
          found.push(...(await check(narrow, `${label} at 1024 px`)));
        }
        await narrow.context().close();
        expectNone(found);
      });

      test('the dialogs and drawers', async () => {
        const found = [];
        // The quit dialog, from the navigation bar.
        await page.getByRole('button', { name: 'Thoát ứng dụng' }).click();
        await page.getByRole('dialog', { name: 'Thoát ứng dụng' }).waitFor();
        found.push(...(await check(page, 'quit dialog')));
        await page.getByRole('dialog').getByRole('button', { name: 'Hủy' }).click();
        await page.getByRole('dialog').waitFor({ state: 'detached' });

        // The channels' dialogs: adding, a deep scan (a number field), deleting.
        await navigate(page, 'Kênh');
        await page.getByTestId('channel-row').first().waitFor();
        const dialogs = [
          ['add channels', () => page.getByRole('button', { name: 'Thêm kênh' }).first()],
          ['deep scan', () => page.getByRole('button', { name: 'Quét sâu…' }).first()],
          ['delete channel', () => page.getByRole('button', { name: /^Xóa kênh/ }).first()],
        ];
        for (const [what, opener] of dialogs) {
          await opener().click();
          await page.getByRole('dialog').waitFor();
          found.push(...(await check(page, `${what} dialog`)));
          await page.keyboard.press('Escape');
          await page.getByRole('dialog').waitFor({ state: 'detached' });
        }

        // The rule editor (in settings): a form of number fields.
        await navigate(page, 'Cài đặt');
        await page.getByRole('button', { name: 'Thêm luật' }).click();
        await page.getByRole('dialog', { name: 'Thêm luật trending' }).waitFor();
        found.push(...(await check(page, 'rule editor')));
        await page.keyboard.press('Escape');
        await page.getByRole('dialog').waitFor({ state: 'detached' });

        // The videos' export panel and a video's growth drawer.
        await navigate(page, 'Video');
        await page.getByRole('button', { name: 'Xuất CSV' }).click();
        await page.getByTestId('export-path').waitFor();
        found.push(...(await check(page, 'export panel')));
        await page.getByRole('button', { name: 'Xem biểu đồ tăng trưởng' }).first().click();
        await page.locator('canvas').first().waitFor();
        found.push(...(await check(page, 'growth drawer')));
        await page.keyboard.press('Escape');
        expectNone(found);
      });
    });
  }
});

describe('without a database', () => {
  let root;
  let program;
  let browser;
  let state;

  before(async () => {
    root = tempRoot();
    // An external server that does not answer: the database screen stays.
    mkdirSync(join(root, 'data', 'CAU_HINH'), { recursive: true });
    writeFileSync(
      join(root, 'data', 'CAU_HINH', 'config.json'),
      JSON.stringify({ dsn: 'postgresql://postgres:sai@127.0.0.1:9/velmora?sslmode=disable&connect_timeout=2' }),
    );
    program = await startProgram(root);
    browser = await launchBrowser();
    const first = await openApp(browser, program);
    state = await first.context().storageState();
    await first.context().close();
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  for (const scheme of SCHEMES) {
    test(`the database screen (${scheme})`, async () => {
      const page = await openScheme(browser, program, scheme, state, 'DB chưa kết nối');
      await page.getByText('Chưa kết nối được cơ sở dữ liệu PostgreSQL').waitFor({ timeout: 30000 });
      await until(async () => !/Đang kết nối…/.test(await page.locator('.mantine-Alert-root').innerText()), { what: 'db_error' });
      expectNone(await check(page, 'database screen'));
      await page.context().close();
    });
  }
});
