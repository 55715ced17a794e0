// Renames through the wizard against the real commands, each on a folder of
// its own: preview first, then the reviewed rename, its undo, a changed file
// list, manual insertion, update-session mode, the busy state and a long change list.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { JPEG } from './culling-fixtures.js';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import {
  ALPHA, BETA, cameraPhotos, cardNames, closeWizard, commands, laneHeader, openFolder, openWizard, photoFolder,
  previewsSince, settlePage, waitToast, wizardOpen,
} from './rename-fixtures.js';

let harness;
let browser;
let root;
let page;

const SIX = { 'a1.jpg': [ALPHA, 0], 'b1.jpg': [BETA, 60], 'a2.jpg': [ALPHA, 120],
  'b2.jpg': [BETA, 180], 'a3.jpg': [ALPHA, 240], 'b3.jpg': [BETA, 300] };

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-rename-run-'));
  photoFolder(join(root, 'Start'), cameraPhotos({ 'x.jpg': [ALPHA, 0] }));
  harness = await startHarness({ launch: [join(root, 'Start')] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1400, height: 900 } }));
  await page.waitForFunction(() => window.__zsTest.controller?.catalogReady);
});
afterEach(() => settlePage(page, harness));
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const mark = async () => (await harness.log()).length;
const names = (dir) => readdirSync(dir).filter((n) => !n.startsWith('.')).sort();

test('Rename after a change only previews; the second press renames what was reviewed, the ratings follow; Undo restores', async () => {
  const dir = photoFolder(join(root, 'Run'), cameraPhotos(SIX));
  await openFolder(page, dir, 6);
  await page.evaluate(async () => {
    const c = window.__zsTest.controller;
    await c.api.setRating([c.allPhotos.find((p) => p.fileName === 'b2.jpg').fileId], 4);
  });
  await openWizard(page);
  await page.click('.rn-tab >> text=File Names');

  let at = await mark();
  await harness.post('/__test/delay', { commands: '^preview_batch_rename$' });
  await page.selectOption('.rn-separator', '-');
  await page.click('.rn-rename');
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForFunction(() => document.querySelector('.rn-card-new').textContent === '→ Run-01.jpg');
  let log = (await harness.log()).slice(at);
  assert.equal(commands(log, 'preview_batch_rename').length, 2);
  assert.equal(commands(log, 'execute_batch_rename_cmd').length, 0);

  at = await mark();
  await page.click('.rn-rename');
  await waitToast(page, 'Renamed 6 files');
  log = (await harness.log()).slice(0);
  const exec = commands(log.slice(at), 'execute_batch_rename_cmd');
  assert.equal(exec.length, 1);
  assert.equal(commands(log.slice(at), 'preview_batch_rename').length, 0);
  const lastPreview = commands(log.slice(0, at), 'preview_batch_rename').at(-1);
  assert.deepEqual(exec[0].args.reviewed, lastPreview.answer.value.items.flatMap((i) => i.operations.map((o) => [o.from, o.to])));
  assert.deepEqual(exec[0].args.config, lastPreview.args.config);
  await page.waitForFunction(() => !document.querySelector('.rn-backdrop'));
  assert.deepEqual(names(dir), ['Run-01.jpg', 'Run-02.jpg', 'Run-03.jpg', 'Run-04.jpg', 'Run-05.jpg', 'Run-06.jpg']);
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.some((p) => p.fileName === 'Run-04.jpg'));
  assert.equal(await page.evaluate(() => window.__zsTest.controller.allPhotos.find((p) => p.fileName === 'Run-04.jpg').rating), 4);

  await openWizard(page);
  await page.click('text=Undo Last Rename');
  await waitToast(page, 'Restored 6 original filenames');
  assert.deepEqual(names(dir), ['a1.jpg', 'a2.jpg', 'a3.jpg', 'b1.jpg', 'b2.jpg', 'b3.jpg']);
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.some((p) => p.fileName === 'b2.jpg'));
  assert.equal(await page.evaluate(() => window.__zsTest.controller.allPhotos.find((p) => p.fileName === 'b2.jpg').rating), 4);
});

test('a sidecar added after the preview: the native refusal is shown and the wizard stays', async () => {
  const dir = photoFolder(join(root, 'Side'), cameraPhotos(SIX));
  await openFolder(page, dir, 6);
  await openWizard(page);
  writeFileSync(join(dir, 'a2.xmp'), '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>');
  await page.click('.rn-rename');
  await waitToast(page, 'Batch Rename failed: File list changed. Refresh the preview before renaming.');
  assert.equal(await wizardOpen(page), true);
  assert.equal(await page.isDisabled('.rn-rename'), false);
  assert.ok(existsSync(join(dir, 'a1.jpg')));
  await closeWizard(page);
});

