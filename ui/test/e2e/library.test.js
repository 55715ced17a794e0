import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { clickEntry, commands, makePhotoFolder, menuEntries, toastTexts, waitForGrid } from './tree-fixtures.js';

let harness;
let browser;
let page;
let home;
let shoot;
let other;
let third;

const LINK_SECS = 1700000000;

before(async () => {
  harness = await startHarness({
    prepareHome: (h) => {
      const s = makePhotoFolder(h, 'Shoot', 3);
      makePhotoFolder(h, 'Other', 1);
      makePhotoFolder(h, 'Third', 1);
      // One recorded copy of a photo of the shoot.
      const line = ['A', join(s, 'IMG_1.jpg'), 'B', '/o/IMG_1.jpg', 'Copy', String(LINK_SECS)].join('\t');
      return { launch: [s], workFiles: { 'photo-links-v1.tsv': `${line}\n` } };
    },
  });
  home = harness.tmp;
  shoot = join(home, 'Shoot');
  other = join(home, 'Other');
  third = join(home, 'Third');
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } }));
  await waitForGrid(page);
  await page.waitForSelector('#folder-tree .tree-row.selected');
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

const stored = (key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);
const toastSeen = (text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')]
  .some((p) => p.lastChild.textContent === t), text);
const openMenu = async (name, label) => {
  await page.click(`.menu-trigger[data-menu="${name}"]`);
  await clickEntry(page, label);
};

async function addSelectedToCollection(name) {
  await page.click('.grid-tile.selected', { button: 'right' });
  await clickEntry(page, 'Photo Tools');
  await clickEntry(page, 'Add Photos to Collection…', true);
  await page.waitForSelector('.add-collection .wiz-input');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('wiz-input')), true, 'the field has the focus');
  assert.equal(await page.textContent('.add-collection .library-line'), '2 selected photos');
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.add-collection'));
}

test('Add to Collection: "weddings" files two photos under "Weddings" once; the tree lists them; the filter limits the grid', async () => {
  let changes = 0;
  await page.exposeFunction('countCollectionsChanged', () => { changes += 1; });
  await page.evaluate(() => window.addEventListener('zs-collections-changed', () => window.countCollectionsChanged()));
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection(c.visiblePhotos.slice(0, 2).map((p) => p.fileId), 0);
  });
  await addSelectedToCollection('weddings');
  await toastSeen('Added to Weddings');
  await addSelectedToCollection('WEDDINGS');
  const photos = ['IMG_1.jpg', 'IMG_2.jpg'].map((n) => join(shoot, n));
  assert.deepEqual(await stored('zelnor.select.library.1'), photos.map((p) => ({ folder: shoot, photo: p, group: 'Weddings' })));
  assert.equal(changes, 2);

  // A recent-session write (the grid's active photo) fires nothing.
  const recentBefore = await page.evaluate(() => localStorage.getItem('zelnor.select.library.1.recent'));
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection([c.visiblePhotos[2].fileId], 2);
  });
  await page.waitForFunction((b) => localStorage.getItem('zelnor.select.library.1.recent') !== b, recentBefore);
  assert.equal(changes, 2, 'no zs-collections-changed from the recent list');

  const group = '#folder-tree .collection-button.tree-row[data-collection="Weddings"]';
  assert.equal(await page.textContent(group), '▸  Weddings (2)');
  await page.click(group);
  const entries = await page.$$eval('#folder-tree .collection-photo', (l) => l.map((b) => [b.textContent, b.title]));
  assert.deepEqual(entries, photos.map((p, i) => [`▧  IMG_${i + 1}.jpg`, p]));
  await page.click('#folder-tree .collection-photo');
  await page.waitForFunction(() => window.__zsTest.controller.isViewerOpen());
  assert.deepEqual(commands(await harness.log(), 'open_single_photo').map((e) => e.args.path), [photos[0]]);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !window.__zsTest.controller.isViewerOpen());

  // The footer filter: the grid shows the collection; the tree shows only it, expanded.
  await page.click(group);
  assert.equal(await page.textContent(group), '▸  Weddings (2)');
  await page.click('#btn-collections');
  await clickEntry(page, 'Weddings (2)');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2);
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileName)), ['IMG_1.jpg', 'IMG_2.jpg']);
  assert.deepEqual(await page.$$eval('#folder-tree .collection-button.tree-row[data-collection]', (l) => l.map((b) => b.textContent)),
    ['▾  Weddings (2)']);

  await page.click('#folder-tree .collection-photo', { button: 'right' });
  assert.deepEqual((await menuEntries(page)).map((e) => e.label), ['Open Photo', 'Remove from Weddings']);
  await clickEntry(page, 'Remove from Weddings');
  await toastSeen('Removed from Weddings');
  assert.equal((await stored('zelnor.select.library.1')).length, 1);
  await page.click('#btn-collections');
  await clickEntry(page, 'All Collections');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 3);
});

