import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { commands, hosts, makePhotoFolder, waitForGrid } from './menus-fixtures.js';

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
  const log = await harness.waitForLog((l) => commands(l, 'minimize_window').length === 2);
  assert.equal(commands(log, 'toggle_fullscreen').length, 2, 'Shift+F does nothing');
  assert.equal(hosts(log, 'window.close').length, 1, 'only Ctrl+Q closes');
});

test('C copies the targets into the remembered copy folder; the pill shows the command error, never "Copied"', async () => {
  await page.evaluate(() => window.__zsTest.controller.grid.setSelection(
    window.__zsTest.controller.visiblePhotos.slice(1, 3).map((p) => p.fileId), 1));
  const ids = await page.evaluate(() => window.__zsTest.controller.grid.getSelectedPhotos().map((p) => p.fileId));
  await page.focus('#grid-viewport');
  await page.keyboard.down('c');
  await page.keyboard.down('c'); // auto-repeat: ignored
  await page.keyboard.up('c');
  const log = await harness.waitForLog((l) => commands(l, 'copy_originals_c').length > 0);
  const sent = commands(log, 'copy_originals_c');
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].args, { fileIds: ids, destDir: dest });
  const answer = sent[0].answer;
  assert.equal(answer.ok, false, 'the copy command is not built here');
  await page.waitForFunction(() => document.querySelector('.copy-feedback-pill.visible .cf-circle.err'));
  const text = await page.evaluate(() => document.querySelector('.copy-feedback-pill .cf-text').textContent);
  assert.equal(text, answer.error);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.allPhotos.some((p) => p.copied)), false);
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
  for (let i = 0; i < 200 && (await index()) < 3; i++) await page.keyboard.down('ArrowRight');
  await page.keyboard.up('ArrowRight');
  assert.ok((await index()) >= 3, 'held key stepped past the second photo');
  const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.textContent));
  const before = (await toasts()).length;
  await page.keyboard.press('Control+Shift+F');
  await page.keyboard.press('Control+f');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !window.__zsTest.controller.isViewerOpen());
  assert.equal((await toasts()).length, before, 'nothing happened in the viewer');
  assert.equal(await page.evaluate(() => window.__zsTest.controller.isFindBarOpen()), false);
  await page.keyboard.press('Control+Shift+F');
  await page.waitForFunction((n) => document.querySelectorAll('.toast-pill').length > n, before);
  assert.match((await toasts()).at(-1), /Not available yet: Select by Filenames/);
});
