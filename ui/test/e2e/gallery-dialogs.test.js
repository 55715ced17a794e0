// The gallery dialogs against the harness with fake-gallery as the gallery
// origin: the framed-print order for each kind of account (the explanation,
// its sign-in and partner application, the progress dialog with its events,
// its keyboard and its cancel), My Galleries with its rows and actions, the
// delete confirmation, the gallery menu, and keyboard and focus. Accounts are
// the native side's own: a session file and the fake's profile answer.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { clickEntry, makePhotoFolder, menuEntries, toastTexts, waitForGrid } from './menus-fixtures.js';
import { closeWizard, commands, startFakeGallery, startShareHarness, waitToast } from './share-fixtures.js';
import {
  PROFILES, TOKENS, completeSignIn, galleryItem, listRule, profileRule, readAccount, setRules, setSession,
} from './gallery-fixtures.js';

let fake;
let harness;
let browser;
let root;
let page;
let folder;
let pageErrors;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-gallery-dialogs-'));
  folder = makePhotoFolder(root, 'Harbour Party', 31);
  fake = await startFakeGallery({ tokens: TOKENS });
  harness = await startShareHarness(fake, { launch: [folder] });
  browser = await startBrowser();
  ({ page, errors: pageErrors } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 },
    permissions: ['clipboard-read', 'clipboard-write'] }));
  await waitForGrid(page);
  await page.waitForFunction(() => window.__zsTest.controller.galleryAccount !== null);
});
// The file that ends the fake's hold on an order draft's creation.
const release = () => join(fake.dir, 'release-order');
afterEach(async () => {
  await harness.post('/__test/delay', { commands: '' });
  writeFileSync(release(), '');
  if (await page.$('#share-wizard-backdrop')) await closeWizard(page);
  for (let i = 0; i < 4 && await page.$('.gd-confirm, .gd-galleries, .gd-explain, .session-folders'); i++) {
    await page.keyboard.press('Escape');
  }
  await page.waitForFunction(() => !document.querySelector('.modal-backdrop'));
  await page.evaluate(() => document.querySelectorAll('.toast-pill, .ctx-menu').forEach((n) => n.remove()));
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});

const LIVE = galleryItem({ id: 'g-live', title: 'Harbour Party', shareUrl: 'https://example.org/g/harbour-party', password: 'ABCD-EFGH' });
const DRAFT = galleryItem({ id: 'g-draft', title: 'Draft Gallery', status: 'draft', photos: 0 });
const OPEN = galleryItem({ id: 'g-open', clientName: 'Mia Client', shareUrl: 'https://example.org/g/mia', photos: 12 });
const GONE = ['deleted', 'deleting', 'purged'].map((status) => galleryItem({ id: `g-${status}`, title: `Was ${status}`, status }));

