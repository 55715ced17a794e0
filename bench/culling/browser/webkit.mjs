// The grid measurement in the program itself: zelnor-select (a test build)
// under Xvfb, its WebKit view driven by webkit-page.js through the
// page_script test hook. Cold: a fresh process, no folder cache, files
// evicted; warm: the same scroll again in the same page.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, isAbsolute, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { evict, loadAfterStopRecord, log, median, missing, peer, percentile, record, round3, spread } from '../lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export function webkitProblem(bin) {
  if (spawnSync('sh', ['-c', 'command -v xvfb-run']).status !== 0) return 'xvfb-run is not installed';
  return existsSync(`${bin}/zelnor-select`) ? null : 'zelnor-select is not built';
}

// The coarsest page clock step the drivers reported in this process, or null.
const clock = { ms: null };
export const pageClockMs = () => clock.ms;

export function webkitVersion() {
  const r = spawnSync('pkg-config', ['--modversion', 'webkit2gtk-4.1']);
  return r.status === 0 ? String(r.stdout).trim() : null;
}

// One run of the program on `dir`; resolves the driver's result. `testSet`: more
// ZS_TEST_SET entries; `onEvict`: run (synchronously) at each "ZS-BENCH-EVICT" line.
// `xkeys`: the page asks for real X keys ("ZS-BENCH-KEY <keysym> <tag>"), sent with
// xdotool on the run's own display; each send's wall time is kept by tag, with
// the frame the page reports ("ZS-BENCH-SEEN <tag> <ms>"), in result.window.
// `page`: a driver of this folder, or an absolute path to one elsewhere.
export function runOnce({ bin, work, dir, config, timeoutMs, page = 'webkit-page.js', testSet = [], onEvict = null, xkeys = false }) {
  const s = join(work, `webkit-${Date.now()}`);
  for (const d of ['home', 'data', 'cfg', 'cache', 'run', 'root']) mkdirSync(join(s, d), { recursive: true, mode: 0o700 });
  writeFileSync(join(s, 'root', 'settings.json'), JSON.stringify({ welcomeCompleted: true }));
  const script = join(s, 'driver.js');
  writeFileSync(script, `const ZS_BENCH = ${JSON.stringify(config)};\n${readFileSync(join(here, 'webkit-page-lib.js'), 'utf8')}\n${readFileSync(isAbsolute(page) ? page : join(here, page), 'utf8')}`);
  const env = {
    ...process.env, HOME: join(s, 'home'), XDG_DATA_HOME: join(s, 'data'), XDG_CONFIG_HOME: join(s, 'cfg'),
    XDG_CACHE_HOME: join(s, 'cache'), XDG_RUNTIME_DIR: join(s, 'run'), QUILLMAR_GALLERY_WORK_ROOT: join(s, 'root'),
    ZS_TEST_SET: [`page_script=${script}`, ...testSet].join(','), NO_COLOR: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    // xvfb-run's own folder goes into this pass's folder, removed with it.
    TMPDIR: s,
  };
  delete env.ZS_FAULTS;
  const display = 100 + (process.pid % 400);
  const xvfb = xkeys ? ['-n', String(display)] : ['-a'];
  // The key sender is a client of its own: access control off on that server.
  const server = xkeys ? '-screen 0 1280x800x24 -ac' : '-screen 0 1280x800x24';
  const child = spawn('xvfb-run', [...xvfb, '-s', server, `${bin}/zelnor-select`, dir],
    { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const sent = new Map();
  const seen = new Map();
  let focused = false;
  let focusNote = null;
  /** @type {import('node:child_process').ChildProcess | null} */
  let sender = null;
  const xenv = { ...process.env, DISPLAY: `:${display}` };
  const sendKey = (keysym, tag) => {
    if (!focused) {
      // No window manager here: the pointer over the window and the input focus on it.
      const w = String(spawnSync('xdotool', ['search', '--onlyvisible', '--name', 'Zelnor Select'], { env: xenv }).stdout ?? '')
        .trim().split('\n')[0];
      if (w) spawnSync('xdotool', ['mousemove', '--window', w, '8', '8', 'windowfocus', w], { env: xenv });
      focusNote = w ? null : 'no window named Zelnor Select';
      focused = true;
    }
    // One xdotool for the run, reading its commands from stdin: a new process per
    // key would put its own start (exec, display connection, keymap) inside the
    // timed interval.
    if (!sender) sender = spawn('xdotool', ['-'], { env: xenv, stdio: ['pipe', 'ignore', 'ignore'] });
    sent.set(tag, performance.timeOrigin + performance.now());
    sender.stdin.write(`key ${keysym}\n`);
  };
  return new Promise((resolve) => {
    let settledResult = null;
    const finish = (r) => {
      if (settledResult) return;
      settledResult = r;
      clearTimeout(timer);
      if (sender) { sender.stdin.end(); sender.kill(); }
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
    };
    const timer = setTimeout(() => finish({ error: `no result within ${timeoutMs} ms` }), timeoutMs);
    const tail = [];
    const read = (stream) => createInterface({ input: stream }).on('line', (line) => {
      tail.push(line);
      if (tail.length > 20) tail.shift();
      if (onEvict && /ZS-BENCH-EVICT\s*$/.test(line)) onEvict();
      const k = /ZS-BENCH-KEY (\S+) (\d+)\s*$/.exec(line);
      if (k && xkeys) sendKey(k[1], Number(k[2]));
      const v = /ZS-BENCH-SEEN (\d+) ([\d.]+)\s*$/.exec(line);
      if (v) seen.set(Number(v[1]), Number(v[2]));
      const m = /ZS-BENCH (\{.*\})\s*$/.exec(line);
      if (m) {
        try {
          const r = JSON.parse(m[1]);
          if (Number.isFinite(r.clockMs)) clock.ms = Math.max(clock.ms ?? 0, r.clockMs);
          if (xkeys) r.window = { sent: Object.fromEntries(sent), seen: Object.fromEntries(seen), focusNote };
          finish(r);
        } catch (e) { finish({ error: `bad result line: ${e.message}` }); }
      }
    });
    read(child.stdout);
    read(child.stderr);
    child.once('exit', () => {
      finish({ error: `the program ended first: ${tail.slice(-5).join(' | ')}` });
      rmSync(s, { recursive: true, force: true });
      resolve(settledResult);
    });
  });
}

const WARM_START_PHOTOS = 166;

// The first `count` photos of `dir`, linked into a folder of their own (no
// folder cache, nothing another process keeps open there).
export function smallFolder(work, dir, count) {
  const small = join(work, `grid-first-${count}`);
  rmSync(small, { recursive: true, force: true });
  mkdirSync(small, { recursive: true });
  for (const n of readdirSync(dir).filter((x) => !x.startsWith('.')).sort().slice(0, count)) linkSync(join(dir, n), join(small, n));
  return small;
}

// Records of the grid metrics measured in the program's view.
export async function webkitGrid({ bin, work, dir, sources, reps, smoke, rows, gridCount, rate1600 }) {
  const frames = smoke ? 30 : 120;
  const config = { rows, frames, settle: smoke ? 200 : 800, timeoutMs: 60000 };
  const passes = [];
  for (let r = 0; r < reps; r++) {
    for (const n of readdirSync(dir)) if (n.startsWith('.korvid-cache')) rmSync(join(dir, n), { force: true });
    evict(bin, sources);
    const res = await runOnce({ bin, work, dir, config, timeoutMs: 180000, testSet: ['static_control=1'] });
    if (!res || res.error) throw new Error(res?.error ?? 'no result');
    passes.push(res);
    log(`webkit grid pass ${r + 1}/${reps}: cold p95 ${round3(percentile(res.cold.intervals, 95))} ms, load ${round3(res.cold.loadMs)} ms`);
  }
  // Warm starts: the program again on the same folder, its cache and files kept.
  const largeStarts = [];
  for (let r = 0; r < reps; r++) {
    const res = await runOnce({ bin, work, dir, config: { ...config, startOnly: true }, timeoutMs: 180000 });
    if (res && !res.error) largeStarts.push(res.firstTilesMs);
  }
  // And on a folder of 166 photos: one start that stays long enough to store
  // its thumbnails, then the warm starts.
  const small = smallFolder(work, dir, WARM_START_PHOTOS);
  const starts = [];
  const fill = await runOnce({ bin, work, dir: small, config: { ...config, startOnly: true, lingerMs: 2000 }, timeoutMs: 180000 });
  for (let r = 0; fill && !fill.error && r < reps; r++) {
    const res = await runOnce({ bin, work, dir: small, config: { ...config, startOnly: true }, timeoutMs: 180000 });
    if (res && !res.error) starts.push(res.firstTilesMs);
  }
  const idleP95 = median(passes.map((p) => percentile(p.idle, 95)));
  const out = [];
  for (const label of ['cold', 'warm']) {
    const ps = passes.map((p) => p[label]);
    const p95s = ps.map((p) => percentile(p.intervals, 95));
    const ours = median(p95s);
    const last = ps.at(-1);
    out.push(record({ name: `grid_scroll_${label}`, unit: 'ms (p95 frame interval)', n: gridCount, ours,
      peers: [peer('idle page', 'rAF intervals of the same page at rest, same engine', idleP95)],
      ratio: ours / idleP95, target: 1.5, spread: spread(p95s), rows, frames, engine: 'webkit',
      mounted_tiles: last.mounted, cols: last.cols, failed_tiles: Math.max(...ps.map((p) => p.failed)) }));
    const visibleTiles = median(ps.map((p) => p.visibleTiles));
    let cmp;
    if (label === 'cold') {
      const expected = rate1600 ? (visibleTiles / rate1600) * 1000 : null;
      cmp = peer('thumb_raw_1600 rate', `visible tiles (${visibleTiles}) / the native thumb_raw_1600 rate (${round3(rate1600)}/s)`,
        expected, expected !== null, expected === null ? { missing: 'no thumb_raw_1600 rate' } : {});
    } else {
      const st = passes.map((p) => p.staticMs).filter((x) => typeof x === 'number');
      cmp = st.length
        ? peer('static route', 'the same visible tiles\' bytes loaded into as many images from a plain in-memory route of the program\'s page scheme (test build)', median(st))
        : peer('static route', 'the same visible tiles\' bytes from a plain route of the program\'s page scheme', null, false,
          { missing: 'not measured: the static control loaded nothing' });
    }
    out.push(loadAfterStopRecord({ name: `grid_scroll_load_${label}`, n: gridCount, passes: ps, cmp,
      visible_tiles: visibleTiles, engine: 'webkit' }));
  }
  if (starts.length) {
    const ms = median(starts);
    out.push(record({ name: 'grid_warm_start', unit: 'ms (page start to the first visible tiles, warm)', n: WARM_START_PHOTOS, ours: ms,
      peers: [peer('budget', '1 s from the window appearing', 1000)], ratio: ms / 1000, target: 1.0, spread: spread(starts),
      first_start_ms: round3(fill.firstTilesMs), engine: 'webkit',
      [`warm_start_ms_${gridCount}_photos`]: largeStarts.length ? round3(median(largeStarts)) : null,
      [`cold_start_ms_${gridCount}_photos`]: round3(median(passes.map((p) => p.firstTilesMs))),
      note: `a folder of ${WARM_START_PHOTOS} photos; the page starts as the window appears; the folder cache and the files are kept from a first start` }));
  } else {
    out.push(missing('grid_warm_start', 'ms (page start to the first visible tiles, warm)', WARM_START_PHOTOS, 1.0, 'not measured: no warm start answered'));
  }
  return { records: out, engineInfo: passes.at(-1)?.engine ?? null };
}

// Viewer steps to preloaded photos against two frames of the same page at
// rest, the photos shown after a held → is released, and the rating key, in
// the program's view on `dir` (label names the preview size).
export async function webkitViewer({ bin, work, dir, label, smoke }) {
  const config = { steps: smoke ? 3 : 12, settle: smoke ? 600 : 1200, held: smoke ? 6 : 10, ratings: smoke ? 3 : 10, timeoutMs: 60000 };
  const res = await runOnce({ bin, work, dir, config, timeoutMs: 300000, page: 'webkit-viewer-page.js' });
  if (!res || res.error) throw new Error(res?.error ?? 'no result');
  log(`webkit viewer ${label}: preloaded median ${round3(median(res.preloaded))} ms, idle frame ${round3(res.idleMs)} ms`);
  const twoFrames = 2 * res.idleMs;
  const pre = median(res.preloaded);
  const out = [record({ name: `viewer_step_${label}_preloaded`, unit: 'ms (key to displayed)', n: res.preloaded.length, ours: pre,
    peers: [peer('two frames', 'two rAF intervals of the same page at rest, same engine', twoFrames)],
    ratio: pre / twoFrames, target: 1.0, spread: spread(res.preloaded), p95: round3(percentile(res.preloaded, 95)), engine: 'webkit' })];
  // Cold: a second run whose neighbour previews are all dropped (a test-build
  // setting), the files evicted before each step; against the same full
  // previews from a plain in-memory route of the page's scheme.
  const files = readdirSync(dir).map((n) => join(dir, n));
  const cres = await runOnce({ bin, work, dir, config: { ...config, cold: true }, timeoutMs: 300000, page: 'webkit-viewer-page.js',
    testSet: ['drop_near_previews=1', 'static_control=1'], onEvict: () => evict(bin, files) });
  if (!cres || cres.error || !cres.cold?.length) {
    out.push(missing(`viewer_step_${label}_cold`, 'ms (key to displayed)', null, 1.3,
      `not measured: ${cres?.error ?? 'no cold step answered'}`));
  } else {
    const cm = median(cres.cold);
    const st = cres.control?.length ? median(cres.control) : null;
    log(`webkit viewer ${label} cold: median ${round3(cm)} ms, static ${round3(st)} ms`);
    out.push(record({ name: `viewer_step_${label}_cold`, unit: 'ms (key to displayed)', n: cres.cold.length, ours: cm,
      peers: [peer('static route', 'the same full previews from a plain in-memory route of the program\'s page scheme (test build), decoded and swapped in, fitted to the window', st, st !== null,
        st === null ? { missing: `the static control loaded nothing: ${cres.controlError ?? 'no photo'}` } : {})],
      ratio: st ? cm / st : null, target: 1.3, spread: spread(cres.cold), p95: round3(percentile(cres.cold, 95)), engine: 'webkit',
      note: 'neighbour previews dropped (drop_near_previews=1); files evicted before each step' }));
  }
  if (res.held) {
    out.push(record({ name: `viewer_held_${label}`, unit: 'photos shown after a held → is released', n: res.held.presses,
      ours: res.held.stepsAfterRelease, peers: [], ratio: res.held.stepsAfterRelease, target: 1.0,
      shown_at_release: res.held.shownAtRelease, engine: 'webkit', note: 'ratio = the count itself; target at most one' }));
  }
  if (res.details?.length) {
    const d = median(res.details);
    out.push(record({ name: `details_after_step_${label}`, unit: 'ms (details painted after the step\'s image)', n: res.details.length,
      ours: d, peers: [peer('budget', '150 ms after the frame that shows the photo', 150)], ratio: d / 150, target: 1.0,
      spread: spread(res.details), p95: round3(percentile(res.details, 95)), engine: 'webkit' }));
  } else {
    out.push(missing(`details_after_step_${label}`, 'ms (details painted after the step\'s image)', null, 1.0,
      'not measured: the pinned details panel never left its loading state'));
  }
  return { records: out, rating: res.rating };
}

export function webkitRatingRecord(rating) {
  if (!rating.length) return missing('rating_key', 'ms (key to badge)', null, 1.2, 'not measured: no rating reached the marks pill');
  return record({ name: 'rating_key', unit: 'ms (key to badge)', n: rating.length, ours: median(rating),
    peers: [peer('set_rating', 'the bare set_rating round trip (not reachable from the program\'s page)', null, false,
      { missing: 'not measured in the webkit engine' })],
    ratio: null, target: 1.2, spread: spread(rating), p95: round3(percentile(rating, 95)), engine: 'webkit' });
}

// Key to paint in the program's window: → to a preloaded photo and a digit to the
// marks pill, each key a real X key sent by xdotool, against the same keys
// dispatched into the page in the same run. `loaded`: every core kept busy by
// spinning processes during the run (the second row).
export async function webkitWindow({ bin, work, dir, smoke, loaded = false }) {
  const suffix = loaded ? '_loaded' : '';
  const names = [[`viewer_step_window_webkit${suffix}`, 'ms (X key to the frame showing the photo)'],
    [`rating_pill_window_webkit${suffix}`, 'ms (X key to the frame showing the stars)']];
  if (spawnSync('sh', ['-c', 'command -v xdotool']).status !== 0) {
    return names.map(([n, u]) => missing(n, u, null, 1.2, 'not measured: xdotool is not installed'));
  }
  const spinners = [];
  if (loaded) {
    const cores = Math.max(1, (await import('node:os')).cpus().length);
    for (let i = 0; i < cores; i++) spinners.push(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore', detached: true }));
  }
  let res;
  try {
    const config = { steps: smoke ? 3 : 24, ratings: smoke ? 3 : 24, settle: smoke ? 600 : 1200, timeoutMs: 30000 };
    res = await runOnce({ bin, work, dir, config, timeoutMs: 300000, page: 'webkit-window-page.js', xkeys: true });
  } finally {
    for (const p of spinners) { try { process.kill(-p.pid, 'SIGKILL'); } catch { /* gone */ } }
  }
  if (!res || res.error || !res.window) {
    const note = res?.window?.focusNote ?? res?.focusNote;
    return names.map(([n, u]) => missing(n, u, null, 1.2, `not measured: ${res?.error ?? 'no result'}${note ? ` (${note})` : ''}`));
  }
  const of = (tags) => tags.map((t) => res.window.seen[t] - res.window.sent[t]).filter((x) => Number.isFinite(x));
  const out = [];
  for (const [[name, unit], tags, pageMs, what] of [[names[0], res.windowTags.steps, res.page.steps, 'the same → dispatched into the page'],
    [names[1], res.windowTags.ratings, res.page.ratings, 'the same digit dispatched into the page']]) {
    const win = of(tags);
    if (!win.length || !pageMs.length) {
      out.push(missing(name, unit, null, 1.2, 'not measured: no key reached its paint'));
      continue;
    }
    const ours = median(win);
    const pg = median(pageMs);
    log(`webkit window ${name}: ${round3(ours)} ms, page ${round3(pg)} ms`);
    out.push(record({ name, unit, n: win.length, ours, peers: [peer('page', `${what}, same run`, pg)], ratio: ours / pg,
      target: 1.2, spread: spread(win), p95: round3(percentile(win, 95)), engine: 'webkit', load: loaded ? 'every core spinning' : 'quiet' }));
  }
  return out;
}
