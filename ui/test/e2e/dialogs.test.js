import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { jpegFolder } from './viewer-fixtures.js';
import { aboutLinks } from '../../src/app/dialogs.js';

let harness;
let browser;
let root;
let page;
let errors;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-dlg-'));
  const folder = jpegFolder(join(root, 'Shoot'), 50, 320, 200); // generated JPEGs carry no EXIF
  writeFileSync(join(folder, 'IMG_0_bad.jpg'), 'not a picture');
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
  ({ page, errors } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } }));
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
    && window.__zsTest.controller.catalogReady && document.querySelectorAll('.grid-tile').length > 0);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const tick = () => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
const count = (sel) => page.evaluate((s) => document.querySelectorAll(s).length, sel);
const photoIndex = (name) => page.evaluate((n) => window.__zsTest.controller.visiblePhotos.findIndex((p) => p.fileName === n), name);
const fileIdOf = (name) => page.evaluate((n) => window.__zsTest.controller.visiblePhotos.find((p) => p.fileName === n).fileId, name);

// The details panel's readable parts inside `sel`.
const panelText = (sel) => page.evaluate((s) => {
  const root = document.querySelector(s);
  const q = (c) => root.querySelector(c)?.textContent ?? null;
  return {
    camera: q('.inspector-camera'),
    cards: [...root.querySelectorAll('.exposure-card')].map((c) => [c.querySelector('.ec-label').textContent, c.querySelector('.ec-val').textContent]),
    focal: [...root.querySelectorAll('.inspector-focal-row span')].map((x) => x.textContent),
    lines: [...root.querySelectorAll('.inspector-meta-lines > div')].map((x) => x.textContent),
    canvas: !!root.querySelector('canvas.histogram-canvas'),
  };
}, sel);

test('I in the grid opens the 356 px photo information of the active photo; Enter closes it', async () => {
  const mark = (await harness.log()).length;
  await page.click(`.grid-tile[data-index="${await photoIndex('IMG_3.jpg')}"]`);
  await page.keyboard.press('i');
  await page.waitForSelector('.info-modal #info-body .ec-val');
  assert.equal(await page.evaluate(() => document.querySelector('.info-modal').getBoundingClientRect().width), 356);
  const details = await panelText('#info-body');
  assert.deepEqual({ ...details, lines: details.lines.slice(0, 1).concat(details.lines.slice(2)) }, {
    camera: 'Unknown Camera',
    cards: [['Shutter speed', '—'], ['Aperture', '—'], ['ISO', '—']],
    focal: ['', ''],
    lines: ['IMG_3.jpg', '320 × 200 · 0.1 MP', 'Color profile unspecified', 'Photo'],
    canvas: true,
  });
  assert.match(details.lines[1], /^JPG · 8 bit · \d+(\.\d)? (B|KB)$/);
  const asked = commands((await harness.log()).slice(mark), 'get_photo_details').map((e) => e.args);
  assert.deepEqual(asked, [{ fileId: await fileIdOf('IMG_3.jpg'), fullRaw: false }]);
  await page.keyboard.press('i');
  assert.equal(await count('.info-modal'), 1, 'keys are silent while the dialog is open');
  await page.keyboard.press('Enter');
  assert.equal(await count('.info-modal'), 0);
});

test('photo information: an undecodable file has "—" as its size line; a failed request shows its text in red', async () => {
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.openPhotoInfo(c.visiblePhotos.find((p) => p.fileName === 'IMG_0_bad.jpg'));
  });
  await page.waitForSelector('.info-modal #info-body .ec-val');
  assert.deepEqual((await panelText('#info-body')).lines, ['IMG_0_bad.jpg', 'JPG · 8 bit · 13 B', '—',
    'Color profile unspecified', 'Photo']);
  await page.click('#info-close');
  assert.equal(await count('.info-modal'), 0);

  await page.evaluate(() => window.__zsTest.controller.openPhotoInfo(987654321));
  await page.waitForSelector('#info-body .info-error');
  const shown = await page.evaluate(() => {
    const e = document.querySelector('#info-body .info-error');
    return { text: e.textContent, color: getComputedStyle(e).color, kicker: document.querySelector('#info-body .inspector-kicker').textContent };
  });
  const failed = commands(await harness.log(), 'get_photo_details').at(-1).answer;
  assert.equal(failed.ok, false);
  assert.deepEqual(shown, { text: failed.error, color: 'rgb(255, 123, 123)', kicker: 'PHOTO DETAILS' });
  await page.mouse.click(3, 3);
  assert.equal(await count('.info-modal'), 0, 'a backdrop click closes it');
});

