// The gallery dialogs as Chromium paints them at 1280 × 800: the explanation
// and the progress dialog 480 px wide with the bar at 4 %, then 12 % of its
// track; My Galleries 760 px and at most 82 % high with 40 rows scrolling in
// its body, the live pill and the danger Delete in their colours; the delete
// confirmation 420 px above it with "Delete Gallery" on #d9382f.
// host-window's "galleries" part runs the same checks in the program's own WebKit view.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { usePaintProbe } from './paint-fixtures.js';
import { clickEntry, makePhotoFolder, waitForGrid } from './menus-fixtures.js';
import { startFakeGallery, startShareHarness } from './share-fixtures.js';
import { PROFILES, TOKENS, galleryItem, listRule, profileRule, setRules, setSession } from './gallery-fixtures.js';

let fake;
let harness;
let browser;
let root;
let page;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-gallery-paint-'));
  const folder = makePhotoFolder(root, 'Harbour Party', 3);
  fake = await startFakeGallery({ tokens: TOKENS });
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

const check = (fn, ...args) => page.evaluate(async ([name, rest]) => {
  const P = window.zsPaint;
  return P[name](await P.snapshot(name), ...rest);
}, [fn, args]);
const painted = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
async function fromMenu(trigger, label) {
  await page.click(trigger);
  await page.waitForSelector('.ctx-menu');
  await clickEntry(page, label);
}

test('the explanation and the progress dialog 480 px wide, the bar at 4 % and then 12 % of its track', async () => {
  setSession(harness, fake, false);
  await setRules(fake, [profileRule(PROFILES.partner),
    { method: 'POST', path: '/api/v2/order-drafts', status: 503, body: { error: 'orders_paused' } }]);
  await page.click('.grid-tile[data-index="0"]');
  await fromMenu('.menu-trigger[data-menu="file"]', 'Order Framed Print…');
  await page.waitForSelector('.gd-explain');
  await painted();
  assert.deepEqual(await check('checkOrderExplain'), []);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.gd-explain'));

  setSession(harness, fake, true);
  await harness.post('/__test/delay', { commands: '^gallery_order_framed_print$' });
  await fromMenu('.menu-trigger[data-menu="file"]', 'Order Framed Print…');
  await page.waitForSelector('.gd-order');
  await painted();
  assert.deepEqual(await check('checkOrderProgress', 4), []);
  await harness.post('/__test/emit', { event: 'order-draft-progress',
    payload: { stage: 'preparing', message: 'Preparing photo 3 of 10 (4 threads)…', currentIndex: 3, totalPhotos: 10, uploadedBytes: 0, totalBytes: 0 } });
  await page.waitForFunction(() => document.querySelector('.gd-bar')?.getAttribute('aria-valuenow') === '12');
  await painted();
  assert.deepEqual(await check('checkOrderProgress', 12), []);
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForFunction(() => !document.querySelector('.gd-order'));
});

test('My Galleries with 40 rows and the delete confirmation above it, as painted', async () => {
  setSession(harness, fake, true);
  const items = Array.from({ length: 40 }, (_, i) => galleryItem({ id: `g-${i}`, title: `Gallery ${i + 1}`,
    shareUrl: `https://example.org/g/gallery-${i + 1}`, password: i % 2 ? null : 'ABCD-EFGH' }));
  await setRules(fake, [profileRule(PROFILES.partner), listRule(items)]);
  await page.evaluate(async () => {
    const c = window.__zsTest.controller;
    c.setGalleryAccount(await c.api.galleryAccountStatus(false));
  });
  await fromMenu('#btn-gg-menu', 'My Galleries…');
  await page.waitForFunction(() => document.querySelectorAll('.gd-galleries .gd-row').length === 40);
  await painted();
  assert.deepEqual(await check('checkMyGalleries', 40), []);
  assert.deepEqual(await page.$eval('.gd-galleries', (c) => [c.getBoundingClientRect().width, c.getBoundingClientRect().height]),
    [760, 656], 'at most 82 % of 800');

  await page.click('.gd-row[data-gallery-id="g-0"] .gd-delete');
  await page.waitForSelector('.gd-confirm');
  await painted();
  assert.deepEqual(await check('checkDeleteConfirm'), []);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.modal-backdrop'));
});
