import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { jpegFolder } from './viewer-fixtures.js';

const started = (page) => page.waitForFunction(() => document.documentElement.dataset.started === 'true');
const welcomeCount = (page) => page.evaluate(() => document.querySelectorAll('.welcome-modal').length);
// The opened folder's own save comes first: the number of saves once it is logged,
// so a late one is not counted as the welcome's.
const startSaves = async (h) => commands(await h.waitForLog((l) => commands(l, 'save_settings').length > 0), 'save_settings')
  .length;
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.textContent));

let browser;
const harnesses = [];
async function harness(opts) {
  const h = await startHarness({ welcome: true, ...opts });
  harnesses.push(h);
  browser ??= await startBrowser();
  return h;
}
const folders = [];
after(async () => {
  await browser?.close();
  for (const h of harnesses) await h.stop();
  for (const f of folders) rmSync(f, { recursive: true, force: true });
});

test('welcome at start: a backdrop click keeps it, Escape saves welcomeCompleted and opens nothing else', async () => {
  const h = await harness();
  const { page, errors } = await openTestPage(browser, h);
  await started(page);
  assert.equal(await welcomeCount(page), 1);
  assert.deepEqual(await page.evaluate(() => ({
    start: document.querySelector('#welcome-start')?.textContent,
    dflt: document.querySelector('#welcome-default')?.textContent,
    cards: [...document.querySelectorAll('.welcome-card')].map((c) => [c.className, c.firstChild.textContent]),
  })), {
    start: 'Start using Zelnor Select',
    dflt: 'Set as default…',
    cards: [['welcome-card', 'Find your best photos, faster'],
      ['welcome-card', 'Deliver a gallery your client can enjoy'],
      ['welcome-card emph', 'Turn favourite photos into print sales']],
  });
  await page.mouse.click(4, 4);
  assert.equal(await welcomeCount(page), 1, 'a stray backdrop click does not close it');

  const saved = await startSaves(h);
  await page.keyboard.press('Escape');
  const log = await h.waitForLog((l) => commands(l, 'save_settings').some((e) => e.args.settings.welcomeCompleted === true));
  assert.equal(await welcomeCount(page), 0);
  assert.equal(commands(log, 'save_settings').length, saved + 1);
  assert.equal(JSON.parse(readFileSync(join(h.tmp, 'work', 'settings.json'), 'utf8')).welcomeCompleted, true);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.modal-backdrop').length), 0);
  assert.deepEqual(await toasts(page), [], 'the default-apps step is not reached');

  // Saved: the next start shows no welcome.
  const second = await openTestPage(browser, h);
  await started(second.page);
  assert.equal(await welcomeCount(second.page), 0);
  assert.deepEqual(errors, []);
});

test('welcome: "Set as default…" and Enter save once, then open the default-apps dialog', async () => {
  const h = await harness();
  const { page } = await openTestPage(browser, h);
  await started(page);
  const saved = await startSaves(h);
  await page.click('#welcome-default');
  await page.waitForSelector('.default-apps-dialog #def-apply');
  assert.equal(await welcomeCount(page), 0);
  assert.equal(await page.textContent('.default-apps-dialog .dialog-title'), 'Set Zelnor Select as Default Photo Viewer');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.default-apps-dialog'), null);
  let log = await h.waitForLog((l) => commands(l, 'save_settings').length === saved + 1);

  // Opened again from the Help menu: Enter takes the set-as-default way.
  await page.click('.menu-trigger[data-menu="help"]');
  await page.click('.ctx-item:has-text("Welcome to Zelnor Select")');
  assert.equal(await welcomeCount(page), 1);
  // The first toast may still show, or may have timed out on a slow machine.
  await page.evaluate(() => document.querySelectorAll('.toast-pill').forEach((t) => t.remove()));
  await page.keyboard.press('Enter');
  await page.waitForSelector('.default-apps-dialog #def-apply');
  assert.equal(await welcomeCount(page), 0);
  log = await h.waitForLog((l) => commands(l, 'save_settings').length === saved + 2);
  assert.ok(commands(log, 'save_settings').slice(saved).every((e) => e.args.settings.welcomeCompleted === true));
  assert.equal(commands(log, 'save_settings').length, saved + 2, 'dismiss and set-as-default share one save');
});

test('an interrupted operation journal shows the recovery dialog instead of the welcome', async () => {
  const journal = { operation: 'folder_rename', state: 'prepared', createdEpochSecs: 1, rootFolder: '/nowhere',
    moves: [], sourceFile: null };
  const h = await harness({ workFiles: { 'folder-rename-journal.json': JSON.stringify(journal) } });
  const { page } = await openTestPage(browser, h);
  await started(page);
  const log = await h.log();
  assert.equal(commands(log, 'list_interrupted_operations')[0].answer.value.length, 1);
  await page.waitForSelector('.interrupted-ops .dialog-title:has-text("An interrupted file operation was detected")');
  assert.equal(await welcomeCount(page), 0);
});

test('an unreadable marks store is named in an error toast at start-up', async () => {
  const h = await harness({ workFiles: { 'settings.json': JSON.stringify({ welcomeCompleted: true }),
    'marks.sqlite': 'not a database '.repeat(400) } });
  const { page } = await openTestPage(browser, h);
  await started(page);
  await page.waitForFunction(() => document.querySelectorAll('.toast-pill').length > 0);
  const [text] = await toasts(page);
  assert.match(text, /marks\.sqlite/);
  assert.match(text, /marks\.sqlite\.invalid-[0-9]+/);
});

test('launched on a single photo, the welcome waits until the viewer closes', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zs-welcome-'));
  folders.push(dir);
  jpegFolder(dir, 3, 320, 200);
  const h = await harness({ launch: [join(dir, 'IMG_2.jpg')] });
  const { page } = await openTestPage(browser, h);
  await started(page);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.isViewerOpen()), true);
  assert.equal(await welcomeCount(page), 0);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('.welcome-modal').length === 1);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.isViewerOpen()), false);
  await page.keyboard.press('Escape');
  assert.equal(await welcomeCount(page), 0);
  await h.waitForLog((l) => commands(l, 'save_settings').some((e) => e.args.settings.welcomeCompleted === true));
});
