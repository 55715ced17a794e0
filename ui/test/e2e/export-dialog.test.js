// The "Export / Resize" dialog against the real commands: the sample name,
// the request it sends, the next free number and the remembered choices.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { clickEntry } from './menus-fixtures.js';
import {
  choose, commands, dialogState, makePhotoFolder, openExportDialog, openFolder, setStoredPrefs,
  storedPrefs, tick,
} from './export-fixtures.js';

const VIEW = { viewport: { width: 1300, height: 900 } };

let browser;
let harness;
let root;
let shoot;     // 5 JPEGs
let numbered;  // 3 JPEGs and Export/Export_0007.jpg

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-export-dialog-'));
  shoot = makePhotoFolder(root, 'Shoot', 5);
  numbered = makePhotoFolder(root, 'Numbered', 3);
  mkdirSync(join(numbered, 'Export'));
  writeFileSync(join(numbered, 'Export', 'Export_0007.jpg'), 'x');
  browser = await startBrowser();
  harness = await startHarness({ launch: [shoot] });
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const mark = async () => (await harness.log()).length;
const since = async (at, cmd) => commands((await harness.log()).slice(at), cmd);

async function pageOn(folder, count) {
  const { page, errors } = await openTestPage(browser, harness, VIEW);
  await openFolder(page, folder, count);
  return { page, errors };
}

test('sample name follows the digits, the start and the leading zero; Export sends one request for the shoot folder', async () => {
  const { page, errors } = await pageOn(shoot, 5);
  await openExportDialog(page);
  let s = await dialogState(page);
  assert.equal(s.title, 'Export / Resize (5 photos)');
  assert.equal(s.exportLabel, 'Export 5 Photos');
  assert.equal(s.kind, 'shoot');
  assert.equal(s.destination, join(shoot, 'Export'));
  assert.equal(s.sample, 'Sample: IMG_0001.jpg');
  await tick(page, '#ex-sequence', true);
  await page.waitForSelector('.ex-dialog #ex-prefix');
  s = await dialogState(page);
  assert.equal(s.prefix, 'Export_');
  assert.equal(s.start, '1');
  assert.equal(s.sample, 'Sample: Export_01.jpg');
  await tick(page, '#ex-extra-zero', true);
  assert.equal((await dialogState(page)).sample, 'Sample: Export_001.jpg');
  await tick(page, '#ex-extra-zero', false);
  await tick(page, '#ex-auto-digits', false);
  assert.equal((await dialogState(page)).sample, 'Sample: Export_001.jpg');
  await tick(page, '#ex-auto-digits', true);
  await page.fill('.ex-dialog #ex-start', '98');
  assert.equal((await dialogState(page)).sample, 'Sample: Export_098.jpg');
  await page.fill('.ex-dialog #ex-start', '1');
  await page.press('.ex-dialog #ex-start', 'Tab');
  assert.equal((await dialogState(page)).sample, 'Sample: Export_01.jpg');

  const at = await mark();
  await page.click('.ex-dialog #ex-export');
  const log = await harness.waitForLog((l) => commands(l.slice(at), 'run_export_batch_cmd').length === 1);
  assert.equal(await page.locator('.ex-dialog').count(), 0, 'the dialog closed');
  const { request } = commands(log.slice(at), 'run_export_batch_cmd')[0].args;
  assert.deepEqual(request.destination, { shootExport: { shootDir: shoot, folderName: 'Export' } });
  assert.equal('customDigits' in request, false);
  assert.deepEqual(request.photoPaths, [1, 2, 3, 4, 5].map((i) => join(shoot, `IMG_${i}.jpg`)));
  assert.deepEqual({ ...request, photoPaths: undefined, destination: undefined }, {
    photoPaths: undefined, destination: undefined, format: 'jpg', quality: 96, webpLossless: false, tiffCompression: 'lzw',
    colorSpace: 'srgb', resizeMode: 'longEdge', targetWidth: 2048, targetHeight: 2048, allowEnlarging: false,
    rawSource: 'embeddedJpeg', copyExifGps: true, useSequence: true, sequencePrefix: 'Export_', sequenceStart: 1,
    automaticDigits: true, extraLeadingZero: false,
  });
  // The files, numbered from the start shown.
  await page.waitForFunction(() => document.querySelector('#zs-bg-export-dock .bed-title')?.textContent === 'Export complete (5)',
    null, { timeout: 30000 });
  assert.deepEqual(readdirSync(join(shoot, 'Export')).sort(), [1, 2, 3, 4, 5].map((i) => `Export_0${i}.jpg`));
  assert.deepEqual(errors, []);
});

