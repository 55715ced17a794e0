// The share wizard's frame and its first two steps against the harness (with
// fake-gallery as the gallery origin): every way in, what an opening takes
// over, the rail per account, photos, order and cover, files added from
// another folder, the client and access checks, keyboard and focus.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { JPEG, makePhotoFolder } from './photos.js';
import { clickEntry, waitForGrid } from './menus-fixtures.js';
import {
  ACCOUNTS, announceAccount, closeWizard, commands, currentStep, openWizard, railLabels, startFakeGallery, startShareHarness,
  waitToast, wizard,
} from './share-fixtures.js';

let fake;
let harness;
let browser;
let root;
let page;
let folder;
let share;
let many;
let pageErrors;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-share-'));
  folder = makePhotoFolder(root, 'Harbour Party', 6);
  makePhotoFolder(root, 'ORIGINALS', 2);
  many = makePhotoFolder(root, 'Many', 90);
  mkdirSync(join(root, 'Other'));
  writeFileSync(join(root, 'Other', 'extra.jpg'), JPEG);
  fake = await startFakeGallery();
  harness = await startShareHarness(fake, {
    launch: [folder],
    // A share that Lightroom handed back: two exported JPEGs and their descriptor.
    prepareHome: (home) => {
      const id = '7d1f0c3e-2b1a-4c55-9a3e-1f2e3d4c5b6a';
      const exports = join(home, 'work', 'Lightroom', 'Exports', id);
      share = join(home, 'work', 'Lightroom', 'Transfers', `${id}.zelnorselect-share`);
      return { workFiles: {
        [`Lightroom/Exports/${id}/00001-IMG_1.jpg`]: JPEG, [`Lightroom/Exports/${id}/00002-IMG_2.jpg`]: JPEG,
        [`Lightroom/Transfers/${id}.zelnorselect-share`]: JSON.stringify({ version: 1, id, folder: exports, count: 2 }),
      } };
    },
  });
  browser = await startBrowser();
  ({ page, errors: pageErrors } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 },
    permissions: ['clipboard-read', 'clipboard-write'] }));
  await waitForGrid(page);
});
afterEach(async () => {
  if (await page.$('#share-wizard-backdrop')) await closeWizard(page);
  await page.evaluate(() => document.querySelectorAll('.toast-pill, .ctx-menu').forEach((n) => n.remove()));
  if (await page.evaluate(() => window.__zsTest.controller.currentDirectory) !== folder) {
    await page.evaluate((f) => window.__zsTest.controller.openPath(f), folder);
    await page.waitForFunction((f) => window.__zsTest.controller.currentDirectory === f
      && document.querySelectorAll('.grid-tile').length === 6, folder);
  }
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});

const notAvailable = () => page.evaluate(() => [...document.querySelectorAll('.toast-pill')]
  .map((t) => t.lastChild.textContent).filter((t) => t.startsWith('Not available yet')));
const titleBar = () => page.textContent('#sw-title');
const tileNames = () => page.$$eval('.sw-tile .sw-tile-name', (l) => l.map((n) => n.textContent));
const state = (fn) => page.evaluate(`(${fn})(window.__zsTest.controller.shareWizard)`);
// Every photo but IMG_2 picked (or none), as the marks store and the grid have it.
const setPicks = (on) => page.evaluate(async (value) => {
  const c = window.__zsTest.controller;
  await c.api.setPicked(c.allPhotos.filter((p) => p.fileName !== 'IMG_2.jpg').map((p) => p.fileId), value);
  await c.reloadCurrentFolderPreservingState();
}, on);

