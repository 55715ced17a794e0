import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { usePaintProbe } from './paint-fixtures.js';
import { fixtureDng, fixtureJpeg, jpegFolder, previewRequests, query } from './viewer-fixtures.js';

let harness;
let browser;
let root;
let shoot;
let page;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-viewer-'));
  shoot = jpegFolder(join(root, 'Shoot'), 10, 4000, 3000);
  // The drag-out's main-thread task is dropped unrun by the harness's double.
  harness = await startHarness({ launch: [shoot], workFiles: { 'settings.json': JSON.stringify({ welcomeCompleted: true }) },
    env: { ZS_TEST_SET: 'drag=gone' } });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } }));
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
    && window.__zsTest.controller.visiblePhotos.length === 10);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const state = () => page.evaluate(() => {
  const c = window.__zsTest.controller;
  const v = c.viewer;
  return {
    open: v.isOpen(), name: v.getDisplayedPhoto()?.fileName ?? null, index: v.getActiveIndex(),
    stats: document.getElementById('viewer-stats').textContent,
    status: document.getElementById('viewer-status-pill').classList.contains('visible')
      ? document.getElementById('viewer-status-pill').textContent : '',
    natural: document.getElementById('viewer-photo').naturalWidth,
    title: document.title, ids: c.visiblePhotos.map((p) => String(p.fileId)),
    nearby: [...v.previews.nearby.keys()].map((u) => new URL(u).pathname.split('/').pop()),
  };
});
// Enter on the grid's active photo opens the viewer; Escape leaves it.
const openViewer = async (i) => {
  await page.evaluate((n) => window.__zsTest.controller.grid.selectIndex(n), i);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__zsTest.controller.isViewerOpen());
};
const closeViewer = async () => {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !window.__zsTest.controller.isViewerOpen());
};
const step = (d) => page.keyboard.press(d > 0 ? 'ArrowRight' : 'ArrowLeft');
const key = (k) => page.keyboard.press(k);
const openFolder = async (dir, count) => {
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), dir);
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n
    && window.__zsTest.controller.catalogReady, count);
};
const waitShown = (name) => page.waitForFunction((n) => {
  const v = window.__zsTest.controller.viewer;
  return v.getDisplayedPhoto()?.fileName === n && v.shownFileId === v.getDisplayedPhoto().fileId
    && document.getElementById('viewer-photo').naturalWidth > 0;
}, name);

