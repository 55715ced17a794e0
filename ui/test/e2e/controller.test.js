import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { makePhotoFolder } from './photos.js';


let harness;
let browser;
let root;
let folder;
let page;

const makeFolder = (name, count) => makePhotoFolder(root, name, count);

function findFile(dir, name) {
  for (const e of readdirSync(dir)) {
    const p = join(dir, e);
    if (e === name) return p;
    if (statSync(p).isDirectory()) {
      const f = findFile(p, name);
      if (f) return f;
    }
  }
  return null;
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-ctl-'));
  folder = makeFolder('Main', 60);
  writeFileSync(join(folder, 'IMG_0_bad.jpg'), 'not a picture');
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1400, height: 800 } }));
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
    && document.querySelectorAll('.grid-tile').length > 0);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});


test('settings file keeps the folder; a failed tile shows "!" and is not requested again', async () => {
  const file = await (async () => {
    await harness.waitForLog((l) => commands(l, 'save_settings').length > 0);
    return findFile(harness.tmp, 'settings.json');
  })();
  assert.ok(file, 'settings.json written');
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).lastBrowseFolder, folder);

  await page.waitForFunction(() => document.querySelector('.grid-tile[data-index="0"] .tile-loading-dots')?.textContent === '!');
  const id = await page.evaluate(() => window.__zsTest.controller.visiblePhotos[0].fileId);
  // Scrolling away by less than the overscan keeps the tile mounted: no new request.
  await page.evaluate(() => { document.getElementById('grid-viewport').scrollTop = 60; });
  await page.waitForFunction(() => !window.__zsTest.controller.grid.rafPending);
  const log = await harness.log();
  const reqs = log.filter((e) => e.kind === 'image-request' && e.path === `/thumb/${id}`);
  assert.equal(reqs.length, 1);
  await page.evaluate(() => { document.getElementById('grid-viewport').scrollTop = 0; });
});