// What the grid sends by itself, whatever the keys do.
const BACKGROUND = new Set(['set_grid_interest', 'warm_thumbnails']);
const fakeLog = () => readFileSync(join(fake.dir, 'requests.log'), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
const logLength = async () => (await harness.log()).length;
// The first entry of command `cmd` logged after `mark`, once it is there.
async function commandAfter(mark, cmd, n = 1) {
  const log = await harness.waitForLog((l) => commands(l.slice(mark), cmd).length >= n);
  return commands(log.slice(mark), cmd);
}
const notAvailable = async () => (await toastTexts(page)).filter((t) => t.startsWith('Not available yet'));
const texts = (sel) => page.$$eval(sel, (l) => l.map((n) => n.textContent));

async function fromMenu(trigger, label) {
  await page.click(trigger);
  await page.waitForSelector('.ctx-menu');
  await clickEntry(page, label);
}
const orderFromFile = () => fromMenu('.menu-trigger[data-menu="file"]', 'Order Framed Print…');
const selectFirst = (n) => page.evaluate((count) => {
  const c = window.__zsTest.controller;
  c.grid.setSelection(c.visiblePhotos.slice(0, count).map((p) => p.fileId), 0);
}, n);
async function openGalleries() {
  await fromMenu('#btn-gg-menu', 'My Galleries…');
  await page.waitForSelector('.gd-galleries');
  await page.waitForFunction(() => !document.querySelector('.gd-list')?.textContent.startsWith('Loading galleries'));
}
const rowTitles = () => texts('.gd-galleries .gd-row-title');
const row = (id) => `.gd-row[data-gallery-id="${id}"]`;

const GUEST_LINE = 'Sign in with your photographer account to upload print-resolution files and preview Black, White, or Natural Oak frames.';
const MEMBER_LINE = 'Your account is signed in, and partner print ordering unlocks as soon as your partner application is approved.';

async function explanation() {
  await page.waitForSelector('.gd-explain');
  return page.$eval('.gd-explain', (d) => ({
    title: d.querySelector('.dialog-title').textContent,
    text: d.querySelector('.gd-text').textContent,
    bold: d.querySelector('.gd-text b').textContent,
    muted: d.querySelector('.gd-muted').textContent,
    buttons: [...d.querySelectorAll('.dialog-actions button')].map((b) => b.textContent),
    x: !!d.querySelector('.dialog-x'),
  }));
}

test('Order Framed Print without partnership: the guest\'s and the member\'s explanation, Apply as Partner, Sign In', async () => {
  setSession(harness, fake, false);
  await setRules(fake, [profileRule(PROFILES.partner),
    { method: 'POST', path: '/api/v2/order-drafts', status: 503, body: { error: 'orders_paused', message: 'Orders are paused' } }]);
  await selectFirst(1);
  await orderFromFile();
  const guest = await explanation();
  assert.deepEqual(guest, { title: 'Order Framed Print', x: true, muted: GUEST_LINE, bold: 'Zelnor Dorazer Partners.',
    text: 'Direct museum-grade framed print ordering (1 photo selected) is available for approved Zelnor Dorazer Partners.',
    buttons: ['Cancel', 'Apply as Partner…', 'Sign In…'] });
  assert.deepEqual(await notAvailable(), []);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.gd-explain'));

  // Apply as Partner… opens the partner portal (a guest's refusal falls back to the apply page).
  await selectFirst(2);
  await orderFromFile();
  assert.match((await explanation()).text, /\(2 photos selected\)/);
  let mark = await logLength();
  await page.click('.gd-explain button:text-is("Apply as Partner…")');
  const [portal] = await commandAfter(mark, 'gallery_open_portal');
  assert.deepEqual(portal.args, { destination: 'partner', title: 'Zelnor Dorazer — Apply as Partner', params: null });
  assert.equal(await page.$('.gd-explain'), null);
  if (!portal.answer.ok) {
    const log = await harness.waitForLog((l) => l.slice(mark).some((e) => e.name === 'opener.open_url' && !e.native));
    assert.match(log.slice(mark).find((e) => e.name === 'opener.open_url' && !e.native).args.url, /^https:\/\/www\.[^/]+\/en\/#apply$/);
  }

  // Signing in as a partner goes straight on to the order (a device session the portal made is not an account).
  setSession(harness, fake, false);
  await orderFromFile();
  await explanation();
  mark = await logLength();
  await page.click('.gd-explain button:text-is("Sign In…")');
  await completeSignIn(harness, mark);
  await page.waitForSelector('.gd-order');
  const [order] = await commandAfter(mark, 'gallery_order_framed_print');
  await waitToast(page, `Order Framed Print failed: ${order.answer.error}`);
  await page.waitForFunction(() => !document.querySelector('.gd-order'));
  assert.equal(await page.evaluate(() => window.__zsTest.controller.galleryAccount.isPartner), true, 'the new account is stored');

  // A sign-in the browser refuses.
  setSession(harness, fake, false);
  await orderFromFile();
  await explanation();
  mark = await logLength();
  await page.click('.gd-explain button:text-is("Sign In…")');
  const opened = (await harness.waitForLog((l) => l.slice(mark).some((e) => e.name === 'opener.open_url' && e.native)))
    .slice(mark).find((e) => e.name === 'opener.open_url' && e.native);
  const authorize = new URL(opened.args.url);
  await fetch(`${authorize.searchParams.get('redirect_uri')}?error=access_denied&state=${authorize.searchParams.get('state')}`);
  const [refused] = await commandAfter(mark, 'gallery_sign_in');
  assert.equal(refused.answer.ok, false);
  await waitToast(page, `Sign-in failed: ${refused.answer.error}`);
  assert.equal(await page.$('.gd-order, .gd-explain'), null);

  // A member who signs in is told to apply.
  setSession(harness, fake, false);
  await setRules(fake, [profileRule(PROFILES.member)]);
  await orderFromFile();
  assert.equal((await explanation()).muted, GUEST_LINE);
  mark = await logLength();
  await page.click('.gd-explain button:text-is("Sign In…")');
  await completeSignIn(harness, mark);
  await waitToast(page, 'Signed in! Apply as a Partner to enable direct framed print orders.');
  assert.equal(await page.$('.gd-order'), null);
  assert.equal(commands((await harness.log()).slice(mark), 'gallery_order_framed_print').length, 0);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.galleryAccount.displayName), 'Ann Studio');

  // Signed in without partnership: the member's line, no Sign In….
  await orderFromFile();
  const member = await explanation();
  assert.equal(member.muted, MEMBER_LINE);
  assert.deepEqual(member.buttons, ['Cancel', 'Apply as Partner…']);
  await page.click('.gd-explain .dialog-x');
  await page.waitForFunction(() => !document.querySelector('.gd-explain'));

  // An account check that fails counts as no account.
  await setRules(fake, [{ method: 'GET', path: '/api/v2/me', status: 500, body: { error: 'profile_down' } }]);
  mark = await logLength();
  await orderFromFile();
  const failed = await explanation();
  assert.equal(failed.muted, GUEST_LINE);
  assert.deepEqual(failed.buttons, ['Cancel', 'Apply as Partner…', 'Sign In…']);
  assert.equal((await commandAfter(mark, 'gallery_account_status'))[0].answer.ok, false);
  await page.mouse.click(5, 5);
  await page.waitForFunction(() => !document.querySelector('.gd-explain'));
  assert.deepEqual(pageErrors, []);
});

