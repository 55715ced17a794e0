import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { JPEG, commands, jpegWithExif, photoFolder } from './culling-fixtures.js';

let harness;
let browser;
let root;
let folder;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-sort-'));
  folder = photoFolder(join(root, 'Dates'), {
    'a.jpg': jpegWithExif({ date: '2024:05:03 09:00:00' }),
    'b.jpg': jpegWithExif({ date: '2024:05:01 09:00:00' }),
    'c.jpg': JPEG,
    'd.jpg': jpegWithExif({ date: '2024:05:02 09:00:00' }),
    'e.jpg': jpegWithExif({ date: '2024:05:01 09:00:00' }),
  });
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const visibleNames = (page) => page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileName));
const namesAre = (page, names) => page.waitForFunction((want) => JSON.stringify(window.__zsTest.controller.visiblePhotos
  .map((p) => p.fileName)) === JSON.stringify(want), names);

test('date taken: the list shows at once while dates are read, a query typed meanwhile applies when they arrive', async () => {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await page.waitForFunction(() => window.__zsTest.controller?.catalogReady);
  await namesAre(page, ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg']);
  await harness.post('/__test/delay', { commands: '^read_capture_dates$' });
  const sent = page.waitForRequest((r) => r.url().endsWith('/__zs/invoke') && r.postDataJSON()?.cmd === 'read_capture_dates');
  await page.selectOption('#sel-sort', 'dateTaken');
  await sent;
  await page.waitForFunction(() => document.getElementById('toolbar-hint').textContent === 'Reading dates…');
  assert.deepEqual(await visibleNames(page), ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg']);

  await page.focus('#grid-viewport');
  await page.keyboard.press('Control+f');
  await page.type('#find-bar input', 'd');
  assert.equal(await page.inputValue('#find-bar input'), 'd');
  assert.equal((await visibleNames(page)).length, 5, 'no sort of its own while dates are read');
  await harness.post('/__test/delay', { commands: '' });
  await namesAre(page, ['d.jpg']);
  assert.match(await page.textContent('#toolbar-hint'), /^1 selected of 1 \(filtered from 5\)/);

  await page.press('#find-bar input', 'Escape');
  // Undated last; equal times by name.
  await namesAre(page, ['b.jpg', 'e.jpg', 'd.jpg', 'a.jpg', 'c.jpg']);
  await page.click('#btn-sort-dir');
  await namesAre(page, ['a.jpg', 'd.jpg', 'b.jpg', 'e.jpg', 'c.jpg']);
  const log = await harness.log();
  assert.deepEqual(commands(log, 'read_capture_dates').map((e) => e.args.fileIds.length), [5], 'dates read once');
  await context.close();
});

test('a failed date read keeps catalog order: shown by a catalog opening, silent from the sort controls', async () => {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await page.waitForFunction(() => window.__zsTest.controller?.catalogReady);
  await page.route('**/__zs/invoke', (route) => (route.request().postDataJSON()?.cmd === 'read_capture_dates'
    ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'reader gone' }) })
    : route.continue()));
  // The settings still sort by date: a new opening reads them again and fails.
  await page.evaluate((f) => window.__zsTest.controller.openPath(f), folder);
  const toast = page.locator('.toast-pill', { hasText: 'Could not open folder: reader gone' });
  await toast.waitFor();
  assert.deepEqual(await visibleNames(page), ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg']);
  assert.notEqual(await page.textContent('#toolbar-hint'), 'Reading dates…');
  await toast.waitFor({ state: 'detached' });

  await page.selectOption('#sel-sort', 'name');
  const sent = page.waitForRequest((r) => r.url().endsWith('/__zs/invoke') && r.postDataJSON()?.cmd === 'read_capture_dates');
  await page.selectOption('#sel-sort', 'dateTaken');
  await sent;
  await page.waitForFunction(() => document.getElementById('toolbar-hint').textContent.startsWith('1 selected of 5'));
  assert.deepEqual(await visibleNames(page), ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg']);
  assert.equal(await page.locator('.toast-pill').count(), 0);
  await context.close();
});
