// What the grid paints: thumbnails scaled in their tiles, marks inside the
// tiles, list mode and the footer laid out apart. The checks are the in-page
// probe that host-window runs in the program's WebKit view as well.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { makePhotoFolder } from './photos.js';
import { paintFolder, quadJpeg, usePaintProbe } from './paint-fixtures.js';

let harness;
let browser;
let root;
let folder;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-paint-'));
  folder = paintFolder(join(root, 'Quads'));
  mkdirSync(join(root, 'Portraits'));
  quadJpeg(join(root, 'Portraits', 'tall.jpg'), '300x900');
  makePhotoFolder(root, 'Many', 12);
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

// A page on the Quads folder in filled 180 px tiles, whatever the tests before
// left in the settings.
async function gridPage() {
  const r = await openTestPage(browser, harness, { viewport: { width: 1280, height: 860 } });
  await usePaintProbe(r.page);
  await r.page.waitForFunction(() => window.__zsTest?.controller?.catalogReady);
  await r.page.evaluate(async (dir) => {
    const c = window.__zsTest.controller;
    if (c.currentDirectory !== dir) await c.openPath(dir);
    const fill = document.getElementById('chk-fill-square');
    if (!fill.checked) fill.click();
    const slider = document.getElementById('size-slider');
    slider.value = '180';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, folder);
  await r.page.waitForFunction(() => {
    const tiles = [...document.querySelectorAll('#grid-viewport [data-index]')];
    return tiles.length === 9 && tiles.every((n) => n._state && n._state !== 'loading')
      && window.__zsTest?.controller;
  });
  return r;
}

// Rates g_marked.jpg three stars and picks it, through the keys.
async function markPhoto(page) {
  const tile = page.locator('.grid-tile', { hasText: 'g_marked.jpg' });
  await tile.click();
  await page.keyboard.press('3');
  await page.keyboard.press('p');
  await page.waitForFunction(() => /★/.test(window.zsPaint.tileOf('g_marked.jpg')
    ?.querySelector('.tile-badge, .list-marks')?.textContent ?? ''));
}

// A probe on a fresh screenshot; repeated a few times while tiles rebuilt by a
// size or theme change are still being painted.
async function probe(page, fn, ...args) {
  let problems = [];
  for (let i = 0; i < 5; i++) {
    problems = await page.evaluate(async ([fn, args]) => {
      const snap = await window.zsPaint.snapshot('grid');
      return window.zsPaint[fn](snap, ...args);
    }, [fn, args]);
    if (!problems.length) break;
    await page.waitForTimeout(300);
  }
  return problems;
}

test('fill square shows a centred crop; without it the whole photo is letterboxed; small photos are scaled up', async () => {
  const { page, context, errors } = await gridPage();
  const fill = await page.evaluate(async () => {
    const s = await window.zsPaint.snapshot('fill');
    const p = window.zsPaint;
    return [...p.checkFill(s, 'a_land.jpg'), ...p.checkFill(s, 'b_port.jpg'), ...p.checkFill(s, 'c_small.jpg'),
      ...p.checkFill(s, 'd_big.jpg'), ...p.checkFill(s, 'e_raw.dng'), ...p.checkFill(s, 'f_rot6.jpg', { orient6: true })];
  });
  assert.deepEqual(fill, []);

  await page.locator('#chk-fill-square').uncheck();
  const fit = await page.evaluate(async () => {
    const s = await window.zsPaint.snapshot('fit');
    const p = window.zsPaint;
    return [...p.checkFit(s, 'a_land.jpg', 1.5), ...p.checkFit(s, 'b_port.jpg', 2 / 3),
      ...p.checkFit(s, 'c_small.jpg', 0.5), ...p.checkFit(s, 'd_big.jpg', 1.5),
      ...p.checkFit(s, 'f_rot6.jpg', 2 / 3, { orient6: true })];
  });
  assert.deepEqual(fit, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('thumbnails come at the size their tile draws them, cover or fit, again after a zoom; a shown tile stays shown', async () => {
  const { page, context, errors } = await gridPage();
  const names = ['a_land.jpg', 'b_port.jpg', 'd_big.jpg', 'e_raw.dng'];
  // Device pixels inside each frame against the picture's own size.
  const sizes = () => page.evaluate((list) => list.map((name) => {
    const img = window.zsPaint.tileOf(name).querySelector('img');
    const device = Math.ceil(img.parentElement.clientWidth * (window.devicePixelRatio || 1));
    return { name, device, w: img.naturalWidth, h: img.naturalHeight, shown: img.style.visibility === 'visible' };
  }), names);
  const drawnAt = (fill) => page.waitForFunction(([list, cover]) => list.every((name) => {
    const img = window.zsPaint.tileOf(name)?.querySelector('img');
    if (!img?.complete || !img.naturalWidth) return false;
    const device = Math.ceil(img.parentElement.clientWidth * (window.devicePixelRatio || 1));
    return (cover ? Math.min : Math.max)(img.naturalWidth, img.naturalHeight) === device;
  }), [names, fill], { timeout: 10000 }).then(() => true, () => false);

  assert.ok(await drawnAt(true), JSON.stringify(await sizes()));
  for (const t of await sizes()) assert.equal(t.device, 176, t.name);
  // Zoomed: the tiles keep their pictures, then ask again at the new size.
  await page.evaluate(() => window.__zsTest.controller.grid.setThumbnailSize(240));
  for (const t of await sizes()) assert.ok(t.shown, `${t.name} blank after the zoom`);
  assert.ok(await drawnAt(true), JSON.stringify(await sizes()));
  for (const t of await sizes()) assert.ok(t.device === 236 && t.shown, JSON.stringify(t));
  await page.locator('#chk-fill-square').uncheck();
  assert.ok(await drawnAt(false), JSON.stringify(await sizes()));
  await page.locator('#chk-fill-square').check();
  assert.deepEqual(await probe(page, 'checkFill', 'a_land.jpg'), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('stars and the pick mark show inside the tile, in tile and list mode, dark and light', async () => {
  const { page, context, errors } = await gridPage();
  await markPhoto(page);
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    await page.evaluate(() => window.__zsTest.controller.grid.setThumbnailSize(180));
    assert.deepEqual(await probe(page, 'checkMarks', 'g_marked.jpg'), [], `tile mode, ${theme}`);
    await page.evaluate(() => window.__zsTest.controller.grid.setThumbnailSize(48));
    await page.waitForSelector('.list-row');
    assert.deepEqual(await probe(page, 'checkMarks', 'g_marked.jpg'), [], `list mode, ${theme}`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('list mode and the footer: boxes apart; the Lightroom label keeps its width', async () => {
  const { page, context, errors } = await gridPage();
  await page.evaluate((dir) => window.__zsTest.controller.openPath(dir), join(root, 'Many'));
  await page.waitForFunction(() => document.querySelectorAll('#grid-viewport .grid-tile').length === 12);
  const lr = () => page.evaluate(() => ['btn-add-lr', 'btn-batch-toggle']
    .map((id) => Math.round(document.getElementById(id).getBoundingClientRect().right)));
  await page.locator('.grid-tile', { hasText: 'IMG_1.jpg' }).first().click();
  await page.waitForFunction(() => /\(1\)/.test(document.getElementById('btn-add-lr').textContent));
  const one = await lr();
  await page.keyboard.press('Control+a');
  await page.waitForFunction(() => /\(12\)/.test(document.getElementById('btn-add-lr').textContent));
  assert.deepEqual(await lr(), one);
  assert.deepEqual(await page.evaluate(() => window.zsPaint.checkFooter()), [], 'tile mode footer');
  await page.locator('#size-slider').fill('48');
  await page.waitForSelector('.list-row');
  assert.equal(await page.textContent('#size-readout'), 'List');
  assert.deepEqual(await page.evaluate(() => [...window.zsPaint.checkList(), ...window.zsPaint.checkFooter()]), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('light theme: light tile frames, and the failure mark stays visible', async () => {
  const { page, context, errors } = await gridPage();
  await page.locator('#chk-fill-square').uncheck();
  await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
  const out = await page.evaluate(async () => {
    const p = window.zsPaint;
    const s = await p.snapshot('light');
    const luma = ([r, g, b]) => 0.3 * r + 0.59 * g + 0.11 * b;
    const problems = [];
    const land = p.frameBox('a_land.jpg');
    const band = s.at(land.left + land.width / 2, land.top + land.height * 0.06);
    if (luma(band) < 150) problems.push(`frame band is dark: rgb(${band.join(',')})`);
    const broken = p.frameBox('h_broken.jpg');
    const ground = luma(s.at(broken.left + 4, broken.top + 4));
    const marks = s.count(broken, (px) => Math.abs(luma(px) - ground) > 80);
    if (marks < 10) problems.push(`failure mark not visible (${marks} pixels apart from the frame)`);
    return problems;
  });
  assert.deepEqual(out, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('subfolder cards: apart, each picture inside its card', async () => {
  const { page, context, errors } = await gridPage();
  await page.evaluate((dir) => window.__zsTest.controller.openPath(dir), join(root));
  await page.waitForSelector('.folder-covers > button img');
  await page.waitForFunction(() => [...document.querySelectorAll('.folder-covers img')].every((i) => i.complete));
  assert.deepEqual(await page.evaluate(() => window.zsPaint.checkCovers()), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('failure texts give the reason: the tile mark names it, a folder that cannot open is named', async () => {
  const { page, context } = await gridPage();
  await page.locator('.grid-tile', { hasText: 'h_broken.jpg' }).locator('.tile-loading-dots').hover();
  await page.waitForFunction(() => /: /.test(window.zsPaint.tileOf('h_broken.jpg').querySelector('.tile-loading-dots').title));
  assert.equal(await page.evaluate(() => window.zsPaint.tileOf('h_broken.jpg').querySelector('.tile-loading-dots').title),
    'Unable to preview h_broken.jpg: not a picture this program can read');
  const gone = join(root, 'No such folder');
  await page.evaluate((dir) => window.__zsTest.controller.openPath(dir), gone);
  const toast = page.locator('.toast-pill', { hasText: 'Could not open folder: ' });
  await toast.waitFor();
  assert.ok((await toast.textContent()).includes(gone), await toast.textContent());
  await context.close();
});

test('after the sort and folder dropdowns, a click on a tile gives the keys back to the grid', async () => {
  const { page, context } = await gridPage();
  const c = () => page.evaluate(() => {
    const ctl = window.__zsTest.controller;
    return { dir: ctl.currentDirectory, active: ctl.grid.getActiveIndex(), cols: ctl.grid.layout.cols,
      focus: document.activeElement?.id || document.activeElement?.tagName };
  });
  for (const select of ['#sel-sort', '#folder-summary select.folder-ancestors']) {
    await page.focus(select);
    if (select === '#sel-sort') await page.selectOption(select, 'dateModified');
    await page.locator('.grid-tile').first().click();
    const before = await c();
    assert.equal(before.focus, 'grid-viewport', `focus after ${select}`);
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction((i) => window.__zsTest.controller.grid.getActiveIndex() !== i, before.active, { timeout: 3000 })
      .catch(() => {});
    const after = await c();
    assert.equal(after.dir, before.dir, `ArrowDown after ${select} kept the folder`);
    assert.equal(after.active, before.active + before.cols, `ArrowDown after ${select} moved one row`);
  }
  await page.selectOption('#sel-sort', 'name');
  await context.close();
});

test('a JPEG cut short shows what could be decoded in the viewer, with a note', async () => {
  const { page, context } = await gridPage();
  await page.locator('.grid-tile', { hasText: 'i_cut.jpg' }).click();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('viewer-stats').textContent.startsWith('6000 × 4000'));
  await page.waitForFunction(() => {
    const p = document.getElementById('viewer-status-pill');
    return p.classList.contains('visible') && /cut short/.test(p.textContent);
  }, null, { timeout: 8000 }).catch(() => {});
  assert.deepEqual(await page.evaluate(async () => window.zsPaint.checkCutShort(
    await window.zsPaint.snapshot('viewer-cut'), 'i_cut.jpg')), []);
  await context.close();
});
