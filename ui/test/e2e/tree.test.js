import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { basename, join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { byLabel, clickEntry, commands, makeFolders, makePhotoFolder, menuEntries, row, settingsWhen, treeRows, waitForGrid }
  from './tree-fixtures.js';

let harness;
let browser;
let page;
let home;
let shoot;

before(async () => {
  harness = await startHarness({
    prepareHome: (h) => {
      // Many siblings before the shoot, so the tree scrolls.
      makeFolders(h, 'Downloads', ...Array.from({ length: 40 }, (_, i) => `Pictures/2024/A${String(i).padStart(2, '0')}`));
      makePhotoFolder(h, 'Pictures/2024/Shoot', 3);
      return {};
    },
  });
  home = harness.tmp;
  shoot = join(home, 'Pictures', '2024', 'Shoot');
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 700 } }));
  await page.waitForFunction(() => document.querySelectorAll('#folder-tree .drives-section .tree-row').length >= 4);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

test('a fresh tree: the two hints, then the quick folders, home and "/"', async () => {
  const hint = await page.evaluate(() => {
    const h = document.querySelector('#folder-tree [data-fav-zone="true"] .favorites-hint');
    return [h.textContent, h.title, document.querySelector('#folder-tree .collections-hint').textContent];
  });
  assert.deepEqual(hint, ['Drag folders here', 'Drag a folder from the tree below or right-click → Add to Favorites',
    'Right-click a folder → Add to Collection']);
  // Without a launch path the program opens Pictures; the roots are the rows at depth 0.
  await page.waitForSelector(`${row(join(home, 'Pictures'))}.selected`);
  const roots = (await treeRows(page, '.drives-section')).filter((r) => r.depth === 0).slice(0, 4);
  assert.deepEqual(roots.map((r) => r.key), [join(home, 'Pictures'), join(home, 'Downloads'), home, '']);
  assert.deepEqual(roots.slice(0, 3).map((r) => r.label), ['Pictures', 'Downloads', basename(home)]);
  assert.equal(roots[3].icon, '▤');
  assert.equal(roots[3].dest, '/');
});

test('opening a folder expands its chain under the quick folder only and marks it; closing the viewer scrolls to it', async () => {
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), shoot);
  await page.waitForSelector(`${row(shoot)}.selected`);
  const rows = await treeRows(page, '.drives-section');
  const byKey = Object.fromEntries(rows.map((r) => [r.key, r]));
  assert.equal(byKey[join(home, 'Pictures')].chevron, '▾');
  assert.equal(byKey[join(home, 'Pictures', '2024')].chevron, '▾');
  assert.equal(byKey[''].chevron, '▸', '"/" stays folded');
  assert.equal(byKey[home].chevron, '▸', 'home stays folded');
  assert.deepEqual(rows.filter((r) => r.selected).map((r) => r.key), [shoot]);
  assert.equal(await page.evaluate(() => [...window.__zsTest.controller.folderTree.expandedPaths.keys()]
    .some((k) => k.startsWith('fav::'))), false);

  // The viewer hook: the tree scrolled away comes back to the open folder.
  await page.evaluate(() => { document.getElementById('folder-tree').scrollTop = 0; });
  const inView = () => page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    const t = document.getElementById('folder-tree').getBoundingClientRect();
    return r.top >= t.top && r.bottom <= t.bottom;
  }, row(shoot));
  assert.equal(await inView(), false, 'the row is scrolled out first');
  await waitForGrid(page);
  await page.focus('#grid-viewport');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__zsTest.controller.isViewerOpen());
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !window.__zsTest.controller.isViewerOpen());
  assert.equal(await inView(), true);
});

test('folder menu: rename only on plain folders, reveal, transfers need an explicit selection, copy destination', async () => {
  const menuOf = async (key) => {
    await page.click(row(key), { button: 'right' });
    const entries = byLabel(await menuEntries(page));
    return entries;
  };
  const y2024 = join(home, 'Pictures', '2024');
  for (const key of [join(home, 'Pictures'), '']) {
    assert.equal((await menuOf(key))['Rename folder…'].disabled, true, `rename on ${key || '/'}`);
    await page.keyboard.press('Escape');
  }
  const plain = await menuOf(y2024);
  assert.equal(plain['Rename folder…'].disabled, false);
  assert.equal(plain['Copy Selected Photos Here…'].disabled, true, 'no explicit selection');
  await clickEntry(page, 'Show in File Manager');
  await harness.waitForLog((l) => commands(l, 'show_in_explorer').some((e) => e.args.path === y2024));

  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection([c.visiblePhotos[0].fileId], 0);
  });
  assert.equal((await menuOf(y2024))['Copy Selected Photos Here…'].disabled, false);
  await page.keyboard.press('Escape');
  const own = await menuOf(shoot);
  assert.equal(own['Copy Selected Photos Here…'].disabled, true, 'not into the open folder');
  assert.equal(own['Move Selected Photos Here…'].disabled, true);
  assert.equal(own['Set as Copy Destination'].disabled, true);
  await page.keyboard.press('Escape');

  const downloads = join(home, 'Downloads');
  await menuOf(downloads);
  await clickEntry(page, 'Set as Copy Destination');
  await page.waitForFunction((d) => document.getElementById('copy-dest-readout').textContent === `Copy to: ${d}`, downloads);
  const s = await settingsWhen(harness, (x) => x.copyDestinationsByFolder?.[shoot]);
  assert.deepEqual(s.copyDestinationsByFolder, { [shoot]: downloads });
});

test('"New folder…" from the tree: the new subfolder shows under the drive key and the favourite key', async () => {
  const y2024 = join(home, 'Pictures', '2024');
  await page.evaluate((p) => window.__zsTest.controller.folderTree.addFavorite(p), y2024);
  await page.click(`${row(`fav::${y2024}`)} .tree-chevron`);
  await page.waitForSelector(row(`fav::${shoot}`));
  await page.click(row(`fav::${y2024}`), { button: 'right' });
  await clickEntry(page, 'New folder…');
  await page.fill('.new-folder .nf-name', 'New');
  await page.click('#nf-create');
  const made = join(y2024, 'New');
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p, made);
  await page.waitForSelector(row(made));
  await page.waitForSelector(row(`fav::${made}`));
  assert.deepEqual((await treeRows(page)).filter((r) => r.selected).map((r) => r.key), [`fav::${made}`, made]);
});
