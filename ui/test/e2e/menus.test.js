import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { byLabel, clickEntry, commands, hosts, makePhotoFolder, menuEntries, waitForGrid } from './menus-fixtures.js';

const SETTINGS = { 'settings.json': JSON.stringify({ welcomeCompleted: true }) };
const VIEW = { viewport: { width: 1300, height: 800 } };

let browser;
let root;
let shoot;
let empty;   // a harness without a folder
let loaded;  // a harness opened on Shoots/2024

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-menus-'));
  shoot = makePhotoFolder(root, join('Shoots', '2024'), 6);
  browser = await startBrowser();
  empty = await startHarness({ workFiles: SETTINGS });
  loaded = await startHarness({ launch: [shoot], workFiles: SETTINGS });
});
after(async () => {
  await browser?.close();
  await empty?.stop();
  await loaded?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function openMenu(page, name) {
  await page.click(`.menu-trigger[data-menu="${name}"]`);
  await page.waitForSelector('.ctx-menu');
}

test('File menu without a folder: folder and photo entries disabled; Open Folder, Import Cards and Exit work', async () => {
  // The start-up folder stays unopened while its open_catalog is held.
  await empty.post('/__test/delay', { commands: '^open_catalog$' });
  const { page } = await openTestPage(browser, empty, VIEW);
  await empty.waitForLog((l) => commands(l, 'present_main_window').length === 1);
  await page.waitForSelector('.menu-trigger[data-menu="file"]');
  await openMenu(page, 'file');
  const pos = await page.evaluate(() => {
    const b = document.querySelector('.menu-trigger[data-menu="file"]').getBoundingClientRect();
    const m = document.querySelector('.ctx-menu').getBoundingClientRect();
    return [m.left - b.left, m.top - b.bottom];
  });
  assert.deepEqual(pos, [0, 2], 'at the button\'s left edge, 2 px below');
  const e = byLabel(await menuEntries(page));
  for (const label of ['Choose Copy Folder…', 'Rename Current Folder…', 'Copy Original', 'Show Original in File Manager',
    'Print…', 'Share with Client…', 'Order Framed Print…', 'Export / Resize…', 'Resize for Social Media (2048 px)',
    'Add to Lightroom Classic…']) {
    assert.equal(e[label]?.disabled, true, label);
  }
  for (const label of ['Open Folder…', 'Import Cards…', 'Exit', 'Up One Folder', 'Undo Photo Move…']) {
    assert.equal(e[label]?.disabled, false, label);
  }
  assert.equal(e['Open Folder…'].shortcut, 'Ctrl+O');
  assert.equal(e['Choose Copy Folder…'].shortcut, 'V');
  await page.keyboard.press('Escape');
  await empty.post('/__test/delay', { commands: '' });
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true');

  // Import Cards asks for the cards (several allowed); a cancelled chooser ends it.
  await empty.post('/__test/dialogs', [null]);
  await openMenu(page, 'file');
  await clickEntry(page, 'Import Cards…');
  const log = await empty.waitForLog((l) => hosts(l, 'dialog.open').length === 1);
  assert.deepEqual(hosts(log, 'dialog.open')[0].args, { directory: true, multiple: true, title: 'Choose cards or DCIM folders' });
  // Open Folder… opens the chosen folder as the catalog.
  await empty.post('/__test/dialogs', [shoot]);
  await openMenu(page, 'file');
  await clickEntry(page, 'Open Folder…');
  await empty.waitForLog((l) => commands(l, 'open_catalog').some((x) => x.args.path === shoot));
  await openMenu(page, 'file');
  await clickEntry(page, 'Exit');
  await empty.waitForLog((l) => hosts(l, 'window.close').length === 1);
});

test('photo context menu: counts in labels, Compare only for 2 to 4, Edit in Other App without editors', async () => {
  const { page } = await openTestPage(browser, loaded, VIEW);
  await waitForGrid(page);
  const select = (n) => page.evaluate((k) => {
    const c = window.__zsTest.controller;
    c.grid.setSelection(c.visiblePhotos.slice(0, k).map((p) => p.fileId), 0);
  }, n);
  const tools = async () => {
    await clickEntry(page, 'Photo Tools');
    return (await menuEntries(page, true)).map((x) => x.label);
  };
  await select(5);
  await page.click('.grid-tile[data-index="1"]', { button: 'right' });
  const labels = (await menuEntries(page)).map((x) => x.label);
  for (const l of ['Copy (5)', 'Cut (5)', 'Paste', 'Rename (5)…', 'Move to Trash (5)', 'Show in File Manager']) {
    assert.ok(labels.includes(l), l);
  }
  assert.equal(await page.evaluate(() => window.__zsTest.controller.grid.getSelectedIds().size), 5,
    'a right click on a selected tile keeps the selection');
  assert.ok(!(await tools()).includes('Compare Photos…'));
  await clickEntry(page, 'Edit in Other App');
  assert.deepEqual((await menuEntries(page, true)).map((x) => x.label), ['Add Application…']);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');

  await select(3);
  await page.click('.grid-tile[data-index="2"]', { button: 'right' });
  assert.ok((await menuEntries(page)).some((x) => x.label === 'Copy (3)'));
  assert.equal((await tools())[0], 'Compare Photos…');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');

  // An unselected tile is selected alone first: no suffix.
  await page.click('.grid-tile[data-index="5"]', { button: 'right' });
  const one = (await menuEntries(page)).map((x) => x.label);
  assert.ok(one.includes('Copy') && one.includes('Move to Trash'));
  await page.keyboard.press('Escape');
});

test('Appearance marks the current theme only, and the menu is rebuilt at each opening', async () => {
  const { page } = await openTestPage(browser, loaded, VIEW);
  await waitForGrid(page);
  const appearance = async () => {
    await openMenu(page, 'view');
    await clickEntry(page, 'Appearance');
    return (await menuEntries(page, true)).map((x) => x.label);
  };
  assert.deepEqual(await appearance(), ['✓ Dark (Studio)', '   Light', '   Match System']);
  await clickEntry(page, '   Light', true);
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await loaded.waitForLog((l) => commands(l, 'save_settings').some((e) => e.args.settings.theme === 'light'));
  assert.deepEqual(await appearance(), ['   Dark (Studio)', '✓ Light', '   Match System']);
  await clickEntry(page, '✓ Light', true);
});

test('Export / Resize… opens its dialog and sends no export command; Up One Folder opens the parent', async () => {
  const { page } = await openTestPage(browser, loaded, VIEW);
  await waitForGrid(page);
  const start = (await loaded.log()).length;
  await openMenu(page, 'file');
  await clickEntry(page, 'Export / Resize…');
  await page.waitForSelector('.ex-dialog #ex-export');
  assert.match(await page.locator('.ex-dialog .ex-title').textContent(), /^Export \/ Resize \(\d+ photos?\)$/);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.ex-dialog').count(), 0);
  const before = (await loaded.log()).length;
  await openMenu(page, 'file');
  await clickEntry(page, 'Up One Folder');
  const log = await loaded.waitForLog((l) => commands(l.slice(before), 'open_catalog').length === 1);
  assert.equal(commands(log.slice(before), 'open_catalog')[0].args.path, join(root, 'Shoots'));
  const sent = log.slice(start).filter((e) => e.kind === 'command' && /export/.test(e.cmd)).map((e) => e.cmd);
  assert.ok(sent.includes('suggest_export_shoot_dir'), sent.join());
  assert.deepEqual(sent.filter((cmd) => !['suggest_export_shoot_dir', 'scan_export_sequence_start', 'is_export_running_cmd'].includes(cmd)), []);
});

test('grid background menu: New folder and Add Folder to Collection below the last row', async () => {
  const { page } = await openTestPage(browser, loaded, VIEW);
  await waitForGrid(page);
  const box = await page.locator('#grid-viewport').boundingBox();
  await page.mouse.click(box.x + box.width - 20, box.y + box.height - 20, { button: 'right' });
  assert.deepEqual((await menuEntries(page)).map((x) => x.label), ['New folder…', 'Add Folder to Collection…']);
});

test('the Batch button shows and hides the tray', async () => {
  const { page } = await openTestPage(browser, loaded, VIEW);
  await waitForGrid(page);
  const tray = page.locator('#batch-tray');
  assert.equal(await tray.isVisible(), false);
  await page.click('#btn-batch-toggle');
  assert.equal(await tray.isVisible(), true);
  assert.equal(await page.evaluate(() => document.getElementById('btn-batch-toggle').classList.contains('active-toggle')), true);
  await page.click('#btn-batch-toggle');
  assert.equal(await tray.isVisible(), false);
});