test('every way in opens the wizard: File, Share ▾, the context menu, the viewer and a Lightroom share', async () => {
  await page.click('.menu-trigger[data-menu="file"]');
  await clickEntry(page, 'Share with Client…');
  await page.waitForSelector(wizard);
  assert.equal(await titleBar(), 'Share with Client — Harbour Party');
  await closeWizard(page);

  for (const entry of ['Create Gallery from Folder…', 'Share Selected Photos…']) {
    await page.click('.grid-tile[data-index="1"]');
    await page.click('#btn-share-client');
    await clickEntry(page, entry);
    await page.waitForSelector(wizard);
    const pool = await state((w) => w.allPool.length);
    assert.equal(pool, entry.startsWith('Share Selected') ? 1 : 6, entry);
    await closeWizard(page);
  }

  // Add to Gallery… needs an account: signed out, it says so and shows nothing.
  await page.click('.grid-tile[data-index="2"]', { button: 'right' });
  await clickEntry(page, 'Add to Gallery…');
  await waitToast(page, 'Sign in to your gallery account first.');
  assert.equal(await page.$('#share-wizard-backdrop'), null);
  // With nothing selected it stops before asking anything.
  await page.evaluate(() => window.__zsTest.flows.openShareWizard(window.__zsTest.controller, { restrict: true, append: true, ids: [] }));
  await waitToast(page, 'Select photos to add first.');
  assert.equal(await page.$('#share-wizard-backdrop'), null);

  await page.evaluate(() => window.__zsTest.controller.enterPhotoViewer(0));
  await page.click('#viewer-btn-share');
  await page.waitForSelector(wizard);
  await closeWizard(page);
  await page.evaluate(() => window.__zsTest.controller.closePhotoViewer());

  await page.evaluate((p) => window.__zsTest.controller.openPath(p), share);
  await page.waitForSelector(wizard);
  assert.deepEqual(await tileNames(), ['00001-IMG_1.jpg', '00002-IMG_2.jpg']);
  assert.deepEqual(await notAvailable(), []);
});

test('an opening takes the folder name unless it is generic, the rail follows the account, an empty grid filter is dropped', async () => {
  await openWizard(page);
  assert.deepEqual(await state((w) => [w.clientName, w.galleryTitle]), ['Harbour Party', 'Harbour Party']);
  const five = ['Photos', 'Client & Access', 'Print Prices', 'Review & Upload', 'Message & Send'];
  assert.deepEqual(await railLabels(page), five, 'a guest');
  await announceAccount(harness, page, ACCOUNTS.device);
  assert.deepEqual(await railLabels(page), five);
  await announceAccount(harness, page, ACCOUNTS.signedIn);
  assert.deepEqual(await railLabels(page), ['Photos', 'Client & Access', 'Print Prices', 'Review & Upload', 'Featured Print',
    'Message & Send']);
  await announceAccount(harness, page, ACCOUNTS.partner);
  assert.deepEqual(await railLabels(page), ['Photos', 'Client & Access', 'Print Prices', 'First-Print Gift', 'Review & Upload',
    'Featured Print', 'Message & Send']);
  assert.deepEqual(await page.$$eval('.wizard-step-btn.locked', (l) => l.map((b) => [b.dataset.step, b.disabled, b.title])),
    [['6', true, 'Unlocks after upload'], ['7', true, 'Unlocks after upload']]);
  await closeWizard(page);

  // A chosen gallery: steps 1, 5 and 7, numbered 1 to 3.
  await page.evaluate(() => window.__zsTest.flows.openShareWizard(window.__zsTest.controller, { presetGalleryId: 'g-live' }));
  await page.waitForSelector(wizard);
  assert.deepEqual(await railLabels(page), ['Photos', 'Review & Upload', 'Message & Send']);
  assert.deepEqual(await page.$$eval('.wizard-step-btn .sw-dot', (l) => l.map((n) => n.textContent)), ['1', '2', '🔒']);
  assert.equal(await page.textContent('.sw-eyebrow'), 'Step 1 of 3 · Prepare');
  await closeWizard(page);

  // The grid's "picked" filter leaves nothing here: the wizard shows all photos.
  await page.evaluate(() => window.__zsTest.controller.setFilter({ pickMode: 'picked', ratingMode: 2, copiedOnly: false }));
  await openWizard(page);
  assert.deepEqual(await state((w) => [w.filterPickedOnly, w.filterRating]), [false, 'all']);
  assert.equal(await page.textContent('#sw-filter-count'), 'All 6 photos included');
  await closeWizard(page);
  await page.evaluate(() => window.__zsTest.controller.setFilter({ pickMode: 'all', ratingMode: 'all', copiedOnly: false }));

  await page.evaluate((f) => window.__zsTest.controller.openPath(f), join(root, 'ORIGINALS'));
  await page.waitForFunction(() => document.querySelectorAll('.grid-tile').length === 2);
  await openWizard(page);
  assert.deepEqual(await state((w) => [w.clientName, w.galleryTitle]), ['', '']);
  assert.equal(await titleBar(), 'Share with Client');
});

