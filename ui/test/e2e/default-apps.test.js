// The default-apps dialog against the real registry store of the harness's
// config folder: the first selection, the labels, apply, the two switches
// and the packaged form.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { tabRound } from './focus-fixtures.js';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { clickEntry } from './menus-fixtures.js';
import { usePaintProbe } from './paint-fixtures.js';

let browser;
const harnesses = [];
async function harness(opts = {}) {
  const h = await startHarness(opts);
  harnesses.push(h);
  browser ??= await startBrowser();
  return h;
}
after(async () => {
  await browser?.close();
  for (const h of harnesses) await h.stop();
});

const started = (page) => page.waitForFunction(() => document.documentElement.dataset.started === 'true');
const store = (h) => JSON.parse(readFileSync(join(h.tmp, 'config', 'zelnor-select', 'registry', 'HKCU.json'), 'utf8'));
const toastTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.lastChild.textContent));
const waitToast = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')]
  .some((p) => p.lastChild.textContent === t), text);

async function openDialog(page) {
  await page.evaluate(() => window.__zsTest.flows.openDefaultApps(window.__zsTest.controller));
  await page.waitForSelector('.default-apps-dialog #def-apply');
}

const shown = (page) => page.evaluate(() => {
  const d = document.querySelector('.default-apps-dialog');
  if (!d) return null;
  return {
    checked: [...d.querySelectorAll('.def-ext input:checked')].map((b) => b.value),
    disabled: [...d.querySelectorAll('.def-ext input')].every((b) => b.disabled),
    summary: d.querySelector('.def-summary').textContent,
    apply: d.querySelector('#def-apply').textContent,
    pills: [...d.querySelectorAll('.def-pill.active')].map((b) => b.textContent),
    switches: [...d.querySelectorAll('.def-switch input')].map((b) => b.checked),
    cards: [...d.querySelectorAll('.def-card-title')].map((t) => t.textContent),
  };
});
const pill = (page, text) => page.click(`.default-apps-dialog .def-pill:text-is("${text}")`);
const tickExt = (page, ext, on) => page.setChecked(`.default-apps-dialog .def-ext input[value="${ext}"]`, on);

test('first run: the common formats, raw picks, apply in the order made and the store claims them', async () => {
  const h = await harness();
  const { page, errors } = await openTestPage(browser, h, { viewport: { width: 1280, height: 800 } });
  await started(page);
  await usePaintProbe(page);
  await page.click('.menu-trigger[data-menu="edit"]');
  await clickEntry(page, 'Set as Default…');
  await page.waitForSelector('.default-apps-dialog #def-apply');
  let s = await shown(page);
  assert.deepEqual(s.checked, ['.jpg', '.jpeg', '.png', '.heic']);
  assert.deepEqual(s.switches, [false, false]);
  assert.match(s.cards[0], /^Standard Photo Formats \(\d+\)$/);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'def-apply');
  // At 1280 × 800 the cards fit the dialog, apart, the tip in the information colour.
  assert.deepEqual(await page.evaluate(async () => window.zsPaint.checkDialogParts(await window.zsPaint.snapshot('defaults'),
    '.default-apps-dialog', [{ sel: '.def-switch', tint: null }, { sel: '.def-banner', tint: 'info' },
      { sel: '.def-pick', tint: null }, { sel: '.def-card', tint: null }, { sel: '.def-legend', tint: null }])), []);
  const round = await tabRound(page, '.default-apps-dialog');
  for (const want of ['button Close', 'input def-thumbs', 'input def-folder-menu', 'button Canon', 'input .nef', 'button Cancel']) {
    assert.ok(round.includes(want), `${want} in ${round.join(', ')}`);
  }

  await pill(page, 'Clear');
  await tickExt(page, '.nef', true);
  await tickExt(page, '.cr2', true);
  await tickExt(page, '.arw', true);
  s = await shown(page);
  assert.equal(s.apply, 'Apply 3 (Instant — No Settings Needed)');
  assert.equal(s.summary, '3 selected · ● 3 instant auto-set');
  assert.deepEqual(s.pills, []);

  // Canon: .cr2 and .cr3 offered; pressing it adds .cr3, pressing again takes only its own away.
  await pill(page, 'Canon');
  s = await shown(page);
  assert.ok(s.pills.includes('Canon'));
  await pill(page, 'Canon');
  s = await shown(page);
  assert.deepEqual(s.checked.sort(), ['.arw', '.nef']);
  await tickExt(page, '.cr2', true);

  await page.dblclick('.default-apps-dialog #def-apply');
  await waitToast(page, 'Done — 3 format(s) now open in Zelnor Select automatically!');
  assert.equal(await page.$('.default-apps-dialog'), null);
  const sent = commands(await h.log(), 'apply_default_apps_cmd');
  assert.equal(sent.length, 1, 'a double click applies once');
  assert.deepEqual(sent[0].args, { extensions: ['.nef', '.arw', '.cr2'], folderContextMenu: false, openSettings: true });
  const text = JSON.stringify(store(h)).toLowerCase();
  for (const ext of ['.nef', '.arw', '.cr2']) assert.ok(text.includes(`"${ext}"`), ext);

  // Opened again: the registered types come first; clear and apply unregisters.
  await openDialog(page);
  assert.deepEqual((await shown(page)).checked.sort(), ['.arw', '.cr2', '.nef']);
  await pill(page, 'Clear');
  assert.equal((await shown(page)).apply, 'Unregister All Formats');
  // Enter applies, from the pill that has the focus too.
  await page.keyboard.press('Enter');
  await waitToast(page, 'Unregistered photo file associations for Zelnor Select.');
  assert.equal(commands(await h.log(), 'apply_default_apps_cmd')[1].args.openSettings, false);
  assert.deepEqual(errors, []);
});

