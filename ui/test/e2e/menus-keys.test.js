import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { clickEntry, commands, hosts, makePhotoFolder, menuEntries, waitForGrid } from './menus-fixtures.js';

let harness;
let browser;
let root;
let folder;
let dest;
let page;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-keys-'));
  folder = makePhotoFolder(root, 'Shoot', 6);
  dest = join(root, 'Selected');
  mkdirSync(dest);
  // A copy folder remembered for the shoot, so C copies at once.
  const settings = { welcomeCompleted: true, copyDestination: dest, copyDestinationsByFolder: { [folder]: dest } };
  harness = await startHarness({ launch: [folder], workFiles: { 'settings.json': JSON.stringify(settings) } });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } }));
  await waitForGrid(page);
  await page.waitForFunction(() => window.__zsTest.controller.destinationConfirmed === true);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('window keys: Escape minimises, F toggles full screen, Ctrl+Q closes; Meta and Alt are not Ctrl', async () => {
  await page.focus('#grid-viewport');
  await page.keyboard.press('Escape');
  await harness.waitForLog((l) => commands(l, 'minimize_window').length === 1);
  await page.keyboard.press('f');
  await harness.waitForLog((l) => commands(l, 'toggle_fullscreen').length === 1);
  await page.waitForFunction(() => document.getElementById('menubar').style.display === 'none');
  await page.keyboard.press('F');
  await harness.waitForLog((l) => commands(l, 'toggle_fullscreen').length === 2);
  for (const k of ['Meta+q', 'Control+Alt+q', 'Shift+f']) await page.keyboard.press(k);
  await page.keyboard.press('Control+q');
  await page.keyboard.press('Escape'); // marker: everything before it has been sent
  // Commands and host calls are logged as they are answered, so wait for both.
  const log = await harness.waitForLog((l) => commands(l, 'minimize_window').length === 2
    && hosts(l, 'window.close').length >= 1);
  assert.equal(commands(log, 'toggle_fullscreen').length, 2, 'Shift+F does nothing');
  assert.equal(hosts(log, 'window.close').length, 1, 'only Ctrl+Q closes');
});

test('C copies the targets into the remembered copy folder; the pill shows "Copied" and the photos count as copied', async () => {
  await page.evaluate(() => window.__zsTest.controller.grid.setSelection(
    window.__zsTest.controller.visiblePhotos.slice(1, 3).map((p) => p.fileId), 1));
  const picked = await page.evaluate(() => window.__zsTest.controller.grid.getSelectedPhotos()
    .map((p) => ({ fileId: p.fileId, name: p.fileName })));
  const ids = picked.map((p) => p.fileId);
  await page.focus('#grid-viewport');
  await page.keyboard.down('c');
  await page.keyboard.down('c'); // auto-repeat: ignored
  await page.keyboard.up('c');
  const log = await harness.waitForLog((l) => commands(l, 'copy_originals_c').length > 0);
  const sent = commands(log, 'copy_originals_c');
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].args, { fileIds: ids, destDir: dest });
  assert.equal(sent[0].answer.ok, true, JSON.stringify(sent[0].answer));
  assert.deepEqual(sent[0].answer.value.map((r) => [r.fileId, r.status]), ids.map((id) => [id, 'copied']));
  for (const p of picked) assert.deepEqual(readFileSync(join(dest, p.name)), readFileSync(join(folder, p.name)));
  await page.waitForFunction(() => document.querySelector('.copy-feedback-pill.visible .cf-circle.ok'));
  const text = await page.evaluate(() => document.querySelector('.copy-feedback-pill .cf-text').textContent);
  assert.equal(text, `Copied ${ids.length}`);
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.allPhotos.filter((p) => p.copied)
    .map((p) => p.fileId)), ids);
});

