// The photo tool cards and copies against the real image routes: the contact
// sheet's canvas, clipboard image and printed pages, the copies of names,
// paths and previews, and the Update Session card.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { tabRound } from './focus-fixtures.js';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { quadJpeg, usePaintProbe } from './paint-fixtures.js';
import { openFolder } from './rename-fixtures.js';

let browser;
let harness;
let root;
let shoot;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-tools-'));
  shoot = join(root, 'Shoot');
  mkdirSync(shoot);
  quadJpeg(join(shoot, 'a.jpg'), '600x400');
  quadJpeg(join(shoot, 'b.jpg'), '400x600');
  for (const n of ['c', 'd', 'e']) quadJpeg(join(shoot, `${n}.jpg`), '300x200');
  quadJpeg(join(shoot, 'f_big.jpg'), '6000x4000');
  quadJpeg(join(shoot, 'g_mid.jpg'), '1200x800');
  execFileSync(join(dirname(process.env.ZS_UI_HARNESS), 'zs-fixtures'),
    ['raw', '--layout', 'dng', '--preview', '1600x1067', '-o', join(shoot, 'h_raw.dng')]);
  browser = await startBrowser();
  harness = await startHarness();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function pageOn() {
  const r = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 },
    permissions: ['clipboard-read', 'clipboard-write'] });
  await openFolder(r.page, shoot, 8);
  await usePaintProbe(r.page);
  return r;
}
const waitToast = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')]
  .some((p) => p.lastChild.textContent === t), text);
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.lastChild.textContent));
const clearToasts = (page) => page.evaluate(() => document.querySelectorAll('.toast-pill').forEach((t) => t.remove()));
// The clipboard's image/png as its size.
const clipboardImage = (page) => page.evaluate(async () => {
  const [item] = await navigator.clipboard.read();
  const bmp = await createImageBitmap(await item.getType('image/png'));
  return `${bmp.width}x${bmp.height}`;
});
// The probe's cell check of the contact sheet on the clipboard.
const clipboardCells = (page, layout) => page.evaluate(async (l) => {
  const [item] = await navigator.clipboard.read();
  const bmp = await createImageBitmap(await item.getType('image/png'));
  const canvas = Object.assign(document.createElement('canvas'), { width: bmp.width, height: bmp.height });
  canvas.getContext('2d').drawImage(bmp, 0, 0);
  return window.zsPaint.checkSheetCells(canvas, l);
}, layout);
// Counts the page's clipboard writes from now on.
const countWrites = (page) => page.evaluate(() => {
  const write = navigator.clipboard.write.bind(navigator.clipboard);
  window.clipboardWrites = 0;
  navigator.clipboard.write = (items) => { window.clipboardWrites += 1; return write(items); };
});
// The contact sheet of the named photos (each name as often as given).
const sheetOf = (page, names) => page.evaluate((n) => {
  const c = window.__zsTest.controller;
  const photos = n.map((name) => c.allPhotos.find((p) => p.fileName === name));
  window.__zsTest.flows.contactSheet(c, photos);
}, names);
const SEVEN = ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg', 'f_big.jpg', 'g_mid.jpg'];

test('contact sheet: the canvas size with and without a studio name, the copy, the 1–60 rule', async () => {
  const { page, errors } = await pageOn();
  await sheetOf(page, SEVEN);
  await page.waitForSelector('.contact-sheet');
  assert.equal(await page.textContent('.contact-sheet .library-line'), '7 photos · Ask your client to reply with file names.');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Copy image');
  const round = await tabRound(page, '.contact-sheet');
  for (const want of ['select Columns', 'input Studio name (optional)', 'input file', 'button Cancel', 'button Print / PDF…']) {
    assert.ok(round.includes(want), `${want} in ${round.join(', ')}`);
  }
  await countWrites(page);
  await page.dblclick('.contact-sheet button:text-is("Copy image")');
  await waitToast(page, 'Contact sheet copied');
  assert.equal(await clipboardImage(page), '1600x688');
  assert.deepEqual(await clipboardCells(page, { columns: 4, header: 16, cells: 7 }), []);
  assert.equal(await page.$('.contact-sheet'), null);
  assert.equal(await page.evaluate(() => window.clipboardWrites), 1, 'a double click copies once');
  assert.deepEqual(await toasts(page), ['Contact sheet copied']);
  const previews = (await harness.log()).filter((e) => e.kind === 'image-request' && e.path.startsWith('/preview'));
  assert.ok(previews.length >= 7 && previews.every((e) => /mode=fast/.test(e.query ?? '')), 'fast previews only');

  await clearToasts(page);
  await sheetOf(page, SEVEN);
  await page.fill('.contact-sheet .wiz-input', 'Studio North');
  // Enter in the studio field is the default button's.
  await page.keyboard.press('Enter');
  await waitToast(page, 'Contact sheet copied');
  assert.equal(await clipboardImage(page), '1600x752');

  await clearToasts(page);
  await sheetOf(page, Array(61).fill('a.jpg'));
  await waitToast(page, 'Select 1–60 photos per sheet.');
  assert.equal(await page.$('.contact-sheet'), null);
  assert.deepEqual(errors, []);
});