test('H, ? and / toggle the shortcut card; the opening key does not close it', async () => {
  const open = () => count('.shortcuts-modal');
  await page.click('#grid-viewport');
  for (const [first, second] of [['h', 'h'], ['?', '/'], ['/', 'H'], ['Shift+Slash', 'h']]) {
    await page.keyboard.press(first);
    assert.equal(await open(), 1, `${first} opens the card`);
    await tick(); // the card's own key listener is in place one tick after opening
    await page.keyboard.press(second);
    assert.equal(await open(), 0, `${second} closes it`);
  }
  for (const way of ['Escape', 'Enter', 'done', 'backdrop']) {
    await page.click('#btn-shortcuts');
    assert.equal(await open(), 1);
    if (way === 'done') await page.click('#sc-done');
    else if (way === 'backdrop') await page.mouse.click(3, 3);
    else await page.keyboard.press(way);
    assert.equal(await open(), 0, `${way} closes it`);
  }
  await page.keyboard.press('h');
  await tick();
  await page.keyboard.press('Control+h');
  await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'h', repeat: true, bubbles: true })));
  assert.equal(await open(), 1, 'Ctrl+H and a key repeat leave it open');
  const html = await page.evaluate(() => document.querySelector('.shortcuts-modal').innerHTML);
  assert.ok(html.includes('SHARE, PRINT &amp; DRAG ORIGINALS') && html.includes('FILES &amp; SELECTION'));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.keeper-card')].map((c) => c.className)),
    ['keeper-card c', 'keeper-card v', 'keeper-card z']);
  await page.keyboard.press('Escape');
  assert.equal(await open(), 0);
});

test('Help ▸ About: version badge from app_info, links go to the opener', async () => {
  await page.click('.menu-trigger[data-menu="help"]');
  await page.click('.ctx-item:has-text("About Zelnor Select")');
  await page.waitForFunction(() => document.getElementById('about-version-badge')?.textContent !== '');
  assert.equal(await page.textContent('#about-version-badge'), '1.8.5 · Build 123');
  const mark = (await harness.log()).length;
  for (const id of ['#about-printing', '#about-photographs', '#about-terms', '#about-feedback']) await page.click(id);
  const opener = (l) => l.slice(mark).filter((e) => e.kind === 'host' && e.name.startsWith('opener.'));
  const opened = opener(await harness.waitForLog((l) => opener(l).length >= 4)).map((e) => [e.name, e.args.url]);
  // The host as the page has it from the bridge's platform record.
  const GALLERY_HOST = await page.evaluate(() => window.__zsTest.bridge.platform.galleryHost);
  const ABOUT_LINKS = aboutLinks(GALLERY_HOST);
  assert.equal(await page.textContent('.about-card-domain'), GALLERY_HOST);
  assert.deepEqual(opened, [
    ['opener.open_url', `https://${GALLERY_HOST}/`],
    ['opener.open_url', ABOUT_LINKS.photographs],
    ['opener.open_url', `https://www.${GALLERY_HOST}/en/terms-of-use/`],
    ['opener.open_url', `mailto:${ABOUT_LINKS.feedbackAddress}?subject=Zelnor%20Select%20Feedback`],
  ]);
  assert.ok(new URL(ABOUT_LINKS.photographs).hostname.endsWith(GALLERY_HOST));
  assert.ok(ABOUT_LINKS.feedbackAddress.endsWith(`@${GALLERY_HOST}`));
  await page.mouse.click(3, 3);
  assert.equal(await count('.about-modal'), 0, 'a backdrop click closes About');
  assert.deepEqual(errors, []);
});
