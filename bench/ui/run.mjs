// The web interface's benchmarks (see ./run): the folder tree's expansion,
// the file-name lookups, the batch rename wizard, the export dock, the contact
// sheet, the print dialog's controls and the share wizard, in Chromium against
// zs-ui-harness.
//   node run.mjs --bin DIR [--smoke] [--reps N]
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, harnessModule, launchChromium } from '../culling/browser/start.mjs';
import { runOnce, smallFolder, webkitProblem } from '../culling/browser/webkit.mjs';
import { quadJpeg } from '../../ui/test/e2e/paint-fixtures.js';
import { makePhotoFolder } from '../../ui/test/e2e/photos.js';
import { ALPHA, BETA, cameraPhotos, photoFolder } from '../../ui/test/e2e/rename-fixtures.js';
import { startFakeGallery, startShareHarness } from '../../ui/test/e2e/share-fixtures.js';
import { PROFILES, TOKENS, galleryItem, profileRule, setRules, setSession } from '../../ui/test/e2e/gallery-fixtures.js';
import { loadAverage, log, median, missing, parseArgs, peer, percentile, printRecords, record, round3, spread, stampLoad,
  timeShell } from '../culling/lib.mjs';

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
const SHEET_PHOTOS = 60;
const SHEET = ['contact_sheet_60', 'ms (60-photo contact sheet drawn, "Print / PDF…" to the print call)', SHEET_PHOTOS, 1.2];
const PRINT = ['print_control_change', 'ms (paper change to the next frame after the repainted sheet)', 1, 1.3];
const TOOLS = [SHEET, PRINT];
const sharePhotos = smoke ? 60 : 2000;
const SHARE_STEP = ['share_step_change', 'ms (rail click from step 2 to the painted step 1)', sharePhotos, 1.3];
const SHARE_FILTER = ['share_filter_redraw', 'ms (filter click to the painted tiles)', sharePhotos, 1.3];
const SHARE_PRICE = ['share_price_keystroke', 'ms (price keystroke to the updated profit and rail summary)', 6, 1.3];
const SHARE_STEP_WEBKIT = ['share_step_change_webkit', 'ms (rail click from step 2 to the painted step 1, the program\'s WebKit view)',
  sharePhotos, 1.3];
const SHARE = [SHARE_STEP, SHARE_FILTER, SHARE_PRICE, SHARE_STEP_WEBKIT];
const ORDER_EVENTS = 200;
const ORDER = ['order_progress_events', 'ms (p95 frame interval while 200 "order-draft-progress" events stream)', ORDER_EVENTS, 1.25];
const galleryCount = smoke ? 200 : 2000;
const GALLERIES = ['my_galleries_2000', 'ms (gallery_list answer to the laid-out list)', galleryCount, 1.3];
const GALLERY = [ORDER, GALLERIES];
const work = mkdtempSync(join(tmpdir(), 'zs-bench-ui-'));
const records = [];

function allMissing(reason) {
  for (const [name, unit, n, target] of [TREE, LOOKUPS, ...RENAME, DOCK, ...TOOLS, ...SHARE, ...GALLERY]) records.push(missing(name, unit, n, target, `not measured: ${reason}`));
}