test('contact sheet: printed pages, a cancel while a preview loads, a broken preview', async () => {
  const { page } = await pageOn();
  // The wrapped print notes each page's size and checks its cells while the pages are in the page.
  await page.evaluate(() => {
    window.printCalls = [];
    window.print = () => {
      const pages = [...document.querySelectorAll('.contact-pages canvas')];
      const header = window.sheetHeader;
      let left = 42;
      const problems = pages.flatMap((canvas, i) => {
        const cells = Math.min(left, ((canvas.height - header) / 336) * 4);
        left -= cells;
        return window.zsPaint.checkSheetCells(canvas, { columns: 4, header, cells }).map((p) => `page ${i + 1}: ${p}`);
      });
      window.printCalls.push({ sizes: pages.map((c) => `${c.width}x${c.height}`), problems });
    };
  });
  const forty2 = Array.from({ length: 42 }, (_, i) => SEVEN[i % 7]);
  for (const [studio, pages] of [['Studio North', ['1600x1760', '1600x1760', '1600x416']], ['', ['1600x2032', '1600x1696']]]) {
    await page.evaluate((h) => { window.sheetHeader = h; }, studio ? 80 : 16);
    await sheetOf(page, forty2);
    await page.fill('.contact-sheet .wiz-input', studio);
    await page.click('.contact-sheet button:text-is("Print / PDF…")');
    await page.waitForFunction((n) => window.printCalls.length === n, studio ? 1 : 2);
    assert.deepEqual(await page.evaluate(() => window.printCalls.at(-1)), { sizes: pages, problems: [] });
    assert.equal(await page.$('.contact-pages'), null, 'the pages are gone after printing');
    assert.equal(await page.$('.contact-sheet'), null);
  }

  await clearToasts(page);
  // A preview this page has not loaded yet (the others may come from its cache) is held.
  await harness.post('/__test/delay', { images: '/preview/' });
  try {
    await page.focus('#grid-viewport');
    await sheetOf(page, ['h_raw.dng', 'a.jpg']);
    await page.click('.contact-sheet button:text-is("Copy image")');
    await page.waitForFunction(() => document.querySelector('.contact-status')?.textContent === 'Preparing h_raw.dng');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.contact-sheet'), null);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'grid-viewport', 'the focus is back on the grid');
  } finally {
    await harness.post('/__test/delay', { images: '' });
  }
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await toasts(page), [], 'a closed card toasts nothing');

  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    const broken = { ...c.allPhotos[0], fileId: 987654, fileName: 'gone.jpg' };
    window.__zsTest.flows.contactSheet(c, [c.allPhotos[0], broken]);
  });
  await page.click('.contact-sheet button:text-is("Copy image")');
  await page.waitForFunction(() => document.querySelector('.contact-status')?.textContent === 'Preview could not be loaded');
  assert.equal(await page.isDisabled('.contact-sheet button:text-is("Copy image")'), false);
  assert.equal(await page.isDisabled('.contact-sheet button:text-is("Print / PDF…")'), false);
  await page.keyboard.press('Escape');
});

