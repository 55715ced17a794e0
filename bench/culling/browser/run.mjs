// Browser step of the culling benchmark: the real interface in Chromium
// (playwright-core) against the real native code through zs-ui-harness, and
// control pages with the same bytes from a static server on loopback.
//   node browser/run.mjs --bin DIR --work DIR --out FILE --sources DIR [--rate N]
//     [--smoke] [--reps N] [--grid-count N] [--engine chromium|webkit]
import { createServer } from 'node:http';
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, harnessModule, launchChromium } from './start.mjs';
import { evict, loadAfterStopRecord, log, median, missing, parseArgs, peer, percentile, record, recorder, round3, run, spread,
  withResolution } from '../lib.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const o = parseArgs(process.argv.slice(2));
const bin = o.bin;
const work = o.work;
const smoke = !!o.smoke;
const reps = Number(o.reps ?? (smoke ? 1 : 5));
const gridCount = Number(o['grid-count'] ?? (smoke ? 200 : 10000));
const scrollRows = Number(o['scroll-rows'] ?? 200);
const engine = o.engine ?? 'chromium';
const rate1600 = o.rate ? Number(o.rate) : null;
process.env.ZS_CULLING_TMP = work;
const stepRecords = recorder((r) => log(`${r.name}: ours ${r.ours} ${r.unit}, ratio ${r.ratio} (target ${r.target})${r.missing ? ' — ' + r.missing : ''}`));
const { records, push } = stepRecords;
const done = () => writeFileSync(o.out, JSON.stringify({ engine, records }, null, 1));

const browserMetrics = [
  ['grid_scroll_cold', 'ms (p95 frame interval)', gridCount, 1.25],
  ['grid_scroll_warm', 'ms (p95 frame interval)', gridCount, 1.25],
  ['grid_scroll_load_cold', 'ms (visible tiles loaded after the stop)', gridCount, 1.5],
  ['grid_scroll_load_warm', 'ms (visible tiles loaded after the stop)', gridCount, 1.5],
  ['viewer_step', 'ms (key to displayed)', null, 1.3],
  ['rating_key', 'ms (key to badge)', null, 1.2],
];
function allMissing(reason) {
  for (const [name, unit, n, target] of browserMetrics) push(missing(name, unit, n, target, reason));
  done();
}

if (engine === 'webkit') {
  const { pageClockMs, webkitGrid, webkitProblem, webkitRatingRecord, webkitVersion, webkitViewer, webkitWindow } = await import('./webkit.mjs');
  const { linkFolder } = await import('./viewer.mjs');
  const problem = webkitProblem(bin);
  if (problem) {
    allMissing(`not measured: ${problem}`);
    process.exit(0);
  }
  try {
    const sources = readdirSync(o.sources).filter((n) => /\.(NEF|CR2|ARW|DNG|ORF)$/i.test(n)).sort().map((n) => join(o.sources, n));
    if (sources.length < 4) throw new Error(`too few RAW sources in ${o.sources}`);
    const stopIndex = Math.min(gridCount - 1, scrollRows * 5);
    const dir = gridFolder(sources, stopIndex, 120);
    const { records: grid } = await webkitGrid({ bin, work, dir, sources, reps, smoke, rows: scrollRows, gridCount, rate1600 });
    for (const r of grid) push(r);
  } catch (e) {
    for (const [name, unit, n, target] of browserMetrics.slice(0, 4)) push(missing(name, unit, n, target, `not measured: ${e.message}`));
  }
  try {
    const pick = (d, re) => (existsSync(d) ? readdirSync(d).filter((n) => re.test(n)).sort().map((n) => join(d, n)) : []);
    const viewerDir = join(work, 'viewer-1600');
    const raws = pick(o.sources, /\.(NEF|CR2|ARW|DNG|ORF)$/i);
    linkFolder(viewerDir, raws, 40);
    const v = await webkitViewer({ bin, work, dir: viewerDir, label: '1600', smoke });
    for (const r of v.records) push(r);
    push(webkitRatingRecord(v.rating));
    for (const loaded of [false, true]) for (const r of await webkitWindow({ bin, work, dir: viewerDir, smoke, loaded })) push(r);
    const jpegs = pick(join(o['native-work'] ?? '', 'jpeg24'), /\.jpg$/i);
    if (!smoke && jpegs.length >= 8) {
      const dir24 = join(work, 'viewer-24mp');
      linkFolder(dir24, jpegs, 40);
      for (const r of (await webkitViewer({ bin, work, dir: dir24, label: '24mp', smoke })).records) push(r);
    }
  } catch (e) {
    for (const [name, unit, n, target] of browserMetrics.slice(4)) push(missing(name, unit, n, target, `not measured: ${e.message}`));
  }
  // Every millisecond record with the page clock's step it was read with.
  writeFileSync(o.out, JSON.stringify({ engine, webkit: webkitVersion(), page_clock_ms: pageClockMs(),
    records: records.map((r) => withResolution(r, pageClockMs())) }, null, 1));
  process.exit(0);
}
if (engine !== 'chromium') {
  allMissing(`not measured: unknown engine ${engine}`);
  process.exit(0);
}
const found = findChromium();
if (found.problem) {
  allMissing(`not measured: ${found.problem}`);
  process.exit(0);
}
const loaded = await harnessModule(bin, work);
if (loaded.problem) {
  allMissing(`not measured: ${loaded.problem}`);
  process.exit(0);
}
const { commands, startHarness, httpRequest } = loaded.harness;

