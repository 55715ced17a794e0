import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { jpegFolder } from './viewer-fixtures.js';

let harness;
let browser;
let root;
let page;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-insp-'));
  const folder = jpegFolder(join(root, 'Shoot'), 50, 320, 200); // generated JPEGs carry no EXIF
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } }));
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
    && window.__zsTest.controller.catalogReady && document.querySelectorAll('.grid-tile').length > 0);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const photoIndex = (name) => page.evaluate((n) => window.__zsTest.controller.visiblePhotos.findIndex((p) => p.fileName === n), name);
const panelText = (sel) => page.evaluate((s) => {
  const root = document.querySelector(s);
  return {
    camera: root.querySelector('.inspector-camera')?.textContent ?? null,
    cards: [...root.querySelectorAll('.exposure-card')].map((c) => [c.querySelector('.ec-label').textContent, c.querySelector('.ec-val').textContent]),
    lines: [...root.querySelectorAll('.inspector-meta-lines > div')].map((x) => x.textContent),
  };
}, sel);

test('viewer inspector: I pins it; details asked once per key; after 48 other photos the first is asked again', async () => {
  const panelFile = () => page.evaluate(() => document.querySelector('#inspector-panel .file-name')?.textContent ?? null);
  const shownIn = (name) => page.waitForFunction((n) => window.__zsTest.controller.viewer.getDisplayedPhoto()?.fileName === n
    && document.querySelector('#inspector-panel .file-name')?.textContent === n, name);
  const asked = async (from) => commands((await harness.log()).slice(from), 'get_photo_details').map((e) => e.args);
  const open = async (name) => {
    await page.evaluate((i) => window.__zsTest.controller.enterPhotoViewer(i), await photoIndex(name));
    await page.waitForFunction((n) => window.__zsTest.controller.viewer.getDisplayedPhoto()?.fileName === n, name);
  };
  const mark = (await harness.log()).length;
  await open('IMG_1.jpg');
  await page.keyboard.press('i');
  assert.equal(await page.evaluate(() => document.getElementById('inspector-panel').classList.contains('open')), true);
  await shownIn('IMG_1.jpg');
  const panel = await panelText('#inspector-panel');
  assert.deepEqual([panel.camera, panel.cards.map((c) => c[1]), panel.lines.at(-2)],
    ['Unknown Camera', ['—', '—', '—'], 'Color profile unspecified']);
  for (let i = 2; i <= 49; i++) {
    await page.keyboard.press('ArrowRight');
    await shownIn(`IMG_${i}.jpg`);
  }
  const ids = await page.evaluate(() => Object.fromEntries(window.__zsTest.controller.visiblePhotos.map((p) => [p.fileName, p.fileId])));
  assert.deepEqual(await asked(mark), Array.from({ length: 49 }, (_, i) => ({ fileId: ids[`IMG_${i + 1}.jpg`], fullRaw: false })));

  await page.keyboard.press('Escape');
  const again = (await harness.log()).length;
  await open('IMG_2.jpg');
  if (!await page.evaluate(() => document.getElementById('inspector-panel').classList.contains('open'))) await page.keyboard.press('i');
  await shownIn('IMG_2.jpg');
  assert.deepEqual(await asked(again), [], 'the 48 photos inspected last are painted from the cache');
  await page.keyboard.press('Escape');
  await open('IMG_1.jpg');
  if (!await page.evaluate(() => document.getElementById('inspector-panel').classList.contains('open'))) await page.keyboard.press('i');
  await shownIn('IMG_1.jpg');
  assert.deepEqual(await asked(again), [{ fileId: ids['IMG_1.jpg'], fullRaw: false }], 'the first photo was dropped');
  assert.equal(await panelFile(), 'IMG_1.jpg');
  await page.keyboard.press('Escape');
});

test('the viewer\'s Shortcuts button opens the shortcut card over the viewer', async () => {
  await page.evaluate(() => window.__zsTest.controller.enterPhotoViewer(0));
  await page.waitForFunction(() => window.__zsTest.controller.viewer.getDisplayedPhoto() !== null);
  await page.click('#viewer-btn-shortcuts');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.shortcuts-modal').length), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.shortcuts-modal').length), 0);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.isViewerOpen()), true, 'Escape closed only the card');
  await page.keyboard.press('Escape');
});
