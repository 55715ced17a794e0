// The share wizard's prices, terms, review and upload: a partner's markup,
// typed prices and gift, a guest's consent, the request, one run per click,
// the bars from the run's progress events, pause, Back and Cancel, a failed
// run, and adding to a live gallery without a password.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { makePhotoFolder } from './photos.js';
import { usePaintProbe } from './paint-fixtures.js';
import { waitForGrid } from './menus-fixtures.js';
import {
  ACCOUNTS, announceAccount, builtCommands, closeWizard, commands, currentStep, openWizard, railTo, startFakeGallery, startShareHarness,
  wizard,
} from './share-fixtures.js';

const built = builtCommands();

let fake;
let harness;
let browser;
let root;
let page;
let folder;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-share-up-'));
  folder = makePhotoFolder(root, 'Harbour Party', 4);
  // The service refuses its capabilities, so every run here fails with the native side's text.
  // The live gallery has published the folder's photo (all four hold the same bytes).
  const published = createHash('sha256').update(readFileSync(join(folder, 'IMG_2.jpg'))).digest('hex');
  fake = await startFakeGallery({ rules: [
    { method: 'GET', path: '/api/v2/capabilities*', status: 500, body: { error: { code: 'unavailable', message: 'capabilities unavailable' } } },
    { method: 'GET', path: '/api/v2/galleries/g-live/published-hashes*', body: { hashes: [published.toUpperCase()] } }] });
  harness = await startShareHarness(fake, { launch: [folder] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } }));
  await usePaintProbe(page);
  await waitForGrid(page);
});
afterEach(async () => {
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForFunction(() => !window.__zsTest.controller.shareWizard.uploading);
  if (await page.$('#share-wizard-backdrop')) await closeWizard(page);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});

const UPLOAD = 'gallery_upload_and_publish';
const barTexts = () => page.$$eval('.sw-bar .sw-bar-text', (l) => l.map((n) => n.textContent));
// Each bar's fill in pixels and its track's width, as painted.
const barWidths = () => page.$$eval('.sw-bar', (l) => l.map((b) => [b.querySelector('.sw-bar-fill').getBoundingClientRect().width,
  b.querySelector('.sw-bar-track').getBoundingClientRect().width]));
const progress = (over) => ({ stage: 'starting', message: '', preparedCount: 0, totalPhotos: 4, skippedDuplicates: 0,
  previewsUploadedBytes: 0, previewsTotalBytes: 0, originalsUploadedBytes: 0, originalsTotalBytes: 0, bytesPerSec: 0,
  paused: false, ...over });
const emitProgress = async (over) => {
  const want = progress(over);
  await harness.post('/__test/emit', { event: 'gallery-upload-progress', payload: want });
  await page.waitForFunction((p) => {
    const got = window.__zsTest.controller.shareWizard.uploadProgress;
    return !!got && Object.keys(p).every((k) => got[k] === p[k]);
  }, want);
};

// A signed-in account on step 5 with its upload held by the harness.
async function toReviewHeld() {
  await openWizard(page);
  await announceAccount(harness, page, ACCOUNTS.signedIn);
  await railTo(page, 5);
  await harness.post('/__test/delay', { commands: `^${UPLOAD}$|^gallery_upload_cancel$` });
}

