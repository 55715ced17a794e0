import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { byLabel, clickEntry, makePhotoFolder, menuEntries, waitForGrid } from './menus-fixtures.js';

// The page is driven only through the DOM, the keyboard and the command API
// (window.__zsTest.api): menus, buttons and the viewer's inspector and marks
// follow the controller's events.

let browser;
let root;
let harness;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-events-'));
  const shoot = makePhotoFolder(root, 'Shoot', 4);
  browser = await startBrowser();
  harness = await startHarness({ launch: [shoot] });
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

// File ids by tile index, from the thumbnails' routes.
const tileIds = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.grid-tile')]
  .map((t) => [t.dataset.index, Number(/\/thumb\/(\d+)/.exec(t.querySelector('img')?.src ?? '')?.[1])])));

const buttons = (page) => page.evaluate(() => ({
  openPhoto: document.getElementById('btn-open-photo').disabled,
  lr: document.getElementById('btn-add-lr').textContent,
  lrDisabled: document.getElementById('btn-add-lr').disabled,
  filter: document.getElementById('btn-filter').textContent,
}));

async function fileMenu(page) {
  await page.click('.menu-trigger[data-menu="file"]');
  await page.waitForSelector('.ctx-menu');
  const e = byLabel(await menuEntries(page));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.ctx-menu'));
  return e;
}

test('menus, buttons and the inspector follow marks and selection changed through the command API', async () => {
  const { page } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await waitForGrid(page);
  await page.waitForFunction(() => document.querySelectorAll('.grid-tile img[src*="/thumb/"]').length === 4);
  const ids = await tileIds(page);
  assert.equal(Object.keys(ids).length, 4);
  assert.deepEqual(await buttons(page), { openPhoto: false, lr: 'Lightroom (4)', lrDisabled: false, filter: 'Filter' });

  // Only picked photos: none yet, so the photo entries are disabled.
  await page.click('#btn-filter');
  await page.waitForSelector('.ctx-menu');
  await clickEntry(page, '   Picked ✓');
  await page.waitForFunction(() => document.querySelectorAll('.grid-tile').length === 0);
  assert.equal((await buttons(page)).openPhoto, true);
  assert.equal((await buttons(page)).filter, 'Filter (0)');
  assert.equal((await fileMenu(page))['Copy Original'].disabled, true);

  // Two picks through the command API: the filtered list, its buttons and menus follow.
  await page.evaluate((list) => window.__zsTest.api.setPicked(list, true), [ids[1], ids[3]]);
  await page.waitForFunction(() => document.querySelectorAll('.grid-tile').length === 2);
  assert.deepEqual(await buttons(page), { openPhoto: false, lr: 'Lightroom (4)', lrDisabled: false, filter: 'Filter (2)' });
  assert.equal((await fileMenu(page))['Copy Original'].disabled, false);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.grid-tile .tile-badge')]
    .map((b) => b.textContent.trim())), ['✓', '✓']);

  // An explicit selection of both: the Lightroom button and menu count it.
  await page.click('.grid-tile[data-index="0"]');
  await page.click('.grid-tile[data-index="1"]', { modifiers: ['Control'] });
  await page.waitForFunction(() => document.getElementById('btn-add-lr').textContent === 'Lightroom (2)');
  await page.click('#btn-lr-options');
  await page.waitForSelector('.ctx-menu');
  const lr = byLabel(await menuEntries(page));
  assert.equal(lr['Add Selected to Lightroom Classic (2)…']?.disabled, false);
  await page.keyboard.press('Escape');

  // The viewer with its inspector pinned: a rating through the API shows in
  // the marks pill; stepping moves the inspector to the next photo.
  await page.click('.grid-tile[data-index="0"]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('viewer-layer').classList.contains('active'));
  await page.keyboard.press('i');
  await page.waitForFunction(() => document.querySelector('#inspector-panel.open .file-name')?.textContent === 'IMG_2.jpg');
  await page.evaluate((id) => window.__zsTest.api.setRating([id], 3), ids[1]);
  await page.waitForFunction(() => document.getElementById('viewer-marks-pill').textContent === '✓   ★★★');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('#inspector-panel.open .file-name')?.textContent === 'IMG_4.jpg');
  await page.waitForFunction(() => document.getElementById('viewer-marks-pill').textContent === '✓');
  // Unpicking the shown photo under the picked filter takes it out of the list.
  await page.evaluate((id) => window.__zsTest.api.setPicked([id], false), ids[3]);
  await page.waitForFunction(() => document.querySelector('#inspector-panel.open .file-name')?.textContent === 'IMG_2.jpg');

  // The inspector follows the viewer's photo from the events alone: a rating
  // of the shown photo leaves its panel as painted (no loading state, no new
  // request); picking IMG_4 again keeps the viewer and panel on IMG_2, and
  // unpicking IMG_2 then moves both to IMG_4, painted from the details
  // already read.
  const detailsAsked = async () => (await harness.log())
    .filter((e) => e.kind === 'command' && e.cmd === 'get_photo_details').length;
  const asked = await detailsAsked();
  await page.evaluate(() => { document.querySelector('#inspector-panel .file-name').dataset.painted = 'before'; });
  await page.evaluate((id) => window.__zsTest.api.setRating([id], 5), ids[1]);
  await page.waitForFunction(() => document.getElementById('viewer-marks-pill').textContent === '✓   ★★★★★');
  assert.equal(await page.evaluate(() => document.querySelector('#inspector-panel.open .file-name')?.dataset.painted), 'before');
  await page.evaluate((id) => window.__zsTest.api.setPicked([id], true), ids[3]);
  await page.waitForFunction(() => document.getElementById('viewer-stats').textContent.endsWith('1 / 2'));
  assert.equal(await page.evaluate(() => document.querySelector('#inspector-panel.open .file-name')?.textContent), 'IMG_2.jpg');
  await page.evaluate((id) => window.__zsTest.api.setPicked([id], false), ids[1]);
  await page.waitForFunction(() => document.querySelector('#inspector-panel.open .file-name')?.textContent === 'IMG_4.jpg');
  assert.equal(await page.evaluate(() => document.getElementById('viewer-filename').textContent), 'IMG_4.jpg');
  assert.equal(await detailsAsked(), asked);
});
