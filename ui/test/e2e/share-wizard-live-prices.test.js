// The share wizard against a live sales preview: the rows come from the
// service's items, and a partner's typed price goes out under every product id
// of its row.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { makePhotoFolder } from './photos.js';
import { waitForGrid } from './menus-fixtures.js';
import { ACCOUNTS, announceAccount, builtCommands, commands, openWizard, railTo, startFakeGallery, startShareHarness } from './share-fixtures.js';

const live = builtCommands().get('gallery_sales_preview');
const framed = (over) => ({ product_family: 'framed', glass_type: 'standard', frame_color: 'black', size_w_mm: 760, size_h_mm: 560,
  display_names: { en: 'Memory' }, partner_gross_minor: 8500, retail_minor: 17900, ...over });

let fake;
let harness;
let browser;
let root;
let page;

before(async () => {
  if (!live) return;
  root = mkdtempSync(join(tmpdir(), 'zs-share-live-'));
  const folder = makePhotoFolder(root, 'Harbour Party', 2);
  // The first sales preview is refused; every later one answers the live items.
  fake = await startFakeGallery({ rules: [{ method: 'GET', path: '/api/v2/galleries/sales-preview*', status: 403, times: 1,
    body: { error: { code: 'unavailable', message: 'sales preview unavailable' } } }, { method: 'GET', path: '/api/v2/galleries/sales-preview*',
    body: { items: [framed({ product_id: 'oak76', frame_color: 'oak' }), framed({ product_id: 'black76' })] } }] });
  harness = await startShareHarness(fake, { launch: [folder] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } }));
  await waitForGrid(page);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});

test('a failing sales preview keeps the built-in rows silently; a partner\'s typed price reaches the upload under both product ids of its row',
  { skip: !live && 'the sales preview command is not built' }, async () => {
  await openWizard(page);
  await harness.waitForLog((l) => commands(l, 'gallery_sales_preview').some((e) => e.answer?.ok === false));
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.shareWizard.productRows.map((r) => r.sizeKey)),
    ['540x390', '540x540', '760x560', '760x760', '1060x760', '1060x1060']);
  assert.deepEqual(await page.$$('.toast-pill'), []);
  await announceAccount(harness, page, ACCOUNTS.partner);
  await page.waitForFunction(() => window.__zsTest.controller.shareWizard.pricebookLiveLoaded === true);
  await railTo(page, 3);
  assert.deepEqual(await page.$$eval('.sw-price', (l) => l.map((n) => n.id)), ['sw-price-760x560']);
  await page.fill('#sw-price-760x560', '150');
  await page.press('#sw-price-760x560', 'Tab');
  await railTo(page, 5);
  const mark = (await harness.log()).length;
  await page.click('#sw-next');
  const run = commands((await harness.waitForLog((l) => commands(l.slice(mark), 'gallery_upload_and_publish').length === 1))
    .slice(mark), 'gallery_upload_and_publish')[0];
  assert.deepEqual(run.args.request.productPrices, { oak76: 15000, black76: 15000 });
});