test('one run per double click; the bars follow its events; rail, ✕ and Escape wait; Pause and Back pause it', async () => {
  await toReviewHeld();
  assert.equal(await page.textContent('#sw-next'), 'Upload Gallery');
  await page.dblclick('#sw-next');
  await page.waitForSelector('.sw-progress');
  assert.deepEqual(await barTexts(), ['0 of 4', 'Waiting…', 'Waiting…']);
  assert.equal(await page.textContent('#sw-next'), 'Uploading…');
  assert.equal(await page.isDisabled('#sw-next'), true);
  assert.equal(await page.isDisabled('#sw-close'), true);
  assert.deepEqual(await page.$$eval('.wizard-step-btn', (l) => l.every((b) => b.disabled)), true);
  await page.keyboard.press('Escape');
  assert.notEqual(await page.$(wizard), null, 'Escape is refused while uploading');
  assert.equal(await page.textContent('.sw-step-sum#sw-sum-5'), 'Uploading...');

  await emitProgress({ stage: 'preparing', preparedCount: 1, message: 'Preparing 1 of 4' });
  assert.deepEqual(await barTexts(), ['1 of 4 (25%)', 'Waiting…', 'Waiting…']);
  assert.equal(await page.textContent('#sw-step-title'), 'Preparing photos');
  assert.equal(await page.textContent('#sw-progress-msg'), 'Preparing 1 of 4');
  await emitProgress({ stage: 'uploading_originals', preparedCount: 4, originalsUploadedBytes: 1048576,
    originalsTotalBytes: 4194304, bytesPerSec: 3145728 });
  assert.deepEqual(await barTexts(), ['Prepared · 4 of 4', 'Waiting…', '1.0 MB of 4.0 MB · 3.0 MB/s']);
  assert.equal(await page.textContent('#sw-step-title'), 'Uploading originals ZIP');
  const painted = await barWidths();
  for (const [[fill, track], pct] of painted.map((w, i) => [w, [100, 100, 25][i]])) {
    assert.ok(Math.abs(fill - (track * pct) / 100) <= 1, `fill ${fill} of ${track} is not ${pct}%`);
  }
  assert.deepEqual(await page.evaluate(async () => window.zsPaint.checkProgressBars(await window.zsPaint.snapshot('bars'))), []);

  const mark = (await harness.log()).length;
  await page.click('#sw-pause');
  await page.waitForFunction(() => document.getElementById('sw-pause')?.textContent === 'Resume');
  assert.equal(await page.textContent('#sw-progress-msg'), 'Upload paused.');
  await page.click('#sw-back');
  await page.waitForFunction(() => window.__zsTest.controller.shareWizard.currentStep === 3);
  const pauses = commands((await harness.waitForLog((l) => commands(l.slice(mark), 'gallery_upload_pause').length >= 2)).slice(mark),
    'gallery_upload_pause');
  assert.deepEqual(pauses.map((e) => e.args), [{ paused: true }, { paused: true }]);
  assert.equal(await page.textContent('#sw-status'), 'Clients can order framed prints.');
  await page.click('#sw-next');
  await page.waitForSelector('.sw-progress');
  assert.equal(await page.textContent('#sw-pause'), 'Resume', 'the run stays paused');

  // The run fails: its text above the review; the one request carried the draft's fields.
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForSelector('#sw-upload-error');
  assert.match(await page.textContent('#sw-upload-error'), /^Upload failed: \S/);
  assert.equal(await page.textContent('#sw-next'), 'Upload Gallery');
  const runs = commands(await harness.log(), UPLOAD);
  assert.equal(runs.length, 1);
  const req = runs[0].args.request;
  // Started before the automatic save: the run still names a saved draft, which the retry names too.
  assert.match(req.clientDraftId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(commands(await harness.log(), 'gallery_save_draft').at(-1).answer.value, req.clientDraftId);
  assert.deepEqual([req.targetGalleryId, req.sourceFolder, req.title, req.clientName, req.accessMode, req.category, req.useDeviceSession,
    req.photoPaths.length, req.coverPhotoPath, req.recommendedPhotoPaths, req.productPrices, req.printCreditMinor],
  [null, folder, 'Harbour Party', 'Harbour Party', 'password', 'other', false, 4, join(folder, 'IMG_1.jpg'), [join(folder, 'IMG_1.jpg')], null, 0]);
  assert.match(req.password, /^[2-9A-HJKMNP-Z]{4}-[2-9A-HJKMNP-Z]{4}$/);

  // The retry is the same draft's run.
  const again = (await harness.log()).length;
  await page.click('#sw-next');
  const retry = commands((await harness.waitForLog((l) => commands(l.slice(again), UPLOAD).length === 1)).slice(again), UPLOAD)[0];
  assert.equal(retry.args.request.clientDraftId, req.clientDraftId);
  await page.waitForSelector('#sw-upload-error');
});

test('Cancel waits for the native cancel, then closes; a late answer is dropped', async () => {
  await toReviewHeld();
  await page.click('#sw-next');
  await page.waitForSelector('.sw-progress');
  const mark = (await harness.log()).length;
  await page.click('#sw-cancel');
  // The cancel is held: the wizard is still there.
  await page.waitForFunction(() => document.getElementById('sw-cancel')?.textContent === 'Cancel');
  assert.notEqual(await page.$(wizard), null);
  await harness.post('/__test/delay', { commands: `^${UPLOAD}$` });
  await harness.waitForLog((l) => commands(l.slice(mark), 'gallery_upload_cancel').length === 1);
  await page.waitForFunction(() => !document.getElementById('share-wizard-backdrop'));
  await harness.post('/__test/delay', { commands: '' });
  const log = (await harness.waitForLog((l) => commands(l.slice(mark), UPLOAD).length === 1)).slice(mark);
  assert.equal(commands(log, 'gallery_upload_cancel').length, 1);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.shareWizard.isOpen()), false);
  assert.equal(await page.$('#share-wizard-backdrop'), null);
});