test('the switches act at once; a failing one returns to its old state', async () => {
  const h = await harness();
  const { page } = await openTestPage(browser, h);
  await started(page);
  await openDialog(page);
  await page.click('.default-apps-dialog #def-thumbs');
  await waitToast(page, 'RAW thumbnails enabled in File Manager');
  let log = await h.log();
  assert.deepEqual(commands(log, 'raw_explorer_thumbnails').map((e) => e.args.enable), [null, true]);
  await page.click('.default-apps-dialog #def-folder-menu');
  await waitToast(page, 'Added “Open in Zelnor Select” to File Manager folder menu.');
  assert.deepEqual((await shown(page)).switches, [true, true]);
  assert.equal(commands(await h.log(), 'apply_default_apps_cmd').length, 0, 'no apply needed');

  // Escape and Cancel close it; the focus goes back to the grid.
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.default-apps-dialog'), null);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'grid-viewport');
  log = await h.log();
  assert.equal(commands(log, 'apply_default_apps_cmd').length, 0);

  // While the apply runs, Escape, the backdrop, ✕ and Cancel close nothing; its answer then closes the dialog.
  await openDialog(page);
  await h.post('/__test/delay', { commands: '^apply_default_apps_cmd$' });
  try {
    await page.click('.default-apps-dialog #def-apply');
    await page.waitForFunction(() => document.querySelector('.default-apps-dialog')?.classList.contains('busy'));
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.ok(await page.$('.default-apps-dialog.busy'), 'Escape and the backdrop are refused while busy');
    assert.deepEqual(await page.evaluate(() => {
      const d = document.querySelector('.default-apps-dialog');
      return ['.dialog-x', '.dialog-actions .sp-btn:not(#def-apply)', '.dialog-busy-cancel', '#def-apply']
        .map((sel) => d.querySelector(sel)?.disabled);
    }), [true, true, true, true]);
  } finally {
    await h.post('/__test/delay', { commands: '' });
  }
  await page.waitForFunction(() => !document.querySelector('.default-apps-dialog'));
  assert.equal(commands(await h.log(), 'apply_default_apps_cmd').length, 1);
});

test('an unwritable store: each switch toasts the failure and shows its old state again', async () => {
  const h = await harness({ env: { ZS_FAULTS: 'registry_write=EIO' } });
  const { page } = await openTestPage(browser, h);
  await started(page);
  await openDialog(page);
  await page.click('.default-apps-dialog #def-folder-menu');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((p) => p.lastChild.textContent.startsWith('Could not update File Manager menu: ')));
  await page.click('.default-apps-dialog #def-thumbs');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((p) => p.lastChild.textContent.startsWith('Could not change RAW thumbnails. ')));
  await page.waitForFunction(() => [...document.querySelectorAll('.def-switch input')].every((b) => !b.disabled));
  assert.deepEqual((await shown(page)).switches, [false, false]);
  await page.click('.default-apps-dialog #def-apply');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((p) => p.lastChild.textContent.startsWith('Could not register file types: ')));
  assert.ok(await page.$('.default-apps-dialog'), 'an apply failure keeps the dialog');
  assert.equal(await page.isDisabled('.default-apps-dialog #def-apply'), false);
});

test('packaged: status only, the button opens the settings page', async () => {
  const h = await harness({ env: { ZS_TEST_SET: 'package_family=ZelnorSelect_test123' } });
  const { page } = await openTestPage(browser, h);
  await started(page);
  await openDialog(page);
  const s = await shown(page);
  assert.equal(s.disabled, true);
  assert.deepEqual(s.switches, []);
  assert.equal(await page.$('.default-apps-dialog .def-pill'), null);
  assert.equal(s.apply, 'Open Default Apps…');
  assert.match(s.summary, /^\d+ formats registered by the installed package/);
  await page.click('.default-apps-dialog #def-apply');
  await waitToast(page, 'Opened Default Apps — select Zelnor Select for your camera formats.');
  const log = await h.log();
  assert.equal(commands(log, 'open_default_apps_settings_cmd').length, 1);
  assert.equal(commands(log, 'apply_default_apps_cmd').length, 0);
  assert.deepEqual(await toastTexts(page), ['Opened Default Apps — select Zelnor Select for your camera formats.']);
});
