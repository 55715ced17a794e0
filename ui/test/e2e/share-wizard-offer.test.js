// The share wizard's client offer on a live gallery: the featured print's
// sizes before and after its preview loads, the message builder and its
// confirmation, the sends and their failures, the clipboard and the mail
// program. The live gallery is the upload's answer, handed to the wizard.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { quadJpeg } from './paint-fixtures.js';
import { waitForGrid } from './menus-fixtures.js';
import {
  ACCOUNTS, announceAccount, closeWizard, commands, openWizard, railTo, startFakeGallery, startShareHarness, waitToast,
} from './share-fixtures.js';

let fake;
let harness;
let browser;
let root;
let page;
let folder;
const SHARE_URL = 'https://example.org/g/harbour-party';

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-share-offer-'));
  folder = join(root, 'Harbour Party');
  mkdirSync(folder);
  quadJpeg(join(folder, 'a_land.jpg'), '600x400');
  quadJpeg(join(folder, 'b_port.jpg'), '400x600');
  fake = await startFakeGallery();
  harness = await startShareHarness(fake, { launch: [folder] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 },
    permissions: ['clipboard-read', 'clipboard-write'] }));
  await waitForGrid(page);
});
afterEach(async () => {
  await harness.post('/__test/delay', { commands: '', images: '' });
  if (await page.$('#share-wizard-backdrop')) await closeWizard(page);
  await page.evaluate(() => document.querySelectorAll('.toast-pill').forEach((n) => n.remove()));
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});

// The wizard open for `account`, its gallery live.
async function live(account) {
  await openWizard(page);
  await announceAccount(harness, page, account);
  await page.evaluate((url) => {
    const w = window.__zsTest.controller.shareWizard;
    w.published = { galleryId: 'g1', clientDraftId: 'd1', shareUrl: url, password: 'ABCD-EFGH', uploadedCount: 2,
      skippedDuplicates: 0, appended: false, assetIdsByPath: Object.fromEntries(w.allPool.map((p, i) => [p.displayPath, `asset-${i}`])) };
    w.render();
  }, SHARE_URL);
}

test('the featured size reads portrait until the landscape preview has loaded', async () => {
  await harness.post('/__test/delay', { images: '/preview/' });
  await live(ACCOUNTS.signedIn);
  await railTo(page, 6);
  const label760 = () => page.$eval('.sw-size[data-size="760x560"] .sw-size-label', (n) => n.textContent);
  assert.equal(await label760(), '56 × 76 cm ★');
  assert.equal(await page.textContent('#sw-sum-6'), '56 × 76 cm · Black');
  await harness.post('/__test/delay', { images: '' });
  await page.waitForFunction(() => document.querySelector('.sw-size[data-size="760x560"] .sw-size-label')?.textContent === '76 × 56 cm ★');
  assert.match(await page.textContent('#sw-caption'), /^MEMORY · 76 × 56 cm · black · 5\.5 cm mat · 10 mm border$/);
});

