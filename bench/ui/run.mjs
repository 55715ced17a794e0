// The web interface's benchmarks (see ./run): the folder tree's expansion,
// the file-name lookups, the batch rename wizard and the export dock, in
// Chromium against zs-ui-harness.
//   node run.mjs --bin DIR [--smoke] [--reps N]
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { findChromium, harnessModule, launchChromium } from '../culling/browser/start.mjs';
import { makePhotoFolder } from '../../ui/test/e2e/photos.js';
import { ALPHA, BETA, cameraPhotos, photoFolder } from '../../ui/test/e2e/rename-fixtures.js';
import { log, median, missing, parseArgs, peer, percentile, printRecords, record, round3, spread, timeShell } from '../culling/lib.mjs';

const o = parseArgs(process.argv.slice(2));
const smoke = !!o.smoke;
const reps = Number(o.reps ?? (smoke ? 1 : 7));
const folders = smoke ? 200 : 2000;
const TREE = ['tree_expand_2000', 'ms (answer to laid-out rows)', folders, 1.0];
const LOOKUPS = ['filename_lookups_per_pause', 'lookups per typing pause', null, 1];
const renamePhotos = smoke ? 60 : 2000;
const KEYSTROKE = ['rename_keystroke_summary', 'ms (keystroke to updated summary)', renamePhotos, 1.3];
const DRAG = ['rename_drag_previews_per_40ms', 'previews started per 40 ms of a 2 s lane drag', renamePhotos, 1];
const CARDS = ['rename_mounted_cards', 'mounted cards / ((visible rows + 4) x columns)', renamePhotos, 1];
const RENAME = [KEYSTROKE, DRAG, CARDS];
const exportPhotos = smoke ? 60 : 500;
// Each photo held this long (a test build's seam), so the events stream for
// well over a hundred frames instead of a few.
const EXPORT_DELAY_MS = 20;
const DOCK = ['export_dock_events', 'ms (p95 frame interval while the events stream)', exportPhotos, 1.25];
const work = mkdtempSync(join(tmpdir(), 'zs-bench-ui-'));
const records = [];

function allMissing(reason) {
  for (const [name, unit, n, target] of [TREE, LOOKUPS, ...RENAME, DOCK]) records.push(missing(name, unit, n, target, `not measured: ${reason}`));
}

async function main() {
  const found = findChromium();
  if (found.problem) return allMissing(found.problem);
  const loaded = await harnessModule(o.bin, work);
  if (loaded.problem) return allMissing(loaded.problem);
  const { commands, openTestPage, startHarness } = loaded.harness;
  const launched = await launchChromium(found);
  if (launched.problem) return allMissing(launched.problem);
  const { browser } = launched;
  let big = '';
  let photos = '';
  let shoot = '';
  let exportShoot = '';
  const harness = await startHarness({
    env: { ZS_TEST_SET: `export_delay_ms=${EXPORT_DELAY_MS}` },
    prepareHome: (home) => {
      big = join(home, 'Big');
      for (let i = 0; i < folders; i++) mkdirSync(join(big, `Folder ${String(i).padStart(4, '0')}`), { recursive: true });
      photos = makePhotoFolder(home, 'Photos', 3);
      const GAMMA = { make: 'Gamma', model: 'G3', serial: '333' };
      const shots = {};
      for (let i = 0; i < renamePhotos; i++) {
        // Three cameras over a day with pauses: bursts of 40 photos 20 min apart.
        shots[`IMG_${String(i).padStart(4, '0')}.jpg`] = [[ALPHA, BETA, GAMMA][i % 3], Math.floor(i / 40) * 1200 + (i % 40) * 7];
      }
      shoot = photoFolder(join(home, 'Shoot'), cameraPhotos(shots));
      exportShoot = makePhotoFolder(home, 'Exporting', exportPhotos);
      return { workFiles: { 'settings.json': JSON.stringify({ welcomeCompleted: true, favoriteFolders: [big] }) } };
    },
  });
  try {
    const { page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
      && document.querySelector('#folder-tree .fav-row .tree-chevron:not(.none)'));
    records.push(await treeExpand(page, big));
    records.push(await lookups(page, harness, commands, photos));
    records.push(...await renameWizard(page, shoot));
    records.push(await exportDock(browser, harness, openTestPage, exportShoot));
  } finally {
    await browser.close();
    await harness.stop();
  }
}

