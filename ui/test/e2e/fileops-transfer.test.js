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
