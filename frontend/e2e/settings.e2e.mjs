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

async function setChat(page, chat) {
  const s = await call(page, 'GetSettings');
  await call(page, 'SaveSettings', { ...s, telegram_chat_id: chat });
}

test('a listed backup is restored after a confirmation naming its time', async () => {
  const page = await openApp(browser, program);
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
  await page.context().close();
});