test('C into a copy folder that cannot be made shows the command error, never "Copied"', async () => {
  const plain = join(root, 'plain.txt');
  writeFileSync(plain, 'not a folder');
  const mark = (await harness.log()).length;
  await page.evaluate((d) => { window.__zsTest.controller.sessionDestination = d; }, join(plain, 'Selected'));
  await page.evaluate(() => window.__zsTest.controller.grid.setSelection(
    [window.__zsTest.controller.visiblePhotos[4].fileId], 0));
  await page.focus('#grid-viewport');
  await page.keyboard.press('c');
  const log = await harness.waitForLog((l) => commands(l.slice(mark), 'copy_originals_c').length > 0);
  const answer = commands(log.slice(mark), 'copy_originals_c')[0].answer;
  assert.deepEqual(answer, { ok: false, error: 'Could not create copy folder: Not a directory' });
  await page.waitForFunction(() => document.querySelector('.copy-feedback-pill.visible .cf-circle.err'));
  const text = await page.evaluate(() => document.querySelector('.copy-feedback-pill .cf-text').textContent);
  assert.equal(text, answer.error);
  await page.evaluate((d) => { window.__zsTest.controller.sessionDestination = d; }, dest);
});

test('keys inside a text field or under a dialog do nothing', async () => {
  const before = (await harness.waitForLog((l) => commands(l, 'minimize_window').length === 2)).length;
  await page.evaluate(() => {
    const f = document.createElement('input');
    f.id = 'scratch';
    document.body.appendChild(f);
  });
  await page.focus('#scratch');
  for (const k of ['Escape', 'f', 'c', 'Delete']) await page.keyboard.press(k);
  await page.evaluate(() => document.getElementById('scratch').remove());
  await page.evaluate(() => {
    const card = document.createElement('div');
    card.className = 'modal-card';
    window.closeScratch = window.__zsTest.openModal(card);
  });
  for (const k of ['f', 'c', 'Control+q']) await page.keyboard.press(k);
  await page.evaluate(() => window.closeScratch());
  await page.keyboard.press('Escape'); // a marker: the grid's Escape minimises
  const log = await harness.waitForLog((l) => commands(l, 'minimize_window').length === 3);
  const sent = log.slice(before).filter((e) => e.kind === 'command' || e.kind === 'host').map((e) => e.cmd ?? e.name);
  assert.deepEqual(sent.filter((n) => n !== 'set_grid_interest' && n !== 'warm_thumbnails'), ['minimize_window']);
});

test('viewer: held ArrowRight keeps stepping; Ctrl+Shift+F does nothing there but opens file-name selection in the grid', async () => {
  await page.evaluate(() => window.__zsTest.controller.grid.selectIndex(0));
  await page.focus('#grid-viewport');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__zsTest.controller.isViewerOpen());
  // Auto-repeats keep stepping (a repeat that arrives while a frame loads is dropped by the viewer).
  const index = () => page.evaluate(() => window.__zsTest.controller.viewer.getActiveIndex());
  await page.keyboard.down('ArrowRight');
  // Repeats go on until the third step, with a generous cap for a slow machine.
  for (const end = Date.now() + 20000; Date.now() < end && (await index()) < 3;) {
    await page.keyboard.down('ArrowRight');
    await page.waitForTimeout(15);
  }
  await page.keyboard.up('ArrowRight');
  assert.ok((await index()) >= 3, 'held key stepped past the second photo');
  const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.textContent));
  // Toasts time out on their own: start from none, so a count cannot be shortened by one leaving.
  await page.evaluate(() => document.querySelectorAll('.toast-pill').forEach((t) => t.remove()));
  const before = 0;
  await page.keyboard.press('Control+Shift+F');
  await page.keyboard.press('Control+f');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !window.__zsTest.controller.isViewerOpen());
  assert.equal((await toasts()).length, before, 'nothing happened in the viewer');
  assert.equal(await page.evaluate(() => window.__zsTest.controller.find.isOpen()), false);
  await page.keyboard.press('Control+Shift+F');
  await page.waitForSelector('.filename-dialog #reference-list');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'reference-list');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.filename-dialog'));
});