test('manual insertion whose display order differs from the plan order renames', async () => {
  const dir = photoFolder(join(root, 'Series'), cameraPhotos({
    'Wedding_042.jpg': [ALPHA, 0], 'b1.jpg': [BETA, 60], 'b2.jpg': [BETA, 180],
  }));
  await openFolder(page, dir, 3);
  await openWizard(page);
  // B (two photos) is the reference; A's anchor moves between B's photos.
  const field = laneHeader(page, 'Alpha A1').locator('.rn-offset');
  await field.fill('+00:02:00');
  await field.press('Enter');
  await page.click('.rn-tab >> text=File Names');
  await page.selectOption('.rn-template', 'insert');
  await page.fill('.rn-text', '=Wedding_042');
  await page.waitForFunction(() => document.querySelector('.rn-summary').textContent.startsWith('2 of 3'));
  assert.deepEqual(await cardNames(page), [
    ['Wedding_042.jpg', '→ Wedding_042.jpg'], ['b1.jpg', '→ Wedding_042a.jpg'], ['b2.jpg', '→ Wedding_042b.jpg'],
  ]);
  const planned = commands(await harness.log(), 'preview_batch_rename').at(-1).answer.value.items.map((i) => i.originalName);
  assert.deepEqual(planned, ['b1.jpg', 'Wedding_042.jpg', 'b2.jpg'], 'the plan is in capture order');
  await page.click('.rn-rename');
  await page.waitForFunction(() => !document.querySelector('.rn-backdrop'));
  const exec = commands(await harness.log(), 'execute_batch_rename_cmd').at(-1);
  assert.equal(exec.answer.ok, true, exec.answer.error);
  assert.deepEqual(names(dir), ['Wedding_042.jpg', 'Wedding_042a.jpg', 'Wedding_042b.jpg']);
});

test('update-session mode: insert, no text, NO_DATE; the renamed photos are selected afterwards', async () => {
  const dir = photoFolder(join(root, 'Upd'), cameraPhotos({
    'Wedding_001.jpg': [ALPHA, 0], 'Wedding_002.jpg': [ALPHA, 120], 'new.jpg': [BETA, 60],
  }));
  await openFolder(page, dir, 3);
  await openWizard(page, null, true);
  await page.click('.rn-tab >> text=File Names');
  assert.equal(await page.inputValue('.rn-template'), 'insert');
  assert.equal(await page.inputValue('.rn-text'), '');
  assert.equal(await page.inputValue('.rn-missing'), 'noDate');
  await page.waitForFunction(() => document.querySelector('.rn-rename').textContent === 'Rename 1 Photo');
  await page.click('.rn-rename');
  await waitToast(page, 'Renamed 1 file');
  assert.deepEqual(names(dir), ['Wedding_001.jpg', 'Wedding_001a.jpg', 'Wedding_002.jpg']);
  await page.waitForFunction(() => JSON.stringify(window.__zsTest.controller.grid.getSelectedPhotos().map((p) => p.fileName))
    === '["Wedding_001a.jpg"]');
});

test('while a rename runs nothing closes the wizard and the button says so', async () => {
  const dir = photoFolder(join(root, 'Busy'), cameraPhotos({ 'a1.jpg': [ALPHA, 0], 'a2.jpg': [ALPHA, 60] }));
  await openFolder(page, dir, 2);
  await openWizard(page);
  await harness.post('/__test/delay', { commands: '^execute_batch_rename_cmd$' });
  await page.click('.rn-rename');
  await page.waitForFunction(() => document.querySelector('.rn-rename').textContent === 'Renaming…');
  await page.keyboard.press('Escape');
  await page.mouse.click(4, 4);
  await page.click('.rn-close', { force: true });
  assert.equal(await page.isDisabled('.rn-close'), true);
  assert.equal(await wizardOpen(page), true);
  assert.equal(await page.textContent('.rn-rename'), 'Renaming…');
  await harness.post('/__test/delay', { commands: '' });
  await waitToast(page, 'Renamed 2 files');
  await page.waitForFunction(() => !document.querySelector('.rn-backdrop'));
});

test('more than 2000 file operations: the change list shows the first 2000', async () => {
  const files = {};
  for (let i = 1; i <= 1001; i++) {
    files[`IMG_${i}.jpg`] = JPEG;
    files[`IMG_${i}.xmp`] = '<x/>';
  }
  const dir = photoFolder(join(root, 'Big'), files);
  await openFolder(page, dir, 1001);
  const at = await mark();
  await openWizard(page);
  assert.equal((await previewsSince(harness, at)).length, 1);
  assert.ok(await page.evaluate(() => document.querySelectorAll('.rn-card-photo').length) <= 40, 'only the rows in view');
  await page.click('text=All file changes…');
  assert.equal(await page.textContent('.rn-changes-title'), 'All File Changes (2002 entries · 2002 moves)');
  assert.equal(await page.textContent('.rn-changes-count'), 'Showing first 2000 of 2002 matching file entries');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.rn-change-row').length), 2000);
  await page.click('.rn-changes-close');
  await closeWizard(page);
});