test('a partner\'s order: the 30-photo toast, the events in the progress dialog, a dialog no key gets past, one order at a time, the configurator', async () => {
  setSession(harness, fake, true);
  await setRules(fake, [profileRule(PROFILES.partner)]);
  // The account check and the order held: a second start while the first checks the account does nothing.
  await harness.post('/__test/delay', { commands: '^(gallery_account_status|gallery_order_framed_print)$' });
  await page.evaluate(() => window.__zsTest.controller.grid.selectAll());
  const mark = await logLength();
  await orderFromFile();
  await orderFromFile();
  await harness.post('/__test/delay', { commands: '^gallery_order_framed_print$' });
  await page.waitForSelector('.gd-order');
  await waitToast(page, 'Direct framed print orders support up to 30 photos — sending the first 30 of 31 selected.');
  const view = () => page.$eval('.gd-order', (d) => ({
    status: d.querySelector('.gd-order-status').textContent, line: d.querySelector('.gd-order-line').textContent,
    percent: d.querySelector('.gd-bar').getAttribute('aria-valuenow'), buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
  }));
  assert.deepEqual(await view(), { status: 'Preparing 30 photos…', line: 'Starting…', percent: '4', buttons: ['Cancel'] });
  assert.equal(await page.$$eval('.gd-order', (l) => l.length), 1);

  // Preparation reports photo 3 of 10 before any bytes; then the bytes.
  const emit = (payload) => harness.post('/__test/emit', { event: 'order-draft-progress', payload });
  await emit({ stage: 'preparing', message: 'Preparing photo 3 of 10 (4 threads)…', currentIndex: 3, totalPhotos: 10,
    uploadedBytes: 0, totalBytes: 0 });
  await page.waitForFunction(() => document.querySelector('.gd-order-line').textContent === 'Photo 3 of 10');
  assert.deepEqual(await view(), { status: 'Preparing photo 3 of 10 (4 threads)…', line: 'Photo 3 of 10', percent: '12', buttons: ['Cancel'] });
  await emit({ stage: 'uploading', message: 'Uploading order_0001.jpg (1 of 10)…', currentIndex: 1, totalPhotos: 10,
    uploadedBytes: 1536000, totalBytes: 4096000 });
  await page.waitForFunction(() => document.querySelector('.gd-bar').getAttribute('aria-valuenow') === '38');
  assert.equal((await view()).line, '1.5 MB / 3.9 MB (38%)');

  // Escape, the backdrop, the culling keys and another start do nothing under it.
  const grid = () => page.evaluate(() => {
    const c = window.__zsTest.controller;
    return { ratings: c.visiblePhotos.map((p) => p.rating ?? 0), active: c.grid.getActiveIndex(), selected: c.grid.getSelectedIds().size };
  });
  const before = await grid();
  const keysMark = await logLength();
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  for (const key of ['3', 'Delete', 'c', 'ArrowRight']) await page.keyboard.press(key);
  await page.evaluate(() => window.__zsTest.flows.openOrderFramedPrint(window.__zsTest.controller));
  await page.evaluate(() => window.__zsTest.api.appInfo());
  const sent = (await harness.waitForLog((l) => commands(l.slice(keysMark), 'app_info').length === 1)).slice(keysMark)
    .filter((e) => e.kind === 'command' && !BACKGROUND.has(e.cmd)).map((e) => e.cmd);
  assert.deepEqual(sent, ['app_info'], 'no command but the marker');
  assert.deepEqual(await grid(), before);
  assert.equal(await page.$$eval('.modal-card', (l) => l.length), 1, 'only the progress dialog');
  assert.equal(await page.evaluate(() => window.__zsTest.isModalOpen()), true);
  assert.equal((await view()).line, '1.5 MB / 3.9 MB (38%)');

  // The order runs: all 31 paths and the folder's name, the configurator through the portal's hand-off.
  await harness.post('/__test/delay', { commands: '' });
  await waitToast(page, 'Opened framed print configurator');
  await page.waitForFunction(() => !document.querySelector('.gd-order'));
  const orders = commands((await harness.log()).slice(mark), 'gallery_order_framed_print');
  assert.equal(orders.length, 1, 'one order for two starts');
  assert.equal(orders[0].args.photoPaths.length, 31);
  assert.equal(orders[0].args.title, 'Harbour Party');
  assert.equal(orders[0].answer.ok, true);
  const fakeEntries = fakeLog();
  const ticket = fakeEntries.filter((e) => e.method === 'POST' && e.path === '/api/v2/me/portal-session').at(-1);
  assert.equal(JSON.parse(ticket.body).destination, 'create_order');
  assert.ok(fakeEntries.some((e) => e.method === 'POST' && e.path === '/portal/handoff' && e.seq > ticket.seq), 'the hand-off POST');
  assert.deepEqual((await toastTexts(page)).filter((t) => /failed|not available/i.test(t)), []);
  assert.deepEqual(pageErrors, []);
});

