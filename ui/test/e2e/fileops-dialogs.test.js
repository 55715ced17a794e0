// Delete confirmation, folder rename, new folder, recovery of interrupted
// operations and the batch-rename undo, through their dialogs and on disk.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.js';
import { JPEG, commands, dialog, mark, openSession, seen, selectFirst, settingsOnDisk, texts } from './fileops-fixtures.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const session = (options) => openSession(browser, options);
const tmp = (prefix) => mkdtempSync(join(tmpdir(), prefix));
const write = (path, bytes = JPEG) => {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, bytes);
};
const state = (page) => page.evaluate(() => {
  const c = window.__zsTest.controller;
  return { dir: c.currentDirectory, tray: c.batchTray.getItems().map((p) => p.displayPath) };
});

test('delete: the confirmation lists the side-car, Enter moves both to the Trash; "Don\'t ask again"; Shift+Del', async () => {
  const T = tmp('zs-del-');
  const W = join(T, 'Shoot');
  for (const n of ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg']) write(join(W, n));
  write(join(W, 'IMG_1.xmp'), '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>');
  const s = await session({ launch: [W] });
  const { harness, page } = s;
  try {
    await selectFirst(page, 1);
    await page.focus('#grid-viewport');
    await page.keyboard.press('Delete');
    const d = dialog(page, 'Move 1 photograph to Trash?');
    await d.waitFor();
    assert.equal(await d.locator('.dc-count').textContent(), '2 files');
    assert.deepEqual(await texts(d, '.dc-files .fo-path'), [join(W, 'IMG_1.jpg'), join(W, 'IMG_1.xmp')]);
    assert.equal(await d.locator('#dc-confirm').getAttribute('class'), 'sp-btn primary');
    assert.ok(existsSync(join(W, 'IMG_1.jpg')), 'nothing deleted while the dialog shows');
    let m = await mark(page);
    await page.keyboard.press('Enter');
    await seen(page, m, 'Moved 2 files to Trash');
    const trash = join(harness.tmp, 'data', 'Trash', 'files');
    assert.deepEqual(readdirSync(trash).sort(), ['IMG_1.jpg', 'IMG_1.xmp']);
    assert.ok(!existsSync(join(W, 'IMG_1.jpg')) && !existsSync(join(W, 'IMG_1.xmp')));

    await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 3);
    await selectFirst(page, 1);
    await page.focus('#grid-viewport');
    await page.keyboard.press('Delete');
    const again = dialog(page, 'Move 1 photograph to Trash?');
    await again.locator('label', { hasText: 'Don\'t ask again for Move to Trash' }).locator('input').check();
    m = await mark(page);
    await again.locator('#dc-confirm').click();
    await seen(page, m, 'Moved 1 file to Trash');
    await harness.waitForLog(() => settingsOnDisk(harness).confirmTrashDelete === false);
    await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2);
    await selectFirst(page, 1);
    await page.focus('#grid-viewport');
    m = await mark(page);
    await page.keyboard.press('Delete');
    await seen(page, m, 'Moved 1 file to Trash');
    assert.equal(await page.locator('.delete-confirm').count(), 0);

    await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 1);
    await selectFirst(page, 1);
    await page.focus('#grid-viewport');
    await page.keyboard.press('Shift+Delete');
    const perm = dialog(page, 'Delete 1 photograph permanently?');
    await perm.waitFor();
    assert.equal(await perm.locator('#dc-confirm.danger').textContent(), 'Delete Permanently');
    await page.keyboard.press('Escape');
    await perm.waitFor({ state: 'detached' });
    assert.ok(existsSync(join(W, 'IMG_4.jpg')));

    const log = (await harness.log()).filter((e) => e.kind === 'command'
      && (e.cmd === 'expand_delete_targets' || e.cmd === 'delete_photos')).map((e) => e.cmd);
    assert.deepEqual(log, ['expand_delete_targets', 'delete_photos', 'expand_delete_targets', 'delete_photos',
      'expand_delete_targets', 'delete_photos', 'expand_delete_targets']);
  } finally {
    await s.close();
    rmSync(T, { recursive: true, force: true });
  }
});

