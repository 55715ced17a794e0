// The print dialog against the real preparation and print commands (the fake
// printer of the test build): layout figures, the job it sends, cancel,
// failure, the RAW switch and the ways in.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { tabRound } from './focus-fixtures.js';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { quadJpeg, usePaintProbe } from './paint-fixtures.js';
import { openFolder } from './rename-fixtures.js';

let browser;
let root;
let shoot;
const harnesses = [];
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-print-'));
  shoot = join(root, 'Shoot');
  mkdirSync(shoot);
  quadJpeg(join(shoot, 'a_big.jpg'), '6000x4000');
  quadJpeg(join(shoot, 'b_small.jpg'), '600x400');
  execFileSync(join(dirname(process.env.ZS_UI_HARNESS), 'zs-fixtures'),
    ['raw', '--layout', 'dng', '--preview', '1600x1067', '-o', join(shoot, 'c_raw.dng')]);
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  for (const h of harnesses) await h.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function harnessWith(backend) {
  const h = await startHarness({ env: backend ? { ZS_TEST_SET: `print_backend=${backend}` } : {} });
  harnesses.push(h);
  return h;
}

async function pageOn(h) {
  const r = await openTestPage(browser, h, { viewport: { width: 1280, height: 800 } });
  await openFolder(r.page, shoot, 3);
  return r;
}

// Opens the dialog on the named photos through the flow.
async function openOn(page, names) {
  await page.evaluate((n) => {
    const c = window.__zsTest.controller;
    const ids = c.allPhotos.filter((p) => n.includes(p.fileName)).map((p) => p.fileId);
    window.__zsTest.flows.openPrintSelected(c, ids);
  }, names);
  await page.waitForSelector('.print-dialog #print-go');
}

const shown = (page) => page.evaluate(() => {
  const d = document.querySelector('.print-dialog');
  if (!d) return null;
  return {
    title: d.querySelector('.print-title').textContent,
    name: d.querySelector('.print-name').textContent,
    size: d.querySelector('.print-size').textContent,
    ppi: d.querySelector('.ppi-badge').textContent,
    badge: d.querySelector('.ppi-badge').className,
    go: d.querySelector('#print-go').textContent,
    goDisabled: d.querySelector('#print-go').disabled,
    src: d.querySelector('.print-photo').getAttribute('src'),
    raw: !d.querySelector('.print-check:last-child').hidden,
  };
});
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.lastChild.textContent));
const waitToast = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')]
  .some((p) => p.lastChild.textContent === t), text);
// The sheet as painted (the probe on a screenshot), once its picture has loaded;
// taken again a few times while a change is still on its way to the screen.
async function sheetProblems(page, layout) {
  await page.waitForFunction(() => {
    const img = document.querySelector('.print-dialog .print-photo');
    return img?.complete && img.naturalWidth > 0;
  });
  let problems = [];
  for (let i = 0; i < 5 && (i === 0 || problems.length); i++) {
    if (i) await page.waitForTimeout(300);
    problems = await page.evaluate(async (l) => window.zsPaint.checkPrintSheet(await window.zsPaint.snapshot('print'), l), layout);
  }
  return problems;
}
const imageRequests = async (h) => (await h.log()).filter((e) => e.kind === 'image-request' && e.path.startsWith('/preview'));

test('layout figures of a 6000 × 4000 photo on A4, the job sent, and success', async () => {
  const h = await harnessWith('fake');
  const { page, errors } = await pageOn(h);
  await usePaintProbe(page);
  await openOn(page, ['a_big.jpg']);
  let s = await shown(page);
  assert.equal(s.title, 'Print (1 page · 1 photo per page)');
  assert.equal(s.name, 'a_big.jpg (6000 × 4000 px)');
  assert.deepEqual([s.size, s.ppi, s.badge], ['Print: 27.7 × 18.5 cm', '550 PPI', 'ppi-badge ppi-good']);
  assert.equal(s.raw, false, 'no RAW switch without a RAW photo');
  // The sheet keeps the page's aspect; its inset is the margin's share of the page width.
  const box = await page.evaluate(() => {
    const r = (sel) => document.querySelector(sel).getBoundingClientRect();
    const sheet = r('.print-dialog .print-sheet');
    const inset = parseFloat(getComputedStyle(document.querySelector('.print-dialog .print-area')).paddingLeft);
    const img = r('.print-dialog .print-photo');
    return { w: sheet.width, h: sheet.height, inset, imgW: img.width, imgLeft: img.left - sheet.left };
  });
  assert.ok(Math.abs(box.h - box.w * (21 / 29.7)) <= 1, JSON.stringify(box));
  assert.ok(Math.abs(box.inset - box.w * (1 / 29.7)) <= 1, JSON.stringify(box));
  assert.ok(Math.abs(box.imgW - (box.w - 2 * box.inset)) <= 1 && Math.abs(box.imgLeft - box.inset) <= 1, JSON.stringify(box));
  // As painted: the quadrants inside the margin on a landscape page, on a portrait
  // one with auto-rotate off, and covering a borderless page when filled.
  assert.deepEqual(await sheetProblems(page, { pageW: 29.7, pageH: 21, marginCm: 1, fill: false, aspect: 1.5 }), []);
  const previews = (await imageRequests(h)).length;

  await page.setChecked('.print-dialog .print-check input', false);
  s = await shown(page);
  assert.deepEqual([s.size, s.ppi], ['Print: 19.0 × 12.7 cm', '802 PPI']);
  assert.deepEqual(await sheetProblems(page, { pageW: 21, pageH: 29.7, marginCm: 1, fill: false, aspect: 1.5 }), []);
  await page.setChecked('.print-dialog .print-check input', true);
  await page.selectOption('.print-dialog .print-control:nth-child(3) select', '0');
  await page.selectOption('.print-dialog .print-control:nth-child(2) select', 'fill');
  s = await shown(page);
  assert.deepEqual([s.size, s.ppi], ['Print: 29.7 × 21.0 cm', '513 PPI']);
  assert.deepEqual(await sheetProblems(page, { pageW: 29.7, pageH: 21, marginCm: 0, fill: true, aspect: 1.5 }), []);
  await page.selectOption('.print-dialog .print-control:nth-child(1) select', 'a3');
  await page.selectOption('.print-dialog .print-control:nth-child(1) select', 'a4');
  await page.selectOption('.print-dialog .print-control:nth-child(2) select', 'fit');
  await page.selectOption('.print-dialog .print-control:nth-child(3) select', '1');
  assert.equal((await imageRequests(h)).length, previews, 'a control change loads no new preview');

  await page.dblclick('.print-dialog #print-go');
  await waitToast(page, 'Sent 1 page to printer.');
  assert.equal(await page.$('.print-dialog'), null);
  const log = await h.log();
  const sent = commands(log, 'print_photos_native_cmd');
  assert.equal(sent.length, 1, 'a double click prints once');
  const id = await page.evaluate(() => window.__zsTest.controller.allPhotos.find((p) => p.fileName === 'a_big.jpg').fileId);
  assert.deepEqual(sent[0].args, { fileIds: [id], paperId: 'a4', fitMode: 'fit', rotateToFit: true, marginCm: 1, useFullRaw: false });
  assert.ok(log.some((e) => e.kind === 'print' && e.call === 'end' && e.pages === 1));
  assert.deepEqual(errors, []);
});