test('step 1: Shift and Ctrl selection, Remove, Delete, Set as Cover; a drag keeps hidden photos in place', async () => {
  await openWizard(page);
  const tile = (i) => page.locator(`.sw-tile[data-idx="${i}"]`);
  const selected = () => page.$$eval('.sw-tile.selected .sw-tile-name', (l) => l.map((n) => n.textContent));
  await tile(0).click();
  await tile(2).click({ modifiers: ['Shift'] });
  assert.deepEqual(await selected(), ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg']);
  assert.equal(await page.textContent('.sw-hint'), '3 selected');
  await tile(1).click({ modifiers: ['Control'] });
  assert.deepEqual(await selected(), ['IMG_1.jpg', 'IMG_3.jpg']);
  await tile(5).click({ modifiers: ['Control'] });
  await tile(4).click({ modifiers: ['Shift', 'Control'] });
  assert.deepEqual(await selected(), ['IMG_1.jpg', 'IMG_3.jpg', 'IMG_5.jpg', 'IMG_6.jpg'], 'Ctrl+Shift adds the range from the anchor');
  assert.equal(await page.isDisabled('#sw-set-cover'), true);
  await page.click('#sw-remove');
  assert.deepEqual(await tileNames(), ['IMG_2.jpg', 'IMG_4.jpg']);
  assert.equal(await page.textContent('#sw-filter-count'), 'All 2 photos included');
  assert.equal(await page.textContent('.sw-hint'), 'Click to select · Ctrl/Shift for several');

  // Delete removes the selection, but not while a field has the focus.
  await tile(1).click();
  await page.focus('#sw-dest');
  await page.keyboard.press('Delete');
  assert.deepEqual(await tileNames(), ['IMG_2.jpg', 'IMG_4.jpg']);
  await page.focus('#share-wizard-backdrop');
  await page.keyboard.press('Delete');
  assert.deepEqual(await tileNames(), ['IMG_2.jpg']);
  await closeWizard(page);

  await openWizard(page);
  assert.deepEqual(await page.$$eval('.sw-tile.cover .sw-tile-name', (l) => l.map((n) => n.textContent)), ['IMG_1.jpg']);
  await tile(3).click();
  await page.click('#sw-set-cover');
  assert.deepEqual(await page.$$eval('.sw-tile .sw-cover-badge', (l) => l.map((n) => n.closest('.sw-tile').querySelector('.sw-tile-name').textContent)),
    ['IMG_4.jpg']);
  assert.equal(await page.textContent('.sw-cover-name'), 'IMG_4.jpg');
  await tile(1).dblclick();
  assert.deepEqual(await state((w) => [w.coverPath.endsWith('IMG_2.jpg'), w.featuredPath.endsWith('IMG_2.jpg')]), [true, true]);

  // IMG_2 hidden by the picked filter; IMG_1 dragged after IMG_4 lands after it in the whole order too.
  await closeWizard(page);
  await setPicks(true);
  await openWizard(page);
  await page.click('#sw-f-picked');
  assert.deepEqual(await tileNames(), ['IMG_1.jpg', 'IMG_3.jpg', 'IMG_4.jpg', 'IMG_5.jpg', 'IMG_6.jpg']);
  const from = await tile(0).boundingBox();
  const to = await tile(2).boundingBox();
  await page.mouse.move(from.x + 20, from.y + 20);
  await page.mouse.down();
  await page.mouse.move(from.x + 24, from.y + 22);
  assert.equal(await page.$('.batch-drag-ghost'), null, 'under 6 px no drag starts');
  const x = Math.round(to.x + to.width * 0.75);
  const y = Math.round(to.y + to.height / 2);
  await page.mouse.move(x, y, { steps: 4 });
  await page.waitForSelector('.batch-drag-ghost.over-target');
  const ghost = await page.$eval('.batch-drag-ghost', (g) => { const r = g.getBoundingClientRect(); return [r.left, r.top, g.textContent]; });
  assert.deepEqual(ghost, [x + 12, y + 12, '↔ IMG_1.jpg']);
  assert.equal(await tile(2).evaluate((t) => t.classList.contains('batch-reorder-after')), true);
  await page.mouse.up();
  await page.waitForFunction(() => !document.querySelector('.batch-drag-ghost'));
  assert.deepEqual(await tileNames(), ['IMG_3.jpg', 'IMG_4.jpg', 'IMG_1.jpg', 'IMG_5.jpg', 'IMG_6.jpg']);
  assert.deepEqual(await page.$$eval('.sw-tile.selected', (l) => l.length), 0, 'the click that ends a drag selects nothing');
  await page.click('#sw-f-reset');
  assert.deepEqual(await tileNames(), ['IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg', 'IMG_1.jpg', 'IMG_5.jpg', 'IMG_6.jpg']);

  // Right click: the menu's entries act on the tile it selected.
  await tile(5).click({ button: 'right' });
  await clickEntry(page, 'Remove from Gallery');
  assert.deepEqual((await tileNames()).length, 5);
  await closeWizard(page);
  await setPicks(false);
});

test('"+ Add Photos…" reads a file of another folder, then the shown folder again', async () => {
  await openWizard(page);
  const extra = join(root, 'Other', 'extra.jpg');
  await harness.post('/__test/dialogs', [[extra]]);
  const mark = (await harness.log()).length;
  await page.click('#sw-add-photos');
  await waitToast(page, 'Added 1 photo');
  assert.equal((await tileNames()).at(-1), 'extra.jpg');
  const log = (await harness.waitForLog((l) => commands(l.slice(mark), 'open_catalog').length >= 2)).slice(mark);
  assert.deepEqual(commands(log, 'open_catalog').map((e) => e.args.path), [extra, folder]);
  const dialog = log.find((e) => e.kind === 'host' && e.name === 'dialog.open');
  assert.deepEqual(dialog.args, { multiple: true, title: 'Add Photos to Gallery', filters: [{ name: 'Photos',
    extensions: ['jpg', 'jpeg', 'png', 'webp', 'tif', 'tiff', 'nef', 'cr2', 'cr3', 'arw', 'dng', 'raf', 'orf', 'rw2', 'pef', 'heic'] }] });
  // The same file again adds nothing; the grid still shows its own folder.
  await harness.post('/__test/dialogs', [[extra]]);
  await page.click('#sw-add-photos');
  await page.waitForFunction(() => document.querySelectorAll('.sw-tile').length === 7);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.currentDirectory), folder);
});

