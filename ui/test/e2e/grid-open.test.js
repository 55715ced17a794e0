import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { JPEG } from './photos.js';

const N = 500;

let harness;
let browser;
let root;
let folder;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-grid-'));
  folder = join(root, 'Shoot 500');
  mkdirSync(folder);
  for (let i = 1; i <= N; i++) writeFileSync(join(folder, `IMG_${i}.jpg`), JPEG);
  mkdirSync(join(root, 'Day2'));
  for (let i = 1; i <= 120; i++) writeFileSync(join(root, 'Day2', `DSC_${i}.jpg`), JPEG);
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const query = (e) => (typeof e.query === 'string' ? e.query : new URLSearchParams(e.query ?? {}).toString());

test('a launch folder opens: present before open_catalog, summary, title, settings, virtualised tiles', async () => {
  const { page, errors } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await page.waitForFunction(() => document.querySelectorAll('.grid-tile').length > 0);
  const log = await harness.waitForLog((l) => commands(l, 'save_settings').length > 0);
  const order = log.filter((e) => e.kind === 'command').map((e) => e.cmd);
  assert.equal(commands(log, 'present_main_window').length, 1);
  assert.ok(order.indexOf('present_main_window') < order.indexOf('open_catalog'), 'presented before the catalog');

  await page.waitForSelector('#folder-summary select.folder-ancestors');
  await page.waitForFunction(() => document.title === 'Zelnor Select — Shoot 500');
  const summary = await page.evaluate(() => ({
    name: document.querySelector('#folder-summary select.folder-ancestors option').textContent,
    muted: document.querySelector('#folder-summary .muted').textContent.trim(),
    title: document.title,
    total: window.__zsTest.controller.totalSizeBytes,
  }));
  assert.equal(summary.name, 'Shoot 500');
  assert.equal(summary.muted, `· 500 photos · ${await page.evaluate((n) => window.__zsTest.formatBytes(n), summary.total)}`);
  assert.equal(summary.title, 'Zelnor Select — Shoot 500');
  const settingsFile = join(harness.tmp, 'config');
  const saved = commands(log, 'save_settings').at(-1).args.settings;
  assert.equal(saved.lastBrowseFolder, folder, settingsFile);

  // Layout: cols × mounted rows, natural order.
  const geo = await page.evaluate(() => {
    const vp = document.getElementById('grid-viewport');
    const tiles = [...document.querySelectorAll('.grid-tile')];
    return { W: vp.clientWidth, H: vp.clientHeight, count: tiles.length,
      names: tiles.map((t) => [Number(t.dataset.index), t.querySelector('.tile-filename').textContent]) };
  });
  const s = 180;
  const cols = Math.max(1, Math.floor((geo.W - 28 + 16) / (s + 16)));
  const p = s + 26 + 16;
  const b = Math.ceil((geo.H - 14) / p);
  const mountedRows = Math.min(Math.ceil(N / cols) - 1, b + 2) + 1;
  assert.equal(geo.count, cols * mountedRows);
  const names = new Map(geo.names);
  assert.equal(names.get(0), 'IMG_1.jpg');
  assert.equal(names.get(1), 'IMG_2.jpg');

  // Thumbnails load through the image listener with the grid revision.
  await page.waitForFunction(() => [...document.querySelectorAll('.grid-tile img')].slice(0, 3)
    .every((img) => img.complete && img.naturalWidth > 0));
  // A tile request is logged as it arrives, its interest once answered: wait
  // until every revision the tiles carry has its interest in the log.
  const tileRevs = (l) => l.filter((e) => e.kind === 'image-request' && /^\/thumb\//.test(e.path))
    .map((e) => /grid=(\d+)/.exec(query(e))?.[1]);
  const images = await harness.waitForLog((l) => {
    const sentRevs = new Set(commands(l, 'set_grid_interest').map((e) => String(e.args.revision)));
    return l.some((e) => e.kind === 'image' && e.status === 200) && tileRevs(l).every((r) => sentRevs.has(r));
  });
  const interests = commands(images, 'set_grid_interest');
  assert.ok(interests.length >= 1);
  // The harness answers commands on several threads, so the log may hold the
  // interests out of order: the newest is the one with the highest revision.
  const newest = interests.reduce((a, b) => (b.args.revision > a.args.revision ? b : a));
  const rev = newest.args.revision;
  const tileReq = images.filter((e) => e.kind === 'image-request' && /^\/thumb\//.test(e.path));
  assert.ok(tileReq.length >= cols);
  for (const r of tileReq) assert.match(query(r), /^v=[^&]*&grid=\d+(&near=1)?&fill=\d+$/);
  // Every tile request carries a revision the page sent (a relayout may send a
  // newer interest after the first tiles have loaded, so not always the last).
  const sent = new Set(interests.map((e) => String(e.args.revision)));
  for (const r of tileReq) assert.ok(sent.has(/grid=(\d+)/.exec(query(r))[1]), query(r));
  assert.ok(rev >= Math.max(...tileReq.map((r) => Number(/grid=(\d+)/.exec(query(r))[1]))));
  assert.deepEqual(newest.args.ids.length, geo.count);

  // Warm-up ahead of the mounted rows: tiles scrolled in afterwards come from memory.
  const mounted = await page.evaluate(() => {
    const g = window.__zsTest.controller.grid;
    return { end: Math.max(...g.mountedNodes.keys()), cols: g.layout.cols, pitch: g.layout.cellH + 16 };
  });
  const need = mounted.end + 1 + 2 * mounted.cols;
  const warmed = (l) => commands(l, 'warm_thumbnails').filter((e) => e.args.revision === rev)
    .reduce((n, e) => n + (typeof e.answer === 'number' ? e.answer : (e.answer?.value ?? 0)), 0);
  await harness.waitForLog((l) => warmed(l) >= need, 15000);
  const mark = (await harness.log()).length;
  await page.evaluate((p) => { document.getElementById('grid-viewport').scrollTop = 2 * p; }, mounted.pitch);
  const ids = await page.evaluate((from) => window.__zsTest.controller.visiblePhotos.slice(from, from + 4).map((ph) => ph.fileId),
    mounted.end + 1);
  const served = await harness.waitForLog((l) => ids.every((id) => l.slice(mark).some((e) => e.kind === 'image' && e.path === `/thumb/${id}`)));
  for (const id of ids) {
    const e = served.slice(mark).find((x) => x.kind === 'image' && x.path === `/thumb/${id}`);
    assert.equal(e.cacheStatus, 'ram', `thumb ${id}`);
  }

  // Scroll to the end: the last caption is IMG_500, IMG_99 before IMG_100; no tile outside the mounted range.
  await page.evaluate(() => { const vp = document.getElementById('grid-viewport'); vp.scrollTop = vp.scrollHeight; });
  await page.waitForFunction((n) => [...document.querySelectorAll('.grid-tile')].some((t) => Number(t.dataset.index) === n - 1), N);
  const end = await page.evaluate(() => {
    const tiles = [...document.querySelectorAll('.grid-tile')].sort((a, b) => a.dataset.index - b.dataset.index);
    const c = window.__zsTest.controller;
    const names = c.visiblePhotos.map((ph) => ph.fileName);
    return { last: tiles.at(-1).querySelector('.tile-filename').textContent, min: Number(tiles[0].dataset.index),
      i99: names.indexOf('IMG_99.jpg'), i100: names.indexOf('IMG_100.jpg') };
  });
  assert.equal(end.last, 'IMG_500.jpg');
  assert.ok(end.min > 0, 'the first rows were unmounted');
  assert.ok(end.i99 < end.i100);
  // Held thumbnails of tiles that scroll out are abandoned by the page.
  await harness.post('/__test/delay', { images: '^/thumb/' });
  const heldMark = (await harness.log()).length;
  await page.evaluate(() => { document.getElementById('grid-viewport').scrollTop = 4000; });
  await harness.waitForLog((l) => l.slice(heldMark).some((e) => e.kind === 'image-request'));
  await page.evaluate(() => { document.getElementById('grid-viewport').scrollTop = 0; });
  await harness.waitForLog((l) => l.slice(heldMark).some((e) => e.kind === 'image' && e.abandoned === true), 8000);
  await harness.post('/__test/delay', { images: '' });
  const hint = await page.textContent('#toolbar-hint');
  assert.equal(hint, '1 selected of 500 · C Copy · V Folder · Z Undo · 0–5 Stars · P/U Pick');
  assert.deepEqual(errors.filter((e) => !/favicon/.test(e)), []);
});

test('another folder opens at its start, whatever the scroll offset of the one before', async () => {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
  await page.waitForFunction((n) => window.__zsTest.controller?.catalogReady
    && window.__zsTest.controller.visiblePhotos.length === n, N);
  await page.evaluate(() => {
    const vp = document.getElementById('grid-viewport');
    vp.scrollTop = vp.scrollHeight;
  });
  await page.waitForFunction(() => document.getElementById('grid-viewport').scrollTop > 1000);
  await page.evaluate((f) => window.__zsTest.controller.openPath(f), join(root, 'Day2'));
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 120
    && window.__zsTest.controller.visiblePhotos[0].fileName.startsWith('DSC_'));
  const shown = await page.evaluate(() => {
    const c = window.__zsTest.controller;
    return { top: document.getElementById('grid-viewport').scrollTop, firstInView: c.grid.isIndexVisible(0) };
  });
  assert.deepEqual(shown, { top: 0, firstInView: true });
  await context.close();
});
