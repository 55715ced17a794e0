import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { JPEG, commands, photoFolder } from './culling-fixtures.js';

const N = 8;
let harness;
let browser;
let root;
let folder;
let other;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-cull-'));
  const files = {};
  for (let i = 1; i <= N; i++) files[`IMG_${i}.jpg`] = JPEG;
  folder = photoFolder(join(root, 'Wedding'), files);
  other = photoFolder(join(root, 'Portraits'), { 'P_1.jpg': JPEG, 'P_2.jpg': JPEG });
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function openGrid() {
  const r = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await r.page.waitForFunction(() => window.__zsTest.controller?.catalogReady
    && document.querySelectorAll('.grid-tile').length > 0);
  return r;
}

const visibleNames = (page) => page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileName));
const badge = (page, name) => page.evaluate((n) => {
  const tile = [...document.querySelectorAll('.grid-tile')].find((t) => t.querySelector('.tile-filename').textContent === n);
  return tile?.querySelector('.tile-badge').textContent ?? null;
}, name);
const idsOf = (page, names) => page.evaluate((ns) => ns.map((n) => window.__zsTest.controller.allPhotos
  .find((p) => p.fileName === n).fileId), names);
const clickTile = (page, name, modifiers = []) => page.locator('.grid-tile', { hasText: name }).first()
  .click({ modifiers });
const menuLabels = (page) => page.$$eval('.ctx-menu .ctx-item', (items) => items.map((b) => ({
  label: b.querySelector('.ctx-label').textContent, disabled: b.disabled })));
const chooseMenu = (page, label) => page.locator('.ctx-menu .ctx-item', { hasText: label }).first().click();
// Marks by key: the digit row by position, P and U by character.
const rate = (page, n) => page.keyboard.press(`Digit${n}`);
const pick = (page, v) => page.keyboard.press(v ? 'p' : 'u');

test('rating two selected photos: one command, stars only after the store answers, kept in the store', async () => {
  const { page, context } = await openGrid();
  await clickTile(page, 'IMG_2.jpg');
  await clickTile(page, 'IMG_3.jpg', ['Control']);
  const [a, b] = await idsOf(page, ['IMG_2.jpg', 'IMG_3.jpg']);
  const mark = (await harness.log()).length;

  await harness.post('/__test/delay', { commands: '^set_rating$' });
  const sent = page.waitForRequest((r) => r.url().endsWith('/__zs/invoke') && r.postDataJSON()?.cmd === 'set_rating');
  await rate(page, 3);
  await sent;
  assert.equal(await badge(page, 'IMG_2.jpg'), '', 'no stars before the answer');
  assert.equal(await page.evaluate(() => window.__zsTest.controller.allPhotos.find((p) => p.fileName === 'IMG_2.jpg').rating), 0);
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForFunction(() => [...document.querySelectorAll('.grid-tile .tile-badge')]
    .filter((x) => x.textContent === '★★★').length === 2);
  const log = await harness.log();
  const ratings = commands(log.slice(mark), 'set_rating');
  assert.deepEqual(ratings.map((e) => e.args), [{ fileIds: [a, b], rating: 3 }]);

  // The store keeps them: a new page reopening the folder shows them, and the database has two rows.
  await context.close();
  const again = await openGrid();
  assert.equal(await badge(again.page, 'IMG_2.jpg'), '★★★');
  assert.equal(await badge(again.page, 'IMG_3.jpg'), '★★★');
  assert.equal(await badge(again.page, 'IMG_1.jpg'), '');
  const rows = execFileSync('sqlite3', [join(harness.tmp, 'work', 'marks.sqlite'), 'select rating from marks'], { encoding: 'utf8' });
  assert.deepEqual(rows.trim().split('\n'), ['3', '3']);

  // A failed command changes nothing and shows nothing.
  await again.page.route('**/__zs/invoke', (route) => (route.request().postDataJSON()?.cmd === 'set_rating'
    ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'Marks store unavailable' }) })
    : route.continue()));
  await clickTile(again.page, 'IMG_2.jpg');
  const ok = await again.page.evaluate(() => window.__zsTest.controller.culling.applyRating(5));
  assert.equal(ok, false);
  assert.equal(await badge(again.page, 'IMG_2.jpg'), '★★★');
  assert.equal(await again.page.locator('.toast-pill').count(), 0);
  await again.context.close();
});