test('"Start at" is the next free number; a typed prefix rescans once, on change', async () => {
  const { page } = await pageOn(numbered, 3);
  await setStoredPrefs(page, JSON.stringify({ useSequence: true }));
  let at = await mark();
  await openExportDialog(page);
  let s = await dialogState(page);
  assert.equal(s.start, '8');
  assert.equal(s.sample, 'Sample: Export_08.jpg');
  const scans = await since(at, 'scan_export_sequence_start');
  assert.deepEqual(scans.map((e) => e.args), [{ destDir: join(numbered, 'Export'), prefix: 'Export_', ext: 'jpg' }]);

  at = await mark();
  await page.fill('.ex-dialog #ex-prefix', '');
  await page.type('.ex-dialog #ex-prefix', 'Wed_');
  assert.equal((await dialogState(page)).sample, 'Sample: Wed_08.jpg', 'the sample follows the typing');
  assert.equal(JSON.parse(await storedPrefs(page)).sequencePrefix, 'Wed_', 'saved while typing');
  assert.equal((await since(at, 'scan_export_sequence_start')).length, 0, 'no scan per keystroke');
  await page.press('.ex-dialog #ex-prefix', 'Tab');
  await page.waitForFunction(() => document.querySelector('.ex-dialog #ex-start').value === '1');
  const after = await since(at, 'scan_export_sequence_start');
  assert.deepEqual(after.map((e) => e.args), [{ destDir: join(numbered, 'Export'), prefix: 'Wed_', ext: 'jpg' }]);
  s = await dialogState(page);
  assert.equal(s.sample, 'Sample: Wed_01.jpg');
  // A format with another extension scans again.
  at = await mark();
  await choose(page, '#ex-format', 'png');
  await harness.waitForLog((l) => commands(l.slice(at), 'scan_export_sequence_start').length === 1);
  assert.equal((await since(at, 'scan_export_sequence_start'))[0].args.ext, 'png');
});

test('choices are remembered; a corrupt entry gives the defaults, a partial one its missing defaults', async () => {
  const { page } = await pageOn(shoot, 5);
  await setStoredPrefs(page, '{not json');
  await openExportDialog(page);
  let s = await dialogState(page);
  assert.deepEqual([s.format, s.quality, s.resize, s.size1, s.raw, s.sequence], ['jpg', 'Quality: 96%', 'longEdge', '2048', 'embeddedJpeg', false]);
  await choose(page, '#ex-format', 'tiff16');
  await choose(page, '#ex-resize', 'height');
  await page.fill('.ex-dialog #ex-size-1', '900');
  await page.press('.ex-dialog #ex-size-1', 'Tab');
  let stored = JSON.parse(await storedPrefs(page));
  assert.deepEqual([stored.format, stored.resizeMode, stored.targetHeight, stored.targetWidth], ['tiff16', 'height', 900, 2048]);
  assert.equal(Object.keys(stored).length, 17, 'the whole record');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.ex-dialog').count(), 0);

  await setStoredPrefs(page, JSON.stringify({ format: 'webp', quality: 70, resizeMode: 7 }));
  await openExportDialog(page);
  s = await dialogState(page);
  assert.deepEqual([s.format, s.quality, s.resize, s.size1], ['webp', 'Quality: 70%', 'longEdge', '2048']);
  assert.equal(await page.locator('.ex-dialog #ex-size-1').getAttribute('max'), '16383');
  // A typed size above the field's maximum is kept as typed.
  await page.fill('.ex-dialog #ex-size-1', '20000');
  await page.press('.ex-dialog #ex-size-1', 'Tab');
  assert.equal(JSON.parse(await storedPrefs(page)).targetWidth, 20000);
  await page.click('.ex-dialog #ex-cancel');
  assert.equal(await page.locator('.ex-dialog').count(), 0);
});

