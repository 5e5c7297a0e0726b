// The database screen, and a page whose program was restarted.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, launchBrowser, navigate, openApp, startProgram, tempRoot, until } from './harness.mjs';

let root;
let program;
let browser;
let page; // the one session of this launch

before(async () => {
  root = tempRoot();
  // An external server that does not answer: the database never comes up.
  mkdirSync(join(root, 'data', 'CAU_HINH'), { recursive: true });
  writeFileSync(
    join(root, 'data', 'CAU_HINH', 'config.json'),
    JSON.stringify({ dsn: 'postgresql://postgres:sai@127.0.0.1:9/velmora?sslmode=disable&connect_timeout=2' }),
  );
  program = await startProgram(root);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('every page shows the database screen until the database is ready, then the page returns', async () => {
  page = await openApp(browser, program);
  const heading = page.getByText('Chưa kết nối được cơ sở dữ liệu PostgreSQL');
  await heading.waitFor({ timeout: 30000 });
  await page.getByText('DB chưa kết nối').waitFor();
  for (const label of ['Kênh', 'Video', 'Cài đặt', 'Nhật ký']) {
    await navigate(page, label);
    await heading.waitFor();
  }
  // The failure text of the attempt, and the platform's own service steps.
  await until(async () => !/Đang kết nối…/.test(await page.locator('.mantine-Alert-root').innerText()), { what: 'db_error' });
  await page.getByText(/systemctl status postgresql/).waitFor();
  assert.equal(await page.getByTestId('db-steps').getAttribute('data-steps'), 'service');
  const field = page.getByLabel('Chuỗi kết nối (DSN)');
  assert.match(await field.inputValue(), /127\.0\.0\.1:9/);

  // Testing the address reports the failure in red.
  await page.getByRole('button', { name: 'Kiểm tra kết nối' }).click();
  await page.getByText('Kết nối thất bại').waitFor({ timeout: 20000 });

  // An empty address: the program's own server; the chosen page returns
  // (settings, which stays reachable whatever the tools' state).
  await navigate(page, 'Cài đặt');
  await field.fill('');
  await page.getByRole('button', { name: 'Lưu & kết nối lại' }).click();
  await page.getByText('Đã lưu DSN').waitFor();
  await page.getByRole('heading', { name: 'Cài đặt' }).waitFor({ timeout: 90000 });
  await page.getByText('DB sẵn sàng').waitFor();
  assert.equal(await heading.count(), 0);
  assert.equal((await call(page, 'GetStatus')).db_mode, 'embedded');
});

test('after the program restarts, the old page says to open the new address', async () => {
  await page.getByText('DB sẵn sàng').waitFor();
  // The notices of the first test go first.
  await until(async () => {
    await page.evaluate(() => document.querySelectorAll('.mantine-Notification-root button').forEach((b) => b.click()));
    return (await page.locator('.mantine-Notification-root').count()) === 0;
  }, { what: 'notices closed', every: 400 });
  const port = new URL(program.url).port;
  await program.stop();
  program = await startProgram(root, { args: ['--port', port] });
  await page.getByText('Phiên làm việc đã hết hạn').waitFor({ timeout: 30000 });
  // One clear message, not a stream of red notices from failing calls.
  await page.waitForTimeout(2000);
  const red = await page.locator('.mantine-Notification-root').evaluateAll((els) =>
    els.filter((e) => /red/.test(e.getAttribute('style') ?? '')).map((e) => e.textContent));
  assert.deepEqual(red, []);
});
