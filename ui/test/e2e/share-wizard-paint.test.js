// The share wizard as Chromium paints it, on quadrant photos: the card and
// rail in their bounds, each tile's picture and the Cover badge, the framed
// print of step 6 at its size with its bands (the oak band from the asset
// route), and step 7's preview inside its column. host-window's "share" part
// runs these checks, and step 5's painted bars, in the program's own WebKit view.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { quadJpeg, usePaintProbe } from './paint-fixtures.js';
import { waitForGrid } from './menus-fixtures.js';
import { ACCOUNTS, announceAccount, openWizard, railTo, startFakeGallery, startShareHarness } from './share-fixtures.js';

let fake;
let harness;
let browser;
let root;
let page;
let folder;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-share-paint-'));
  folder = join(root, 'Harbour Party');
  mkdirSync(folder);
  quadJpeg(join(folder, 'a_land.jpg'), '600x400');
  quadJpeg(join(folder, 'b_port.jpg'), '400x600');
  quadJpeg(join(folder, 'c_land.jpg'), '600x400');
  fake = await startFakeGallery();
  harness = await startShareHarness(fake, { launch: [folder] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } }));
  await usePaintProbe(page);
  await waitForGrid(page);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});

test('card, rail, tiles and the Cover badge as painted; the framed print to scale; the message preview in its column', async () => {
  await openWizard(page);
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('.sw-tile img')];
    return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0);
  });
  assert.deepEqual(await page.evaluate(async () => window.zsPaint.checkShareWizard(await window.zsPaint.snapshot('step1'))), []);
  const card = await page.$eval('.share-wizard', (c) => { const r = c.getBoundingClientRect(); return [r.width, r.height]; });
  assert.deepEqual(card, [1080, 736], 'at most 1080 wide and 92 % of 800 high');

  // A live gallery (the upload's answer) unlocks the offer steps.
  await announceAccount(harness, page, ACCOUNTS.signedIn);
  await page.evaluate(() => {
    const w = window.__zsTest.controller.shareWizard;
    w.published = { galleryId: 'g1', clientDraftId: 'd1', shareUrl: 'https://example.org/g/harbour', password: null,
      uploadedCount: 3, skippedDuplicates: 0, appended: false, assetIdsByPath: {} };
    w.render();
  });
  await railTo(page, 6);
  await page.waitForFunction(() => window.__zsTest.controller.shareWizard.featuredAspectDims.size === 1);
  await page.click('[data-frame="oak"]');
  await page.evaluate(async () => {
    const img = new Image();
    img.src = window.__zsTest.assetUrl('frame-oak.jpg');
    await img.decode();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  assert.match(await page.$eval('#sw-framed', (f) => getComputedStyle(f).borderImageSource), /\/asset\/frame-oak\.jpg/);
  assert.equal(await page.textContent('#sw-caption'), 'MEMORY · 76 × 56 cm · oak · 5.5 cm mat · 10 mm border');
  assert.deepEqual(await page.evaluate(async () => window.zsPaint.checkFramedPrint(await window.zsPaint.snapshot('step6'),
    { width: 217, height: 160, frame: 9, mat: 16, paper: 3, oak: true })), []);

  await railTo(page, 7);
  assert.deepEqual(await page.evaluate(() => window.zsPaint.checkMessagePreview()), []);
});