// One measurement's records, each with the 1-minute load at the measurement's start
// and end (and `quiet: false` where either reached the quiet limit).
async function step(measure) {
  const start = loadAverage();
  const got = [await measure()].flat();
  const end = loadAverage();
  records.push(...got.map((r) => stampLoad(r, start, end)));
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
  let sheetShoot = '';
  let shareShoot = '';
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
      // Quadrant JPEGs of a camera's aspect, whose fast previews the sheet draws.
      sheetShoot = join(home, 'Sheet');
      mkdirSync(sheetShoot);
      for (let i = 0; i < SHEET_PHOTOS; i++) {
        quadJpeg(join(sheetShoot, `IMG_${String(i).padStart(4, '0')}.jpg`), smoke ? '600x400' : '3000x2000');
      }
      shareShoot = makePhotoFolder(home, 'Harbour Party', sharePhotos);
      return { workFiles: { 'settings.json': JSON.stringify({ welcomeCompleted: true, favoriteFolders: [big] }) } };
    },
  });
  try {
    const { page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
      && document.querySelector('#folder-tree .fav-row .tree-chevron:not(.none)'));
    await step(() => treeExpand(page, big));
    await step(() => lookups(page, harness, commands, photos));
    await step(() => renameWizard(page, shoot));
    await step(() => exportDock(browser, harness, openTestPage, exportShoot));
    await step(() => photoTools(browser, harness, openTestPage, sheetShoot));
    await step(() => shareWizard(browser, harness, openTestPage, shareShoot));
    await step(() => shareWizardWebkit(shareShoot));
    await step(() => galleryDialogs(browser, openTestPage, photos));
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

// The contact sheet and the print dialog, on a page of their own.
async function photoTools(browser, harness, openTestPage, folder) {
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
  try {
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true');
    await page.evaluate((p) => window.__zsTest.controller.openPath(p), folder);
    await page.waitForFunction((n) => window.__zsTest.controller.visiblePhotos.length === n, SHEET_PHOTOS);
    return [await contactSheet(page), await printControl(page)];
  } finally {
    await context.close();
  }
}

// The 60-photo sheet in 4 columns: from "Print / PDF…" to the wrapped print
// call (every fast preview loaded and drawn, then the page split), against the
// same previews loaded one after another for canvas use and drawn into a canvas
// of the sheet's size in a plain loop, in the same page. The first round warms
// the image caches of both.
async function contactSheet(page) {
  const sheets = [];
  const loops = [];
  for (let r = 0; r < reps + 1; r++) {
    const t = await page.evaluate(async (n) => {
      const c = window.__zsTest.controller;
      const photos = c.visiblePhotos.slice(0, n);
      const printed = new Promise((resolve) => { window.print = () => resolve(performance.now()); });
      window.__zsTest.flows.contactSheet(c, photos);
      const go = [...document.querySelectorAll('.contact-sheet button')].find((b) => b.textContent === 'Print / PDF…');
      const t0 = performance.now();
      go.click();
      const sheet = (await printed) - t0;
      const t1 = performance.now();
      const canvas = document.createElement('canvas');
      canvas.width = 1600;
      canvas.height = 16 + Math.ceil(n / 4) * 336;
      const g = canvas.getContext('2d', { colorSpace: 'srgb' });
      for (let i = 0; i < n; i++) {
        const img = await new Promise((resolve, reject) => {
          const im = new Image();
          im.crossOrigin = 'anonymous';
          im.onload = () => resolve(im);
          im.onerror = reject;
          im.src = window.__zsTest.previewUrl(photos[i].fileId, 'fast', photos[i].versionKey);
        });
        g.drawImage(img, (i % 4) * 400 + 10, 16 + Math.floor(i / 4) * 336, 380, 276);
      }
      g.getImageData(0, 0, 1, 1);
      return { sheet, loop: performance.now() - t1 };
    }, SHEET_PHOTOS);
    if (r === 0) continue;
    sheets.push(t.sheet);
    loops.push(t.loop);
  }
  const ours = median(sheets);
  const loop = median(loops);
  log(`contact_sheet_60: ${ours} ms, plain load-and-draw loop ${loop} ms`);
  return record({ name: SHEET[0], unit: SHEET[1], n: SHEET_PHOTOS, ours,
    peers: [peer('plain loop', 'the same fast previews loaded and drawn into a canvas of the sheet\'s size, same page', loop)],
    ratio: loop > 0 ? ours / loop : null, target: SHEET[3], spread: spread(sheets) });
}

// The print dialog on one photo: a paper change (A4 and A3 in turn) until the
// frame after the repainted sheet, against the dialog's own markup for that
// paper set into a static container of the same page and measured the same way.
// The synchronous part (the change to a laid-out sheet) is reported beside it.
async function printControl(page) {
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    window.__zsTest.flows.openPrintSelected(c, [c.visiblePhotos[0].fileId]);
  });
  await page.waitForFunction(() => {
    const img = document.querySelector('.print-dialog .print-photo');
    return img?.complete && img.naturalWidth > 0;
  });
  const m = await page.evaluate(async (rounds) => {
    const dialog = document.querySelector('.print-dialog');
    const paper = dialog.querySelector('.print-control:nth-child(1) select');
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now());
      ch.port2.postMessage(0);
    }));
    const choose = (id) => {
      paper.value = id;
      paper.dispatchEvent(new Event('change', { bubbles: true }));
    };
    const markup = {};
    for (const id of ['a3', 'a4']) {
      choose(id);
      markup[id] = dialog.outerHTML;
    }
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;z-index:5';
    document.body.append(host);
    const ours = [];
    const fixed = [];
    const oursSync = [];
    const fixedSync = [];
    await nextFrame();
    for (let r = 0; r < rounds; r++) {
      const id = r % 2 ? 'a4' : 'a3';
      let t0 = performance.now();
      choose(id);
      dialog.querySelector('.print-sheet').getBoundingClientRect();
      oursSync.push(performance.now() - t0);
      ours.push((await nextFrame()) - t0);
      t0 = performance.now();
      host.innerHTML = markup[id];
      host.querySelector('.print-sheet').getBoundingClientRect();
      fixedSync.push(performance.now() - t0);
      fixed.push((await nextFrame()) - t0);
    }
    host.remove();
    dialog.querySelector('.dialog-x')?.click();
    return { ours, fixed, oursSync, fixedSync };
  }, (reps + 1) * 10);
  const ours = median(m.ours.slice(10));
  const fixed = median(m.fixed.slice(10));
  log(`print_control_change: ${ours} ms, static markup ${fixed} ms (sync ${median(m.oursSync)} / ${median(m.fixedSync)} ms)`);
  return record({ name: PRINT[0], unit: PRINT[1], n: m.ours.length - 10, ours,
    peers: [peer('static container', 'the dialog\'s markup for that paper set into a fixed container, same page', fixed)],
    ratio: fixed > 0 ? ours / fixed : null, target: PRINT[3], spread: spread(m.ours.slice(10)),
    sync_ms: round3(median(m.oursSync.slice(10))), static_sync_ms: round3(median(m.fixedSync.slice(10))) });
}