// Each repetition: collapse, then click the favourite's chevron; the page
// notes when list_subfolders answered and when the rows were laid out. The
// peer is the bare command round trip from the same page, in the same run.
async function treeExpand(page, big) {
  const rendering = [];
  const trips = [];
  for (let r = 0; r < reps + 1; r++) {
    const t = await page.evaluate(async ({ path, count }) => {
      const tree = window.__zsTest.controller.folderTree;
      const key = `fav::${path}`;
      if (tree.expandedPaths.has(key)) tree.toggleExpand(path, key);
      const api = tree.api;
      let answered = 0;
      tree.api = { ...api, listSubfolders: async (p) => {
        const list = await api.listSubfolders(p);
        answered = performance.now();
        return list;
      } };
      const shown = new Promise((resolve) => {
        const render = tree.render;
        tree.render = function () {
          render.call(this);
          if (this.container.querySelectorAll('.tree-row').length < count) return;
          void this.container.offsetHeight;
          this.container.lastElementChild.getBoundingClientRect();
          tree.render = render;
          resolve(performance.now());
        };
      });
      document.querySelector('#folder-tree .fav-row .tree-chevron').click();
      const laidOut = await shown;
      tree.api = api;
      const t0 = performance.now();
      await api.listSubfolders(path);
      return { rendering: laidOut - answered, trip: performance.now() - t0 };
    }, { path: big, count: folders });
    if (r === 0) continue; // the first expansion warms the page and the folder's cache
    rendering.push(t.rendering);
    trips.push(t.trip);
  }
  const find = [];
  for (let r = 0; r < reps; r++) find.push(timeShell(`find '${big}' -mindepth 1 -maxdepth 1 -type d | sort >/dev/null`).ms);
  const ours = median(rendering);
  const trip = median(trips);
  log(`tree_expand: rendering ${ours} ms, list_subfolders round trip ${trip} ms`);
  return record({ name: TREE[0], unit: TREE[1], n: folders, ours,
    peers: [peer('zs-ui-harness', 'list_subfolders round trip from the page', trip),
      peer('find', 'find DIR -mindepth 1 -maxdepth 1 -type d | sort', median(find), false)],
    ratio: trip > 0 ? ours / trip : null, target: TREE[3], spread: spread(rendering) });
}

// Bursts of typing with 20 ms between keys and a pause after each; counts the
// lookups sent.
async function lookups(page, harness, commands, photos) {
  const bursts = smoke ? 2 : 5;
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), photos);
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length > 0);
  await page.focus('#grid-viewport');
  const before = commands(await harness.log(), 'resolve_filenames').length;
  await page.keyboard.press('Control+Shift+F');
  await page.waitForSelector('#reference-list');
  for (let b = 0; b < bursts; b++) {
    await page.keyboard.type(`00${b}1, `, { delay: 20 });
    await page.waitForTimeout(400);
  }
  const sent = commands(await harness.log(), 'resolve_filenames').length - before;
  await page.keyboard.press('Escape');
  return record({ name: LOOKUPS[0], unit: LOOKUPS[1], n: bursts, ours: sent / bursts, peers: [],
    ratio: sent / bursts, target: LOOKUPS[3], spread: null });
}

// The batch rename wizard on photos of three cameras. Keystroke: from an
// input event in the text field to the summary and grid after its preview
// (the 40 ms typing timer included), against the bare preview_batch_rename
// round trip from the same page with the same arguments. Then a 2 s lane drag
// (previews started per 40 ms while moving) and the cards the grid keeps mounted.
async function renameWizard(page, shoot) {
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), shoot);
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, renamePhotos);
  const opened = await page.evaluate(async () => {
    window.__rnBench = await window.__zsTest.controller.openBatchRename(null);
    return window.__rnBench ? null : [...document.querySelectorAll('.toast-pill')].map((t) => t.textContent).pop() ?? 'not opened';
  });
  if (opened) return RENAME.map(([name, unit, n, target]) => missing(name, unit, n, target, `not measured: ${opened}`));
  await page.click('.rn-tab >> text=File Names');
  const keys = [];
  const trips = [];
  for (let r = 0; r < reps + 1; r++) {
    const t = await page.evaluate(async (text) => {
      const w = window.__rnBench;
      const input = document.querySelector('.rn-text');
      const shown = new Promise((resolve) => {
        const update = w.updateFooter;
        w.updateFooter = function () {
          update.call(this);
          if (!this.preview || this.goodSettings === null || JSON.parse(this.goodSettings).text !== text) return;
          void document.querySelector('.rn-summary').offsetHeight;
          w.updateFooter = update;
          resolve(performance.now());
        };
      });
      const t0 = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const t1 = await shown;
      const t2 = performance.now();
      await window.__zsTest.api.previewBatchRename(w.inputs, JSON.parse(w.settingsText()));
      return { key: t1 - t0, trip: performance.now() - t2 };
    }, `Shoot${r}`);
    if (r === 0) continue;
    keys.push(t.key);
    trips.push(t.trip);
  }
  const ours = median(keys);
  const trip = median(trips);
  log(`rename_keystroke: ${ours} ms, preview_batch_rename round trip ${trip} ms`);
  const out = [record({ name: KEYSTROKE[0], unit: KEYSTROKE[1], n: renamePhotos, ours,
    peers: [peer('zs-ui-harness', 'preview_batch_rename round trip from the page', trip)],
    ratio: trip > 0 ? ours / trip : null, target: KEYSTROKE[3], spread: spread(keys) })];

  await page.click('.rn-tab >> text=Photo Order & Sync');
  await page.evaluate(() => {
    const w = window.__rnBench;
    const api = w.api;
    window.__rnStarts = [];
    w.api = { ...api, previewBatchRename: (...a) => {
      window.__rnStarts.push(performance.now());
      return api.previewBatchRename(...a);
    } };
  });
  const strip = await page.locator('.rn-strip:not(.pinned)').first().boundingBox();
  await page.mouse.move(strip.x + strip.width * 0.3, strip.y + strip.height / 2);
  await page.mouse.down();
  const end = Date.now() + 2000;
  for (let i = 0; Date.now() < end; i++) {
    await page.mouse.move(strip.x + strip.width * (0.3 + 0.2 * Math.sin(i / 10)), strip.y + strip.height / 2);
  }
  // The release previews at once, as it should; the count is of the previews while moving.
  const starts = await page.evaluate(() => window.__rnStarts.slice());
  await page.mouse.up();
  let most = 0;
  for (const s of starts) most = Math.max(most, starts.filter((x) => x >= s && x < s + 40).length);
  out.push(record({ name: DRAG[0], unit: DRAG[1], n: starts.length, ours: most, peers: [], ratio: most, target: DRAG[3], spread: null }));

  const mounted = await page.evaluate(() => {
    const w = window.__rnBench;
    const grid = document.querySelector('.rn-grid');
    grid.scrollTop = grid.scrollHeight / 2;
    grid.dispatchEvent(new Event('scroll'));
    const { cols } = w.gridGeometry();
    const rows = Math.ceil(grid.clientHeight / 198);
    const cards = document.querySelectorAll('.rn-card-photo').length;
    w.requestClose();
    return cards / ((rows + 4) * cols);
  });
  out.push(record({ name: CARDS[0], unit: CARDS[1], n: renamePhotos, ours: mounted, peers: [], ratio: mounted,
    target: CARDS[3], spread: null }));
  return out;
}

