import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { byLabel, clickEntry, commands, makeFolders, makePhotoFolder, menuEntries, row, settingsWhen, toastTexts, treeRows }
  from './tree-fixtures.js';

let harness;
let browser;
let page;
let home;
let shoot;
let y2024;
let gone;

before(async () => {
  harness = await startHarness({
    prepareHome: (h) => {
      makeFolders(h, 'Downloads', 'Dropped/A', 'Dropped/B');
      writeFileSync(join(h, 'Dropped', 'note.txt'), 'not a folder');
      const s = makePhotoFolder(h, 'Pictures/2024/Shoot', 2);
      const favorites = [join(h, 'Pictures', '2024'), join(h, 'Gone'), join(h, 'Downloads')];
      return { launch: [s], workFiles: { 'settings.json': JSON.stringify({ welcomeCompleted: true, favoriteFolders: favorites }) } };
    },
  });
  home = harness.tmp;
  shoot = join(home, 'Pictures', '2024', 'Shoot');
  y2024 = join(home, 'Pictures', '2024');
  gone = join(home, 'Gone');
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } }));
  await page.waitForSelector(`${row(`fav::${shoot}`)}.selected`);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

const expandedKeys = () => page.evaluate(() => [...window.__zsTest.controller.folderTree.expandedPaths.keys()]);

test('a folder inside a favourite unfolds the favourite only; with its drive open, both chains, both marked', async () => {
  assert.deepEqual((await expandedKeys()).filter((k) => !k.startsWith('fav::')), [], 'no drive node unfolded');
  assert.deepEqual((await treeRows(page)).filter((r) => r.selected).map((r) => r.key), [`fav::${shoot}`]);
  await page.click(`${row(join(home, 'Pictures'))} .tree-chevron`);
  await page.waitForSelector(row(y2024));
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), shoot);
  await page.waitForSelector(`${row(shoot)}.selected`);
  assert.deepEqual((await treeRows(page)).filter((r) => r.selected).map((r) => r.key), [`fav::${shoot}`, shoot]);
});

test('a favourite gone from disk: unavailable, no chevron, no drop target, still removable from its menu', async () => {
  const r = (await treeRows(page, '[data-fav-zone]')).find((x) => x.key === `fav::${gone}`);
  assert.deepEqual([r.unavailable, r.title, r.chevron, r.dest], [true, `${gone} (unavailable)`, null, null]);
  await page.click(row(`fav::${gone}`), { button: 'right' });
  const items = byLabel(await menuEntries(page));
  assert.equal(items['Remove from Favorites'].disabled, false);
  assert.equal(items['Open Folder'].disabled, true);
  await clickEntry(page, 'Remove from Favorites');
  await settingsWhen(harness, (s) => s.favoriteFolders?.length === 2);
  assert.equal(await page.locator(row(`fav::${gone}`)).count(), 0);
});

test('Delete on a focused favourite row removes the favourite and deletes no photo', async () => {
  const downloads = join(home, 'Downloads');
  await page.focus(row(`fav::${downloads}`));
  await page.keyboard.press('Delete');
  const s = await settingsWhen(harness, (x) => x.favoriteFolders?.length === 1);
  assert.deepEqual(s.favoriteFolders, [y2024]);
  assert.equal(commands(await harness.log(), 'expand_delete_targets').length, 0);
});

test('dragging the third favourite onto the lower half of the first puts it second; an existing one without an index stays', async () => {
  const [f1, f2, f3] = [y2024, join(home, 'Downloads'), join(home, 'Pictures')];
  // One change at a time: the harness may answer overlapping saves in any order.
  await page.evaluate((a) => window.__zsTest.controller.folderTree.addFavorite(a), f2);
  await settingsWhen(harness, (s) => s.favoriteFolders?.length === 2);
  await page.evaluate((a) => window.__zsTest.controller.folderTree.addFavorite(a), f3);
  await settingsWhen(harness, (s) => s.favoriteFolders?.length === 3);
  const box = async (key) => page.locator(row(`fav::${key}`)).boundingBox();
  const from = await box(f3);
  const to = await box(f1);
  await page.mouse.move(from.x + 30, from.y + from.height / 2);
  await page.mouse.down();
  try {
    for (let i = 1; i <= 6; i++) {
      await page.mouse.move(from.x + 30, from.y + from.height / 2 + ((to.y + to.height * 0.75) - (from.y + from.height / 2)) * (i / 6));
    }
    assert.equal(await page.evaluate(() => document.querySelector('.batch-drag-ghost')?.textContent), '↕ Pictures');
  } finally {
    // Released whatever happened, so no drag is left half done for the next test.
    await page.mouse.up();
  }
  const s = await settingsWhen(harness, (x) => x.favoriteFolders?.[1] === f3);
  assert.deepEqual(s.favoriteFolders, [f1, f3, f2]);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.currentDirectory), shoot, 'the click ending the drag opened nothing');
  // The file is written before the save is logged: count once the saves of the
  // third favourite and of the drop are in the log.
  const logged = (l, list) => commands(l, 'save_settings')
    .some((e) => JSON.stringify(e.args.settings.favoriteFolders) === JSON.stringify(list));
  const log = await harness.waitForLog((l) => logged(l, [f1, f2, f3]) && logged(l, [f1, f3, f2]));
  const saves = commands(log, 'save_settings').length;
  await page.evaluate((p) => window.__zsTest.controller.folderTree.addFavorite(p), f2);
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.folderTree.getFavorites()), [f1, f3, f2]);
  assert.equal(commands(await harness.log(), 'save_settings').length, saves, 'nothing saved');
});

test('host drops: two folders and a file on the favourites add two; a drop elsewhere opens the first path', async () => {
  const paths = [join(home, 'Dropped', 'A'), join(home, 'Dropped', 'B'), join(home, 'Dropped', 'note.txt')];
  const zone = await page.locator('[data-fav-zone="true"]').boundingBox();
  const position = { x: Math.round(zone.x + zone.width / 2), y: Math.round(zone.y + zone.height - 4) };
  await harness.post('/__test/emit', { event: 'drag-over', payload: { position } });
  await page.waitForSelector('[data-fav-zone="true"].favorites-drop-active');
  await harness.post('/__test/emit', { event: 'drag-drop', payload: { paths, position } });
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((t) => t.lastChild.textContent === 'Added 2 folders to Favorites'));
  const want = [y2024, join(home, 'Pictures'), join(home, 'Downloads'), ...paths.slice(0, 2)];
  await harness.waitForLog((l) => commands(l, 'save_settings')
    .some((e) => JSON.stringify(e.args.settings.favoriteFolders) === JSON.stringify(want)));
  assert.equal(await page.evaluate(() => !!document.querySelector('.favorites-drop-active')), false);
  const grid = await page.locator('#grid-viewport').boundingBox();
  await harness.post('/__test/emit', { event: 'drag-drop',
    payload: { paths: [paths[1]], position: { x: Math.round(grid.x + 200), y: Math.round(grid.y + 200) } } });
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p, paths[1]);
  assert.ok((await toastTexts(page)).includes('Added 2 folders to Favorites'));
});