test('adding to a live gallery sends no password and the append note; "New gallery" brings the password back', async () => {
  await page.evaluate(() => window.__zsTest.flows.openShareWizard(window.__zsTest.controller, { presetGalleryId: 'g-live' }));
  await page.waitForSelector(wizard);
  await announceAccount(harness, page, ACCOUNTS.signedIn);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.shareWizard.password), '');
  await railTo(page, 5);
  assert.equal(await page.textContent('#sw-next'), 'Add Photos to Gallery');
  assert.equal(await page.textContent('#sw-jpeg-log'), 'RAW exports are checked after conversion.');
  await page.click('#sw-jpeg-check');
  // Each photo the gallery holds is counted and labelled as such; the button is back.
  await page.waitForFunction(() => /^(Check unavailable\. |\d+ already published)/.test(document.getElementById('sw-jpeg-log')?.textContent));
  if (built.get('check_gallery_jpegs')) {
    assert.deepEqual((await page.textContent('#sw-jpeg-log')).split('\n'), ['4 already published · final check during upload.',
      ...[1, 2, 3, 4].map((i) => `Already in gallery · IMG_${i}.jpg`)]);
  }
  assert.equal(await page.isDisabled('#sw-jpeg-check'), false);
  assert.equal(await currentStep(page), 5, 'the check does not reach the row');

  await harness.post('/__test/delay', { commands: `^${UPLOAD}$` });
  await page.click('#sw-next');
  await page.waitForSelector('.sw-progress');
  assert.match(await page.textContent('.sw-note'), /Cancel stops adding photos; the gallery stays as it was\.$/);
  const mark = (await harness.log()).length;
  await harness.post('/__test/delay', { commands: '' });
  const run = commands((await harness.waitForLog((l) => commands(l.slice(mark), UPLOAD).length === 1)).slice(mark), UPLOAD)[0];
  assert.deepEqual([run.args.request.targetGalleryId, run.args.request.accessMode, run.args.request.password], ['g-live', 'link', null]);
  await page.waitForSelector('#sw-upload-error');

  await railTo(page, 1);
  assert.equal(await page.inputValue('#sw-dest'), 'g-live', 'the preset gallery is the chosen destination');
  await page.selectOption('#sw-dest', '');
  assert.deepEqual(await page.$$eval('.wizard-step-btn .sw-step-label', (l) => l.length), 6);
  assert.match(await page.evaluate(() => window.__zsTest.controller.shareWizard.password), /^[2-9A-HJKMNP-Z]{4}-[2-9A-HJKMNP-Z]{4}$/);
});