test('a cancelled print keeps the dialog; pages, the RAW switch and its mode', async () => {
  const h = await harnessWith('fake_cancel');
  const { page, errors } = await pageOn(h);
  await openOn(page, ['a_big.jpg', 'b_small.jpg', 'c_raw.dng']);
  let s = await shown(page);
  assert.equal(s.title, 'Print (3 pages · 1 photo per page)');
  assert.equal(s.raw, true);
  assert.match(s.src, /mode=fast/);
  assert.equal(await page.textContent('.print-dialog .print-page'), 'Page 1 of 3');
  assert.equal(await page.isDisabled('.print-dialog .print-prev'), true);
  await page.click('.print-dialog .print-next');
  await page.click('.print-dialog .print-next');
  assert.equal(await page.isDisabled('.print-dialog .print-next'), true);
  s = await shown(page);
  assert.match(s.name, /^c_raw\.dng/);

  await page.setChecked('.print-dialog .print-check:last-child input', true);
  await page.waitForFunction(() => /mode=raw/.test(document.querySelector('.print-dialog .print-photo').getAttribute('src')));
  const prepares = commands(await h.log(), 'prepare_print_photos_cmd');
  assert.deepEqual(prepares.map((e) => e.args.useFullRaw), [false, true]);

  // Enter prints, from the RAW switch that has the focus too.
  await page.keyboard.press('Enter');
  await h.waitForLog((l) => commands(l, 'print_photos_native_cmd').length === 1);
  await page.waitForFunction(() => !document.querySelector('.print-dialog #print-go').disabled);
  s = await shown(page);
  assert.equal(s.go, 'Print…');
  assert.equal(commands(await h.log(), 'print_photos_native_cmd')[0].args.useFullRaw, true);
  assert.deepEqual(await toasts(page), [], 'a cancel is no failure and no success');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.print-dialog'), null);
  assert.deepEqual(errors, []);
});

test('without a printer the dialog stays with the native text; nothing to prepare opens no dialog', async () => {
  const h = await harnessWith(null);
  const { page } = await pageOn(h);
  await openOn(page, ['b_small.jpg']);
  await page.click('.print-dialog #print-go');
  await waitToast(page, 'Printing failed: Printer did not return a device context');
  assert.equal((await shown(page)).goDisabled, false);
  await page.click('.print-dialog .dialog-x');
  assert.equal(await page.$('.print-dialog'), null);

  await page.evaluate(() => window.__zsTest.flows.openPrintSelected(window.__zsTest.controller, [987654]));
  await waitToast(page, 'Could not prepare photos for printing.');
  assert.equal(await page.$('.print-dialog'), null);
});

test('Ctrl+P and the viewer\'s Print open the same dialog on the selection', async () => {
  const h = await harnessWith('fake');
  const { page } = await pageOn(h);
  await page.click('.grid-tile >> nth=1');
  await page.keyboard.press('Control+p');
  await page.waitForSelector('.print-dialog #print-go');
  assert.match((await shown(page)).name, /^b_small\.jpg/);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'print-go', 'the default button has the focus');
  const round = await tabRound(page, '.print-dialog');
  for (const want of ['button Close', 'select a4', 'input on', 'button Cancel', 'button print-go']) {
    assert.ok(round.includes(want), `${want} in ${round.join(', ')}`);
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'grid-viewport');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__zsTest.controller.isViewerOpen());
  await page.click('#viewer-btn-print');
  await page.waitForSelector('.print-dialog #print-go');
  assert.match((await shown(page)).name, /^b_small\.jpg/);
});