test('Continue & Collections: groups, opening, removing a link keeps the file, empty group, damaged links', async () => {
  await openMenu('file', 'Continue & Collections…');
  await page.waitForSelector('.continue-dialog');
  const options = await page.$$eval('.continue-dialog .wiz-select option', (l) => l.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [['', 'Recent sessions'], ['Weddings', 'Weddings']]);
  const recent = await page.$$eval('.continue-dialog .library-link', (l) => l.map((b) => b.textContent));
  assert.ok(recent[0].startsWith(join(shoot, 'IMG_')), 'the recent session of the shoot, by its photo');
  await page.selectOption('.continue-dialog .wiz-select', 'Weddings');
  const photo = join(shoot, 'IMG_2.jpg');
  assert.deepEqual(await page.$$eval('.continue-dialog .library-link', (l) => l.map((b) => b.textContent)), [photo]);
  await page.click('.continue-dialog .library-row .sp-btn');
  await page.waitForSelector('.continue-dialog .filename-empty');
  assert.equal(await page.textContent('.continue-dialog .filename-empty'), 'No saved links.');
  assert.ok(existsSync(photo), 'the file stays');
  assert.deepEqual(await stored('zelnor.select.library.1'), []);
  assert.equal(await page.textContent('.continue-dialog .library-note'), 'Removing a link leaves files on disk.');
  // A recent session reopens its folder with its photo.
  await page.selectOption('.continue-dialog .wiz-select', '');
  await page.click('.continue-dialog .library-link');
  await page.waitForFunction(() => !document.querySelector('.continue-dialog'));

  await page.evaluate(() => localStorage.setItem('zelnor.select.library.1', '{bad'));
  await openMenu('file', 'Continue & Collections…');
  await page.waitForTimeout(100);
  assert.equal(await page.$('.continue-dialog'), null, 'damaged links: nothing opens');
  await page.evaluate(() => localStorage.setItem('zelnor.select.library.1', '[]'));
});

test('Session folders & history: link, save a filter over three linked folders, missing folders, history, damaged store', async () => {
  await openMenu('file', 'Session Folders & History…');
  await page.waitForSelector('.session-folders .session-history-line');
  const history = await page.$$eval('.session-folders .session-history-line', (l) => l.map((x) => x.textContent));
  const when = await page.evaluate((s) => new Date(s * 1000).toLocaleString(), LINK_SECS);
  assert.deepEqual(history, [`${when} · Copy · IMG_1.jpg → /o/IMG_1.jpg`]);
  await page.fill('.session-folders input.wiz-input', 'Smith');
  await page.selectOption('.session-folders select[aria-label="Role"]', 'Selected');
  await page.click('.session-folders button:text-is("Link current folder")');
  assert.deepEqual(await stored('zs.projects'), [{ name: 'Smith', role: 'Selected', path: shoot }]);
  await harness.waitForLog((l) => commands(l, 'gallery_get_folder_mapping').some((e) => e.args.folderPath === shoot));
  assert.equal(await page.$$eval('.session-folders .session-gallery button', (l) => l.length), 0, 'no gallery button');
  await page.keyboard.press('Escape');

  const gone = join(home, 'Gone');
  await page.evaluate((list) => localStorage.setItem('zs.projects', JSON.stringify(list)),
    [shoot, other, third, gone].map((path) => ({ name: 'Smith', role: 'Originals', path })));
  await openMenu('file', 'Session Folders & History…');
  await page.waitForSelector('.session-folders');
  assert.equal(await page.inputValue('.session-folders input.wiz-input'), 'Smith', 'the open folder\'s session fills the name');
  await page.waitForFunction(() => [...document.querySelectorAll('.session-folders .library-link')].some((b) => b.disabled));
  const rows = await page.$$eval('.session-folders .library-link', (l) => l.map((b) => [b.textContent, b.disabled]));
  assert.deepEqual(rows.at(-1), [`Offline or missing · Smith · Originals · ${gone}`, true]);
  assert.deepEqual(rows.slice(0, 3).map((r) => r[1]), [false, false, false]);
  await page.selectOption('.session-folders select[aria-label="Filter scope"]', 'Smith');
  await page.click('.session-folders button:text-is("Save current filter")');
  const filter = { pickMode: 'all', ratingMode: 'all', copiedOnly: false };
  assert.deepEqual((await stored('zs.smart')).slice(0, 3), [shoot, other, third].map((folder) => ({ name: 'Smith', folder, filter })));
  await page.keyboard.press('Escape');

  // Another folder has no recorded activity.
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), other);
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p, other);
  await openMenu('file', 'Session Folders & History…');
  await page.waitForSelector('.session-folders .session-history .filename-empty');
  assert.equal(await page.textContent('.session-folders .session-history'), 'No recorded activity in this folder.');
  await page.keyboard.press('Escape');

  await page.evaluate(() => localStorage.setItem('zs.projects', '{bad'));
  await openMenu('file', 'Session Folders & History…');
  await page.waitForTimeout(100);
  assert.equal(await page.$('.session-folders'), null, 'a damaged store keeps the dialog closed');
  assert.deepEqual((await toastTexts(page)).filter((t) => t.startsWith('Not available')), []);
});