test('a partner prices by markup or by hand, profit after VAT once committed; the gift stays within the margin', async () => {
  await openWizard(page);
  await announceAccount(harness, page, ACCOUNTS.partner);
  await railTo(page, 3);
  const prices = () => page.$$eval('.sw-price', (l) => l.map((n) => n.value));
  assert.deepEqual(await prices(), ['139', '159', '179', '259', '319', '429']);
  const profit = (key) => page.$eval(`#sw-profit-${key}`, (n) => [n.querySelector('.sw-profit-main').textContent,
    n.querySelector('.sw-profit-sub').textContent]);
  assert.deepEqual(await profit('760x560'), ['+77.69 €', '+91%']);
  await page.click('[data-markup="50"]');
  assert.deepEqual((await prices())[0], '99');
  assert.equal(await page.textContent('#sw-status'), '+50% applied to all prices.');
  assert.equal(await page.textContent('#sw-sum-3'), 'From 99 €');
  await page.click('[data-markup="100"]');

  // While typing: the margin before VAT, the rail summary and the below-cost banner in place.
  await page.focus('#sw-price-540x390');
  await page.fill('#sw-price-540x390', '60');
  assert.deepEqual(await profit('540x390'), ['−5 €', 'below cost']);
  assert.equal(await page.isHidden('#sw-below-cost'), false);
  assert.equal(await page.textContent('#sw-sum-3'), 'From 60 €');
  await page.fill('#sw-price-540x390', '120');
  assert.deepEqual(await profit('540x390'), ['+55 €', '+85%']);
  assert.equal(await page.isHidden('#sw-below-cost'), true);
  await page.fill('#sw-price-540x390', '-5');
  assert.deepEqual(await profit('540x390'), ['+55 €', '+85%'], 'a price that is not positive is ignored');
  await page.fill('#sw-price-540x390', '120');
  await page.press('#sw-price-540x390', 'Tab');
  await page.waitForFunction(() => document.querySelector('#sw-profit-540x390 .sw-profit-main')?.textContent === '+45.45 €');
  assert.equal(await page.getAttribute('[data-markup="100"]', 'class'), 'sw-pill', 'a typed price ends the markup for all');

  await railTo(page, 4);
  await page.selectOption('#sw-gift-example', '760x560');
  const figures = () => page.$$eval('.sw-fig', (l) => l.map((f) => [f.querySelector('.sw-fig-value').textContent,
    f.querySelector('.sw-fig-note').textContent]));
  assert.deepEqual(await figures(), [['179 €', '+111% markup'], ['149 €', '−30 € gift'], ['85 €', 'Frame + print'],
    ['52.90 €', 'After gift']]);
  assert.equal(await page.textContent('.sw-voucher-from'), 'A GIFT FROM PAT PARTNER');
  await page.fill('#sw-gift-custom', '80');
  await page.press('#sw-gift-custom', 'Tab');
  await page.waitForSelector('.sw-banner.warn');
  assert.equal(await page.textContent('#sw-sum-4'), '80 € · 14 d.');
  await page.click('#sw-gift-on');
  assert.equal(await page.textContent('#sw-sum-4'), 'Off');
  assert.equal(await page.textContent('#sw-status'), 'No gift coupon attached.');
  await page.click('#sw-gift-on');
  assert.equal(await page.textContent('#sw-sum-4'), '80 € · 14 d.', 'the last gift comes back');
});

test('a guest must tick the terms to leave step 3; the ticked box sends the consent of the terms version', async () => {
  await openWizard(page);
  await railTo(page, 3);
  assert.equal(await page.$('.sw-price'), null, 'no price fields for a guest');
  await page.click('#sw-next');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((p) => p.lastChild.textContent === 'Please accept the Terms of Use and Privacy Policy to continue.'));
  assert.equal(await currentStep(page), 3);
  await page.check('#sw-terms');
  const mark = (await harness.log()).length;
  await page.click('#sw-next');
  const sent = commands((await harness.waitForLog((l) => commands(l.slice(mark), 'gallery_accept_terms').length === 1)).slice(mark),
    'gallery_accept_terms')[0];
  assert.deepEqual(sent.args, { termsVersion: '2026-12-02' });
  if (sent.answer.ok) await page.waitForFunction(() => window.__zsTest.controller.shareWizard.currentStep === 5);
  else {
    await page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')].some((p) => p.lastChild.textContent === t),
      `Could not record Terms consent: ${sent.answer.error}`);
    assert.equal(await currentStep(page), 3);
  }
});