test('opening shows the fast preview with the active flag, title and footer; quick steps skip the photos between', async () => {
  const mark = (await harness.log()).length;
  await openViewer(0);
  await waitShown('IMG_1.jpg');
  let s = await state();
  const log = (await harness.log()).slice(mark);
  const active = previewRequests(log, 'active');
  assert.equal(active.length, 1);
  assert.equal(active[0].path, `/preview/${s.ids[0]}`);
  assert.match(query(active[0]), /^mode=fast&v=[^&]+&active=1$/);
  assert.equal(s.title, 'Zelnor Select — IMG_1.jpg');
  assert.equal(s.stats, '4000 × 3000 · Fit · 1 / 10');
  assert.ok(await page.evaluate(() => document.getElementById('browser-layer').classList.contains('hidden-behind-viewer')));

  // Previews held: five quick steps while the first one loads end on the 6th photo.
  await harness.post('/__test/delay', { images: '^/preview/' });
  const held = (await harness.log()).length;
  for (let i = 0; i < 5; i++) await step(1);
  await page.waitForFunction(() => window.__zsTest.controller.viewer.requestedIndex === 5);
  // Meanwhile the element on screen is a whole decoded picture of the photo the footer names.
  const onScreen = await page.evaluate(() => {
    const img = document.getElementById('viewer-photo');
    const shown = window.__zsTest.controller.viewer.getDisplayedPhoto();
    return { complete: img.complete, width: img.naturalWidth, visible: img.style.visibility !== 'hidden',
      same: new URL(img.src).pathname === `/preview/${shown.fileId}`
        && document.getElementById('viewer-filename').textContent === shown.fileName };
  });
  assert.deepEqual(onScreen, { complete: true, width: 4000, visible: true, same: true });
  await harness.post('/__test/delay', { images: '' });
  await waitShown('IMG_6.jpg');
  s = await state();
  assert.equal(s.index, 5);
  assert.equal(s.stats, '4000 × 3000 · Fit · 6 / 10');
  const after = (await harness.log()).slice(held);
  const activeIds = previewRequests(after, 'active').map((e) => e.path.split('/').pop());
  for (const i of [1, 2, 3, 4]) assert.ok(!activeIds.includes(s.ids[i]), `no active request for photo ${i + 1}`);
  // The grid follows the viewer (after the held-back notification).
  await page.waitForFunction(() => window.__zsTest.controller.grid.getActiveIndex() === 5);
  await page.waitForFunction(() => document.title === 'Zelnor Select — IMG_6.jpg');

  // Past the end: "Last photograph", staying on the last photo.
  for (let i = 0; i < 4; i++) await step(1);
  await waitShown('IMG_10.jpg');
  await step(1);
  s = await state();
  assert.equal(s.status, 'Last photograph');
  assert.equal(s.index, 9);
  await closeViewer();
  s = await state();
  assert.equal(s.open, false);
  assert.equal(s.title, 'Zelnor Select — Shoot');
  assert.equal(await page.evaluate(() => window.__zsTest.controller.grid.getActiveIndex()), 9);
  assert.ok(!(await page.evaluate(() => document.getElementById('browser-layer').classList.contains('hidden-behind-viewer'))));
});

test('neighbours: order around the opening photo, ahead after a step, backwards from the last; count by image size', async () => {
  await openViewer(5);
  await waitShown('IMG_6.jpg');
  let s = await state();
  const at = (...idx) => idx.map((i) => s.ids[i - 1]);
  assert.deepEqual(s.nearby, at(7, 5, 8, 4));
  await harness.waitForLog((l) => at(7, 5, 8, 4).every((id) => previewRequests(l, 'near').some((e) => e.path === `/preview/${id}`)));
  await step(1);
  await waitShown('IMG_7.jpg');
  s = await state();
  assert.deepEqual(s.nearby, at(8, 9, 10, 6));
  await closeViewer();
  await openViewer(9);
  await waitShown('IMG_10.jpg');
  s = await state();
  assert.deepEqual(s.nearby, at(9, 8));
  await closeViewer();
  assert.deepEqual((await state()).nearby, []);

  for (const [w, h, want] of [[6000, 4000, 2], [8000, 6000, 1]]) {
    const dir = jpegFolder(join(root, `Size ${w}`), 4, w, h);
    await openFolder(dir, 4);
    await openViewer(1);
    await waitShown('IMG_2.jpg');
    s = await state();
    assert.equal(s.nearby.length, want, `${w}×${h}`);
    assert.deepEqual(s.nearby, [s.ids[2], s.ids[0]].slice(0, want));
    await closeViewer();
  }
  await openFolder(shoot, 10);
});