// ---- static control server ------------------------------------------------------------

const staticBodies = new Map();
const staticServer = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/idle.html') {
    res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
    res.end('<!doctype html><html><body style="margin:0;background:#111"></body></html>');
    return;
  }
  const body = staticBodies.get(url.pathname);
  if (!body) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'Content-Type': body.type, 'Cache-Control': body.cache ?? 'no-store', 'Content-Length': body.bytes.length });
  res.end(body.bytes);
});
await new Promise((r) => staticServer.listen(0, '127.0.0.1', r));
const staticOrigin = `http://127.0.0.1:${staticServer.address().port}`;

const launched = await launchChromium(found);
if (launched.problem) {
  staticServer.close();
  allMissing(`not measured: ${launched.problem}`);
  process.exit(0);
}
const { browser } = launched;
const chromiumVersion = browser.version();
const viewport = { width: 1280, height: 800 };

// ---- the grid folder -------------------------------------------------------------------

// Hard links to the 1600 px RAW sources. The photos around the scroll stop get
// sources of their own, so a cold stop reads files that the scroll did not.
function gridFolder(sources, stopIndex, window) {
  const dir = join(work, `grid-${gridCount}`);
  const marker = join(dir, '.count');
  if (existsSync(marker) && readFileSync(marker, 'utf8') === `${gridCount}/${stopIndex}`) return dir;
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const reserved = Math.min(sources.length >> 1, 2 * window);
  const shared = sources.length - reserved;
  let r = 0;
  for (let i = 0; i < gridCount; i++) {
    const near = i >= stopIndex - window && i < stopIndex + window;
    const s = near && r < reserved ? sources[shared + r++] : sources[i % shared];
    linkSync(s, join(dir, `IMG_${String(i + 1).padStart(5, '0')}.${s.split('.').pop()}`));
  }
  writeFileSync(marker, `${gridCount}/${stopIndex}`);
  return dir;
}

const thumbId = (p) => Number(/^\/thumb\/(\d+)/.exec(p)?.[1] ?? NaN);