test('copies: previews capped at 1600 px, RAW named, names and paths joined by CR LF', async () => {
  const { page } = await pageOn();
  const copy = async (name) => {
    await clearToasts(page);
    await page.evaluate((n) => {
      const c = window.__zsTest.controller;
      window.__zsTest.flows.copyPreview(c, c.allPhotos.find((p) => p.fileName === n));
    }, name);
  };
  for (const [name, size, text] of [['f_big.jpg', '1600x1067', 'Preview copied'], ['g_mid.jpg', '1200x800', 'Preview copied'],
    ['h_raw.dng', '1600x1067', 'RAW preview copied']]) {
    await copy(name);
    await waitToast(page, text);
    assert.equal(await clipboardImage(page), size, name);
  }
  const requests = (await harness.log()).filter((e) => e.kind === 'image-request' && e.path.startsWith('/preview'));
  assert.ok(requests.every((e) => /mode=fast/.test(e.query ?? '')), 'every image request is a fast preview');

  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection(c.allPhotos.filter((p) => ['a.jpg', 'b.jpg'].includes(p.fileName)).map((p) => p.fileId), 0);
  });
  for (const [full, want, text] of [[false, 'a.jpg\r\nb.jpg', 'File names copied'],
    [true, `${join(shoot, 'a.jpg')}\r\n${join(shoot, 'b.jpg')}`, 'Paths copied']]) {
    await clearToasts(page);
    await page.evaluate((f) => window.__zsTest.flows.copyNames(window.__zsTest.controller, f), full);
    await waitToast(page, text);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want);
  }
});

test('update session: the card, insert by time, add selected stores the review list, a missing path', async () => {
  const { page } = await pageOn();
  await page.evaluate(() => {
    localStorage.clear();
    const c = window.__zsTest.controller;
    c.grid.setSelection(c.allPhotos.filter((p) => ['a.jpg', 'b.jpg'].includes(p.fileName)).map((p) => p.fileId), 0);
  });
  const open = () => page.evaluate(() => window.__zsTest.flows.updateSession(window.__zsTest.controller));
  await open();
  await page.waitForSelector('.update-session');
  assert.deepEqual(await page.evaluate(() => ({
    line: document.querySelector('.update-line').textContent,
    names: document.querySelector('.update-names').textContent,
    buttons: [...document.querySelectorAll('.update-session button')].map((b) => b.textContent),
  })), { line: `${shoot} · 2 selected`, names: 'a.jpg, b.jpg', buttons: ['Close', 'Insert by time…', 'Add selected…'] });
  assert.deepEqual(await tabRound(page, '.update-session'), ['button Close', 'button Insert by time…', 'button Add selected…']);

  await page.click('.update-session button:text-is("Insert by time…")');
  // Escape closes the wizard once it is built, not while its context loads.
  await page.waitForSelector('.rn-shell');
  assert.equal(await page.$('.update-session'), null);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.rn-backdrop'));

  await clearToasts(page);
  await open();
  await page.waitForSelector('.update-session');
  await page.keyboard.press('Enter');
  // The review goes on to the wizard, which needs an account to add to a gallery.
  await waitToast(page, 'Sign in to your gallery account first.');
  const key = await page.evaluate(() => Object.keys(localStorage).find((k) => k.startsWith('zs-update:')));
  assert.equal(key, `zs-update:${shoot}`);
  assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key)),
    [join(shoot, 'a.jpg'), join(shoot, 'b.jpg')]);

  // Pending and published: the resume button and the last update.
  await page.evaluate((k) => localStorage.setItem(`${k}:published`, '28/12/2026, 09:10'), key);
  await page.focus('#grid-viewport');
  await open();
  assert.equal(await page.textContent('.update-line'), `${shoot} · 2 selected · Last update 28/12/2026, 09:10`);
  assert.ok(await page.$('.update-session button:text-is("Resume gallery review · 2 files")'));
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.update-session'), null);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'grid-viewport', 'the focus is back on the grid');

  await clearToasts(page);
  await page.evaluate((f) => window.__zsTest.flows.reviewUpdate(window.__zsTest.controller, f, [`${f}/nope.jpg`]), shoot);
  await waitToast(page, 'Some update files are missing. Review the folder and reselect the photos.');
});
