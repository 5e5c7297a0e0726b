// The settings page against the real program and its private server:
// restoring a backup from the backups table.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { rmSync } from 'node:fs';
import { call, launchBrowser, navigate, openApp, startProgram, tempRoot, until } from './harness.mjs';

let root;
let program;
let browser;

before(async () => {
  root = tempRoot();
  program = await startProgram(root);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

// The printed address is good for one session: later tests open their
// pages in the first test's browser context.
let session = null;
async function openPage() {
  if (!session) {
    const page = await openApp(browser, program);
    session = page.context();
    return page;
  }
  const page = await session.newPage();
  await page.goto(program.origin + '/');
  return page;
}

async function setChat(page, chat) {
  const s = await call(page, 'GetSettings');
  await call(page, 'SaveSettings', { ...s, telegram_chat_id: chat });
}

test('a listed backup is restored after a confirmation naming its time', async () => {
  const page = await openPage();
  await until(async () => (await call(page, 'GetStatus')).db_ready, { what: 'db_ready', timeout: 90000 });
  await setChat(page, '-1001');
  const path = await call(page, 'BackupNow');
  const name = path.split('/').pop();
  await setChat(page, '-2002');

  await navigate(page, 'Cài đặt');
  const chat = page.getByLabel('Chat ID nhận báo cáo (nhóm hoặc cá nhân)');
  await until(async () => (await chat.inputValue()) === '-2002', { what: 'form loaded' });
  const rows = page.getByTestId('backups').locator('tr');
  await until(async () => (await rows.count()) === 1, { what: 'one backup row' });
  await rows.first().getByRole('button', { name: 'Khôi phục…' }).click();

  const dialog = page.getByRole('dialog', { name: 'Khôi phục dữ liệu?' });
  await dialog.waitFor();
  const text = await dialog.innerText();
  assert.match(text, /Khôi phục bản sao lưu lúc \d\d\/\d\d\/\d{4} \d\d:\d\d/);
  assert.ok(text.includes(name), text);
  assert.match(text, /thay bằng dữ liệu trong bản này/);
  // Cancelling changes nothing.
  await dialog.getByRole('button', { name: 'Hủy' }).click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal((await call(page, 'GetSettings')).telegram_chat_id, '-2002');

  await rows.first().getByRole('button', { name: 'Khôi phục…' }).click();
  await dialog.getByTestId('restore-confirm').click();
  await page.getByText('Đã khôi phục dữ liệu').waitFor({ timeout: 120000 });
  await dialog.waitFor({ state: 'hidden' });
  // The form shows the restored settings, and the data replaced has its
  // own backup in the list.
  await until(async () => (await chat.inputValue()) === '-1001', { what: 'restored form' });
  assert.equal((await call(page, 'GetSettings')).telegram_chat_id, '-1001');
  await until(async () => (await rows.count()) === 2, { what: 'safety backup row' });
  assert.match(await rows.first().innerText(), /_truoc-khoi-phuc\.dump/);
  assert.ok((await call(page, 'GetStatus')).db_ready);
  await page.close();
});

test('deleting a rule asks first and says how many alerts go with it', async () => {
  const page = await openPage();
  await until(async () => (await call(page, 'GetStatus')).db_ready, { what: 'db_ready', timeout: 90000 });
  await call(page, 'SaveRule', { id: 0, name: 'Thử xóa', enabled: false, min_views: 5 });
  await navigate(page, 'Cài đặt');
  const row = page.getByTestId('rule-row').filter({ hasText: 'Thử xóa' });
  await row.waitFor();
  const dialog = page.getByRole('dialog', { name: 'Xóa luật' });
  for (const [button, kept] of [['Hủy', true], ['Xóa luật', false]]) {
    await row.getByRole('button', { name: 'Xóa luật (xóa cả cảnh báo của luật này)' }).click();
    await dialog.getByText('Xóa luật “Thử xóa”? Luật này chưa có cảnh báo nào.').waitFor();
    // Nothing goes before the answer.
    assert.ok((await call(page, 'GetRules')).some((r) => r.name === 'Thử xóa'));
    await dialog.getByRole('button', { name: button, exact: true }).click();
    await dialog.waitFor({ state: 'hidden' });
    await until(async () => (await call(page, 'GetRules')).some((r) => r.name === 'Thử xóa') === kept, { what: `after ${button}` });
  }
  await row.waitFor({ state: 'detached' });
  await page.close();
});

test('unsaved edits: a mark in the save bar that stays in view, a question before leaving, errors at their field', async () => {
  const page = await openPage();
  await until(async () => (await call(page, 'GetStatus')).db_ready, { what: 'db_ready', timeout: 90000 });
  // Without tools every other page shows the tools screen: leaving is
  // seen as the settings heading going.
  const settingsHeading = page.getByRole('heading', { name: 'Cài đặt', exact: true });
  await navigate(page, 'Cài đặt');
  const proxy = page.getByLabel('Proxy cho yt-dlp');
  await proxy.waitFor();
  const bar = page.getByTestId('save-bar');
  assert.equal(await bar.getAttribute('data-dirty'), 'false');
  assert.equal(await bar.getByRole('button', { name: 'Lưu cài đặt' }).isEnabled(), false);
  // In view at the top of the page as at the bottom.
  const viewport = page.viewportSize();
  for (const y of [0, 100000]) {
    await page.evaluate((top) => window.scrollTo(0, top), y);
    await until(async () => {
      const box = await bar.boundingBox();
      return box !== null && box.y >= 0 && box.y + box.height <= viewport.height + 1;
    }, { what: `the save bar in view at scroll ${y}` });
  }

  await proxy.fill('http://127.0.0.1:99999');
  await until(async () => (await bar.getAttribute('data-dirty')) === 'true', { what: 'the unsaved mark' });
  await bar.getByText('● Có thay đổi chưa lưu').waitFor();

  // The program's refusal stands under the field it is about.
  await bar.getByRole('button', { name: 'Lưu cài đặt' }).click();
  await page.locator('.mantine-InputWrapper-error').filter({ hasText: 'cổng proxy phải là số từ 1 đến 65535' }).waitFor();
  assert.equal(await proxy.getAttribute('aria-invalid'), 'true');
  assert.equal((await call(page, 'GetSettings')).ytdlp_proxy, '');

  // Leaving asks: stay, then drop the edits.
  const dialog = page.getByRole('dialog', { name: 'Thay đổi chưa lưu' });
  await navigate(page, 'Kênh');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Ở lại' }).click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await proxy.inputValue(), 'http://127.0.0.1:99999');
  await navigate(page, 'Kênh');
  await dialog.getByRole('button', { name: 'Bỏ thay đổi' }).click();
  await settingsHeading.waitFor({ state: 'detached' });

  // Save and leave: stored, and the page changes.
  await navigate(page, 'Cài đặt');
  await proxy.waitFor();
  assert.equal(await proxy.inputValue(), '');
  await proxy.fill('http://127.0.0.1:8080');
  await navigate(page, 'Kênh');
  await dialog.getByRole('button', { name: 'Lưu rồi rời trang' }).click();
  await settingsHeading.waitFor({ state: 'detached' });
  assert.equal((await call(page, 'GetSettings')).ytdlp_proxy, 'http://127.0.0.1:8080');
  // Nothing left unsaved: no question.
  await navigate(page, 'Cài đặt');
  await proxy.waitFor();
  await navigate(page, 'Kênh');
  await settingsHeading.waitFor({ state: 'detached' });
  assert.equal(await dialog.count(), 0);
  await page.close();
});