// One scroll of `rows` rows over `frames` animation frames, then the wait until
// every visible tile has loaded. Returns frame intervals, load time and the
// structural counts.
async function scrollPass(page, harness, rows, frames) {
  const before = (await harness.log()).length;
  const r = await page.evaluate(({ rows, frames }) => new Promise((resolve) => {
    const vp = document.getElementById('grid-viewport');
    const g = window.__zsTest.controller.grid;
    const pitch = g.layout.cellH + 16;
    const from = vp.scrollTop;
    const target = Math.min(from + rows * pitch, vp.scrollHeight - vp.clientHeight);
    const stamps = [];
    let f = 0;
    const step = (ts) => {
      stamps.push(ts);
      if (f++ < frames) {
        vp.scrollTop = Math.round(from + (target - from) * Math.min(1, f / frames));
        requestAnimationFrame(step);
        return;
      }
      const stopAt = performance.now();
      const visible = () => {
        const out = [];
        for (let i = g.visibleStart; i <= g.visibleEnd; i++) { const n = g.mountedNodes.get(i); if (n) out.push(n); }
        return out;
      };
      const atStop = visible();
      const settledAtStop = atStop.length > 0 && atStop.every((n) => n._state !== 'loading');
      const wait = () => {
        const vis = visible();
        if (vis.length && vis.every((n) => n._state !== 'loading')) {
          const mounted = [...g.mountedNodes.keys()];
          resolve({ stamps, loadMs: performance.now() - stopAt, settledAtStop, visibleTiles: vis.length,
            mounted: mounted.length, mountedIds: mounted.map((i) => g.photos[i].fileId), cols: g.layout.cols,
            visibleRows: Math.ceil(vp.clientHeight / pitch) + 1, failed: vis.filter((n) => n._state === 'failed').length,
            srcs: vis.map((n) => n._img.getAttribute('src')), tileW: g.layout.cellW,
            visibleIdx: vis.map((n) => Number(n.dataset.index)) });
          return;
        }
        if (performance.now() - stopAt > 60000) { resolve({ stamps, loadMs: null, visibleTiles: vis.length, timeout: true }); return; }
        requestAnimationFrame(wait);
      };
      // The stop is taken when the last scroll position is set; tiles of earlier frames may still be loading.
      window.__zsBenchStop = true;
      requestAnimationFrame(wait);
    };
    requestAnimationFrame(step);
  }), { rows, frames });
  // Harness log: interest messages during the scroll, requests and cache statuses after the stop.
  const entries = (await harness.log()).slice(before);
  const interests = commands(entries, 'set_grid_interest').length;
  const mountedIds = new Set(r.mountedIds ?? []);
  const cacheStatus = {};
  for (const e of entries) if (e.kind === 'image' && /^\/thumb\//.test(e.path)) cacheStatus[e.cacheStatus ?? (e.abandoned ? 'abandoned' : 'none')] = (cacheStatus[e.cacheStatus ?? (e.abandoned ? 'abandoned' : 'none')] ?? 0) + 1;
  // Requests logged after every visible tile was in: any for an unmounted id is stray.
  await new Promise((res) => setTimeout(res, smoke ? 100 : 300));
  const late = (await harness.log()).slice(before + entries.length)
    .filter((e) => e.kind === 'image-request' && /^\/thumb\//.test(e.path) && !mountedIds.has(thumbId(e.path))).length;
  const intervals = r.stamps.slice(1).map((t, i) => t - r.stamps[i]);
  return { ...r, intervals, p95: percentile(intervals, 95), interests, framesRun: frames, cacheStatus, unmountedAfterStop: late };
}

async function idleFrameP95(frames) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.goto(`${staticOrigin}/idle.html`);
  const stamps = await page.evaluate((frames) => new Promise((resolve) => {
    const s = [];
    const step = (ts) => { s.push(ts); if (s.length <= frames) requestAnimationFrame(step); else resolve(s); };
    requestAnimationFrame(step);
  }), frames);
  await context.close();
  const iv = stamps.slice(1).map((t, i) => t - stamps[i]);
  return percentile(iv, 95);
}

// The same tile bytes from the static server (held in memory) into as many
// images, each counted when loaded and decoded (a grid tile shows only then):
// one untimed load, then the timed one; fresh URLs each time, so both are
// fetched from the server, as the grid's are.
async function staticTilesMs(tiles, tileW) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.goto(`${staticOrigin}/idle.html`);
  await page.addScriptTag({ content: readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'webkit-page-lib.js'), 'utf8') });
  const load = (pass) => page.evaluate(({ urls, tileW }) => {
    document.body.textContent = '';
    return ZS_PAGE.loadTiles(urls, tileW, document.body);
  }, { urls: tiles.map((t, i) => `${staticOrigin}${t}?pass=${pass}-${i}`), tileW });
  await load(0);
  const ms = await load(1);
  await context.close();
  return ms;
}

