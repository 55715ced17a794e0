import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { clickEntry, commands, makePhotoFolder, menuEntries, waitForGrid } from './menus-fixtures.js';

let harness;
let browser;
let root;
let folder;
let clipboard;
let page;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-flows-'));
  folder = makePhotoFolder(root, 'Shoot', 4);
  clipboard = join(root, 'clipboard');
  mkdirSync(clipboard);
  harness = await startHarness({ launch: [folder], workFiles: { 'settings.json': JSON.stringify({ welcomeCompleted: true }) },
    env: { ZS_TEST_SET: `clipboard_dir=${clipboard}` } });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } }));
  await waitForGrid(page);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const since = async (mark) => (await harness.log()).slice(mark);
const waitToast = (text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')]
  .some((p) => p.lastChild.textContent === t), text);
const selectFirst = (n) => page.evaluate((k) => {
  const c = window.__zsTest.controller;
  c.grid.setSelection(c.visiblePhotos.slice(0, k).map((p) => p.fileId), 0);
  return c.grid.getSelectedPhotos().map((p) => p.fileId);
}, n);

test('without a copy folder: C opens the copy-destination dialog and copies nothing until Start; Z says so', async () => {
  const mark = (await harness.log()).length;
  await selectFirst(2);
  await page.focus('#grid-viewport');
  await page.keyboard.press('c');
  await page.waitForSelector('.copy-destination .dialog-title:has-text("Selecting: Shoot")');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.copy-destination', { state: 'detached' });
  await page.keyboard.press('z');
  await waitToast('No copy folder chosen yet');
  const log = await since(mark);
  assert.deepEqual(commands(log, 'suggest_copy_destination').map((e) => e.args), [{ folder }]);
  assert.equal(commands(log, 'copy_originals_c').length + commands(log, 'undo_copy_z').length, 0);
});

test('Delete: with the confirmation on, its dialog shows and Escape deletes nothing; switched off in the Edit menu, delete_photos gets the expanded paths', async () => {
  let mark = (await harness.log()).length;
  const ids = await selectFirst(1);
  await page.focus('#grid-viewport');
  await page.keyboard.press('Delete');
  await page.waitForSelector('.delete-confirm .dialog-title:has-text("Move 1 photograph to Trash?")');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.delete-confirm', { state: 'detached' });
  let log = await since(mark);
  assert.deepEqual(commands(log, 'expand_delete_targets').map((e) => e.args.fileIds), [ids]);
  assert.equal(commands(log, 'delete_photos').length, 0);
  assert.ok(existsSync(join(folder, 'IMG_1.jpg')));

  await page.click('.menu-trigger[data-menu="edit"]');
  const entry = (await menuEntries(page)).find((e) => e.label.endsWith('Confirm Move to Trash'));
  assert.equal(entry.label, '✓ Confirm Move to Trash');
  await clickEntry(page, '✓ Confirm Move to Trash');
  await harness.waitForLog((l) => commands(l, 'save_settings').some((e) => e.args.settings.confirmTrashDelete === false));
  await page.click('.menu-trigger[data-menu="edit"]');
  assert.ok((await menuEntries(page)).some((e) => e.label === '   Confirm Move to Trash'));
  await page.keyboard.press('Escape');

  mark = (await harness.log()).length;
  await page.focus('#grid-viewport');
  await page.keyboard.press('Delete');
  log = await harness.waitForLog((l) => commands(l.slice(mark), 'delete_photos').length === 1);
  const expanded = commands(log.slice(mark), 'expand_delete_targets')[0].answer.value;
  const del = commands(log.slice(mark), 'delete_photos')[0];
  assert.deepEqual(del.args, { paths: expanded, permanent: false });
  const n = del.answer.value;
  await waitToast(del.answer.ok ? `Moved ${n} ${n === 1 ? 'file' : 'files'} to Trash` : del.answer.error);

  await page.click('.menu-trigger[data-menu="edit"]');
  await clickEntry(page, 'Restore All Confirmations');
  await waitToast('All deletion confirmations restored');
  await harness.waitForLog((l) => commands(l, 'save_settings').some((e) => e.args.settings.confirmTrashDelete === true
    && e.args.settings.confirmPermanentDelete === true));
});

test('clipboard keys send the targets and report the answer; a cut dims the cut tiles', async () => {
  const mark = (await harness.log()).length;
  const ids = await selectFirst(2);
  await page.focus('#grid-viewport');
  await page.keyboard.press('Control+x');
  const log = await harness.waitForLog((l) => commands(l.slice(mark), 'clipboard_copy_cut').length === 1);
  const sent = commands(log.slice(mark), 'clipboard_copy_cut')[0];
  assert.deepEqual(sent.args, { fileIds: ids, isCut: true });
  assert.deepEqual(sent.answer, { ok: true, value: 2 });
  await waitToast('2 files cut — paste in destination folder');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.grid-tile.cut-dimmed').length), 2);
  // The harness's clipboard holds the cut list: the move effect.
  assert.deepEqual([...readFileSync(join(clipboard, 'Preferred DropEffect.bin'))], [2, 0, 0, 0]);
});