test('in the viewer a mark goes to the shown photo only, even with several selected in the grid', async () => {
  const { page, context } = await openGrid();
  const ids = await idsOf(page, ['IMG_4.jpg', 'IMG_5.jpg', 'IMG_6.jpg']);
  await clickTile(page, 'IMG_4.jpg');
  await clickTile(page, 'IMG_6.jpg', ['Shift']);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.grid.explicitSelectionCount()), 3);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__zsTest.controller.isViewerOpen());
  const c = await page.evaluate(() => {
    const ctl = window.__zsTest.controller;
    return { targets: ctl.getTargetPhotosForAction().map((p) => p.fileName),
      selected: ctl.getSelectedPhotos().map((p) => p.fileName) };
  });
  assert.deepEqual(c, { targets: ['IMG_6.jpg'], selected: ['IMG_6.jpg'] });
  const mark = (await harness.log()).length;
  await rate(page, 5);
  const log = await harness.waitForLog((l) => commands(l.slice(mark), 'set_rating').length === 1);
  assert.deepEqual(commands(log.slice(mark), 'set_rating')[0].args, { fileIds: [ids[2]], rating: 5 });
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.find((p) => p.fileName === 'IMG_6.jpg').rating === 5);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !window.__zsTest.controller.isViewerOpen());
  assert.equal(await badge(page, 'IMG_6.jpg'), '★★★★★');
  assert.equal(await badge(page, 'IMG_5.jpg'), '');
  // Back in the grid the selection is the target again.
  await clickTile(page, 'IMG_4.jpg');
  await clickTile(page, 'IMG_6.jpg', ['Shift']);
  const m2 = (await harness.log()).length;
  await rate(page, 0);
  const l2 = await harness.waitForLog((l) => commands(l.slice(m2), 'set_rating').length === 1);
  assert.deepEqual(commands(l2.slice(m2), 'set_rating')[0].args, { fileIds: ids, rating: 0 });
  await context.close();
});

test('filter menu: prefixes, rating floor drops a photo rated below it, label counts, reset', async () => {
  const { page, context } = await openGrid();
  // Clean marks for this test: every photo unrated and unpicked.
  await page.evaluate(() => window.__zsTest.controller.culling.clearAllFolderStars());
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.every((p) => !p.rating));
  await clickTile(page, 'IMG_1.jpg');
  await clickTile(page, 'IMG_4.jpg', ['Shift']);
  await rate(page, 4);
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.filter((p) => p.rating === 4).length === 4);
  await clickTile(page, 'IMG_7.jpg');
  await rate(page, 5);
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.some((p) => p.rating === 5));

  await page.click('#btn-filter');
  const fresh = await menuLabels(page);
  assert.deepEqual(fresh.map((e) => e.label), [
    '● All photos', '   Picked ✓', '   Unpicked', '● Any rating', '   Unrated', '   ★+', '   ★★+', '   ★★★+',
    '   ★★★★+', '   ★★★★★', '   Copied with C', '   Reset filters', '   Clear all stars in folder',
    '   Clear all picks in folder']);
  assert.equal(fresh.find((e) => e.label.includes('Reset filters')).disabled, true);
  assert.equal(await page.locator('.ctx-menu .ctx-sep').count(), 3);
  await chooseMenu(page, '★★★★+');
  await page.waitForFunction(() => document.getElementById('btn-filter').textContent === 'Filter (5)');
  assert.deepEqual(await visibleNames(page), ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg', 'IMG_7.jpg']);
  assert.ok(await page.locator('#btn-filter.active-toggle').count());
  assert.match(await page.textContent('#toolbar-hint'), /of 5 \(filtered from 8\)/);

  await clickTile(page, 'IMG_2.jpg');
  await rate(page, 3);
  await page.waitForFunction(() => document.getElementById('btn-filter').textContent === 'Filter (4)');
  assert.deepEqual(await visibleNames(page), ['IMG_1.jpg', 'IMG_3.jpg', 'IMG_4.jpg', 'IMG_7.jpg']);

  await page.click('#btn-filter');
  const chosen = await menuLabels(page);
  assert.ok(chosen.some((e) => e.label === '● ★★★★+'));
  assert.ok(chosen.some((e) => e.label === '   Any rating'));
  assert.equal(chosen.find((e) => e.label.includes('Reset filters')).disabled, false);
  await chooseMenu(page, 'Unpicked');
  await page.waitForFunction(() => window.__zsTest.controller.filter.pickMode === 'unpicked');
  // Reset clears the filter, the find bar and the collection filter together.
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.find.open();
    c.find.input.value = 'img';
    c.find.update();
  });
  await page.click('#btn-filter');
  await chooseMenu(page, 'Reset filters');
  await page.waitForFunction(() => document.getElementById('btn-filter').textContent === 'Filter');
  assert.equal((await visibleNames(page)).length, N);
  assert.deepEqual(await page.evaluate(() => ({ f: window.__zsTest.controller.filter,
    find: window.__zsTest.controller.find.isOpen() })), {
    f: { pickMode: 'all', ratingMode: 'all', copiedOnly: false }, find: false });
  await context.close();
});

