// Clipboard cut, copy and paste between two folders through the harness's
// folder clipboard: the dimming in grid and tray, the move on disk, the
// pasted files selected, and the transfer details.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.js';
import { clickEntry, dialog, makePhotoFolder, mark, openSession, seen, selectFirst, texts } from './fileops-fixtures.js';

let browser;
let session;
let harness;
let page;
let T;
let clipboard;
before(async () => {
  T = mkdtempSync(join(tmpdir(), 'zs-clip-'));
  clipboard = join(T, 'clipboard');
  mkdirSync(clipboard);
  browser = await startBrowser();
  session = await openSession(browser, { launch: [makePhotoFolder(T, 'A', 3)],
    env: { ZS_TEST_SET: `clipboard_dir=${clipboard}` } });
  ({ harness, page } = session);
});
after(async () => {
  await session?.close();
  await browser?.close();
  if (T) rmSync(T, { recursive: true, force: true });
});

const dimmed = () => page.evaluate(() => [document.querySelectorAll('.grid-tile.cut-dimmed').length,
  document.querySelectorAll('#bt-strip .batch-tile.cut-dimmed').length]);

test('Ctrl+X dims grid and tray, Ctrl+C clears it; Ctrl+Shift+V elsewhere moves, selects and details the files', async () => {
  const A = join(T, 'A');
  const B = join(T, 'B');
  mkdirSync(B);
  await selectFirst(page, 2);
  await page.evaluate(() => window.__zsTest.flows.addToBatchQueue(window.__zsTest.controller));
  await page.focus('#grid-viewport');
  let m = await mark(page);
  await page.keyboard.press('Control+x');
  await seen(page, m, '2 files cut — paste in destination folder');
  assert.deepEqual(await dimmed(), [2, 2]);

  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection([c.visiblePhotos[2].fileId], 2);
  });
  m = await mark(page);
  await page.keyboard.press('Control+c');
  await seen(page, m, '1 file copied to clipboard');
  assert.deepEqual(await dimmed(), [0, 0]);

  await selectFirst(page, 2);
  await page.keyboard.press('Control+x');
  await page.waitForFunction(() => document.querySelectorAll('.grid-tile.cut-dimmed').length === 2);
  await page.evaluate((b) => window.__zsTest.controller.openPath(b), B);
  await page.waitForFunction((b) => window.__zsTest.controller.currentDirectory === b, B);
  m = await mark(page);
  await page.keyboard.press('Control+Shift+v');
  await seen(page, m, 'Moved 2 files');
  assert.deepEqual(readdirSync(B).filter((n) => n.endsWith('.jpg')).sort(), ['IMG_1.jpg', 'IMG_2.jpg']);
  assert.ok(!existsSync(join(A, 'IMG_1.jpg')) && existsSync(join(A, 'IMG_3.jpg')));
  await page.waitForFunction(() => window.__zsTest.controller.grid.getSelectedPhotos().length === 2);
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.grid.getSelectedPhotos().map((p) => p.displayPath)),
    [join(B, 'IMG_1.jpg'), join(B, 'IMG_2.jpg')]);
  assert.deepEqual(await dimmed(), [0, 0]);

  await page.click('.menu-trigger[data-menu="edit"]');
  await clickEntry(page, 'Transfer details…');
  const d = dialog(page, 'Transfer details');
  await d.waitFor();
  assert.deepEqual(await texts(d, '.td-item .fo-path'), [`Moved: ${join(A, 'IMG_1.jpg')}`, `→ ${join(B, 'IMG_1.jpg')}`,
    `Moved: ${join(A, 'IMG_2.jpg')}`, `→ ${join(B, 'IMG_2.jpg')}`]);
  await page.keyboard.press('Enter');
  await d.waitFor({ state: 'detached' });

  for (const n of readdirSync(clipboard)) rmSync(join(clipboard, n));
  m = await mark(page);
  await page.keyboard.press('Control+v');
  await seen(page, m, 'Clipboard has no files to paste');
});