test('step 2: each check keeps the step, the title follows the name until edited, Generate copies a password', async () => {
  await openWizard(page);
  await page.click('#sw-next');
  await page.waitForSelector('#sw-client-name');
  const next = async (toast) => {
    await page.click('#sw-next');
    await waitToast(page, toast);
    assert.equal(await currentStep(page), 2, toast);
    await page.evaluate(() => document.querySelectorAll('.toast-pill').forEach((n) => n.remove()));
  };
  await page.fill('#sw-client-name', '');
  assert.equal(await page.inputValue('#sw-gallery-title'), '', 'the title follows the name');
  await next("Enter your client's name to continue.");
  await page.fill('#sw-client-name', 'Bea');
  await page.fill('#sw-client-email', 'bea@');
  await next("Client email doesn't look valid.");
  await page.fill('#sw-client-email', '  bea@example.com ');
  await page.fill('#sw-password', '1234567');
  assert.equal(await page.getAttribute('#sw-access-banner', 'class'), 'sw-access warn');
  await next('Password must be at least 8 characters — or clear it for an open link.');
  assert.equal(await page.inputValue('#sw-gallery-title'), 'Bea');
  assert.equal(await titleBar(), 'Share with Client — Bea');
  await page.fill('#sw-gallery-title', 'Wedding');
  await page.fill('#sw-client-name', 'Beatrice');
  assert.equal(await page.inputValue('#sw-gallery-title'), 'Wedding', 'an edited title stays');
  assert.equal(await page.textContent('#sw-sum-2'), 'Wedding · Password');

  await page.click('#sw-pw-generate');
  await page.waitForFunction(() => document.getElementById('sw-status')?.textContent === 'New password generated and copied.');
  const pw = await page.inputValue('#sw-password');
  assert.match(pw, /^[2-9A-HJKMNP-Z]{4}-[2-9A-HJKMNP-Z]{4}$/);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), pw);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'sw-pw-generate');
  assert.equal(await page.getAttribute('#sw-access-banner', 'class'), 'sw-access locked');

  // Clear, then type: the field redraws between empty and not, keeping focus and caret.
  await page.click('#sw-pw-clear');
  assert.equal(await page.$('#sw-pw-clear'), null);
  assert.equal(await page.isDisabled('#sw-pw-copy'), true);
  assert.equal(await page.getAttribute('#sw-access-banner', 'class'), 'sw-access open');
  await page.focus('#sw-password');
  await page.keyboard.type('ab');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart]), ['sw-password', 2]);
  assert.notEqual(await page.$('#sw-pw-clear'), null);
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value]), ['sw-password', '']);
  assert.equal(await page.$('#sw-pw-clear'), null);
  await page.click('#sw-next');
  await page.waitForFunction(() => window.__zsTest.controller.shareWizard.currentStep === 3);
});

