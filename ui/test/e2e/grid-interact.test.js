import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { JPEG, makePhotoFolder } from './photos.js';

const N = 120;

let harness;
let browser;
let root;
let folder;
let page;
let errors;

const makeFolder = (name, count) => makePhotoFolder(root, name, count);

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-grid-'));
  folder = makeFolder('Main', N);
  // Modification times run against the names: IMG_1 newest.
  for (let i = 1; i <= N; i++) utimesSync(join(folder, `IMG_${i}.jpg`), 1.6e9, 1.6e9 + (N - i) * 60);
  // The drag-out ends as a copy on the harness's main-thread double.
  harness = await startHarness({ launch: [folder], env: { ZS_TEST_SET: 'drag=copied' } });
  browser = await startBrowser();
  // The first warm-up batch is held until the interest test lets it go.
  await harness.post('/__test/delay', { commands: '^warm_thumbnails$' });
  ({ page, errors } = await openTestPage(browser, harness, { viewport: { width: 1400, height: 700 } }));
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
    && document.querySelectorAll('.grid-tile').length > 0);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const hint = () => page.textContent('#toolbar-hint');
const KEYS = ' · C Copy · V Folder · Z Undo · 0–5 Stars · P/U Pick';
async function tileBox(i) {
  const b = await page.locator(`.grid-tile[data-index="${i}"]`).boundingBox();
  return { ...b, cx: b.x + b.width / 2, cy: b.y + b.height / 2 };
}
const selected = () => page.evaluate(() => [...window.__zsTest.controller.grid.getSelectedIds()].length);
const explicit = () => page.evaluate(() => window.__zsTest.controller.grid.explicitSelectionCount());

test('selection: implicit start, Ctrl-click, Shift range, marquee, background, Escape, release on a selected tile', async () => {
  assert.equal(await hint(), `1 selected of ${N}${KEYS}`);
  assert.equal(await explicit(), 0);
  const t0 = await tileBox(0);
  await page.keyboard.down('Control');
  await page.mouse.click(t0.cx, t0.cy);
  await page.keyboard.up('Control');
  assert.equal(await selected(), 1);
  assert.equal(await explicit(), 1);
  const t4 = await tileBox(4);
  await page.keyboard.down('Shift');
  await page.mouse.click(t4.cx, t4.cy);
  await page.keyboard.up('Shift');
  assert.equal(await hint(), `5 selected of ${N}${KEYS}`);

  // Marquee from the first tile of the second row across three tiles of it.
  const cols = await page.evaluate(() => window.__zsTest.controller.grid.layout.cols);
  assert.ok(cols >= 5);
  const start = await tileBox(cols);
  const stop = await tileBox(cols + 2);
  await page.mouse.move(start.cx, start.cy);
  await page.mouse.down();
  await page.mouse.move(start.cx + 10, start.cy, { steps: 2 });
  await page.mouse.move(stop.cx, stop.cy, { steps: 3 });
  await page.mouse.up();
  assert.equal(await selected(), 3);
  assert.equal(await explicit(), 3);

  // Escape during a marquee restores the selection it started from.
  const g = await tileBox(0);
  const gapY = g.y + g.height + 8;
  await page.mouse.move(g.cx, gapY);
  await page.mouse.down();
  await page.mouse.move(g.cx + 12, gapY, { steps: 3 });
  assert.equal(await selected(), 0);
  await page.keyboard.press('Escape');
  await page.mouse.up();
  assert.equal(await selected(), 3);
  // A marquee in the gap between rows ends on nothing: empty and implicit.
  await page.mouse.move(g.cx, gapY);
  await page.mouse.down();
  await page.mouse.move(g.cx + 12, gapY, { steps: 3 });
  await page.mouse.up();
  assert.equal(await selected(), 0);
  assert.equal(await explicit(), 0);

  // Releasing one of several selected tiles without moving selects it alone.
  await page.evaluate(() => window.__zsTest.controller.grid.selectRange(0, 3));
  const t2 = await tileBox(2);
  await page.mouse.move(t2.cx, t2.cy);
  await page.mouse.down();
  await page.mouse.move(t2.cx + 2, t2.cy);
  await page.mouse.up();
  assert.equal(await selected(), 1);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.grid.getActiveIndex()), 2);
});