// 500 photos exported through the dialog: the page's rAF intervals from the
// dock's first count until its outcome, against the same page's intervals at
// rest just before, with the longest task of the stream beside them. A page of
// its own: the 2,000 tree rows the tree benchmark leaves unfolded make every
// repaint of the page dear, whatever changes.
async function exportDock(browser, harness, openTestPage, folder) {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
  try {
    return await measureExportDock(page, folder);
  } finally {
    await context.close();
  }
}

async function measureExportDock(page, folder) {
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true');
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), folder);
  await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n
    && document.querySelectorAll('.grid-tile').length > 0, exportPhotos);
  await page.evaluate((n) => {
    const c = window.__zsTest.controller;
    window.__zsTest.flows.openExportResize(c, c.visiblePhotos.slice(0, n).map((p) => p.displayPath), false);
  }, exportPhotos);
  await page.waitForSelector('.ex-dialog #ex-export');
  const m = await page.evaluate(async (idleMs) => {
    const frames = (until) => new Promise((resolve) => {
      const times = [];
      const tick = (t) => {
        times.push(t);
        if (until(t)) resolve(times.slice(1).map((x, i) => x - times[i]));
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const tasks = [];
    const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) tasks.push(e); });
    try {
      observer.observe({ type: 'longtask', buffered: false });
    } catch {
      // an engine without long-task entries reports none
    }
    let start = 0;
    const idle = await frames((t) => (start ||= t) && t - start >= idleMs);
    let events = 0;
    const off = window.__zsTest.bridge.listen('export-progress', () => { events++; });
    const done = () => /^Export complete|^Exported /.test(document.querySelector('#zs-bg-export-dock .bed-title')?.textContent ?? '');
    const t0 = performance.now();
    document.querySelector('.ex-dialog #ex-export').click();
    // Frames from the first event shown until the outcome.
    await new Promise((resolve) => {
      const wait = () => (events > 0 ? resolve() : requestAnimationFrame(wait));
      wait();
    });
    const t1 = performance.now();
    const streaming = await frames(() => done());
    const t2 = performance.now();
    off();
    observer.disconnect();
    const during = tasks.filter((e) => e.startTime + e.duration >= t1 && e.startTime <= t2);
    return { idle, streaming, events, startMs: t1 - t0, streamMs: t2 - t1,
      longest: during.reduce((a, e) => Math.max(a, e.duration), 0),
      title: document.querySelector('#zs-bg-export-dock .bed-title')?.textContent ?? null };
  }, smoke ? 500 : 2000);
  const idleP95 = percentile(m.idle, 95);
  const ours = percentile(m.streaming, 95);
  log(`export_dock_events: p95 ${ours} ms streaming (${m.streaming.length} frames, ${m.events} events), idle p95 ${idleP95} ms`);
  return record({ name: DOCK[0], unit: DOCK[1], n: exportPhotos, ours,
    peers: [peer('idle page', 'rAF intervals of the same page at rest, just before, same browser', idleP95)],
    ratio: idleP95 > 0 ? ours / idleP95 : null, target: DOCK[3], spread: null,
    frames: m.streaming.length, events: m.events, stream_ms: round3(m.streamMs), longest_task_ms: round3(m.longest),
    outcome: m.title, export_delay_ms: EXPORT_DELAY_MS });
}

try {
  await main();
} catch (e) {
  if (!records.length) allMissing(String(e?.message ?? e).split('\n')[0]);
  else throw e;
} finally {
  rmSync(work, { recursive: true, force: true });
}
printRecords(records, smoke);