test('keyboard: the backdrop takes the focus, Tab stays in the card, Escape closes and the grid gets the focus back', async () => {
  await page.focus('#grid-viewport');
  await openWizard(page);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'share-wizard-backdrop');
  const seen = new Set();
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const where = await page.evaluate(() => {
      const a = document.activeElement;
      const inCard = !!a?.closest('.share-wizard');
      const part = a?.closest('.sw-rail') ? 'rail' : a?.closest('.sw-body') ? 'body' : a?.closest('.sw-footer') ? 'footer'
        : a?.closest('.sw-titlebar') ? 'title' : 'other';
      return { inCard, part };
    });
    assert.equal(where.inCard, true, `Tab ${i} left the card`);
    seen.add(where.part);
  }
  assert.deepEqual([...seen].sort(), ['body', 'footer', 'rail', 'title']);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.share-wizard')), true);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('share-wizard-backdrop'));
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'grid-viewport');
  assert.deepEqual(pageErrors, []);
});

test('a redraw under the keyboard keeps the focus on the same control, also on one without an id', async () => {
  await openWizard(page);
  const focused = await page.evaluate(() => {
    const n = [...document.querySelectorAll('.share-wizard button, .share-wizard input, .share-wizard [tabindex="0"]')]
      .find((b) => !b.id && !b.disabled && b.getClientRects().length);
    n?.focus();
    return n ? { tag: n.tagName, cls: n.className, text: n.textContent } : null;
  });
  assert.ok(focused, 'step 1 has a control without an id');
  const after = await page.evaluate(() => {
    window.__zsTest.controller.shareWizard.render();
    const a = document.activeElement;
    return a ? { tag: a.tagName, cls: a.className, text: a.textContent } : null;
  });
  assert.deepEqual(after, focused);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('share-wizard-backdrop'));
});

test('no thumbnail below the visible rows is asked for before the grid scrolls there', async () => {
  await page.evaluate((f) => window.__zsTest.controller.openPath(f), many);
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.length === 90);
  const mark = (await harness.log()).length;
  await openWizard(page);
  await page.waitForFunction(() => document.querySelectorAll('.sw-tile').length === 90);
  // The tiles inside the grid's view, once each shows its picture.
  const visible = await (await page.waitForFunction(() => {
    const g = document.getElementById('sw-grid').getBoundingClientRect();
    const w = window.__zsTest.controller.shareWizard;
    const inView = [...document.querySelectorAll('.sw-tile')].filter((t) => {
      const r = t.getBoundingClientRect();
      return r.top < g.bottom && r.bottom > g.top;
    });
    const painted = inView.every((t) => t.querySelector('img').complete && t.querySelector('img').naturalWidth > 0);
    return painted && inView.map((t) => w.includedEntries()[Number(t.dataset.idx)].fileId);
  })).jsonValue();
  // Wizard pictures carry no grid revision; the grid's own do.
  const askedIn = (log) => new Set(log.slice(mark)
    .filter((e) => e.kind === 'image-request' && e.path.startsWith('/thumb/') && !/(^|&)grid=/.test(e.query ?? ''))
    .map((e) => Number(e.path.slice('/thumb/'.length))));
  const before = askedIn(await harness.log());
  assert.ok(visible.length > 0 && visible.length < 60, `${visible.length} tiles in view`);
  assert.deepEqual([...before].filter((id) => !visible.includes(id)), [], 'only the tiles in view');
  await page.$eval('#sw-grid', (g) => { g.scrollTop = g.scrollHeight; });
  const last = await page.evaluate(() => window.__zsTest.controller.shareWizard.includedEntries().at(-1).fileId);
  await harness.waitForLog((l) => askedIn(l).has(last));
});
