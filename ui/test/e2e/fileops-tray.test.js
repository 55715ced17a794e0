// The batch queue tray: adding from the Batch menu, reordering by drag,
// removing with Delete (no file touched) and thumbnails that load when seen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.js';
import { clickEntry, commands, makePhotoFolder, mark, menuEntries, openSession, seen } from './fileops-fixtures.js';

let browser;
let root;
before(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'zs-tray-'));
});
after(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const session = (folder) => openSession(browser, { launch: [folder] });

const queue = (page) => page.evaluate(() => window.__zsTest.controller.batchTray.getItems().map((p) => p.fileName));
const tile = (page, name) => page.locator('#bt-strip .batch-tile', { has: page.locator('.batch-tile-name', { hasText: name }) });

async function addSelected(page, want) {
  const m = await mark(page);
  await page.click('#btn-batch-options');
  await clickEntry(page, 'Add Selected to Batch Queue');
  await seen(page, m, want);
}

// Drags `from` by the mouse onto the given fraction of `onto`'s width.
async function drag(page, from, onto, fraction) {
  const a = await from.boundingBox();
  const b = await onto.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 10, a.y + a.height / 2, { steps: 2 });
  await page.mouse.move(b.x + b.width * fraction, b.y + b.height / 2, { steps: 4 });
  await page.mouse.up();
}

test('the Batch menu adds the selection once; dragging entries 2 and 4 onto the left half of 1; Delete removes entries only', async () => {
  const folder = makePhotoFolder(root, 'Five', 5);
  const s = await session(folder);
  const { harness, page } = s;
  try {
    await page.focus('#grid-viewport');
    await page.keyboard.press('Control+a');
    await addSelected(page, 'Added 5 photos to Batch Queue');
    assert.equal(await page.textContent('#btn-batch-toggle'), 'Batch (5)');
    assert.equal(await page.locator('#batch-tray.hidden').count(), 0);
    await addSelected(page, 'Already in Batch Queue');
    assert.deepEqual(await queue(page), ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg', 'IMG_5.jpg']);
    await page.click('#btn-batch-options');
    assert.deepEqual((await menuEntries(page)).map((e) => e.label).slice(1),
      ['Rename Queue (5)…', 'Resize / Export Queue (5)…', 'Contact Sheet Queue (5)…']);
    await page.keyboard.press('Escape');

    await tile(page, 'IMG_2.jpg').click();
    await tile(page, 'IMG_4.jpg').click({ modifiers: ['Control'] });
    assert.equal(await page.textContent('#bt-sel-hint'), '(2 selected)');
    await drag(page, tile(page, 'IMG_2.jpg'), tile(page, 'IMG_1.jpg'), 0.25);
    assert.deepEqual(await queue(page), ['IMG_2.jpg', 'IMG_4.jpg', 'IMG_1.jpg', 'IMG_3.jpg', 'IMG_5.jpg']);
    assert.equal(await page.textContent('#bt-sel-hint'), '(2 selected)', 'the click ending the drag is swallowed');

    const logMark = (await harness.log()).length;
    await tile(page, 'IMG_3.jpg').click();
    await page.keyboard.press('Shift+Delete');
    assert.equal((await queue(page)).length, 5, 'Shift+Delete does nothing in the tray');
    await page.keyboard.press('Delete');
    assert.deepEqual(await queue(page), ['IMG_2.jpg', 'IMG_4.jpg', 'IMG_1.jpg', 'IMG_5.jpg']);
    assert.equal(await page.textContent('#btn-batch-toggle'), 'Batch (4)');
    assert.ok(existsSync(join(folder, 'IMG_3.jpg')));
    const log = (await harness.log()).slice(logMark);
    assert.equal(commands(log, 'expand_delete_targets').length + commands(log, 'delete_photos').length, 0);

    // A single entry never starts a reorder.
    await page.click('#bt-clear');
    await page.evaluate(() => {
      const c = window.__zsTest.controller;
      c.grid.setSelection([c.visiblePhotos[0].fileId], 0);
    });
    await addSelected(page, 'Added 1 photo to Batch Queue');
    const one = tile(page, 'IMG_1.jpg');
    const box = await one.boundingBox();
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + 20, { steps: 4 });
    assert.equal(await page.locator('.batch-drag-ghost').count(), 0);
    await page.mouse.up();
    assert.deepEqual(await queue(page), ['IMG_1.jpg']);
  } finally {
    await s.close();
  }
});

test('with 1,000 entries only the tiles in view request their thumbnails', async () => {
  const folder = makePhotoFolder(root, 'Thousand', 1000);
  const s = await session(folder);
  const { harness, page } = s;
  try {
    await page.focus('#grid-viewport');
    await page.keyboard.press('Control+a');
    const logMark = (await harness.log()).length;
    await addSelected(page, 'Added 1000 photos to Batch Queue');
    const inView = await page.evaluate(() => {
      const strip = document.querySelector('#bt-strip').getBoundingClientRect();
      return [...document.querySelectorAll('#bt-strip .batch-tile')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.right > strip.left && r.left < strip.right;
      }).length;
    });
    const trayOf = (entries) => entries.slice(logMark)
      .filter((e) => e.kind === 'image-request' && e.path.startsWith('/thumb/') && !/(^|&)grid=/.test(e.query ?? ''));
    await page.waitForFunction((n) => document.querySelectorAll('#bt-strip img[src]').length >= n, inView);
    // A request reaches the log after its src is set: wait for the tiles' requests themselves.
    const requested = trayOf(await harness.waitForLog((entries) => trayOf(entries).length >= inView));
    assert.ok(inView > 0 && requested.length > 0, `in view ${inView}, requested ${requested.length}`);
    assert.ok(requested.length <= inView, `in view ${inView}, requested ${requested.length}`);
  } finally {
    await s.close();
  }
});
