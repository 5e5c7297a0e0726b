// Screenshots of every page in both colour schemes at two widths, for
// looking at what the front end shows. Not a test:
//   node e2e/shots.mjs /tmp/shots
// Starts the program on a fresh data folder with a few channels, a scan
// through the fake yt-dlp and its alerts.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { call, entry, fakeYtDlp, launchBrowser, navigate, openApp, startProgram, tempRoot, until, useFakeYtDlp } from './harness.mjs';

const out = process.argv[2] || '/tmp/shots';
mkdirSync(out, { recursive: true });
const root = tempRoot();
const yt = fakeYtDlp(join(root, 'tools'));
const program = await startProgram(root);
const browser = await launchBrowser();
try {
  const setup = await openApp(browser, program);
  await useFakeYtDlp(setup, yt);
  await call(setup, 'AddChannels', 'bepnhaminh\nmeovatnhabep\nreviewdocongnghe\nkenhdulich');
  const videos = Array.from({ length: 8 }, (_, i) =>
    entry('bepnhaminh', 7400000000000000100n + BigInt(i), {
      hoursAgo: 2 + i * 3, views: 120000 + i * 45000, likes: 9000 + i * 700, comments: 300 + i, shares: 80 + i,
      title: ['Mẹo nấu phở ngon như ngoài hàng #phở', 'Cách làm bánh xèo giòn rụm', 'Ăn gì hôm nay? Thử ngay món này', 'Bí quyết luộc rau xanh mướt'][i % 4],
    }));
  yt.control([`match=bepnhaminh out=${yt.listing('b.json', videos, 'bepnhaminh')}`]);
  const id = (await call(setup, 'GetChannels')).find((c) => c.handle === 'bepnhaminh').id;
  await call(setup, 'ScanNow', id);
  await until(async () => (await call(setup, 'CountUnseenAlerts')) > 0, { timeout: 60000, what: 'alerts' });
  await until(async () => !(await call(setup, 'GetScanStatus')).running, { timeout: 120000, what: 'scan end' });
  // A second scan with grown counters, so the growth drawer has a line.
  const grown = videos.map((v) => ({ ...v, view_count: v.view_count + 40000, like_count: v.like_count + 2500 }));
  yt.control([`match=bepnhaminh out=${yt.listing('b2.json', grown, 'bepnhaminh')}`]);
  await call(setup, 'ScanNow', id);
  await until(async () => !(await call(setup, 'GetScanStatus')).running, { timeout: 120000, what: 'second scan end' });
  const state = await setup.context().storageState();
  await setup.context().close();

  const pages = [
    ['dashboard', 'Tổng quan'], ['channels', 'Kênh'], ['quick', 'Tra nhanh'], ['videos', 'Video'], ['alerts', 'Cảnh báo'],
    ['hooks', 'Hook'], ['analysis', 'Phân tích kênh'], ['settings', 'Cài đặt'], ['logs', 'Nhật ký'],
  ];
  for (const scheme of ['dark', 'light']) {
    for (const width of [1280, 1024]) {
      const context = await browser.newContext({ viewport: { width, height: 800 }, storageState: state, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
      await context.addInitScript((s) => localStorage.setItem('velmora-color-scheme', s), scheme);
      const page = await context.newPage();
      await page.goto(program.origin + '/');
      await page.getByText('DB sẵn sàng').waitFor();
      for (const [key, label] of pages) {
        await navigate(page, label);
        await page.mouse.move(width - 10, 790);
        await page.waitForTimeout(1200);
        await page.screenshot({ path: join(out, `${key}-${scheme}-${width}.png`), fullPage: true });
      }
      // The videos page's export panel and a video's growth drawer.
      await navigate(page, 'Video');
      await page.getByRole('button', { name: 'Xuất CSV' }).click();
      await page.getByTestId('export-path').waitFor();
      await page.getByRole('button', { name: 'Xem biểu đồ tăng trưởng' }).first().click();
      await page.locator('canvas').first().waitFor();
      await page.waitForTimeout(800);
      await page.screenshot({ path: join(out, `growth-${scheme}-${width}.png`) });
      await page.keyboard.press('Escape');
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(out, `videos-export-${scheme}-${width}.png`) });
      await context.close();
    }
  }
  console.log(`screenshots in ${out}`);
} finally {
  await browser.close();
  await program.stop();
}