test('drags: ghost after 6 px, folder destinations, drag-out at the window edge', async () => {
  await page.evaluate(() => window.__zsTest.controller.grid.selectRange(0, 1));
  await page.evaluate(() => {
    const d = document.createElement('div');
    d.id = 'fake-dest';
    d.setAttribute('data-transfer-destination', '/x/Selected');
    Object.assign(d.style, { position: 'fixed', left: '300px', top: '0px', width: '120px', height: '40px', zIndex: 5 });
    document.body.appendChild(d);
  });
  let down = false;
  try {
    const t0 = await tileBox(0);
    await page.mouse.move(t0.cx, t0.cy);
    await page.mouse.down();
    down = true;
    await page.mouse.move(t0.cx + 3, t0.cy);
    assert.equal(await page.locator('.batch-drag-ghost').count(), 0);
    await page.mouse.move(t0.cx + 8, t0.cy + 2);
    assert.equal(await page.textContent('.batch-drag-ghost'), '+ 2 photos → Batch Queue (or drag outside window)');
    await page.mouse.move(360, 20, { steps: 4 });
    assert.equal(await page.textContent('.batch-drag-ghost'), 'Review transfer → /x/Selected');
    const ids = await page.evaluate(() => window.__zsTest.controller.grid.getSelectedPhotos().map((p) => p.fileId));
    await page.mouse.move(500, 300, { steps: 2 });
    await page.mouse.move(1, 300, { steps: 4 });
    const log = await harness.waitForLog((l) => commands(l, 'start_native_file_drag_cmd').length === 1);
    const entry = commands(log, 'start_native_file_drag_cmd')[0];
    assert.deepEqual(entry.args, { fileIds: ids });
    assert.equal(await page.locator('.batch-drag-ghost').count(), 0);
    await page.mouse.up();
    down = false;
    assert.deepEqual(entry.answer, { ok: true, value: 'copied' });
    const offered = log.filter((e) => e.kind === 'drag');
    assert.equal(offered.length, 1);
    assert.deepEqual(offered[0].paths.map((p) => p.split('/').pop()),
      (await page.evaluate(() => window.__zsTest.controller.grid.getSelectedPhotos().map((p) => p.fileName))));
    // A copy out of the window is no failure: no toast.
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.toast-pill', { hasText: 'Drag-out failed' }).count(), 0);
  } finally {
    // Released and cleaned up whatever happened, so the next test starts on a bare page.
    if (down) await page.mouse.up();
    await page.evaluate(() => document.getElementById('fake-dest')?.remove());
  }
});