test('Ctrl+wheel resizes around the hovered tile; sidebar limits and reset', async () => {
  const vp = page.locator('#grid-viewport');
  await page.evaluate(() => { document.getElementById('grid-viewport').scrollTop = 500; });
  await page.waitForFunction(() => !window.__zsTest.controller.grid.rafPending);
  const pick = await page.evaluate(() => {
    const g = window.__zsTest.controller.grid;
    const i = g.visibleStart + g.layout.cols + 1;
    return i;
  });
  const tile = page.locator(`.grid-tile[data-index="${pick}"]`);
  const b0 = await tile.boundingBox();
  await page.mouse.move(b0.x + b0.width / 2, b0.y + b0.height / 2);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  // The wheel event is dispatched asynchronously: Control stays down until it arrived.
  await page.waitForFunction(() => Math.abs(window.__zsTest.controller.grid.getThumbnailSize() - 198) < 0.01);
  await page.keyboard.up('Control');
  const b1 = await tile.boundingBox();
  assert.ok(Math.abs(b1.y - b0.y) <= 1, `anchor top kept (${b0.y} → ${b1.y})`);
  assert.equal(await page.textContent('#size-readout'), '198');
  // The slider's knob follows the wheel: after a drag to 81 and six notches up, label,
  // value and knob agree.
  await page.evaluate(() => {
    const s = document.getElementById('size-slider');
    s.value = '81';
    s.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.mouse.move(b0.x + b0.width / 2, b0.y + b0.height / 2);
  await page.keyboard.down('Control');
  for (let k = 0; k < 6; k++) await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => Math.abs(window.__zsTest.controller.grid.getThumbnailSize() - 189) < 0.01);
  await page.keyboard.up('Control');
  const agree = await page.evaluate(() => {
    const s = document.getElementById('size-slider');
    return { label: document.getElementById('size-readout').textContent, value: s.value };
  });
  assert.deepEqual(agree, { label: '189', value: '189' });
  // Back to the size the steps below expect.
  await page.evaluate(() => {
    const s = document.getElementById('size-slider');
    s.value = '198';
    s.dispatchEvent(new Event('input', { bubbles: true }));
  });
  void vp;

  const div = await page.locator('#sidebar-divider').boundingBox();
  const width = () => page.evaluate(() => Math.round(document.getElementById('sidebar-col').getBoundingClientRect().width));
  await page.mouse.move(div.x + div.width / 2, div.y + 100);
  await page.mouse.down();
  await page.mouse.move(1390, div.y + 100, { steps: 3 });
  await page.mouse.up();
  assert.equal(await width(), Math.min(560, 1400 - 360));
  const d2 = await page.locator('#sidebar-divider').boundingBox();
  await page.mouse.move(d2.x + d2.width / 2, d2.y + 100);
  await page.mouse.down();
  await page.mouse.move(5, d2.y + 100, { steps: 3 });
  await page.mouse.up();
  assert.equal(await width(), 170);
  await page.dblclick('#sidebar-divider');
  assert.equal(await width(), 265);
  const log = await harness.waitForLog((l) => commands(l, 'save_settings').some((e) => e.args.settings.sidebarWidth === 265));
  assert.ok(log);
});

test('copy folder: remembered and present → "Copy to:" and copied dots; missing → not chosen', async () => {
  const dest = join(root, 'Selected');
  // Three copies made by the program itself; the third is then deleted on disk and so marks nothing.
  const answers = await page.evaluate((d) => {
    const c = window.__zsTest.controller;
    const ids = c.visiblePhotos.slice(1, 4).map((p) => p.fileId);
    return window.__zsTest.api.copyOriginalsC(ids, d);
  }, dest);
  assert.deepEqual(answers.map((r) => [r.status, r.targetPath]),
    ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg'].map((n) => ['copied', join(dest, n)]));
  rmSync(join(dest, 'IMG_3.jpg'));
  await page.evaluate(([f, d]) => {
    const c = window.__zsTest.controller;
    c.settings.copyDestinationsByFolder = { [f]: d };
    return c.openPath(f);
  }, [folder, dest]);
  await page.waitForFunction((d) => document.getElementById('copy-dest-readout').textContent === `Copy to: ${d}`, dest);
  await page.waitForFunction(() => {
    const dots = [...document.querySelectorAll('.grid-tile')].filter((t) => t.querySelector('.copied-dot').style.display !== 'none');
    return dots.map((t) => t.dataset.index).join() === '1,2';
  });
  await page.evaluate(([f, d]) => {
    const c = window.__zsTest.controller;
    c.settings.copyDestinationsByFolder = { [f]: `${d}-gone` };
    return c.openPath(f);
  }, [folder, dest]);
  assert.equal(await page.textContent('#copy-dest-readout'), 'Copy to: not chosen · C or V to choose folder');
});

test('drops and external paths open through the photo route', async () => {
  const other = makeFolder('Dropped', 4);
  const before = (await harness.log()).length;
  await harness.post('/__test/emit', { event: 'drag-enter', payload: { position: { x: 100, y: 100 } } });
  await harness.post('/__test/emit', { event: 'drag-drop', payload: { paths: [other], position: { x: 100, y: 100 } } });
  // A folder opened as a photo opens with the viewer on its selected photo.
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p
    && window.__zsTest.controller.visiblePhotos.length === 4 && window.__zsTest.controller.isViewerOpen(), other);
  const log = await harness.log();
  assert.deepEqual(commands(log.slice(before), 'open_single_photo').map((e) => e.args.path), [other]);
  await harness.post('/__test/emit', { event: 'drag-drop', payload: { paths: [], position: { x: 1, y: 1 } } });
  await harness.post('/__test/emit', { event: 'open-external-path', payload: folder });
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p, folder);
  const after = await harness.log();
  assert.deepEqual(commands(after.slice(before), 'open_single_photo').map((e) => e.args.path), [other, folder]);
});

test('full screen hides the menu bar and shows it again', async () => {
  const display = () => page.evaluate(() => document.getElementById('menubar').style.display);
  await page.evaluate(() => window.__zsTest.controller.handleToggleFullscreen());
  assert.equal(await display(), 'none');
  await page.evaluate(() => window.__zsTest.controller.handleToggleFullscreen());
  assert.equal(await display(), 'flex');
  const ops = (await harness.log()).filter((e) => e.kind === 'window' && e.op === 'toggle_fullscreen').map((e) => e.fullscreen);
  assert.deepEqual(ops, [true, false]);
});
