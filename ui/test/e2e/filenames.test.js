import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { JPEG } from './photos.js';
import { commands, toastTexts, waitForGrid } from './tree-fixtures.js';

let harness;
let browser;
let page;

// Two RAW files of one frame number (the listing never hides one behind the
// other, as it hides a JPEG beside its RAW) and a JPEG.
function shootFolder(home) {
  const dir = join(home, 'Client');
  mkdirSync(dir, { recursive: true });
  const bin = join(dirname(process.env.ZS_UI_HARNESS), 'zs-fixtures');
  execFileSync(bin, ['raw', '--layout', 'cr2', '-o', join(dir, 'IMG_0045.CR2')]);
  execFileSync(bin, ['raw', '--layout', 'nef', '-o', join(dir, 'IMG_0045.NEF')]);
  writeFileSync(join(dir, 'IMG_0091.jpg'), JPEG);
  return dir;
}

before(async () => {
  harness = await startHarness({ prepareHome: (h) => ({ launch: [shootFolder(h)] }) });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } }));
  await waitForGrid(page);
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 3);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

async function openDialog() {
  await page.focus('#grid-viewport');
  await page.keyboard.press('Control+Shift+F');
  await page.waitForSelector('.filename-dialog #reference-list');
}

const rows = () => page.$$eval('.filename-dialog .filename-results .filename-row', (l) => l.map((r) => ({
  text: r.querySelector('span').textContent, checked: r.querySelector('input').checked,
})));
const status = () => page.textContent('.filename-dialog [role="status"]');
const selectButton = () => page.locator('.filename-dialog .dialog-actions button', { hasText: /^Select/ });

test('typing quickly sends one lookup with the visible names; ambiguous and missing references; Select selects explicitly', async () => {
  const visible = await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileName));
  const before = commands(await harness.log(), 'resolve_filenames').length;
  await openDialog();
  // Every edit of the burst lands within one task of the page, so however
  // loaded the machine, no 140 ms pause falls between them.
  await page.evaluate((text) => {
    const area = document.getElementById('reference-list');
    for (let i = 1; i <= text.length; i++) {
      area.value = text.slice(0, i);
      area.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }, '0045, 0091, 0099');
  await page.waitForFunction(() => document.querySelector('.filename-dialog [role="status"]').textContent.startsWith('Review'));
  const sent = commands(await harness.log(), 'resolve_filenames').slice(before);
  assert.equal(sent.length, 1, 'one lookup for the whole burst');
  assert.deepEqual(sent[0].args, { names: visible, message: '0045, 0091, 0099' });
  assert.equal(await status(), 'Review matches · 1 ambiguous · 1 missing');
  assert.equal(await page.textContent('.filename-dialog .filename-results > :first-child'), 'Not found: 0099');
  const at = (name) => visible.indexOf(name);
  assert.deepEqual(await rows(), [
    ...['IMG_0045.CR2', 'IMG_0045.NEF'].sort((a, b) => at(a) - at(b)).map((n) => ({ text: `0045 · Choose → ${n}`, checked: false })),
    { text: '0091 → IMG_0091.jpg', checked: true },
  ]);
  assert.equal(await selectButton().textContent(), 'Select (1)');
  await selectButton().click();
  await page.waitForFunction(() => !document.querySelector('.filename-dialog'));
  const state = await page.evaluate(() => {
    const c = window.__zsTest.controller;
    const active = c.visiblePhotos[c.grid.getActiveIndex()];
    return { selected: c.grid.getSelectedPhotos().map((p) => p.fileName), explicit: c.grid.explicitSelectionCount(),
      active: active.fileName };
  });
  assert.deepEqual(state, { selected: ['IMG_0091.jpg'], explicit: 1, active: 'IMG_0091.jpg' });
  const inView = await page.evaluate(() => {
    const c = window.__zsTest.controller;
    const tile = document.querySelector(`.grid-tile[data-index="${c.grid.getActiveIndex()}"]`);
    const r = tile.getBoundingClientRect();
    const v = document.getElementById('grid-viewport').getBoundingClientRect();
    return r.top >= v.top && r.bottom <= v.bottom;
  });
  assert.equal(inView, true);
});

test('a reload while the dialog is open: Select changes no selection and says the folder changed', async () => {
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection([c.visiblePhotos[0].fileId], 0);
  });
  await openDialog();
  await page.keyboard.type('0091');
  await page.waitForFunction(() => document.querySelector('.filename-dialog [role="status"]').textContent.startsWith('Review'));
  await page.evaluate(() => window.__zsTest.controller.reloadCurrentFolderPreservingState());
  await page.waitForFunction(() => !window.__zsTest.controller.reloadingFolder);
  await selectButton().click();
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((t) => t.lastChild.textContent === 'The folder changed. Please check the filenames again.'));
  const first = await page.evaluate(() => window.__zsTest.controller.visiblePhotos[0].fileName);
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.grid.getSelectedPhotos().map((p) => p.fileName)), [first]);
});

test('a gallery link waits for an explicit review; a failed lookup says so and offers the review again; linked RAW hides Select', async () => {
  const before = commands(await harness.log(), 'selection_files').length;
  await openDialog();
  await page.fill('#reference-list', 'HTTPS://x/y');
  assert.equal(await status(), 'Requires the photographer account that owns this gallery.');
  const review = page.locator('.filename-dialog button', { hasText: 'Review gallery selection' });
  assert.equal(await review.isVisible(), true);
  assert.equal(await page.locator('#linked-choice').isVisible(), true);
  await page.waitForTimeout(300);
  assert.equal(commands(await harness.log(), 'selection_files').length, before, 'nothing sent before the review');
  await review.click();
  await page.waitForFunction(() => document.querySelector('.filename-dialog [role="status"]').textContent.startsWith('Check the link'));
  const sent = commands(await harness.log(), 'selection_files').slice(before);
  assert.deepEqual(sent.map((e) => e.args), [{ link: 'HTTPS://x/y' }]);
  assert.equal(await status(), 'Check the link, account and gallery server version.');
  assert.ok((await toastTexts(page)).includes('Check the link, account and gallery server version.'));
  assert.equal(await review.isVisible(), true, 'the review is offered again');
  await page.check('#linked-choice input');
  assert.equal(await selectButton().isVisible(), false);
  assert.equal(await page.locator('.filename-dialog button', { hasText: 'Edit in Lightroom Classic…' }).isVisible(), true);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.filename-dialog'));
});