// The share wizard on a folder of 2,000 photos: each measure against the same
// markup set into a plain container of the same page, in the same run.
async function shareWizard(browser, harness, openTestPage, folder) {
  const { page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
  try {
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true');
    await page.evaluate((f) => window.__zsTest.controller.openPath(f), folder);
    await page.waitForFunction((n) => window.__zsTest.controller.allPhotos.length === n, sharePhotos);
    await page.evaluate(() => window.__zsTest.flows.openShareWizard(window.__zsTest.controller));
    await page.waitForSelector('#share-wizard-backdrop .sw-tile');
    const m = await page.evaluate(async (rounds) => {
      const w = window.__zsTest.controller.shareWizard;
      const o = w.overlay;
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => resolve(performance.now());
        ch.port2.postMessage(0);
      }));
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;width:1080px;height:736px;overflow:hidden;z-index:5';
      document.body.append(host);
      const out = { step: [], stepFixed: [], filter: [], filterFixed: [], price: [], priceFixed: [] };
      // Step 2 to step 1 by the rail, against step 1's markup set into the container.
      const step1 = o.innerHTML;
      for (let r = 0; r < rounds; r++) {
        o.querySelector('#sw-rail-2').click();
        await nextFrame();
        let t0 = performance.now();
        o.querySelector('#sw-rail-1').click();
        o.querySelector('#sw-grid').getBoundingClientRect();
        out.step.push((await nextFrame()) - t0);
        t0 = performance.now();
        host.innerHTML = step1;
        host.querySelector('#sw-grid').getBoundingClientRect();
        out.stepFixed.push((await nextFrame()) - t0);
        host.innerHTML = '';
      }
      // A rating filter and back (every photo unrated, so both show all), against as many plain tiles.
      const tiles = o.querySelector('#sw-grid').outerHTML;
      for (let r = 0; r < rounds; r++) {
        let t0 = performance.now();
        o.querySelector(`.sw-seg-btn[data-rating="${r % 2 ? 'all' : 'unrated'}"]`).click();
        o.querySelector('#sw-grid').getBoundingClientRect();
        out.filter.push((await nextFrame()) - t0);
        t0 = performance.now();
        host.innerHTML = tiles;
        host.firstElementChild.getBoundingClientRect();
        out.filterFixed.push((await nextFrame()) - t0);
        host.innerHTML = '';
      }
      // A partner's keystroke in a price field, against the same two texts set into a static row.
      w.account = { ...w.account, signedIn: true, isPartner: true, termsAccepted: true };
      w.currentStep = 3;
      w.render();
      const field = o.querySelector('.sw-price');
      const cell = o.querySelector('.sw-profit');
      host.innerHTML = '<table><tr><td class="sw-profit"></td></tr></table><span class="sw-step-sum"></span>';
      const fixedCell = host.querySelector('.sw-profit');
      const fixedSum = host.querySelector('.sw-step-sum');
      for (let r = 0; r < rounds; r++) {
        field.focus();
        let t0 = performance.now();
        field.value = String(150 + (r % 7));
        field.dispatchEvent(new Event('input', { bubbles: true }));
        cell.getBoundingClientRect();
        out.price.push((await nextFrame()) - t0);
        t0 = performance.now();
        fixedCell.innerHTML = cell.innerHTML;
        fixedSum.textContent = o.querySelector('#sw-sum-3').textContent;
        fixedCell.getBoundingClientRect();
        out.priceFixed.push((await nextFrame()) - t0);
      }
      host.remove();
      w.close();
      return out;
    }, (reps + 1) * 10);
    const rec = ([name, unit, n, target], ours, fixed, what) => {
      const a = median(ours.slice(10));
      const b = median(fixed.slice(10));
      log(`${name}: ${a} ms, ${what} ${b} ms`);
      return record({ name, unit, n, ours: a, peers: [peer('static container', what, b)], ratio: b > 0 ? a / b : null, target,
        spread: spread(ours.slice(10)) });
    };
    return [rec(SHARE_STEP, m.step, m.stepFixed, 'step 1\'s markup set into a plain container, same page'),
      rec(SHARE_FILTER, m.filter, m.filterFixed, 'as many plain tiles of the same markup, same page'),
      rec(SHARE_PRICE, m.price, m.priceFixed, 'the same texts set into a static row, same page')];
  } finally {
    await page.context().close();
  }
}