test('folder rename: the name split, the preview, the rename on disk, the tray and the open folder follow', async () => {
  const T = tmp('zs-ren-');
  const W = join(T, '2026-10-17 Wedding Harbour');
  write(join(W, 'IMG_1.jpg'));
  write(join(T, 'Parent', 'Child', 'IMG_9.jpg'));
  const s = await session({ launch: [W] });
  const { page } = s;
  try {
    await page.evaluate(() => window.__zsTest.flows.addToBatchQueue(window.__zsTest.controller));
    await page.click('.menu-trigger[data-menu="file"]');
    await page.click('.ctx-item:has-text("Rename Current Folder…")');
    const d = dialog(page, 'Rename folder');
    await d.waitFor();
    await page.waitForFunction(() => document.querySelector('.fr-preview .fr-item') !== null);
    assert.deepEqual(await d.evaluate((card) => ['.fr-date', '.fr-type', '.fr-rest', '.fr-name']
      .map((q) => card.querySelector(q).value)), ['2026-10-17', 'Wedding', 'Harbour', '2026-10-17 Wedding Harbour']);
    assert.ok(await d.locator('#fr-rename').isDisabled());
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('fr-name')), true);

    await d.locator('.fr-name').fill('   ');
    await page.waitForFunction(() => document.querySelector('.folder-rename .dialog-error')?.textContent === 'Enter a folder name.');
    assert.ok(await d.locator('#fr-rename').isDisabled());
    await d.locator('.fr-rest').fill('Harbor');
    await d.locator('#fr-use-suggested').click();
    await page.waitForFunction(() => [...document.querySelectorAll('.fr-new')]
      .some((e) => e.textContent === '→ 2026-10-17 Wedding Harbor'));
    assert.equal(await d.locator('.fr-name').inputValue(), '2026-10-17 Wedding Harbor');
    await page.waitForFunction(() => !document.querySelector('#fr-rename').disabled);
    const m = await mark(page);
    await d.locator('#fr-rename').click();
    await seen(page, m, 'Renamed folder to 2026-10-17 Wedding Harbor');
    const W2 = join(T, '2026-10-17 Wedding Harbor');
    assert.ok(existsSync(join(W2, 'IMG_1.jpg')) && !existsSync(W));
    await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p, W2);
    assert.deepEqual(await state(page), { dir: W2, tray: [join(W2, 'IMG_1.jpg')] });

    // The open folder's parent renamed: the child reopens under the new parent.
    const child = join(T, 'Parent', 'Child');
    await page.evaluate((p) => window.__zsTest.controller.openPath(p), child);
    await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p, child);
    await page.evaluate((p) => window.__zsTest.flows.openRenameFolder(window.__zsTest.controller, p), join(T, 'Parent'));
    const p = dialog(page, 'Rename folder');
    await p.locator('.fr-name').fill('Parent 2');
    await page.waitForFunction(() => !document.querySelector('#fr-rename').disabled);
    await page.keyboard.press('Enter');
    const moved = join(T, 'Parent 2', 'Child');
    await page.waitForFunction((q) => window.__zsTest.controller.currentDirectory === q, moved);
    assert.ok(existsSync(join(moved, 'IMG_9.jpg')));
  } finally {
    await s.close();
    rmSync(T, { recursive: true, force: true });
  }
});

test('new folder: "Create and open" creates and opens it; a name with "/" is refused', async () => {
  const T = tmp('zs-new-');
  write(join(T, 'Shoot', 'IMG_1.jpg'));
  const s = await session({ launch: [join(T, 'Shoot')] });
  const { page } = s;
  try {
    await page.evaluate((t) => window.__zsTest.flows.newFolder(window.__zsTest.controller, t), T);
    let d = dialog(page, 'New folder');
    await d.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('nf-name')), true);
    await page.keyboard.type('a/b');
    await page.keyboard.press('Enter');
    assert.equal(await d.count(), 1, 'Enter does nothing here');
    const m = await mark(page);
    await d.locator('#nf-create').click();
    await seen(page, m, 'Name contains an illegal character: \'/\'.');
    assert.ok(!existsSync(join(T, 'a')));
    await d.locator('.nf-name').fill('New');
    await d.locator('#nf-create').click();
    await d.waitFor({ state: 'detached' });
    await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p, join(T, 'New'));
    assert.ok(existsSync(join(T, 'New')));
  } finally {
    await s.close();
    rmSync(T, { recursive: true, force: true });
  }
});

test('interrupted operations at start: recovery restores the folder; a malformed journal is archived on Dismiss', async () => {
  const T = tmp('zs-rec-');
  const K = join(T, 'K');
  const temp = join(T, '.korvid-rename-0123456789abcdef');
  write(join(temp, 'IMG_1.jpg'));
  const journal = { operation: 'folder_rename', state: 'prepared', createdEpochSecs: 1, rootFolder: K,
    moves: [{ from: K, temp, to: join(T, 'K2') }], sourceFile: null };
  let s = await session({ workFiles: { 'folder-rename-journal.json': JSON.stringify(journal) }, grid: false, settings: { welcomeCompleted: false } });
  try {
    const d = dialog(s.page, 'An interrupted file operation was detected');
    await d.waitFor();
    assert.deepEqual(await texts(d, '.io-entry > div'), [`folder_rename (prepared) · ${K}`, '1 recorded file/folder steps']);
    assert.equal(await s.page.locator('.welcome-modal').count(), 0);
    const m = await mark(s.page);
    await d.locator('#io-recover').click();
    await seen(s.page, m, 'Interrupted operations recovered safely');
    assert.ok(existsSync(join(K, 'IMG_1.jpg')) && !existsSync(temp));
  } finally {
    await s.close();
  }

  s = await session({ workFiles: { 'folder-rename-journal.json': '{}' }, grid: false });
  try {
    const d = dialog(s.page, 'An interrupted file operation was detected');
    await d.waitFor();
    assert.equal(await d.locator('.io-entry .fo-muted').textContent(),
      'Malformed journal file preserved verbatim on disk for manual inspection.');
    assert.equal(await d.locator('#io-recover').count(), 0);
    const m = await mark(s.page);
    await d.locator('#io-dismiss').click();
    await seen(s.page, m, 'Interrupted operation records archived');
    const names = readdirSync(join(s.harness.tmp, 'work'));
    assert.ok(names.some((n) => /^folder-rename-journal\.stopped-\d+\.json$/.test(n)), names.join(' '));
  } finally {
    await s.close();
    rmSync(T, { recursive: true, force: true });
  }
});

test('Undo Last Batch Rename without a journal says so', async () => {
  const T = tmp('zs-undo-');
  write(join(T, 'Shoot', 'IMG_1.jpg'));
  const s = await session({ launch: [join(T, 'Shoot')] });
  try {
    const m = await mark(s.page);
    await s.page.click('.menu-trigger[data-menu="edit"]');
    await s.page.click('.ctx-item:has-text("Undo Last Batch Rename…")');
    await seen(s.page, m, 'No recent batch rename to undo.');
    assert.equal(commands(await s.harness.log(), 'undo_last_batch_rename_cmd').length, 0);
  } finally {
    await s.close();
    rmSync(T, { recursive: true, force: true });
  }
});