test('an order cancelled from its progress dialog, opened from Print ▾', async () => {
  setSession(harness, fake, true);
  rmSync(release(), { force: true });
  await setRules(fake, [profileRule(PROFILES.partner), { method: 'POST', path: '/api/v2/order-drafts', holdUntil: release(),
    body: { draft_id: 'od_held', chunk_size_bytes: 262144, uploaded_sha256: [] } }]);
  await selectFirst(2);
  const mark = await logLength();
  await fromMenu('#btn-print', 'Order Framed Print…');
  await page.waitForSelector('.gd-order');
  await page.click('.gd-order button:text-is("Cancel")');
  await commandAfter(mark, 'gallery_upload_cancel');
  assert.equal(await page.$eval('.gd-order button', (b) => b.disabled), true);
  writeFileSync(release(), '');
  await waitToast(page, 'Order Framed Print failed: operation cancelled by user');
  await page.waitForFunction(() => !document.querySelector('.gd-order'));
  const [order] = await commandAfter(mark, 'gallery_order_framed_print');
  assert.deepEqual(order.answer, { ok: false, error: 'operation cancelled by user' });
});

test('My Galleries: hidden statuses, the rows and their actions, the partner banner, the empty list, a failed load', async () => {
  setSession(harness, fake, true);
  await setRules(fake, [profileRule(PROFILES.partner), listRule([LIVE, ...GONE, DRAFT, OPEN])]);
  await readAccount(page);
  await openGalleries();
  assert.deepEqual(await notAvailable(), []);
  assert.deepEqual(await rowTitles(), ['Harbour Party', 'Draft Gallery', 'Mia Client'], 'deleted, deleting and purged hidden');
  const rowView = (id) => page.$eval(row(id), (r) => ({
    pill: [r.querySelector('.gd-status').textContent, r.querySelector('.gd-status').classList.contains('live')],
    count: r.querySelector('.gd-count').textContent, link: r.querySelector('.gd-row-link').textContent,
    actions: [...r.querySelectorAll('.gd-row-actions button')].map((b) => b.textContent),
  }));
  assert.deepEqual(await rowView('g-live'), { pill: ['published', true], count: '3 photos',
    link: 'https://example.org/g/harbour-partyPassword: ABCD-EFGH',
    actions: ['Copy Link', 'Copy Password', 'Offer Studio…', '+ Add photos', 'Delete'] });
  assert.deepEqual(await rowView('g-draft'), { pill: ['draft', false], count: '0 photos', link: 'DraftOpen link', actions: ['Delete'] });
  assert.deepEqual(await rowView('g-open'), { pill: ['published', true], count: '12 photos', link: 'https://example.org/g/miaOpen link',
    actions: ['Copy Link', 'Offer Studio…', '+ Add photos', 'Delete'] });
  assert.equal(await page.$eval(`${row('g-live')} .gd-password b`, (b) => b.textContent), 'ABCD-EFGH');

  await page.click(`${row('g-live')} .gd-copy-link`);
  await waitToast(page, 'Gallery link copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://example.org/g/harbour-party');
  await page.click(`${row('g-live')} .gd-copy-password`);
  await waitToast(page, 'Password copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'ABCD-EFGH');

  let mark = await logLength();
  await page.click(`${row('g-live')} .gd-offer`);
  assert.deepEqual((await commandAfter(mark, 'gallery_open_portal'))[0].args,
    { destination: 'offer_studio', title: 'Zelnor Dorazer — Offer Studio', params: { gallery_id: 'g-live' } });
  mark = await logLength();
  await page.click('.gd-galleries .gd-portal');
  const [portal] = await commandAfter(mark, 'gallery_open_portal');
  assert.deepEqual(portal.args, { destination: 'galleries', title: 'Zelnor Dorazer — My Galleries', params: null });
  if (!portal.answer.ok) await waitToast(page, `Could not open portal: ${portal.answer.error}`);

  // + Add photos: the wizard in append mode on that gallery.
  await page.click(`${row('g-live')} .gd-add`);
  await page.waitForSelector('#share-wizard-backdrop .share-wizard');
  assert.equal(await page.$('.gd-galleries'), null);
  assert.deepEqual(await page.evaluate(() => {
    const w = window.__zsTest.controller.shareWizard;
    return [w.opts.presetTargetGalleryId, w.isAppendMode()];
  }), ['g-live', true]);
  await closeWizard(page);

  // A member with an opportunity and no galleries, from Session Folders & History.
  await setRules(fake, [profileRule(PROFILES.opportunity), listRule([])]);
  await readAccount(page);
  await fromMenu('.menu-trigger[data-menu="file"]', 'Session Folders & History…');
  await page.waitForSelector('.session-folders');
  await page.click('.session-folders button:text-is("My Galleries")');
  await page.waitForSelector('.gd-galleries .gd-empty');
  assert.deepEqual(await texts('.gd-list > *'), [
    'Partner Earnings Opportunity: Clients placed 3 framed print order(s). As a partner you would have earned €123!Apply as Partner…',
    'No client galleries yet. Use Share with Client… to publish your first 45-day gallery.']);
  assert.deepEqual(await texts('.gd-banner b'), ['Partner Earnings Opportunity:', '€123']);
  mark = await logLength();
  await page.click('.gd-banner button');
  assert.deepEqual((await commandAfter(mark, 'gallery_open_portal'))[0].args,
    { destination: 'partner', title: 'Zelnor Dorazer — Apply as Partner', params: null });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.gd-galleries'));

  // A list answered 500.
  await setRules(fake, [profileRule(PROFILES.partner), { method: 'GET', path: '/api/v2/galleries', status: 500,
    body: { error: 'list_broken', message: 'The list is broken' } }]);
  mark = await logLength();
  await openGalleries();
  const [list] = await commandAfter(mark, 'gallery_list');
  assert.equal(list.answer.ok, false);
  assert.deepEqual(await texts('.gd-list > *'), [`Could not load galleries: ${list.answer.error}`]);
  assert.deepEqual(pageErrors, []);
});

test('Delete: the confirmation above My Galleries answers once; the delete on the fake, the reload, a refused delete', async () => {
  setSession(harness, fake, true);
  const keep = galleryItem({ id: 'g-keep', title: 'Keep Me', shareUrl: 'https://example.org/g/keep' });
  await setRules(fake, [profileRule(PROFILES.partner),
    listRule([galleryItem({ id: 'g-del', title: 'Harbour Party', shareUrl: 'https://example.org/g/hp' }), keep], 1), listRule([keep]),
    { method: 'DELETE', path: '/api/v2/galleries/g-del', body: { status: 'deleting' } },
    { method: 'POST', path: '/api/v2/galleries/g-del/cleanup', body: {} }]);
  await readAccount(page);
  await openGalleries();
  const del = `${row('g-del')} .gd-delete`;
  const mark = await logLength();
  for (const key of ['Enter', 'Escape']) {
    await page.click(del);
    await page.waitForSelector('.gd-confirm');
    assert.deepEqual(await page.$eval('.gd-confirm', (d) => [d.querySelector('.dialog-title').textContent,
      [...d.querySelectorAll('.gd-text, .gd-muted')].map((p) => p.textContent), d.querySelector('.gd-text b').textContent,
      [...d.querySelectorAll('.dialog-actions button')].map((b) => b.textContent), document.activeElement.textContent]),
    ['Delete Gallery', ['Delete gallery Harbour Party?',
      'This permanently removes hosted files and disables the client link. Your local originals are not affected.'], 'Harbour Party',
    ['Cancel', 'Delete Gallery'], 'Cancel']);
    await page.keyboard.press(key);
    await page.waitForFunction(() => !document.querySelector('.gd-confirm'));
    assert.ok(await page.$('.gd-galleries'), `${key} closes only the confirmation`);
    assert.equal(await page.$eval(del, (b) => document.activeElement === b), true, 'the focus back on the row\'s Delete');
  }
  assert.equal(commands((await harness.log()).slice(mark), 'gallery_delete').length, 0);

  await harness.post('/__test/delay', { commands: '^gallery_delete$' });
  await page.click(del);
  await page.dblclick('.gd-confirm-delete');
  await page.waitForFunction(() => !document.querySelector('.gd-confirm'));
  assert.deepEqual(await page.$eval(del, (b) => [b.textContent, b.disabled]), ['Deleting…', true]);
  await harness.post('/__test/delay', { commands: '' });
  await waitToast(page, 'Deleted "Harbour Party"');
  await page.waitForFunction(() => document.querySelectorAll('.gd-galleries .gd-row').length === 1);
  assert.deepEqual(await rowTitles(), ['Keep Me']);
  const deletes = commands((await harness.log()).slice(mark), 'gallery_delete');
  assert.deepEqual(deletes.map((e) => e.args), [{ galleryId: 'g-del' }], 'one delete for a double click');
  const sentToFake = fakeLog().filter((e) => e.path.startsWith('/api/v2/galleries/g-del')).map((e) => `${e.method} ${e.path}`);
  assert.deepEqual(sentToFake, ['DELETE /api/v2/galleries/g-del', 'POST /api/v2/galleries/g-del/cleanup']);
  await page.click('.gd-galleries .dialog-actions button:text-is("Done")');
  await page.waitForFunction(() => !document.querySelector('.gd-galleries'));

  // A refused delete: the row stays, its button reads Delete again.
  await setRules(fake, [profileRule(PROFILES.partner), listRule([galleryItem({ id: 'g-fail', title: 'Broken One' })]),
    { method: 'DELETE', path: '/api/v2/galleries/g-fail', status: 500, body: { error: 'delete_refused', message: 'Refused' } }]);
  await openGalleries();
  const failMark = await logLength();
  await page.click(`${row('g-fail')} .gd-delete`);
  await page.click('.gd-confirm-delete');
  const [refused] = await commandAfter(failMark, 'gallery_delete');
  assert.equal(refused.answer.ok, false);
  await waitToast(page, `Delete failed: ${refused.answer.error}`);
  assert.deepEqual(await page.$eval(`${row('g-fail')} .gd-delete`, (b) => [b.textContent, b.disabled]), ['Delete', false]);
  assert.deepEqual(await rowTitles(), ['Broken One']);
  assert.deepEqual(pageErrors, []);
});

test('the gallery menu: signed out, a member with an opportunity, a partner; My Galleries and Offer Studio reach the dialog; Sign Out', async () => {
  setSession(harness, fake, false);
  await setRules(fake, [profileRule(PROFILES.opportunity), listRule([LIVE])]);
  await readAccount(page);
  const menu = async () => {
    await page.click('#btn-gg-menu');
    await page.waitForSelector('.ctx-menu');
    return menuEntries(page);
  };
  const closeMenu = async () => {
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.ctx-menu'));
  };
  let entries = await menu();
  assert.equal(entries.at(-1).label, 'Sign In to Zelnor Dorazer…');
  assert.ok(!entries.some((e) => /\((Account|Partner)\)$|^★/.test(e.label)), JSON.stringify(entries));

  let mark = await logLength();
  await clickEntry(page, 'Sign In to Zelnor Dorazer…');
  await waitToast(page, 'Opening Zelnor Dorazer sign-in window…');
  await completeSignIn(harness, mark);
  await waitToast(page, 'Signed in as Ann Studio');
  entries = await menu();
  assert.deepEqual(entries[0], { label: 'Ann Studio (Account)', disabled: true, shortcut: null });
  assert.ok(entries.some((e) => e.label === '★ You could have earned €123 — Apply as Partner…'));
  assert.equal(entries.at(-1).label, 'Sign Out');

  await clickEntry(page, 'My Galleries…');
  await page.waitForSelector('.gd-galleries .gd-row');
  assert.deepEqual(await texts(`${row('g-live')} .gd-row-actions button`), ['Copy Link', 'Copy Password', '+ Add photos', 'Delete'],
    'no Offer Studio for a member');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.gd-galleries'));
  await menu();
  await clickEntry(page, 'Offer Studio…');
  await waitToast(page, 'Choose a published gallery to open in Offer Studio');
  await page.waitForSelector('.gd-galleries .gd-row');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.gd-galleries'));
  assert.deepEqual(await notAvailable(), []);

  await menu();
  mark = await logLength();
  await clickEntry(page, 'Sign Out');
  await commandAfter(mark, 'gallery_sign_out');
  await waitToast(page, 'Signed out of Zelnor Dorazer');
  entries = await menu();
  assert.equal(entries.at(-1).label, 'Sign In to Zelnor Dorazer…');
  await closeMenu();

  // A partner with the same opportunity never sees the earnings line.
  setSession(harness, fake, true);
  await setRules(fake, [profileRule(PROFILES.partner)]);
  await readAccount(page);
  entries = await menu();
  assert.deepEqual(entries[0], { label: 'Pat Partner (Partner)', disabled: true, shortcut: null });
  assert.ok(!entries.some((e) => e.label.startsWith('★')));
  assert.equal(entries.at(-1).label, 'Sign Out');
  await closeMenu();
  assert.deepEqual(pageErrors, []);
});

test('keyboard and focus: My Galleries opens on Done, Tab goes round in document order, Escape closes only the top dialog', async () => {
  setSession(harness, fake, true);
  await setRules(fake, [profileRule(PROFILES.partner), listRule([LIVE, DRAFT, OPEN])]);
  await readAccount(page);
  await page.focus('#grid-viewport');
  await openGalleries();
  await page.waitForSelector('.gd-galleries .gd-row');
  const order = await page.$$eval('.gd-galleries button', (list) => list.map((b, i) => {
    b.dataset.i = String(i);
    return b.textContent;
  }));
  assert.deepEqual(order, ['Open Web Portal…', '✕', 'Copy Link', 'Copy Password', 'Offer Studio…', '+ Add photos', 'Delete', 'Delete',
    'Copy Link', 'Offer Studio…', '+ Add photos', 'Delete', 'Done']);
  const focused = () => page.evaluate(() => Number(document.activeElement?.dataset.i ?? -1));
  const done = order.length - 1;
  assert.equal(await focused(), done, 'opens on Done');
  const forward = [];
  for (let i = 0; i < order.length; i++) {
    await page.keyboard.press('Tab');
    forward.push(await focused());
  }
  assert.deepEqual(forward, [...order.keys()], 'Tab: header, rows, footer, round again');
  const backward = [];
  for (let i = 0; i < order.length; i++) {
    await page.keyboard.press('Shift+Tab');
    backward.push(await focused());
  }
  assert.deepEqual(backward, [...order.keys()].reverse().map((i) => (i + done) % order.length), 'Shift+Tab the other way');

  const del = `${row('g-draft')} .gd-delete`;
  await page.click(del);
  await page.waitForSelector('.gd-confirm');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.gd-confirm'));
  assert.ok(await page.$('.gd-galleries'));
  assert.equal(await page.$eval(del, (b) => document.activeElement === b), true);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.gd-galleries'));
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'grid-viewport');
});
