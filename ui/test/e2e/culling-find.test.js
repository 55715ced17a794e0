import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { JPEG, commands, jpegWithExif, photoFolder } from './culling-fixtures.js';

// 150 DSC frames with EXIF: Canon bodies on every third, the 50 mm lens on every
// second, so "@canon 50mm" is every sixth; plus three names without EXIF.
const FRAMES = 150;
const name = (i) => `DSC_${String(i).padStart(4, '0')}.jpg`;
const canon50 = Array.from({ length: FRAMES }, (_, k) => k + 1).filter((i) => i % 6 === 0).map(name);
let harness;
let browser;
let root;
let folder;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-find-'));
  const files = { 'IMG_0012.CR3': Buffer.from('not a camera file'), 'IMG_0021.jpg': JPEG, 'Holiday 12.jpg': JPEG };
  for (let i = 1; i <= FRAMES; i++) {
    const canon = i % 3 === 0;
    files[name(i)] = jpegWithExif({
      make: canon ? 'Canon' : 'NIKON CORPORATION',
      model: canon ? 'Canon EOS R5' : 'NIKON Z 6',
      lens: i % 2 === 0 ? (canon ? 'RF50mm F1.8 STM' : 'NIKKOR Z 50mm f/1.8 S') : 'RF85mm F2 MACRO',
    });
  }
  folder = photoFolder(join(root, 'Day'), files);
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const TOTAL = FRAMES + 3;
const visibleNames = (page) => page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileName));
const typeQuery = async (page, text) => {
  await page.fill('#find-bar input', '');
  await page.type('#find-bar input', text);
};

test('find: file-name words, closing gives back the selection and scrolls to it', async () => {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await page.waitForFunction((n) => window.__zsTest.controller?.catalogReady
    && window.__zsTest.controller.visiblePhotos.length === n, TOTAL);
  // An explicit selection near the end of the folder, scrolled into view.
  const origin = await page.evaluate(() => {
    const c = window.__zsTest.controller;
    const i = c.visiblePhotos.findIndex((p) => p.fileName === 'DSC_0140.jpg');
    c.grid.setSelection([c.visiblePhotos[i - 1].fileId, c.visiblePhotos[i].fileId], i);
    return { index: i, ids: [c.visiblePhotos[i - 1].fileId, c.visiblePhotos[i].fileId] };
  });
  await page.focus('#grid-viewport');
  await page.keyboard.press('Control+f');
  await page.waitForFunction(() => document.activeElement === document.querySelector('#find-bar input'));
  assert.equal(await page.isVisible('#find-bar'), true);

  await typeQuery(page, 'img 12');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 1);
  assert.deepEqual(await visibleNames(page), ['IMG_0012.CR3']);
  assert.equal(await page.textContent('#btn-filter'), 'Filter (1)');
  await typeQuery(page, 'IMG');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2);
  assert.deepEqual(await visibleNames(page), ['IMG_0012.CR3', 'IMG_0021.jpg']);
  await typeQuery(page, '12 holiday');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 1);
  assert.deepEqual(await visibleNames(page), ['Holiday 12.jpg']);

  // Enter moves to the grid; Escape in the field closes the bar.
  await page.press('#find-bar input', 'Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'grid-viewport');
  assert.equal(await page.isVisible('#find-bar'), true);
  await page.focus('#find-bar input');
  await page.press('#find-bar input', 'Escape');
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, TOTAL);
  await page.waitForFunction((ids) => {
    const g = window.__zsTest.controller.grid;
    const sel = [...g.getSelectedIds()].sort((a, b) => a - b);
    return sel.length === 2 && sel.every((id, k) => id === [...ids].sort((a, b) => a - b)[k]);
  }, origin.ids);
  const after = await page.evaluate((i) => {
    const c = window.__zsTest.controller;
    return { hidden: !c.find.isOpen(), field: c.find.input.value, active: c.grid.getActiveIndex(),
      explicit: c.grid.explicitSelectionCount(), inView: c.grid.isIndexVisible(i), focus: document.activeElement.id,
      filter: document.getElementById('btn-filter').textContent };
  }, origin.index);
  assert.deepEqual(after, { hidden: true, field: '', active: origin.index, explicit: 2, inView: true,
    focus: 'grid-viewport', filter: 'Filter' });
  // No metadata was read for plain queries.
  assert.equal(commands(await harness.log(), 'read_search_fields').length, 0);
  await context.close();
});

test('find: Enter then Escape in the grid keeps the photo found; a search that matches nothing says so', async () => {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await page.waitForFunction((n) => window.__zsTest.controller?.catalogReady
    && window.__zsTest.controller.visiblePhotos.length === n, TOTAL);
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection([c.visiblePhotos[2].fileId], 2);
  });
  await page.focus('#grid-viewport');
  await page.keyboard.press('Control+f');
  await page.waitForFunction(() => document.activeElement === document.querySelector('#find-bar input'));
  await page.keyboard.type('DSC_0012');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 1);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, TOTAL);
  await page.waitForFunction(() => !window.__zsTest.controller.find.isOpen());
  const kept = await page.evaluate(() => {
    const c = window.__zsTest.controller;
    const active = c.visiblePhotos[c.grid.getActiveIndex()];
    return { active: active.fileName, selected: c.grid.getSelectedPhotos().map((p) => p.fileName),
      inView: c.grid.isIndexVisible(c.grid.getActiveIndex()) };
  });
  assert.deepEqual(kept, { active: 'DSC_0012.jpg', selected: ['DSC_0012.jpg'], inView: true });

  // Nothing matches: the grid says that nothing matches, not that the folder is empty.
  await page.keyboard.press('Control+f');
  await page.keyboard.type('zzz-nothing');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 0);
  const empty = await page.evaluate(() => {
    const e = document.querySelector('#grid-viewport .grid-empty');
    return { shown: getComputedStyle(e).display !== 'none', text: e.textContent };
  });
  assert.deepEqual(empty, { shown: true,
    text: 'No photographs matchChange the search or the filter to see the folder\'s photographs' });
  await context.close();
});

