import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { clickEntry, makePhotoFolder, waitForGrid } from './menus-fixtures.js';

let browser;
let root;
let harness;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-dialog-'));
  browser = await startBrowser();
  harness = await startHarness({ launch: [makePhotoFolder(root, 'Shoot', 3)] });
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const focusId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || '');
const open = (page) => page.evaluate(() => document.querySelectorAll('.modal-card').length);

// A dialog of the shell with a text field, Cancel and a default "Rename".
function openRename(page) {
  return page.evaluate(() => {
    window.log = [];
    window.dlg = window.__zsTest.openDialog({
      title: 'Rename Folder', content: '<input id="dlg-name" type="text" value="Shoot">',
      onClose: () => window.log.push('closed'),
      buttons: [
        { id: 'dlg-cancel', label: 'Cancel', role: 'cancel' },
        { id: 'dlg-ok', label: 'Rename', role: 'default', onClick: (d) => { window.log.push('ok'); d.close(); } },
      ],
    });
  });
}

test('dialog shell: Enter, Escape, focus kept inside and given back to the grid, busy with Cancel, error line', async () => {
  const { page, errors } = await openTestPage(browser, harness);
  await waitForGrid(page);
  await page.focus('#grid-viewport');

  // Enter presses the default button, from the text field too; focus returns to the grid.
  await openRename(page);
  assert.equal(await focusId(page), 'dlg-ok');
  assert.equal(await page.getAttribute('.dialog-card', 'aria-labelledby'),
    await page.evaluate(() => document.querySelector('.dialog-title').id));
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    order.push(await focusId(page));
  }
  assert.deepEqual(order, ['dlg-name', 'dlg-cancel', 'dlg-ok', 'dlg-name'], 'Tab goes round inside');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusId(page), 'dlg-ok', 'Shift+Tab goes round backwards');
  await page.evaluate(() => document.getElementById('grid-viewport').focus());
  assert.equal(await focusId(page), 'dlg-name', 'a focus outside comes back in');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.log), ['ok', 'closed']);
  assert.equal(await open(page), 0);
  assert.equal(await focusId(page), 'grid-viewport');

  // Escape presses Cancel; a second Escape after closing reaches the page again.
  await openRename(page);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => window.log), ['closed']);
  assert.equal(await focusId(page), 'grid-viewport');

  // Busy: the bar and Cancel; Enter presses nothing, Escape cancels the work and keeps the dialog.
  await openRename(page);
  await page.evaluate(() => {
    window.busy = window.dlg.busy({ text: 'Renaming 1 of 3', progress: 1 / 3, onCancel: () => window.log.push('cancel') });
  });
  const state = () => page.evaluate(() => {
    const bar = document.querySelector('.dialog-progress');
    return { text: document.querySelector('.dialog-busy-text').textContent, value: bar.hasAttribute('value') ? bar.value : null,
      shown: !document.querySelector('.dialog-busy').hidden, ok: document.getElementById('dlg-ok').disabled,
      cancel: document.querySelector('.dialog-busy-cancel').disabled };
  });
  assert.deepEqual(await state(), { text: 'Renaming 1 of 3', value: 1 / 3, shown: true, ok: true, cancel: false });
  await page.keyboard.press('Enter');
  await page.evaluate(() => window.busy.update({ text: 'Renaming 2 of 3', progress: 2 / 3 }));
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => window.log), ['cancel']);
  assert.equal(await open(page), 1, 'Escape while busy cancels the work, not the dialog');
  assert.deepEqual(await state(), { text: 'Renaming 2 of 3', value: 2 / 3, shown: true, ok: true, cancel: true });
  // The work ends with an error: the busy row goes, the error line shows, the buttons work again.
  await page.evaluate(() => {
    window.busy.done();
    window.dlg.showError('Could not rename: the folder is in use');
  });
  assert.equal((await state()).shown, false);
  assert.equal((await state()).ok, false);
  assert.equal(await page.textContent('.dialog-error'), 'Could not rename: the folder is in use');
  // A new busy run with an unknown end: Cancel by its button.
  await page.evaluate(() => {
    window.busy = window.dlg.busy({ text: 'Waiting', onCancel: () => window.log.push('cancel 2') });
  });
  assert.equal((await state()).value, null);
  await page.click('.dialog-busy-cancel');
  await page.evaluate(() => window.busy.done());
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => window.log), ['cancel', 'cancel 2', 'closed']);
  assert.equal(await open(page), 0);
  assert.equal(await focusId(page), 'grid-viewport');
  assert.deepEqual(errors, []);
});

test('the existing dialogs are shell dialogs; closing one opened from a menu gives the focus to the grid', async () => {
  const { page, errors } = await openTestPage(browser, harness);
  await waitForGrid(page);
  await page.click('.grid-tile[data-index="0"]');
  for (const [item, cls] of [['About Zelnor Select', 'about-modal'], ['Welcome to Zelnor Select…', 'welcome-modal'],
    ['Keyboard Shortcuts…', 'shortcuts-modal']]) {
    await page.click('.menu-trigger[data-menu="help"]');
    await page.waitForSelector('.ctx-menu');
    await clickEntry(page, item);
    await page.waitForSelector(`.dialog-card.${cls}`);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.modal-card'));
    assert.equal(await focusId(page), 'grid-viewport', item);
  }
  // Photo info by I from the grid, and the compare dialog from the context menu.
  await page.keyboard.press('i');
  await page.waitForSelector('.dialog-card.info-modal');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.modal-card'));
  assert.equal(await focusId(page), 'grid-viewport');
  await page.click('.grid-tile[data-index="1"]', { modifiers: ['Control'] });
  await page.click('.grid-tile[data-index="1"]', { button: 'right' });
  await page.click('.ctx-item:has-text("Photo Tools")');
  await page.click('.ctx-submenu .ctx-item:has-text("Compare Photos…")');
  await page.waitForSelector('.dialog-card.compare-card');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.modal-card'));
  assert.equal(await focusId(page), 'grid-viewport');
  assert.deepEqual(errors, []);
});

test('a dialog that refuses Escape: Escape and a backdrop press leave it on the stack, the grid keys stay silent, close() ends it', async () => {
  const { page, errors } = await openTestPage(browser, harness);
  await waitForGrid(page);
  await page.click('.grid-tile[data-index="0"]');
  await page.evaluate(() => {
    window.log = [];
    window.dlg = window.__zsTest.openDialog({
      title: 'Working', refuseEscape: true, allowBackdropClose: false, onClose: () => window.log.push('closed'),
      buttons: [{ id: 'dlg-stop', label: 'Cancel', onClick: () => window.log.push('cancel') }],
    });
  });
  const before = await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.rating ?? 0));
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  await page.keyboard.press('3');
  assert.equal(await open(page), 1, 'Escape and the backdrop keep it');
  assert.equal(await page.evaluate(() => window.__zsTest.isModalOpen()), true);
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.rating ?? 0)), before,
    'a rating key does not reach the grid');
  await page.click('#dlg-stop');
  assert.equal(await open(page), 1, 'its own button decides');
  await page.evaluate(() => window.dlg.close());
  assert.deepEqual(await page.evaluate(() => window.log), ['cancel', 'closed']);
  assert.equal(await open(page), 0);
  assert.deepEqual(errors, []);
});