test('full RAW: not a RAW file, decoded sensor with its stats, and an undecodable sensor keeping the fast image', async () => {
  const dir = join(root, 'Raw');
  mkdirSync(dir);
  fixtureJpeg(join(dir, 'a.jpg'), 800, 600);
  fixtureDng(join(dir, 'b.dng'), { sensor: true });
  fixtureDng(join(dir, 'c.dng'));
  await openFolder(dir, 3);
  await openViewer(0);
  await waitShown('a.jpg');
  await key('r');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')].some((t) => t.textContent.includes('Current photo is not a RAW file')));

  await step(1);
  await waitShown('b.dng');
  const ids = (await state()).ids;
  await harness.post('/__test/delay', { images: 'mode=raw' });
  const mark = (await harness.log()).length;
  await key('r');
  assert.equal((await state()).status, 'Decoding full RAW sensor…');
  const raw = await harness.waitForLog((l) => l.slice(mark).some((e) => e.kind === 'image-request' && /mode=raw/.test(query(e))));
  const req = raw.slice(mark).filter((e) => e.kind === 'image-request' && /mode=raw/.test(query(e)));
  assert.equal(req.length, 1);
  assert.equal(req[0].path, `/preview/${ids[1]}`);
  assert.match(query(req[0]), /&active=1$/);
  await harness.post('/__test/delay', { images: '' });
  await page.waitForFunction(() => document.getElementById('viewer-stats').textContent.includes('RAW · '));
  let s = await state();
  assert.equal(s.status, 'Full RAW');
  assert.equal(s.stats, '600 × 400 · RAW · Fit · 2 / 3');
  await key('r');
  await page.waitForFunction(() => document.getElementById('viewer-photo').naturalWidth === 1600);
  s = await state();
  assert.equal(s.stats, '1600 × 1067 · Fit · 2 / 3');
  // Raw is never preloaded.
  const all = await harness.log();
  assert.equal(previewRequests(all, 'near').filter((e) => /mode=raw/.test(query(e))).length, 0);

  await step(1);
  await waitShown('c.dng');
  await key('r');
  await page.waitForFunction(() => document.getElementById('viewer-status-pill').textContent.startsWith('Full RAW decode'));
  s = await state();
  assert.equal(s.status, 'Full RAW decode unavailable for c.dng');
  assert.equal(s.natural, 1600);
  assert.equal(s.stats, '1600 × 1067 · Fit · 3 / 3');
  assert.equal(await page.evaluate(() => window.__zsTest.controller.viewer.fullRawActive), false);
  await closeViewer();
  await openFolder(shoot, 10);
});