async function gridScroll() {
  const sourcesDir = o.sources;
  const sources = readdirSync(sourcesDir).filter((n) => /\.(NEF|CR2|ARW|DNG|ORF)$/i.test(n)).sort().map((n) => join(sourcesDir, n));
  if (sources.length < 4) throw new Error(`too few RAW sources in ${sourcesDir}`);
  // Stop near row `scrollRows` at 5 columns (1280 px wide with the sidebar, 180 px tiles).
  const stopIndex = Math.min(gridCount - 1, scrollRows * 5);
  const stopWindow = 120;
  const dir = gridFolder(sources, stopIndex, stopWindow);
  const frames = smoke ? 30 : 120;
  const settle = smoke ? 200 : 800;
  const idle = [];
  const cold = [], warm = [];
  for (let r = 0; r < reps; r++) {
    idle.push(await idleFrameP95(frames));
    for (const n of readdirSync(dir)) if (n.startsWith('.korvid-cache')) rmSync(join(dir, n), { force: true });
    evict(bin, sources);
    const harness = await startHarness({ launch: [dir] });
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    try {
      await page.goto(harness.appUrl);
      await page.waitForFunction(() => document.documentElement.dataset.started === 'true', null, { timeout: 30000 });
      await page.waitForFunction(() => {
        const g = window.__zsTest.controller?.grid;
        if (!g || !g.mountedNodes.size) return false;
        for (let i = g.visibleStart; i <= g.visibleEnd; i++) if (g.mountedNodes.get(i)?._state === 'loading') return false;
        return true;
      }, null, { timeout: 60000 });
      // Warm-up pass of the page and the JIT on other rows, then back to the top.
      await scrollPass(page, harness, 10, 20);
      await page.evaluate(() => { document.getElementById('grid-viewport').scrollTop = 0; });
      await new Promise((res) => setTimeout(res, settle));
      const c = await scrollPass(page, harness, scrollRows, frames);
      await page.evaluate(() => { document.getElementById('grid-viewport').scrollTop = 0; });
      await new Promise((res) => setTimeout(res, settle));
      const w = await scrollPass(page, harness, scrollRows, frames);
      // The warm control: the visible tiles' bytes, fetched once, served by the static server.
      const tiles = [];
      for (const [i, src] of (w.srcs ?? []).entries()) {
        const u = new URL(src);
        const got = await httpRequest(harness.imageOrigin, u.pathname + u.search);
        const key = `/tile/${r}-${i}`;
        staticBodies.set(key, { bytes: got.body, type: got.headers['content-type'] ?? 'image/png' });
        tiles.push(key);
      }
      w.staticMs = tiles.length ? await staticTilesMs(tiles, w.tileW) : null;
      cold.push(c);
      warm.push(w);
    } finally {
      await context.close();
      await harness.stop();
    }
  }
  const idleP95 = median(idle);
  const structural = (passes) => {
    const last = passes.at(-1);
    return {
      mounted_tiles: last.mounted, mounted_limit: (last.visibleRows + 5) * last.cols, visible_rows: last.visibleRows, cols: last.cols,
      mounted_met: last.mounted <= (last.visibleRows + 5) * last.cols,
      interest_messages_per_frame: round3(Math.max(...passes.map((p) => p.interests / p.framesRun))),
      interest_met: passes.every((p) => p.interests <= p.framesRun),
      unmounted_requests_after_stop: Math.max(...passes.map((p) => p.unmountedAfterStop)),
      failed_tiles: Math.max(...passes.map((p) => p.failed ?? 0)),
      // Whether the tiles at the stop had files of their own (a cold stop reads unread files).
      stop_tiles_own_sources: passes.every((p) => (p.visibleIdx ?? []).every((i) => i >= stopIndex - stopWindow && i < stopIndex + stopWindow)),
      x_cache_status: last.cacheStatus,
    };
  };
  for (const [label, passes] of [['cold', cold], ['warm', warm]]) {
    const p95s = passes.map((p) => p.p95);
    const ours = median(p95s);
    push(record({ name: `grid_scroll_${label}`, unit: 'ms (p95 frame interval)', n: gridCount, ours,
      peers: [peer('idle page', 'rAF intervals of an empty page from the static server, same browser', idleP95)],
      ratio: ours / idleP95, target: 1.25, spread: spread(p95s), rows: scrollRows, frames, engine, ...structural(passes) }));
    const visibleTiles = median(passes.map((p) => p.visibleTiles));
    let cmp;
    if (label === 'warm') {
      const st = median(passes.map((p) => p.staticMs));
      cmp = peer('static server', 'the same visible tiles\' bytes loaded into as many images from a node static server on loopback', st);
    } else {
      const expected = rate1600 ? (visibleTiles / rate1600) * 1000 : null;
      cmp = peer('thumb_raw_1600 rate', `visible tiles (${visibleTiles}) / the native thumb_raw_1600 rate (${round3(rate1600)}/s)`, expected,
        expected !== null, expected === null ? { missing: 'no thumb_raw_1600 rate' } : {});
    }
    push(loadAfterStopRecord({ name: `grid_scroll_load_${label}`, n: gridCount, passes, cmp, visible_tiles: visibleTiles, engine }));
  }
}