test('find: keystrokes that keep a loaded photo in the list never blank its tile', async () => {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await page.waitForFunction((n) => window.__zsTest.controller?.catalogReady
    && window.__zsTest.controller.visiblePhotos.length === n, TOTAL);
  await page.waitForFunction(() => {
    const tiles = [...document.querySelectorAll('#grid-viewport .grid-tile')];
    return tiles.length > 0 && tiles.every((n) => n._state === 'done');
  });
  // Right after every new list (in the same task, before anything could load
  // again), each photo whose tile had loaded and that is still mounted shows it.
  await page.evaluate(() => {
    const g = window.__zsTest.controller.grid;
    const take = g.setPhotos.bind(g);
    window.__kept = 0;
    window.__blanked = [];
    g.setPhotos = (...args) => {
      const loaded = new Set([...g.mountedNodes].filter(([, n]) => n._state === 'done').map(([i]) => g.photos[i].fileId));
      take(...args);
      for (const [i, n] of g.mountedNodes) {
        if (!loaded.has(g.photos[i].fileId)) continue;
        const img = n.querySelector('img');
        if (n._state === 'done' && img.style.visibility === 'visible' && img.complete && img.naturalWidth > 0) window.__kept += 1;
        else window.__blanked.push(g.photos[i].fileName);
      }
    };
    window.__zsTest.controller.find.open();
  });
  await page.type('#find-bar input', 'DSC_00');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 99);
  for (let k = 0; k < 3; k++) await page.press('#find-bar input', 'Backspace');
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, FRAMES);
  const r = await page.evaluate(() => ({ kept: window.__kept, blanked: window.__blanked }));
  assert.deepEqual(r.blanked, []);
  assert.ok(r.kept > 0, 'no loaded tile stayed in the list');
  await context.close();
});

test('find "@" words: metadata read in batches of 64 with progress, narrowing to photos holding every word', async () => {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await page.waitForFunction((n) => window.__zsTest.controller?.catalogReady
    && window.__zsTest.controller.visiblePhotos.length === n, TOTAL);
  await page.evaluate(() => {
    window.__statuses = [];
    const s = document.querySelector('#find-bar .find-status');
    new MutationObserver(() => window.__statuses.push(s.textContent)).observe(s, { childList: true, characterData: true, subtree: true });
    window.__zsTest.controller.find.open();
  });
  const mark = (await harness.log()).length;
  await page.fill('#find-bar input', '@canon 50mm');
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, canon50.length);
  await page.waitForFunction(() => document.querySelector('#find-bar .find-status').textContent === ''
    && window.__statuses.length > 0);
  assert.deepEqual(await visibleNames(page), canon50);
  const progress = (await page.evaluate(() => window.__statuses)).filter((t) => t);
  assert.deepEqual(progress, [`EXIF 0 / ${TOTAL}`, `EXIF 64 / ${TOTAL}`, `EXIF 128 / ${TOTAL}`]);
  const reads = commands((await harness.log()).slice(mark), 'read_search_fields');
  assert.deepEqual(reads.map((e) => e.args.fileIds.length), [64, 64, TOTAL - 128]);
  const all = await page.evaluate(() => window.__zsTest.controller.allPhotos.map((p) => p.fileId));
  assert.deepEqual(reads.flatMap((e) => e.args.fileIds).sort((a, b) => a - b), all.slice().sort((a, b) => a - b));

  // Known texts are not read again; one word alone takes both lens makers.
  await page.fill('#find-bar input', '@50MM');
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, FRAMES / 2);
  await page.fill('#find-bar input', '@nikon');
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, FRAMES - FRAMES / 3);
  assert.equal(commands((await harness.log()).slice(mark), 'read_search_fields').length, 3);

  // A new catalog opening forgets the texts; a failed read says so and keeps the bar.
  await page.evaluate((f) => window.__zsTest.controller.openPath(f), folder);
  await page.waitForFunction((n) => !window.__zsTest.controller.find.isOpen()
    && window.__zsTest.controller.visiblePhotos.length === n, TOTAL);
  await page.route('**/__zs/invoke', (route) => (route.request().postDataJSON()?.cmd === 'read_search_fields'
    ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'worker gone' }) })
    : route.continue()));
  await page.evaluate(() => window.__zsTest.controller.find.open());
  await page.fill('#find-bar input', '@canon');
  await page.waitForFunction(() => document.querySelector('#find-bar .find-status').textContent === 'Incomplete EXIF search');
  assert.equal((await visibleNames(page)).length, 0);
  await context.close();
});