test('zoom: 100 % kept across steps, manual zoom back to fit on the next photo, hold zoom by megapixels at dpr 2', async () => {
  await openViewer(2);
  await waitShown('IMG_3.jpg');
  const zoomPart = async () => (await state()).stats.split(' · ')[1];
  const photoWidth = () => page.evaluate(() => document.getElementById('viewer-photo').style.width);
  await key('Shift+Digit1');
  assert.equal(await zoomPart(), '100%');
  assert.equal(await photoWidth(), '4000px');
  await step(1);
  await waitShown('IMG_4.jpg');
  assert.equal(await zoomPart(), '100%');
  assert.equal(await photoWidth(), '4000px');
  // With 100 % locked a press only pans, one to one; a double click returns to fit.
  const shift = () => page.evaluate(() => new DOMMatrix(getComputedStyle(document.getElementById('viewer-photo')).transform))
    .then((m) => [m.e, m.f]);
  const [x0, y0] = await shift();
  const stage = await page.locator('#viewer-stage').boundingBox();
  await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
  await page.mouse.down();
  await page.mouse.move(stage.x + stage.width / 2 + 50, stage.y + stage.height / 2 + 30);
  await page.mouse.up();
  assert.deepEqual(await shift(), [x0 + 50, y0 + 30]);
  assert.equal(await zoomPart(), '100%');
  await page.mouse.dblclick(stage.x + stage.width / 2, stage.y + stage.height / 2);
  assert.equal(await zoomPart(), 'Fit');
  await key('Shift+Digit1');
  await key('Shift+Digit0');
  assert.equal(await zoomPart(), 'Fit');
  assert.equal(await photoWidth(), '100%');

  const fit = await page.evaluate(() => window.__zsTest.controller.viewer.fitScale());
  await key('Control+Equal');
  assert.equal(await zoomPart(), `${Math.round(fit * 1.25 * 100)}%`);
  await key('Control+Minus');
  assert.equal(await zoomPart(), 'Fit', 'zooming back to the fit scale returns to fit');
  await page.evaluate(() => { const v = window.__zsTest.controller.viewer; v.zoomBy(1.25); v.zoomBy(100); });
  assert.equal(await zoomPart(), `${Math.round(Math.max(4, fit * 4) * 100)}%`, 'at most 400 % or four times the fit scale');
  await step(1);
  await waitShown('IMG_5.jpg');
  assert.equal(await zoomPart(), 'Fit');
  await closeViewer();

  // The toolbar's photo zoom buttons choose the hold-zoom target and save it.
  const saves = (await harness.log()).length;
  await page.click('#seg-zoom button[data-zoom="pct200"]');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#seg-zoom button.active')].map((b) => b.dataset.zoom)), ['pct200']);
  await harness.waitForLog((l) => l.slice(saves).some((e) => e.kind === 'command' && e.cmd === 'save_settings'
    && e.args.settings.photoZoomMode === 'pct200'));
  await openViewer(0);
  await waitShown('IMG_1.jpg');
  const st = await page.locator('#viewer-stage').boundingBox();
  await page.mouse.move(st.x + st.width / 2, st.y + st.height / 2);
  await page.mouse.down();
  assert.equal(await zoomPart(), '200%');
  await page.mouse.up();
  await closeViewer();
  await page.click('#seg-zoom button[data-zoom="auto"]');

  const dir = join(root, 'Hold');
  mkdirSync(dir);
  fixtureJpeg(join(dir, 'a24.jpg'), 6000, 4000);
  fixtureJpeg(join(dir, 'b45.jpg'), 8208, 5482);
  const hi = await openTestPage(browser, harness, { viewport: { width: 1000, height: 700 }, deviceScaleFactor: 2 });
  try {
    const p = hi.page;
    await p.waitForFunction(() => document.documentElement.dataset.started === 'true' && window.__zsTest.controller.catalogReady);
    await p.evaluate((d) => window.__zsTest.controller.openPath(d), dir);
    await p.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2 && window.__zsTest.controller.catalogReady);
    for (const [i, name, want] of [[0, 'a24.jpg', '150%'], [1, 'b45.jpg', '138%']]) {
      await p.evaluate((n) => window.__zsTest.controller.enterPhotoViewer(n), i);
      await p.waitForFunction((n) => window.__zsTest.controller.viewer.getDisplayedPhoto()?.fileName === n
        && document.getElementById('viewer-photo').naturalWidth > 0, name);
      const box = await p.locator('#viewer-stage').boundingBox();
      await p.mouse.move(box.x + box.width / 3, box.y + box.height / 2);
      await p.mouse.down();
      const held = await p.evaluate(() => ({ stats: document.getElementById('viewer-stats').textContent,
        zooming: document.getElementById('viewer-stage').classList.contains('zooming') }));
      assert.equal(held.stats.split(' · ')[1], want, name);
      assert.ok(held.zooming);
      await p.mouse.up();
      assert.equal((await p.textContent('#viewer-stats')).split(' · ')[1], 'Fit');
      await p.evaluate(() => window.__zsTest.controller.closePhotoViewer());
    }
  } finally {
    await hi.context.close();
  }
});

test('inspector: pinned with I, hidden while zoom is held, details asked once per photo and mode', async () => {
  const mark = (await harness.log()).length;
  await openViewer(0);
  await waitShown('IMG_1.jpg');
  const panelOpen = () => page.evaluate(() => document.getElementById('inspector-panel').classList.contains('open'));
  assert.equal(await panelOpen(), false);
  await key('i');
  assert.equal(await panelOpen(), true);
  await step(1);
  await waitShown('IMG_2.jpg');
  await step(-1);
  await waitShown('IMG_1.jpg');
  const ids = (await state()).ids;
  const log = await harness.waitForLog((l) => l.slice(mark).filter((e) => e.kind === 'command' && e.cmd === 'get_photo_details').length >= 2);
  const asked = log.slice(mark).filter((e) => e.kind === 'command' && e.cmd === 'get_photo_details').map((e) => e.args);
  assert.deepEqual(asked, [{ fileId: Number(ids[0]) || ids[0], fullRaw: false }, { fileId: Number(ids[1]) || ids[1], fullRaw: false }]);
  const box = await page.locator('#viewer-stage').boundingBox();
  await page.mouse.move(box.x + box.width / 3, box.y + box.height / 2);
  await page.mouse.down();
  assert.equal(await panelOpen(), false);
  await page.mouse.up();
  assert.equal(await panelOpen(), true);
  await key('i');
  assert.equal(await panelOpen(), false);
  await page.hover('#inspector-hotzone');
  assert.equal(await panelOpen(), true, 'hovering the hot zone opens it');
  await page.mouse.move(box.x + 20, box.y + 20);
  assert.equal(await panelOpen(), false);
  await closeViewer();
});