// The same rail click in the program's own WebKit view (a test build under
// Xvfb, driven through the page_script hook), against step 1's markup set into
// a plain container of that page. The program gets the photos linked into a
// folder of its own: the harness still has the shared folder open, with its
// folder cache in it.
async function shareWizardWebkit(folder) {
  const [name, unit, n, target] = SHARE_STEP_WEBKIT;
  const problem = webkitProblem(o.bin);
  if (problem) return missing(name, unit, n, target, `not measured: ${problem}`);
  const rounds = (reps + 1) * 10;
  const res = await runOnce({ bin: o.bin, work, dir: smallFolder(work, folder, sharePhotos), config: { photos: sharePhotos, rounds }, timeoutMs: 180000,
    page: join(dirname(fileURLToPath(import.meta.url)), 'share-webkit-page.js') });
  if (!res || res.error) return missing(name, unit, n, target, `not measured: ${res?.error ?? 'no result'}`);
  const ours = median(res.ours.slice(10));
  const fixed = median(res.fixed.slice(10));
  log(`${name}: ${ours} ms, static markup ${fixed} ms`);
  return record({ name, unit, n, ours, peers: [peer('static container', 'step 1\'s markup set into a plain container, same WebKit page', fixed)],
    ratio: fixed > 0 ? ours / fixed : null, target, spread: spread(res.ours.slice(10)) });
}

// The gallery dialogs on a harness of their own with fake-gallery as the
// gallery origin: the order's progress dialog under a stream of events, and My
// Galleries drawing the service's pages.
async function galleryDialogs(browser, openTestPage, folder) {
  const fake = await startFakeGallery({ tokens: TOKENS });
  if (!fake) return GALLERY.map(([name, unit, n, target]) => missing(name, unit, n, target, 'not measured: fake-gallery is not built'));
  const harness = await startShareHarness(fake, { launch: [folder] });
  try {
    const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
    try {
      await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
        && document.querySelectorAll('.grid-tile').length > 0);
      return [await orderProgress(page, harness, fake), await myGalleries(page, harness, fake)];
    } finally {
      await context.close();
    }
  } finally {
    await harness.stop();
    await fake.stop();
    rmSync(fake.dir, { recursive: true, force: true });
  }
}