test('a device account: the invitation as a test send, its failure logged nowhere, the plain link in every copy', async () => {
  await live(ACCOUNTS.device);
  await railTo(page, 7);
  assert.deepEqual(await page.$$eval('.wizard-step-btn .sw-step-label', (l) => l.map((n) => n.textContent)),
    ['Photos', 'Client & Access', 'Print Prices', 'Review & Upload', 'Message & Send']);
  assert.equal(await page.textContent('#sw-link-text'), SHARE_URL.replace('https://', ''));
  assert.equal(await page.inputValue('#sw-subject'), 'Your photos are ready');
  await page.fill('#sw-self-email', 'me@');
  await page.click('#sw-send-me');
  await waitToast(page, 'Enter your email address first.');
  await page.fill('#sw-self-email', ' me@example.com ');
  assert.equal(await page.evaluate(() => localStorage.getItem('zs_wizard_self_email_v1')), 'me@example.com');
  const mark = (await harness.log()).length;
  await page.click('#sw-send-me');
  const sent = commands((await harness.waitForLog((l) => commands(l.slice(mark), 'gallery_send_invitation').length === 1)).slice(mark),
    'gallery_send_invitation')[0];
  assert.deepEqual(sent.args, { galleryId: 'g1', recipientEmail: 'me@example.com', testOnly: true });
  assert.equal(commands((await harness.log()).slice(mark), 'gallery_create_curated_offer').length, 0, 'a device account makes no offer');
  if (sent.answer.ok) {
    await page.waitForSelector('#sw-sent-log');
    assert.equal(await page.textContent('#sw-sent-log'), '✓ Preview queued for me@example.com');
  } else {
    await waitToast(page, `Email failed: ${sent.answer.error}`);
    assert.equal(await page.$('#sw-sent-log'), null, 'nothing logged as sent');
    assert.equal(await page.textContent('#sw-sum-7'), 'Not sent yet');
  }
  await page.waitForFunction(() => !document.getElementById('sw-send-client').disabled);

  await page.click('#sw-copy-wa');
  await waitToast(page, 'Message copied for WhatsApp');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(copied.endsWith(`\n\n${SHARE_URL}`), copied);
  assert.ok(copied.includes('Gallery password: ABCD-EFGH'));

  await page.fill('#sw-client-email2', 'ann+1@example.com');
  await page.click('#sw-open-mail');
  const opened = (await harness.waitForLog((l) => l.slice(mark).some((e) => e.name === 'opener.open_url'))).slice(mark)
    .find((e) => e.name === 'opener.open_url').args.url;
  const subject = await page.inputValue('#sw-subject');
  const body = await page.evaluate(() => window.__zsTest.controller.shareWizard.emailMessage);
  assert.equal(opened, `mailto:${encodeURIComponent('ann+1@example.com')}?subject=${encodeURIComponent(subject)}`
    + `&body=${encodeURIComponent(`${body}\n\n${SHARE_URL}`)}`);
});

test('an edited message: a style change asks first, "Keep Edits" keeps both; the password box rebuilds without asking', async () => {
  await live(ACCOUNTS.signedIn);
  await railTo(page, 7);
  await page.click('#sw-edit-toggle');
  await page.fill('#sw-message', 'My own words.');
  await page.click('[data-style="reminder"]');
  await page.waitForSelector('.sw-replace-card');
  assert.equal(await page.textContent('.sw-replace-card .dialog-title'), 'Replace your edited message?');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Keep Edits');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.sw-replace-card'));
  assert.deepEqual(await page.evaluate(() => {
    const w = window.__zsTest.controller.shareWizard;
    return [w.offerStyle, w.emailMessage];
  }), ['delivery', 'My own words.']);
  assert.equal(await page.getAttribute('[data-style="delivery"]', 'class'), 'sw-seg-btn active');

  await page.click('[data-style="reminder"]');
  await page.waitForSelector('.sw-replace-card');
  await page.click('.sw-replace-card button:has-text("Replace")');
  await page.waitForFunction(() => window.__zsTest.controller.shareWizard.offerStyle === 'reminder');
  assert.equal(await page.inputValue('#sw-subject'), 'Reminder: your gallery is ready to view');

  await page.fill('#sw-message', 'Edited again.');
  await page.click('#sw-include-pw');
  await page.waitForFunction(() => !window.__zsTest.controller.shareWizard.messageTouched);
  assert.equal(await page.$('.sw-replace-card'), null);
  assert.ok(!(await page.inputValue('#sw-message')).includes('Gallery password'));
});

test('Send to Client: one offer per double click for a signed-in account, its failure as a toast', async () => {
  await live(ACCOUNTS.signedIn);
  await railTo(page, 7);
  await page.fill('#sw-client-email2', 'bad');
  await page.click('#sw-send-client');
  await waitToast(page, 'Enter a valid client email address.');
  await page.fill('#sw-client-email2', 'client@example.com');
  await harness.post('/__test/delay', { commands: '^gallery_create_curated_offer$' });
  const mark = (await harness.log()).length;
  await page.dblclick('#sw-send-client');
  await page.waitForFunction(() => document.getElementById('sw-send-client')?.textContent === 'Sending…');
  assert.equal(await page.isDisabled('#sw-send-me'), true);
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForFunction(() => document.getElementById('sw-send-client')?.textContent === 'Send to Client');
  const offers = commands((await harness.log()).slice(mark), 'gallery_create_curated_offer');
  assert.equal(offers.length, 1);
  const req = offers[0].args.request;
  assert.deepEqual([req.galleryId, req.sendEmail, req.recipientEmail, req.assetIds, req.frameColor, req.preset, req.locale],
    ['g1', true, 'client@example.com', ['asset-0'], 'black', 'delivery', 'en']);
  if (!offers[0].answer.ok) await waitToast(page, `Email failed: ${offers[0].answer.error}`);
});