test('a failed frame becomes the current photo: placeholder with the reason, footer, marks and the next step on it', async () => {
  const dir = join(root, 'Broken');
  mkdirSync(dir);
  fixtureJpeg(join(dir, 'a.jpg'), 800, 600);
  writeFileSync(join(dir, 'b.jpg'), 'not a picture');
  writeFileSync(join(dir, 'c.nef'), 'not a camera file either');
  writeFileSync(join(dir, 'd_zero1.jpg'), '');
  fixtureJpeg(join(dir, 'e.jpg'), 640, 480);
  await usePaintProbe(page);
  await openFolder(dir, 5);
  await openViewer(1);
  await page.waitForFunction(() => /^Unable to preview b\.jpg/.test(document.getElementById('viewer-status-pill').textContent));
  assert.equal(await page.evaluate(() => document.getElementById('viewer-photo').hasAttribute('src')), false, 'an empty stage');
  await step(-1);
  await waitShown('a.jpg');
  // The status pill showing `text` (a hidden pill keeps its last text).
  const pill = async (text) => {
    const shown = () => page.evaluate(() => {
      const p = document.getElementById('viewer-status-pill');
      return p.classList.contains('visible') ? p.textContent : '';
    });
    await page.waitForFunction((t) => {
      const p = document.getElementById('viewer-status-pill');
      return p.classList.contains('visible') && p.textContent === t;
    }, text, { timeout: 8000 }).catch(() => {});
    assert.equal(await shown(), text);
  };
  await step(1);
  await pill('Unable to preview b.jpg: not a picture this program can read');
  let s = await state();
  assert.equal(s.name, 'b.jpg');
  assert.equal(s.index, 1);
  assert.equal(s.stats, 'Fit · 2 / 5');
  await page.waitForFunction(() => document.title === 'Zelnor Select — b.jpg');
  assert.equal(await page.textContent('.viewer-failure-reason'), 'not a picture this program can read');
  assert.deepEqual(await page.evaluate(async () => window.zsPaint.checkViewerFailure(
    await window.zsPaint.snapshot('viewer-failed'), 'b.jpg')), []);
  // A mark goes to the photo on screen.
  const ids = await page.evaluate(() => Object.fromEntries(window.__zsTest.controller.visiblePhotos.map((p) => [p.fileName, p.fileId])));
  const before = (await harness.log()).length;
  await key('2');
  const log = await harness.waitForLog((l) => commands(l.slice(before), 'set_rating').length > 0);
  assert.deepEqual(commands(log.slice(before), 'set_rating')[0].args, { fileIds: [ids['b.jpg']], rating: 2 });
  await page.waitForFunction(() => document.getElementById('viewer-marks-pill').textContent === '★★');
  await step(1);
  await pill('No readable embedded JPEG in c.nef');
  assert.equal((await state()).stats, 'Fit · 3 / 5');
  await step(1);
  await pill('Unable to preview d_zero1.jpg: the file is empty (0 bytes)');
  assert.equal(await page.textContent('#viewer-filename'), 'd_zero1.jpg');
  await step(1);
  await waitShown('e.jpg');
  assert.equal((await state()).stats, '640 × 480 · Fit · 5 / 5');
  assert.equal(await page.evaluate(() => document.getElementById('viewer-failure').hidden), true);
  await closeViewer();
  await openFolder(shoot, 10);
});