// The viewer and rating key: measured once the interface has them.
async function viewerAndRating() {
  const viewerBuilt = existsSync(join(root, 'ui', 'src', 'app', 'viewer.js')) &&
    /ViewerController|class\s+\w*Viewer/.test(readFileSync(join(root, 'ui', 'src', 'app', 'viewer.js'), 'utf8'));
  if (!viewerBuilt) {
    push(missing('viewer_step', 'ms (key to displayed)', null, 1.3, 'not measured: viewer not built'));
    push(missing('rating_key', 'ms (key to badge)', null, 1.2, 'not measured: viewer not built'));
    return;
  }
  const { detailsAfterStep, viewerStep, ratingKey } = await import('./viewer.mjs');
  const ctx = { browser, viewport, staticOrigin, staticBodies, startHarness, httpRequest, bin, work, smoke, reps, o, engine };
  for (const [name, fn, unit, target] of [['viewer_step', viewerStep, 'ms (key to displayed)', 1.3], ['rating_key', ratingKey, 'ms (key to badge)', 1.2],
    ['details_after_step', detailsAfterStep, 'ms (details painted after the step\'s image)', 1.0]]) {
    try {
      for (const r of await fn(ctx)) push(r);
    } catch (e) {
      log(`${name} failed: ${e.stack || e}`);
      push(missing(name, unit, null, target, `failed: ${e.message}`));
    }
  }
}

try {
  try {
    await gridScroll();
  } catch (e) {
    log(`grid_scroll failed: ${e.stack || e}`);
    for (const l of ['cold', 'warm']) {
      push(missing(`grid_scroll_${l}`, 'ms (p95 frame interval)', gridCount, 1.25, `failed: ${e.message}`));
      push(missing(`grid_scroll_load_${l}`, 'ms (visible tiles loaded after the stop)', gridCount, 1.5, `failed: ${e.message}`));
    }
  }
  if (existsSync(join(dirname(fileURLToPath(import.meta.url)), 'viewer.mjs'))) await viewerAndRating();
  else {
    push(missing('viewer_step', 'ms (key to displayed)', null, 1.3, 'not measured: viewer not built'));
    push(missing('rating_key', 'ms (key to badge)', null, 1.2, 'not measured: viewer not built'));
  }
} finally {
  await browser.close();
  staticServer.close();
  done();
  writeFileSync(o.out, JSON.stringify({ engine, chromium: chromiumVersion, records }, null, 1));
}