test('"Clear all picks in folder" under "Picked ✓" empties the list in one command', async () => {
  const { page, context } = await openGrid();
  await clickTile(page, 'IMG_3.jpg');
  await clickTile(page, 'IMG_5.jpg', ['Control']);
  await pick(page, true);
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.filter((p) => p.picked).length === 2);
  assert.match(await badge(page, 'IMG_3.jpg'), /^✓/);
  await page.click('#btn-filter');
  await chooseMenu(page, 'Picked ✓');
  await page.waitForFunction(() => document.getElementById('btn-filter').textContent === 'Filter (2)');
  const mark = (await harness.log()).length;
  await page.click('#btn-filter');
  await chooseMenu(page, 'Clear all picks in folder');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 0);
  await page.locator('.toast-pill', { hasText: 'Cleared all picks in folder' }).waitFor();
  const all = await page.evaluate(() => window.__zsTest.controller.allPhotos.map((p) => p.fileId));
  const log = await harness.waitForLog((l) => commands(l.slice(mark), 'set_picked').length >= 1);
  assert.deepEqual(commands(log.slice(mark), 'set_picked').map((e) => e.args), [{ fileIds: all, picked: false }]);
  assert.equal(await page.textContent('#btn-filter'), 'Filter (0)');
  assert.equal(await page.textContent('#toolbar-hint'), 'No photographs match the active filter — click Filter to reset');
  await context.close();
});