test('viewer menus: the picture\'s context menu counts one photo; the marks pill opens the marks menu above the pointer', async () => {
  await page.evaluate(() => window.__zsTest.controller.grid.setSelection(
    window.__zsTest.controller.visiblePhotos.slice(0, 3).map((p) => p.fileId), 0));
  await page.focus('#grid-viewport');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__zsTest.controller.viewer.getDisplayedPhoto() !== null);
  const stage = await page.locator('#viewer-layer').boundingBox();
  await page.mouse.click(stage.x + stage.width / 2, stage.y + stage.height / 2, { button: 'right' });
  const labels = (await menuEntries(page)).map((x) => x.label);
  assert.ok(labels.includes('Copy') && labels.includes('Move to Trash') && labels.includes('Rename…'), labels.join('|'));
  await clickEntry(page, 'Photo Tools');
  assert.ok(!(await menuEntries(page, true)).some((x) => x.label === 'Compare Photos…'));
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__zsTest.controller.isViewerOpen()), true, 'Escape closed the menu only');

  await page.keyboard.press('p'); // a pick shows the marks pill
  await page.waitForSelector('#viewer-marks-pill:not([hidden])');
  const pill = await page.locator('#viewer-marks-pill').boundingBox();
  const x = pill.x + pill.width / 2;
  const y = pill.y + pill.height / 2;
  await page.mouse.click(x, y);
  assert.deepEqual((await menuEntries(page)).map((e) => [e.label, e.shortcut]), [['Pick ✓', 'P'], ['Unpick', 'U'],
    ['Clear Stars', '0'], ['★', '1'], ['★★', '2'], ['★★★', '3'], ['★★★★', '4'], ['★★★★★', '5']]);
  const bottom = await page.evaluate(() => document.querySelector('.ctx-menu').getBoundingClientRect().bottom);
  assert.ok(Math.abs(bottom - (y - 6)) < 1, `menu bottom ${bottom} is 6 px above ${y}`);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !window.__zsTest.controller.isViewerOpen());
});

test('Delete on a favourite row or in the batch tray deletes no photos', async () => {
  const mark = (await harness.log()).length;
  await page.evaluate(() => {
    const row = document.createElement('div');
    row.className = 'fav-row';
    row.tabIndex = 0;
    row.id = 'scratch-fav';
    document.getElementById('sidebar-col').appendChild(row);
    const tray = document.getElementById('batch-tray');
    tray.classList.remove('hidden');
    tray.tabIndex = 0;
  });
  await page.focus('#scratch-fav');
  await page.keyboard.press('Shift+Delete');
  await page.keyboard.press('Delete');
  await page.focus('#batch-tray');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Shift+Delete');
  await page.evaluate(() => {
    document.getElementById('scratch-fav').remove();
    document.getElementById('batch-tray').classList.add('hidden');
  });
  await page.focus('#grid-viewport');
  await page.keyboard.press('Escape'); // marker
  const log = await harness.waitForLog((l) => commands(l.slice(mark), 'minimize_window').length === 1);
  assert.equal(commands(log.slice(mark), 'expand_delete_targets').length, 0);
});

test('grid keys: arrows move the active photo, Shift extends, Ctrl+A selects all, Meta+A does not', async () => {
  const state = () => page.evaluate(() => {
    const g = window.__zsTest.controller.grid;
    return { active: g.getActiveIndex(), selected: g.getSelectedIds().size };
  });
  await page.evaluate(() => window.__zsTest.controller.grid.selectIndex(0));
  await page.focus('#grid-viewport');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await state(), { active: 1, selected: 1 });
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  assert.deepEqual(await state(), { active: 3, selected: 3 });
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await state(), { active: 2, selected: 1 });
  await page.keyboard.press('Meta+a');
  assert.deepEqual(await state(), { active: 2, selected: 1 });
  await page.keyboard.press('Control+a');
  assert.deepEqual(await state(), { active: 2, selected: 6 });
});