test('interest: one message per row scrolled, mounted ids in order, requests carry the newest revision, warm-up', async () => {
  const before = (await harness.log()).length;
  const pitch = await page.evaluate(() => { const L = window.__zsTest.controller.grid.layout; return L.cellH + 16; });
  await page.evaluate((p) => { document.getElementById('grid-viewport').scrollTop += p; }, pitch);
  await page.waitForFunction(() => !window.__zsTest.controller.grid.rafPending);
  // The grid's state once its message for this scroll has gone out.
  const after = await harness.waitForLog((l) => l.slice(before).some((e) => e.kind === 'command' && e.cmd === 'set_grid_interest'));
  const state = await page.evaluate(() => {
    const g = window.__zsTest.controller.grid;
    const idx = [...g.mountedNodes.keys()].sort((a, b) => a - b);
    return { revision: g.revision, idx, ids: idx.map((i) => g.photos[i].fileId), vs: g.visibleStart, ve: g.visibleEnd };
  });
  const interests = commands(after.slice(before), 'set_grid_interest');
  assert.equal(interests.length, 1);
  assert.equal(interests[0].args.revision, state.revision);
  assert.deepEqual(interests[0].args.ids, state.ids);
  for (let k = 1; k < state.idx.length; k++) assert.equal(state.idx[k], state.idx[k - 1] + 1);
  // The log is in answer order, which parallel handlers may shuffle: every
  // message has its own revision and the newest is the grid's.
  const all = commands(after, 'set_grid_interest').map((e) => e.args.revision);
  assert.equal(new Set(all).size, all.length, 'one revision per message');
  assert.equal(Math.max(...all), state.revision);
  const srcs = await page.evaluate(() => [...document.querySelectorAll('.grid-tile')]
    .map((t) => [Number(t.dataset.index), t.querySelector('img').getAttribute('src')]));
  const fresh = srcs.filter(([, s]) => s.includes(`grid=${state.revision}`));
  assert.ok(fresh.length > 0, 'new tiles carry the new revision');
  for (const [i, s] of srcs) {
    assert.match(s, /\/thumb\/\d+\?v=[^&]*&grid=\d+(&near=1)?&fill=\d+$/);
    if (s.includes(`grid=${state.revision}`)) assert.equal(s.includes('&near=1'), i < state.vs || i > state.ve);
  }

  // The batch held since the start belongs to an older revision: its answer
  // is dropped and the warm-up starts again under the new one from index 0,
  // each batch going on where the last stopped.
  await harness.post('/__test/delay', { commands: '' });
  const warm = await harness.waitForLog((l) => commands(l, 'warm_thumbnails')
    .filter((w) => w.args.revision === state.revision).length >= 2, 20000);
  const ws = commands(warm, 'warm_thumbnails');
  const old = ws.filter((w) => w.args.revision !== state.revision);
  assert.equal(old.length, 1);
  const photos = await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => [p.fileId, p.versionKey]));
  assert.deepEqual(old[0].args.batch, photos.slice(0, 12));
  const cur = ws.filter((w) => w.args.revision === state.revision);
  assert.deepEqual(cur[0].args.batch, photos.slice(0, 12));
  const n0 = cur[0].answer?.ok === false ? 0 : 12;
  assert.deepEqual(cur[1].args.batch, photos.slice(n0, n0 + 12));
  await page.evaluate(() => { document.getElementById('grid-viewport').scrollTop = 0; });
});

test('size: list mode at 64, tiles at 65, one debounced save, Fill square saves at once', async () => {
  const before = (await harness.log()).length;
  await page.evaluate(() => {
    const s = document.getElementById('size-slider');
    for (const v of [150, 120, 90, 64]) {
      s.value = String(v);
      s.dispatchEvent(new Event('input'));
    }
  });
  assert.equal(await page.textContent('#size-readout'), 'List');
  const row = await page.locator('.list-row').first().boundingBox();
  assert.equal(Math.round(row.width), 260);
  assert.equal(Math.round(row.height), 28);
  assert.equal(await page.locator('.grid-tile').count(), 0);
  const ov = await page.evaluate(() => getComputedStyle(document.getElementById('grid-viewport')).overflowY);
  assert.equal(ov, 'hidden');
  const log = await harness.waitForLog((l) => commands(l.slice(before), 'save_settings').length >= 1);
  await page.evaluate(() => {
    const s = document.getElementById('size-slider');
    s.value = '65';
    s.dispatchEvent(new Event('input'));
  });
  const saves = commands(log.slice(before), 'save_settings');
  assert.equal(saves.length, 1);
  assert.equal(saves[0].args.settings.thumbnailSize, 64);
  assert.equal(await page.textContent('#size-readout'), '65');
  assert.ok((await page.locator('.grid-tile').count()) > 0);
  const active = await page.evaluate(() => {
    const g = window.__zsTest.controller.grid;
    return g.isIndexVisible(g.getActiveIndex());
  });
  assert.ok(active, 'the active photo stays in view');

  const mark = (await harness.log()).length;
  await page.click('#chk-fill-square');
  const fill = await harness.waitForLog((l) => commands(l.slice(mark), 'save_settings').some((e) => e.args.settings.thumbnailFillSquare === false));
  assert.ok(fill);
  assert.equal(await page.locator('.grid-tile img.mode-fit').count(), await page.locator('.grid-tile').count());
  await page.click('#chk-fill-square');
  await page.evaluate(() => {
    const s = document.getElementById('size-slider');
    s.value = '180';
    s.dispatchEvent(new Event('input'));
  });
});