test('collection filter: single photos, a whole folder, another folder, "All Collections"', async () => {
  const { page, context } = await openGrid();
  await page.evaluate(({ f, o }) => {
    localStorage.setItem('zelnor.select.library.1', JSON.stringify([
      { folder: f, photo: `${f}/IMG_2.jpg`, group: 'Weddings' },
      { folder: o, group: 'Elsewhere' },
      { folder: f, photo: `${f}/IMG_6.jpg`, group: 'Weddings' },
      { folder: f, group: 'Families' },
      { folder: f, group: '' },
    ]));
  }, { f: folder, o: other });
  await page.click('#btn-collections');
  assert.deepEqual((await menuLabels(page)).map((e) => e.label), [
    '✓ All Collections', 'Weddings (2)', 'Elsewhere (1)', 'Families (1)', 'Add Current Folder to Collection…']);
  await chooseMenu(page, 'Weddings (2)');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2);
  assert.deepEqual(await visibleNames(page), ['IMG_2.jpg', 'IMG_6.jpg']);
  const btn = await page.evaluate(() => {
    const b = document.getElementById('btn-collections');
    return { text: b.textContent, title: b.title, active: b.classList.contains('active-toggle'),
      filter: document.getElementById('btn-filter').textContent };
  });
  assert.deepEqual(btn, { text: 'Weddings ▴', title: 'Weddings', active: true, filter: 'Filter (2)' });
  // A change of the collections re-applies the one in force.
  await page.evaluate((f) => {
    const links = JSON.parse(localStorage.getItem('zelnor.select.library.1'));
    links.push({ folder: f, photo: `${f}/IMG_8.jpg`, group: 'Weddings' });
    localStorage.setItem('zelnor.select.library.1', JSON.stringify(links));
    window.dispatchEvent(new Event('zs-collections-changed'));
  }, folder);
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 3);
  assert.deepEqual(await visibleNames(page), ['IMG_2.jpg', 'IMG_6.jpg', 'IMG_8.jpg']);

  await page.click('#btn-collections');
  const labels = (await menuLabels(page)).map((e) => e.label);
  assert.deepEqual(labels.slice(0, 4), ['All Collections', '✓ Weddings (3)', 'Elsewhere (1)', 'Families (1)']);
  await chooseMenu(page, 'Families (1)');
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, N);

  // A collection with no entry in the open folder opens its first entry's folder and keeps filtering.
  await page.click('#btn-collections');
  await chooseMenu(page, 'Elsewhere (1)');
  await page.waitForFunction((o) => window.__zsTest.controller.currentDirectory === o
    && window.__zsTest.controller.visiblePhotos.length === 2, other);
  assert.equal(await page.textContent('#btn-collections'), 'Elsewhere ▴');
  // Opening a folder the collection has no entry for drops the collection filter.
  await page.evaluate((f) => window.__zsTest.controller.openPath(f), folder);
  await page.waitForFunction((n) => window.__zsTest.controller.currentDirectory.endsWith('Wedding')
    && window.__zsTest.controller.visiblePhotos.length === n, N);
  assert.equal(await page.textContent('#btn-collections'), 'Collections ▴');

  await page.click('#btn-collections');
  await chooseMenu(page, 'Weddings (3)');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 3);
  await page.click('#btn-collections');
  await chooseMenu(page, 'All Collections');
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, N);
  const off = await page.evaluate(() => ({ text: document.getElementById('btn-collections').textContent,
    title: document.getElementById('btn-collections').title, filter: document.getElementById('btn-filter').textContent }));
  assert.deepEqual(off, { text: 'Collections ▴', title: 'Filter by collection', filter: 'Filter' });

  // A damaged store gives no collections.
  await page.evaluate(() => localStorage.setItem('zelnor.select.library.1', '[{'));
  await page.click('#btn-collections');
  assert.deepEqual((await menuLabels(page)).map((e) => e.label), ['✓ All Collections', 'Add Current Folder to Collection…']);
  await context.close();
});

test('keys: holding P picks once; a digit in the find field or under a modal marks nothing', async () => {
  const { page, context } = await openGrid();
  await clickTile(page, 'IMG_8.jpg');
  const id = (await idsOf(page, ['IMG_8.jpg']))[0];
  const mark = (await harness.log()).length;
  await page.keyboard.down('p');
  await page.keyboard.down('p');
  await page.keyboard.down('p');
  await page.keyboard.up('p');
  // The find field takes the digit as text.
  await page.keyboard.press('Control+f');
  await page.waitForFunction(() => document.activeElement === document.querySelector('#find-bar input'));
  await page.keyboard.press('Digit3');
  assert.equal(await page.inputValue('#find-bar input'), '3');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !window.__zsTest.controller.find.isOpen());
  // A modal keeps the keys to itself.
  await page.evaluate(() => {
    const card = document.createElement('div');
    card.className = 'modal-card';
    card.textContent = 'Test card';
    window.__zsTest.openModal(card);
  });
  await page.keyboard.press('Digit3');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !window.__zsTest.isModalOpen());
  // The next digit in the grid is the only rating sent.
  await page.keyboard.press('Numpad1');
  const log = await harness.waitForLog((l) => commands(l.slice(mark), 'set_rating').length >= 1);
  assert.deepEqual(commands(log.slice(mark), 'set_picked').map((e) => e.args), [{ fileIds: [id], picked: true }]);
  assert.deepEqual(commands(log.slice(mark), 'set_rating').map((e) => e.args), [{ fileIds: [id], rating: 1 }]);
  await page.waitForFunction(() => {
    const t = [...document.querySelectorAll('.grid-tile')].find((x) => x.querySelector('.tile-filename').textContent === 'IMG_8.jpg');
    return t.querySelector('.tile-badge').textContent === '✓ ★';
  });
  await context.close();
});
