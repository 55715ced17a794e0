import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { commands, jpegFolder } from './viewer-fixtures.js';

let harness;
let browser;
let root;
let shoot;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-viewer-launch-'));
  shoot = jpegFolder(join(root, 'Shoot'), 10, 1200, 800);
  harness = await startHarness({ launch: [join(shoot, 'IMG_5.jpg')], welcome: true });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('a launch photo shows before its folder is read; the catalog fills in behind the viewer; the welcome waits', async () => {
  await harness.post('/__test/delay', { commands: '^open_catalog$' });
  const { page, errors, context } = await openTestPage(browser, harness, { viewport: { width: 1100, height: 750 } });
  // Read from the page itself: the controller is published only once start-up is through.
  const viewer = () => page.evaluate(() => {
    const c = window.__zsTest.controller;
    return { open: document.getElementById('viewer-layer').classList.contains('active'),
      name: document.getElementById('viewer-filename').textContent,
      stats: document.getElementById('viewer-stats').textContent, catalogReady: c?.catalogReady ?? false,
      welcome: !!document.querySelector('.welcome-modal'), title: document.title };
  });
  await page.waitForFunction(() => document.getElementById('viewer-photo')?.naturalWidth > 0);
  let v = await viewer();
  assert.equal(v.open, true);
  assert.equal(v.name, 'IMG_5.jpg');
  assert.equal(v.stats, '1200 × 800 · Fit', 'no position while the folder is read');
  assert.equal(v.catalogReady, false);
  assert.equal(v.title, 'Zelnor Select — IMG_5.jpg');

  // Presented after the first preview was served, and before the catalog.
  let log = await harness.waitForLog((l) => commands(l, 'present_main_window').length === 1);
  const presentAt = log.findIndex((e) => e.kind === 'command' && e.cmd === 'present_main_window');
  const previewAt = log.findIndex((e) => e.kind === 'image' && e.path.startsWith('/preview/') && e.status === 200);
  assert.ok(previewAt >= 0 && previewAt < presentAt, 'the preview came before presentation');
  assert.equal(commands(log, 'open_catalog').length, 0);

  await harness.post('/__test/delay', { commands: '' });
  await page.waitForFunction(() => window.__zsTest.controller?.catalogReady
    && document.getElementById('viewer-stats').textContent.endsWith(' / 10'));
  v = await viewer();
  assert.equal(v.open, true);
  assert.equal(v.name, 'IMG_5.jpg');
  assert.equal(v.stats, '1200 × 800 · Fit · 5 / 10');
  log = await harness.log();
  assert.equal(commands(log, 'present_main_window').length, 1);
  // Stepping now walks the whole folder.
  await page.evaluate(() => window.__zsTest.controller.viewer.step(1));
  await page.waitForFunction(() => document.getElementById('viewer-stats').textContent.endsWith('6 / 10'));

  // welcomeCompleted is false and nothing was interrupted: the welcome shows once the viewer closes.
  assert.equal((await viewer()).welcome, false);
  await page.evaluate(() => window.__zsTest.controller.closePhotoViewer());
  await page.waitForSelector('.welcome-modal');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.welcome-modal'));

  // A second start hands over a folder: it opens with the viewer on its selected photo.
  const other = jpegFolder(join(root, 'Other'), 3, 640, 480);
  const mark = (await harness.log()).length;
  await harness.post('/__test/emit', { event: 'open-external-path', payload: other });
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p
    && window.__zsTest.controller.catalogReady && window.__zsTest.controller.isViewerOpen()
    && document.getElementById('viewer-photo').naturalWidth === 640, other);
  log = (await harness.log()).slice(mark);
  const cat = commands(log, 'open_catalog').at(-1).answer.value;
  v = await viewer();
  assert.equal(v.name, cat.photos[cat.selectedIndex ?? 0].fileName);
  assert.match(v.stats, /^640 × 480 · Fit · \d \/ 3$/);
  assert.deepEqual(errors.filter((e) => !/favicon/.test(e)), []);
  await context.close();
});

test('a launch photo whose preview does not come is presented anyway, and drawn when it arrives', async () => {
  await harness.post('/__test/delay', { images: '^/preview/' });
  const before = commands(await harness.log(), 'present_main_window').length;
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 900, height: 600 } });
  try {
    await harness.waitForLog((l) => commands(l, 'present_main_window').length > before, 10000);
    assert.equal(await page.evaluate(() => document.getElementById('viewer-photo').naturalWidth), 0);
    assert.ok(await page.evaluate(() => document.getElementById('viewer-layer').classList.contains('active')));
    await harness.post('/__test/delay', { images: '' });
    await page.waitForFunction(() => document.getElementById('viewer-photo').naturalWidth === 1200);
  } finally {
    await harness.post('/__test/delay', { images: '' });
    await context.close();
  }
});