test('sort: date modified and date taken (undated by name), saved', async () => {
  const before = (await harness.log()).length;
  await page.selectOption('#sel-sort', 'dateModified');
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos[0].fileName === `IMG_120.jpg`);
  await page.selectOption('#sel-sort', 'dateTaken');
  const log = await harness.waitForLog((l) => commands(l.slice(before), 'read_capture_dates').length === 1);
  const ids = await page.evaluate(() => window.__zsTest.controller.allPhotos.map((p) => p.fileId));
  assert.deepEqual([...commands(log.slice(before), 'read_capture_dates')[0].args.fileIds].sort(), [...ids].sort());
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos[0].fileName === 'IMG_1.jpg');
  // Saves are logged as they are answered, which may be after the dates.
  await harness.waitForLog((l) => commands(l.slice(before), 'save_settings')
    .some((e) => e.args.settings.photoSortOrder === 'dateModified'));
  await page.selectOption('#sel-sort', 'name');
});

test('openings: a superseded opening is dropped; empty folder shows subfolder cards; recent sessions', async () => {
  const A = makeFolder('A', 3);
  const B = makeFolder('B', 2);
  await harness.post('/__test/delay', { commands: '^open_catalog$' });
  await page.evaluate((p) => { window.__zsTest.controller.openPath(p); }, A);
  await page.evaluate((p) => { window.__zsTest.controller.openPath(p); }, B);
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p
    && window.__zsTest.controller.catalogReady && document.querySelectorAll('.grid-tile').length === 2, B);
  assert.equal(await page.evaluate(() => document.title), 'Zelnor Select — B');
  assert.match(await page.textContent('#folder-summary .muted'), /^ ?· 2 photos · /);

  const E = join(root, 'Empty');
  for (const [name, n] of [['one', 1], ['two', 2], ['three', 3]]) makeFolder(join('Empty', name), n);
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), E);
  await page.waitForFunction(() => document.querySelectorAll('.folder-covers button').length === 3);
  const labels = await page.evaluate(() => [...document.querySelectorAll('.folder-covers button')].map((b) => b.textContent).sort());
  assert.deepEqual(labels, ['one · 1 files', 'three · 3 files', 'two · 2 files']);
  await page.click('.folder-covers button[title$="/two"]');
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p
    && document.querySelectorAll('.grid-tile').length === 2, join(E, 'two'));
  await page.evaluate(() => localStorage.setItem('zs-hide-subfolders', '1'));
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), E);
  await page.waitForFunction(() => window.__zsTest.controller.allPhotos.length === 0 && window.__zsTest.controller.catalogReady);
  assert.equal(await page.locator('.folder-covers').count(), 0);
  assert.equal(await page.textContent('.grid-empty'),
    'No photographs in this folderChoose another folder from the sidebar or press Ctrl+O');
  await page.evaluate(() => localStorage.removeItem('zs-hide-subfolders'));

  const many = [];
  for (let i = 0; i < 30; i++) many.push(makeFolder(join('many', `f${i}`), 1));
  for (const p of many) await page.evaluate((q) => window.__zsTest.controller.openPath(q), p);
  const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('zelnor.select.library.1.recent')));
  assert.equal(recent.length, 24);
  assert.deepEqual(recent.map((r) => r.folder), many.slice(6).reverse());
});

test('folder changes: a new file in the open folder appears; another folder sends no open_catalog', async () => {
  const W = makeFolder('Watched', 2);
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), W);
  await page.waitForFunction(() => document.querySelectorAll('.grid-tile').length === 2);
  const before = (await harness.log()).length;
  await harness.post('/__test/emit', { event: 'folder-changed', payload: join(root, 'A') });
  writeFileSync(join(W, 'IMG_3.jpg'), JPEG);
  await page.waitForFunction(() => document.querySelectorAll('.grid-tile').length === 3, null, { timeout: 8000 });
  const opens = commands((await harness.log()).slice(before), 'open_catalog');
  assert.ok(opens.every((e) => e.args.path === W), 'no opening for another folder');
  assert.deepEqual(errors.filter((e) => !/favicon/.test(e)), []);
});