test('holding → stops where the key is let go, and the title names the photo with the footer', async () => {
  await openViewer(0);
  await waitShown('IMG_1.jpg');
  // Whenever the footer names a photo, the title names the same one.
  const agree = () => page.evaluate(() => {
    const footer = document.getElementById('viewer-filename').textContent;
    return document.title === `Zelnor Select — ${footer}`;
  });
  await page.evaluate(() => {
    window.__zsDisagree = 0;
    const name = document.getElementById('viewer-filename');
    new MutationObserver(() => {
      if (document.title !== `Zelnor Select — ${name.textContent}`) window.__zsDisagree += 1;
    }).observe(name, { childList: true, characterData: true, subtree: true });
  });
  await page.keyboard.down('ArrowRight');
  await waitShown('IMG_2.jpg');
  // Repeats and the release that queue while the page is busy for 800 ms arrive
  // stale after it. The busy spell is the handling of an F8 sent just before them,
  // so they queue behind it however slow the machine is.
  await page.evaluate(() => {
    const busy = (e) => {
      if (e.key !== 'F8') return;
      window.removeEventListener('keydown', busy, true);
      const t = performance.now();
      while (performance.now() - t < 800);
    };
    window.addEventListener('keydown', busy, true);
  });
  await Promise.all([page.keyboard.down('F8'), ...[1, 2, 3, 4, 5].map(() => page.keyboard.down('ArrowRight')),
    page.keyboard.up('ArrowRight')]);
  await page.keyboard.up('F8');
  await page.waitForTimeout(700);
  const s = await state();
  assert.equal(s.name, 'IMG_2.jpg', 'no step after the key was let go');
  assert.equal(s.stats.endsWith('2 / 10'), true, s.stats);
  await step(1);
  await step(1);
  await waitShown('IMG_4.jpg');
  assert.equal(await agree(), true);
  assert.equal(await page.evaluate(() => window.__zsDisagree), 0, 'title and footer disagreed');
  await closeViewer();
});

test('wheel steps and Ctrl+wheel zoom on the stage; marks from the keys show in the marks pill', async () => {
  await openViewer(0);
  await waitShown('IMG_1.jpg');
  const box = await page.locator('#viewer-stage').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 120);
  await waitShown('IMG_2.jpg');
  // (A second notch within 45 ms would be dropped, so the way back is a key.)
  await step(-1);
  await waitShown('IMG_1.jpg');
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await page.waitForFunction(() => /%/.test(document.getElementById('viewer-stats').textContent));
  assert.equal((await state()).index, 0, 'Ctrl+wheel zooms instead of stepping');
  await key('Shift+Digit0');

  const pill = () => page.evaluate(() => {
    const m = document.getElementById('viewer-marks-pill');
    return m.hidden ? null : m.textContent;
  });
  assert.equal(await pill(), null);
  await key('3');
  await page.waitForFunction(() => !document.getElementById('viewer-marks-pill').hidden);
  assert.equal(await pill(), '★★★');
  await key('p');
  await page.waitForFunction(() => document.getElementById('viewer-marks-pill').textContent.startsWith('✓'));
  assert.equal(await pill(), '✓   ★★★');
  await key('0');
  await key('u');
  await page.waitForFunction(() => document.getElementById('viewer-marks-pill').hidden);
  await closeViewer();
});