// A partner's order held before it reaches the native side; its progress
// dialog then gets 200 events, one every 5 ms, as the page's frames are timed:
// the p95 interval while they stream against the same page at rest just before.
async function orderProgress(page, harness, fake) {
  setSession(harness, fake, true);
  await setRules(fake, [profileRule(PROFILES.partner),
    { method: 'POST', path: '/api/v2/order-drafts', status: 503, body: { error: 'bench_done' } }]);
  await harness.post('/__test/delay', { commands: '^gallery_order_framed_print$' });
  await page.evaluate(() => { window.__zsTest.flows.openOrderFramedPrint(window.__zsTest.controller); });
  await page.waitForSelector('.gd-order');
  const measured = page.evaluate(async ({ idleMs, count }) => {
    const frames = (until) => new Promise((resolve) => {
      const times = [];
      const tick = (t) => {
        times.push(t);
        if (until(t)) resolve(times.slice(1).map((x, i) => x - times[i]));
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    let start = 0;
    const idle = await frames((t) => (start ||= t) && t - start >= idleMs);
    let events = 0;
    const off = window.__zsTest.bridge.listen('order-draft-progress', () => { events++; });
    window.__benchReady = true;
    await new Promise((resolve) => {
      const wait = () => (events > 0 ? resolve() : requestAnimationFrame(wait));
      wait();
    });
    const t1 = performance.now();
    const streaming = await frames(() => events >= count);
    const t2 = performance.now();
    off();
    return { idle, streaming, events, streamMs: t2 - t1, line: document.querySelector('.gd-order-line')?.textContent ?? null };
  }, { idleMs: smoke ? 500 : 2000, count: ORDER_EVENTS });
  await page.waitForFunction(() => window.__benchReady === true);
  const total = 200 * 1024 * 1024;
  for (let i = 1; i <= ORDER_EVENTS; i++) {
    await harness.post('/__test/emit', { event: 'order-draft-progress', payload: { stage: 'uploading',
      message: `Uploading order_${String(Math.ceil(i / 10)).padStart(4, '0')}.jpg (${Math.ceil(i / 10)} of 20)…`,
      currentIndex: Math.ceil(i / 10), totalPhotos: 20, uploadedBytes: Math.round((total * i) / ORDER_EVENTS), totalBytes: total } });
    await new Promise((r) => setTimeout(r, 5));
  }
  const m = await measured;
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForFunction(() => !document.querySelector('.gd-order'), null, { timeout: 60000 });
  const idleP95 = percentile(m.idle, 95);
  const ours = percentile(m.streaming, 95);
  log(`order_progress_events: p95 ${ours} ms streaming (${m.streaming.length} frames, ${m.events} events), idle p95 ${idleP95} ms`);
  return record({ name: ORDER[0], unit: ORDER[1], n: ORDER_EVENTS, ours,
    peers: [peer('idle page', 'rAF intervals of the same page at rest, just before, same browser', idleP95)],
    ratio: idleP95 > 0 ? ours / idleP95 : null, target: ORDER[3], spread: null,
    frames: m.streaming.length, events: m.events, stream_ms: round3(m.streamMs), last_line: m.line });
}

// The fake's pages of 100 galleries; each repetition opens My Galleries and
// times the gallery_list answer to the laid-out rows, then sets the same rows'
// markup into a static container of the list's size in the same page.
async function myGalleries(page, harness, fake) {
  const pages = galleryCount / 100;
  const rules = [];
  for (let k = 1; k <= pages; k++) {
    const items = Array.from({ length: 100 }, (_, i) => {
      const n = (k - 1) * 100 + i + 1;
      return galleryItem({ id: `g-${n}`, title: `Gallery ${n}`, shareUrl: `https://example.org/g/gallery-${n}`,
        password: n % 2 ? 'ABCD-EFGH' : null, photos: 20 });
    });
    rules.push({ method: 'GET', path: '/api/v2/galleries', query: k === 1 ? 'limit=100' : `limit=100&cursor=c${k}`,
      body: { items, next_cursor: k < pages ? `c${k + 1}` : null } });
  }
  setSession(harness, fake, false);
  await setRules(fake, rules);
  const ours = [];
  const fixed = [];
  for (let r = 0; r < reps + 1; r++) {
    const t = await page.evaluate(async (count) => {
      const c = window.__zsTest.controller;
      let answered = 0;
      const api = { ...c.api, galleryList: async () => {
        const list = await c.api.galleryList();
        answered = performance.now();
        return list;
      } };
      await window.__zsTest.flows.openMyGalleries({ api, galleryAccount: null });
      const list = document.querySelector('.gd-galleries .gd-list');
      if (list.querySelectorAll('.gd-row').length !== count) throw new Error(`${list.querySelectorAll('.gd-row').length} rows`);
      list.lastElementChild.getBoundingClientRect();
      const laidOut = performance.now();
      const r = list.getBoundingClientRect();
      const host = document.createElement('div');
      host.className = 'gd-list';
      host.style.cssText = `position:fixed;left:0;top:0;width:${r.width}px;height:${r.height}px;z-index:5`;
      const markup = list.innerHTML;
      document.body.append(host);
      const t0 = performance.now();
      host.innerHTML = markup;
      host.lastElementChild.getBoundingClientRect();
      const still = performance.now() - t0;
      host.remove();
      document.querySelector('.gd-galleries .dialog-actions button').click();
      return { ours: laidOut - answered, fixed: still };
    }, galleryCount);
    if (r === 0) continue; // the first opening warms the page
    ours.push(t.ours);
    fixed.push(t.fixed);
  }
  const a = median(ours);
  const b = median(fixed);
  log(`my_galleries_2000: ${a} ms from the answer to the laid-out list, static markup ${b} ms`);
  return record({ name: GALLERIES[0], unit: GALLERIES[1], n: galleryCount, ours: a,
    peers: [peer('static container', 'the same rows\' markup set into a static container of the list\'s size, same page', b)],
    ratio: b > 0 ? a / b : null, target: GALLERIES[3], spread: spread(ours) });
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