test('"Export JPEG…" opens with JPEG, original size and embedded previews, and saves nothing', async () => {
  const { page } = await pageOn(shoot, 5);
  const before = JSON.stringify({ format: 'png', resizeMode: 'width', rawSource: 'convertRaw', quality: 80, useSequence: false });
  await setStoredPrefs(page, before);
  // Through the photo context menu's "Resize & Export" submenu, on the selection.
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection(c.visiblePhotos.slice(0, 3).map((p) => p.fileId), 0);
  });
  await page.click('.grid-tile[data-index="1"]', { button: 'right' });
  await clickEntry(page, 'Resize & Export');
  await page.waitForSelector('.ctx-menu.ctx-submenu');
  await clickEntry(page, 'Export JPEG…', true);
  await page.waitForSelector('.ex-dialog #ex-export');
  const s = await dialogState(page);
  assert.equal(s.title, 'Export / Resize (3 photos)');
  assert.deepEqual([s.format, s.resize, s.raw, s.quality], ['jpg', 'original', 'embeddedJpeg', 'Quality: 80%']);
  assert.equal(s.size1, null, 'no size field at original size');
  await choose(page, '#ex-format', 'webp');
  await choose(page, '#ex-resize', 'fitBox');
  await tick(page, '#ex-sequence', true);
  await page.fill('.ex-dialog #ex-prefix', 'Z_');
  await page.press('.ex-dialog #ex-prefix', 'Tab');
  await page.locator('.ex-dialog #ex-quality').fill('50');
  assert.equal(await storedPrefs(page), before, 'byte-identical');
  await page.click('.ex-dialog .ex-close');
  assert.equal(await storedPrefs(page), before);
});

test('a cancelled folder picker keeps the destination; a blank custom folder disables Export', async () => {
  const { page } = await pageOn(shoot, 5);
  await openExportDialog(page);
  await harness.post('/__test/dialogs', [null]);
  const at = await mark();
  await page.click('.ex-dialog .ex-dest-kinds > button[data-kind="custom"]');
  await harness.waitForLog((l) => l.slice(at).some((e) => e.kind === 'host' && e.name === 'dialog.open'));
  const open = (await harness.log()).slice(at).find((e) => e.kind === 'host' && e.name === 'dialog.open');
  assert.deepEqual(open.args, { directory: true, multiple: false });
  let s = await dialogState(page);
  assert.deepEqual([s.kind, s.destination, s.exportDisabled], ['shoot', join(shoot, 'Export'), false]);
  // A chosen folder becomes the destination.
  const custom = join(root, 'Custom');
  await harness.post('/__test/dialogs', [custom]);
  await page.click('.ex-dialog .ex-dest-kinds > button[data-kind="custom"]');
  await page.waitForFunction(() => document.querySelector('.ex-dialog .ex-dest-kinds > button.active')?.dataset.kind === 'custom');
  s = await dialogState(page);
  assert.deepEqual([s.destination, s.exportDisabled], [custom, false]);
  assert.equal(JSON.parse(await storedPrefs(page)).customDir, custom);
  await page.click('.ex-dialog .ex-dest-kinds > button[data-kind="perPhoto"]');
  assert.equal((await dialogState(page)).destination, join(shoot, 'output'));
  await page.keyboard.press('Escape');

  await setStoredPrefs(page, JSON.stringify({ destKind: 'custom', customDir: '   ' }));
  await openExportDialog(page);
  s = await dialogState(page);
  assert.deepEqual([s.kind, s.destination, s.exportDisabled], ['custom', '(no folder chosen)', true]);
  assert.equal(await page.locator('.ex-dialog #ex-choose').count(), 1);
  await page.keyboard.press('Escape');
});

test('no photos: the toast, and no dialog', async () => {
  const { page } = await pageOn(shoot, 5);
  await page.evaluate(() => window.__zsTest.flows.openExportResize(window.__zsTest.controller, [], false));
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((t) => t.textContent.includes('Select at least one photo to export or resize.')));
  assert.equal(await page.locator('.ex-dialog').count(), 0);
});