test('a new list under a filter: the shown photo stays when it matches, else the photo now at its index loads', async () => {
  await openViewer(0);
  await waitShown('IMG_1.jpg');
  for (const name of ['IMG_2.jpg', 'IMG_3.jpg']) {
    await key('p');
    await step(1);
    await waitShown(name);
  }
  await key('p');
  // The record is marked once the store has answered; the pill shows it.
  await page.waitForFunction(() => document.getElementById('viewer-marks-pill').textContent === '✓');
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.filter = { pickMode: 'picked', ratingMode: 'all', copiedOnly: false };
    return c.culling.applySortAndFilter();
  });
  await page.waitForFunction(() => document.getElementById('viewer-stats').textContent.endsWith('3 / 3'));
  assert.equal((await state()).name, 'IMG_3.jpg');
  await step(-1);
  await waitShown('IMG_2.jpg');
  await key('u');
  await page.waitForFunction(() => document.getElementById('viewer-stats').textContent.endsWith('2 / 2'));
  await waitShown('IMG_3.jpg');
  const s = await state();
  assert.equal(s.index, 1);
  await page.waitForFunction(() => document.title === 'Zelnor Select — IMG_3.jpg');
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.filter = { pickMode: 'all', ratingMode: 'all', copiedOnly: false };
    return c.culling.applySortAndFilter();
  });
  await page.waitForFunction(() => document.getElementById('viewer-stats').textContent.endsWith('3 / 10'));
  assert.equal((await state()).name, 'IMG_3.jpg');
  await closeViewer();
});

test('pointer actions: drag-out from the file box or with Alt on the stage, the stage context menu', async () => {
  await openViewer(3);
  await waitShown('IMG_4.jpg');
  const id = (await state()).ids[3];
  const drag = async (selector, alt) => {
    const b = await page.locator(selector).boundingBox();
    const mark = (await harness.log()).length;
    if (alt) await page.keyboard.down('Alt');
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2 + 12, b.y + b.height / 2);
    await page.mouse.up();
    if (alt) await page.keyboard.up('Alt');
    const log = await harness.waitForLog((l) => l.slice(mark).some((e) => e.kind === 'command' && e.cmd === 'start_native_file_drag_cmd'));
    const sent = log.slice(mark).filter((e) => e.kind === 'command' && e.cmd === 'start_native_file_drag_cmd');
    assert.deepEqual(sent.map((e) => e.args), [{ fileIds: [Number(id) || id] }], selector);
    return sent[0].answer;
  };
  const answer = await drag('#viewer-file-drag', false);
  assert.deepEqual(answer, { ok: false, error: 'Native file drag aborted' });
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((p) => p.textContent.includes('Drag-out failed: Native file drag aborted')));
  await drag('#viewer-stage', true);
  assert.equal((await state()).stats.split(' · ')[1], 'Fit', 'an Alt press does not zoom');

  const b = await page.locator('#viewer-stage').boundingBox();
  await page.mouse.click(b.x + 100, b.y + 100, { button: 'right' });
  await page.waitForSelector('.ctx-menu');
  assert.ok(await page.locator('.ctx-menu .ctx-item', { hasText: /^Copy/ }).count() > 0);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.ctx-menu'));
  assert.equal((await state()).open, true, 'Escape closed only the menu');
  await closeViewer();
});

test('full screen: the layer loses the menu bar offset and the idle cursor hides until the pointer moves', async () => {
  await page.evaluate(() => window.__zsTest.controller.handleToggleFullscreen());
  try {
    await openViewer(0);
    await waitShown('IMG_1.jpg');
    assert.ok(await page.evaluate(() => document.getElementById('viewer-layer').classList.contains('fullscreen-no-menubar')));
    const b = await page.locator('#viewer-stage').boundingBox();
    const hidden = () => page.evaluate(() => document.getElementById('viewer-stage').classList.contains('cursor-hidden'));
    await page.mouse.move(b.x + 50, b.y + 60);
    await page.waitForFunction(() => document.getElementById('viewer-stage').classList.contains('cursor-hidden'));
    await page.mouse.move(b.x + 70, b.y + 80);
    assert.equal(await hidden(), false, 'a move shows it again');
    await closeViewer();
  } finally {
    await page.evaluate(() => window.__zsTest.controller.handleToggleFullscreen());
  }
  assert.ok(!(await page.evaluate(() => document.getElementById('viewer-layer').classList.contains('fullscreen-no-menubar'))));
});

