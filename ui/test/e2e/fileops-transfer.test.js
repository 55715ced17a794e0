// The reviewed photo transfer: review card, Move with the reviewed plan sent
// back unchanged, and Undo Photo Move.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.js';
import { clickEntry, commands, dialog, makePhotoFolder, mark, openSession, seen, selectFirst, texts } from './fileops-fixtures.js';

let browser;
let session;
let harness;
let page;
let T;
before(async () => {
  T = mkdtempSync(join(tmpdir(), 'zs-transfer-'));
  browser = await startBrowser();
  session = await openSession(browser, { launch: [makePhotoFolder(T, 'Shoot', 3)] });
  ({ harness, page } = session);
});
after(async () => {
  await session?.close();
  await browser?.close();
  if (T) rmSync(T, { recursive: true, force: true });
});

const transfers = async () => commands(await harness.log(), 'photo_transfer');

test('Copy or Move to Folder: the review, Move with the reviewed text, then Undo Photo Move brings the files back', async () => {
  const S = join(T, 'Shoot');
  const D = join(T, 'Dest');
  mkdirSync(D);
  await selectFirst(page, 2);
  await harness.post('/__test/dialogs', [D]);
  await page.click('.menu-trigger[data-menu="edit"]');
  await clickEntry(page, 'Copy or Move to Folder…');
  const d = dialog(page, 'Review transfer · 2 files');
  await d.waitFor();
  assert.deepEqual(await texts(d, '.tr-lines .fo-path'),
    [1, 2].map((i) => `${join(S, `IMG_${i}.jpg`)} → ${join(D, `IMG_${i}.jpg`)}`));
  assert.deepEqual(await d.locator('.dialog-actions button').allTextContents(), ['Cancel', 'Copy', 'Move']);
  let m = await mark(page);
  await d.locator('#tr-move').click();
  await seen(page, m, 'Files moved.');
  const [review, move] = await transfers();
  assert.equal(review.args.action, 'review');
  assert.equal(move.args.action, 'move');
  assert.equal(move.args.review, review.answer.value[0], 'the reviewed plan goes back byte for byte');
  assert.ok(existsSync(join(D, 'IMG_1.jpg')) && !existsSync(join(S, 'IMG_1.jpg')));
  // Transfer details lists this move.
  await page.click('.menu-trigger[data-menu="edit"]');
  await clickEntry(page, 'Transfer details…');
  const td = dialog(page, 'Transfer details');
  await td.waitFor();
  assert.deepEqual(await texts(td, '.td-item .fo-path'),
    [1, 2].flatMap((i) => [`Moved: ${join(S, `IMG_${i}.jpg`)}`, `→ ${join(D, `IMG_${i}.jpg`)}`]));
  await page.keyboard.press('Enter');
  await td.waitFor({ state: 'detached' });

  await page.click('.menu-trigger[data-menu="file"]');
  await clickEntry(page, 'Undo Photo Move…');
  const u = dialog(page, 'Undo move · 2 files');
  await u.waitFor();
  assert.equal(await u.locator('#tr-copy').count(), 0);
  assert.equal(await u.locator('#tr-move').textContent(), 'Undo Move');
  m = await mark(page);
  await u.locator('#tr-move').click();
  await seen(page, m, 'Move undone.');
  assert.ok(existsSync(join(S, 'IMG_1.jpg')) && existsSync(join(S, 'IMG_2.jpg')) && !existsSync(join(D, 'IMG_1.jpg')));
  const undo = (await transfers()).slice(2);
  assert.deepEqual(undo.map((e) => [e.args.action, e.args.folder]), [['reviewUndo', ''], ['undo', '']]);
});

test('the tree\'s restrictions: "copy" keeps only Copy and says the originals stay, "move" keeps only Move', async () => {
  const D = join(T, 'Dest');
  await selectFirst(page, 1);
  for (const [mode, buttons, lead] of [
    ['copy', ['Cancel', 'Copy'], 'Originals will stay in their current folder.'],
    ['move', ['Cancel', 'Move'], 'Moving may break Lightroom links. Move replaces the previous Undo Move. Across drives each file is copied and verified before its source is removed.'],
  ]) {
    await page.evaluate(([d, m]) => window.__zsTest.flows.transferPhotos(window.__zsTest.controller, d, false, m), [D, mode]);
    const d = dialog(page, 'Review transfer · 1 files');
    await d.waitFor();
    assert.deepEqual(await d.locator('.dialog-actions button').allTextContents(), buttons, mode);
    assert.equal(await d.locator('.fo-lead').textContent(), lead, mode);
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
  }
});