// Holds every catalog opening the page sends in the returned list until released.
async function holdOpenings() {
  const held = [];
  await page.route('**/__zs/invoke', (route) => {
    if (route.request().postDataJSON()?.cmd !== 'open_catalog') return route.continue();
    held.push(route);
    return undefined;
  });
  return held;
}
async function releaseOpenings(held) {
  for (const route of held.splice(0)) await route.continue();
  await page.unroute('**/__zs/invoke');
}

test('a change notice for the folder being left, while the next one opens, does not bring the old photos back', async () => {
  const from = makeFolder('Leaving', 2);
  const to = makeFolder('Arriving', 3);
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), from);
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p
    && document.querySelectorAll('.grid-tile').length === 2, from);
  // Every catalog opening is held in the page until the notice has been handled.
  const held = await holdOpenings();
  const at = (await harness.log()).length;
  try {
    await page.evaluate((p) => {
      window.__zsTest.bridge.listen('zs-probe', () => { window.__zsProbe = true; });
      window.__zsTest.controller.openPath(p);
    }, to);
    while (held.length === 0) await new Promise((r) => setTimeout(r, 10));
    // Events arrive in order: once the probe is in, the notice has been handled.
    await harness.post('/__test/emit', { event: 'folder-changed', payload: from });
    await harness.post('/__test/emit', { event: 'zs-probe', payload: null });
    await page.waitForFunction(() => window.__zsProbe === true);
  } finally {
    await releaseOpenings(held);
  }
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p
    && document.querySelectorAll('.grid-tile').length === 3, to);
  const opens = commands((await harness.log()).slice(at), 'open_catalog').map((e) => e.args.path);
  assert.deepEqual(opens, [to], 'no reading of the folder being left');
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileName).sort()),
    ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg']);
});

test('a folder change read while the user selects: the new selection is kept; a change meanwhile is read after', async () => {
  const W = makeFolder('Busy', 3);
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), W);
  await page.waitForFunction((p) => window.__zsTest.controller.currentDirectory === p
    && document.querySelectorAll('.grid-tile').length === 3, W);
  const held = await holdOpenings();
  try {
    await harness.post('/__test/emit', { event: 'folder-changed', payload: W });
    await page.waitForFunction(() => window.__zsTest.controller.reloadingFolder);
    while (held.length === 0) await new Promise((r) => setTimeout(r, 10));
    await page.evaluate(() => {
      const c = window.__zsTest.controller;
      c.grid.setSelection(c.visiblePhotos.slice(1, 3).map((p) => p.fileId), 2, false, true);
    });
    // A second notice while the first is read; events arrive in order, so once
    // the probe is in, it has been handled.
    await page.evaluate(() => window.__zsTest.bridge.listen('zs-probe-busy', () => { window.__zsProbeBusy = true; }));
    await harness.post('/__test/emit', { event: 'folder-changed', payload: W });
    await harness.post('/__test/emit', { event: 'zs-probe-busy', payload: null });
    await page.waitForFunction(() => window.__zsProbeBusy === true);
    // The first reading answers as if taken before IMG_3 arrived.
    const first = held.shift();
    const answer = await harness.post('/__zs/invoke', first.request().postDataJSON());
    answer.value.photos = answer.value.photos.filter((p) => p.fileName !== 'IMG_3.jpg');
    await first.fulfill({ json: answer });
    await page.waitForFunction(() => document.querySelectorAll('.grid-tile').length === 2);
    assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.grid.getSelectedPhotos().map((p) => p.fileName)),
      ['IMG_2.jpg']);
    // The second notice asks for a reading of its own.
    const end = Date.now() + 15000;
    while (held.length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
    assert.equal(held.length, 1, 'the folder is read again');
    await held.shift().continue();
    await page.waitForFunction(() => document.querySelectorAll('.grid-tile').length === 3);
  } finally {
    await releaseOpenings(held);
  }
});