test('steps show a screen-sized rendition standing for the full image; zoom swaps the full image in, never onto another photo', async () => {
  // A folder of its own: no picture of it is in the page's image cache yet.
  await openFolder(jpegFolder(join(root, 'Rendition'), 5, 4000, 3000), 5);
  await openViewer(0);
  await waitShown('IMG_1.jpg');
  const ids = (await state()).ids;
  const shown = () => page.evaluate(() => {
    const img = document.getElementById('viewer-photo');
    const u = new URL(img.src);
    return { id: u.pathname.split('/').pop(), size: u.searchParams.get('size'), natural: img.naturalWidth,
      full: img.dataset.fullWidth ?? null, width: img.style.width };
  });
  assert.deepEqual(await shown(), { id: ids[0], size: null, natural: 4000, full: '4000', width: '100%' }, 'opening: the full image');
  await step(1);
  await waitShown('IMG_2.jpg');
  // The viewport's screen (1200 wide) takes the smallest rendition, 2048 on its long edge.
  assert.deepEqual(await shown(), { id: ids[1], size: '2048', natural: 2048, full: '4000', width: '100%' });
  let s = await state();
  assert.equal(s.stats, '4000 × 3000 · Fit · 2 / 5');
  assert.ok(await page.evaluate(() => [...window.__zsTest.controller.viewer.previews.nearby.keys()]
    .every((u) => new URL(u).searchParams.get('size') === '2048')), 'neighbours preloaded at screen size');
  await key('Shift+Digit1');
  await page.waitForFunction(() => document.getElementById('viewer-photo').naturalWidth === 4000);
  assert.deepEqual(await shown(), { id: ids[1], size: null, natural: 4000, full: '4000', width: '4000px' });
  assert.equal((await state()).stats, '4000 × 3000 · 100% · 2 / 5');
  await key('Shift+Digit0');

  await step(1);
  await waitShown('IMG_3.jpg');
  assert.equal((await shown()).size, '2048');
  // The full images of photos 3 and 4 held back: zooming photo 3, then stepping on.
  const full = (i) => `/preview/${ids[i]}\\?mode=fast&v=[^&]*&active=1$`;
  await harness.post('/__test/delay', { images: `^(${full(2)}|${full(3)})` });
  const mark = (await harness.log()).length;
  await key('Control+Equal');
  await page.evaluate(() => { window.__zsFull3 = window.__zsTest.controller.viewer.fullImagePending?.promise; });
  assert.ok(await page.evaluate(() => !!window.__zsFull3), 'zoom asks for the full image');
  await step(1);
  await waitShown('IMG_4.jpg');
  await key('Shift+Digit1');
  assert.equal((await shown()).width, '4000px', 'the rendition stands in at 100 % until the full image comes');
  // Photo 3's full image arrives while photo 4 is shown: it is dropped.
  await harness.post('/__test/delay', { images: `^${full(3)}` });
  await harness.waitForLog((l) => l.slice(mark).some((e) => e.kind === 'image' && e.path === `/preview/${ids[2]}`
    && /&active=1$/.test(query(e)) && !/size=/.test(query(e)) && e.status === 200));
  await page.evaluate(() => window.__zsFull3);
  assert.deepEqual(await shown(), { id: ids[3], size: '2048', natural: 2048, full: '4000', width: '4000px' });
  await harness.post('/__test/delay', { images: '' });
  await page.waitForFunction(() => document.getElementById('viewer-photo').naturalWidth === 4000);
  assert.deepEqual(await shown(), { id: ids[3], size: null, natural: 4000, full: '4000', width: '4000px' });
  s = await state();
  assert.equal(s.name, 'IMG_4.jpg');
  await key('Shift+Digit0');
  await closeViewer();
  await openFolder(shoot, 10);
});
