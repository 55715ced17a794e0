// Every way into the hand-off dialogs opens its dialog (no "Not available
// yet" stub), and a failed sign-out still follows the account.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { makePhotoFolder } from './photos.js';
import { openFolder } from './rename-fixtures.js';

let browser;
let harness;
let root;
let shoot;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-handoffs-'));
  shoot = makePhotoFolder(root, 'Shoot', 4);
  mkdirSync(join(root, 'tmpx'));
  browser = await startBrowser();
  harness = await startHarness({ env: { TMPDIR: join(root, 'tmpx'), ProgramFiles: join(root, 'none'), APPDATA: join(root, 'roaming') } });
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const entry = (page, label) => page.click(`.ctx-menu .ctx-item:has(.ctx-label:text-is("${label}"))`);
const entryStarting = (page, label) => page.click(`.ctx-menu .ctx-item:has(.ctx-label:text-matches("^${label}"))`);
const menubar = async (page, menu, label) => {
  await page.click(`.menu-trigger[data-menu="${menu}"]`);
  await entry(page, label);
};
const tile = (page) => page.locator('.grid-tile').first();

const ROWS = [
  ['File ▸ Print…', (p) => menubar(p, 'file', 'Print…'), '.print-dialog'],
  ['Ctrl+P', async (p) => { await tile(p).click(); await p.keyboard.press('Control+p'); }, '.print-dialog'],
  ['Print ▾ Print Photos…', async (p) => { await p.click('#btn-print'); await entry(p, 'Print Photos…'); }, '.print-dialog'],
  ['viewer Print', async (p) => { await tile(p).dblclick(); await p.click('#viewer-btn-print'); }, '.print-dialog'],
  ['Edit ▸ Set as Default…', (p) => menubar(p, 'edit', 'Set as Default…'), '.default-apps-dialog'],
  ['File ▸ Add to Lightroom Classic…', (p) => menubar(p, 'file', 'Add to Lightroom Classic…'), '.lr-transfer-dialog'],
  ['Lightroom button', (p) => p.click('#btn-add-lr'), '.lr-transfer-dialog'],
  ['photo ▸ Edit in Lightroom Classic…', async (p) => { await tile(p).click({ button: 'right' });
    await entry(p, 'Edit in Lightroom Classic…'); }, '.lr-transfer-dialog'],
  ['photo ▸ Find Related Photos…', async (p) => { await tile(p).click({ button: 'right' });
    await entry(p, 'Photo Tools');
    await p.click('.ctx-submenu .ctx-item:has(.ctx-label:text-is("Find Related Photos…"))'); }, '.related-photos'],
  ['Batch ▾ Contact Sheet…', async (p) => { await tile(p).click(); await p.click('#btn-batch-options');
    await entryStarting(p, 'Contact Sheet'); }, '.contact-sheet'],
  ['Share ▾ Update Session…', async (p) => { await tile(p).click(); await p.click('#btn-share-client');
    await entry(p, 'Update Session…'); }, '.update-session'],
];

test('each entry opens its dialog, never the stub toast', async () => {
  const { page, errors } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
  await openFolder(page, shoot, 4);
  for (const [name, open, dialog] of ROWS) {
    await open(page);
    await page.waitForSelector(dialog, { timeout: 10000 }).catch(() => { throw new Error(`${name}: no ${dialog}`); });
    const stubs = await page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.lastChild.textContent)
      .filter((t) => t.startsWith('Not available yet')));
    assert.deepEqual(stubs, [], name);
    // Close every layer, and the viewer, before the next row.
    while (await page.$('.modal-backdrop')) await page.keyboard.press('Escape');
    if (await page.evaluate(() => window.__zsTest.controller.isViewerOpen())) await page.keyboard.press('Escape');
    await page.evaluate(() => document.querySelectorAll('.toast-pill').forEach((t) => t.remove()));
  }
  assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(e)), []);
});

test('a failed sign-out reads the account again, so the menus show it signed out', async () => {
  const { page } = await openTestPage(browser, harness);
  await page.waitForFunction(() => window.__zsTest.controller);
  await page.route('**/__zs/invoke', async (route) => {
    const { cmd } = JSON.parse(route.request().postData() ?? '{}');
    if (cmd === 'gallery_sign_out') return route.fulfill({ json: { ok: false, error: 'Network unreachable' } });
    if (cmd === 'gallery_account_status') return route.fulfill({ json: { ok: true, value: { signedIn: false } } });
    return route.fallback();
  });
  await page.evaluate(() => window.__zsTest.controller.setGalleryAccount({ signedIn: true, displayName: 'Ana' }));
  await page.evaluate(() => window.__zsTest.flows.gallerySignOut(window.__zsTest.controller));
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((t) => t.lastChild.textContent === 'Sign out failed: Network unreachable'));
  await page.waitForFunction(() => window.__zsTest.controller.galleryAccount?.signedIn === false);
  await page.click('#btn-gg-menu');
  const labels = await page.evaluate(() => [...document.querySelectorAll('.ctx-menu .ctx-label')].map((l) => l.textContent));
  assert.ok(labels.includes('Sign In to Zelnor Dorazer…'), labels.join(' | '));
  assert.ok(!labels.includes('Sign Out'));
});
