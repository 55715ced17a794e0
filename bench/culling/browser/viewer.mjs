// viewer_step and rating_key in the real interface: key to displayed frame and
// key to badge, against the browser doing the same work without our code
// (decode and swap of a fetched image, a static-server load, a bare set_rating).
import { existsSync, linkSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { evict, median, percentile, peer, record, round3, spread } from '../lib.mjs';

// Hard links to distinct files (every photo its own inode), `count` of them,
// each keeping its file's extension.
export function linkFolder(dir, files, count) {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const out = [];
  for (let i = 0; i < Math.min(count, files.length); i++) {
    const p = join(dir, `V_${String(i + 1).padStart(4, '0')}.${files[i].split('.').pop()}`);
    linkSync(files[i], p);
    out.push(p);
  }
  return out;
}

// In-page probes, installed before the interface starts.
const PROBES = () => {
  window.__bench = { swaps: 0 };
  // Resolves at the first animation frame after the viewer shows `fileId`.
  window.__bench.displayed = (fileId) => new Promise((resolve) => {
    const check = () => {
      const v = window.__zsTest?.controller?.viewer;
      const img = document.getElementById('viewer-photo');
      if (v && v.shownFileId === fileId && img && img.style.visibility === 'visible') {
        requestAnimationFrame(() => resolve(performance.now()));
        return true;
      }
      return false;
    };
    if (check()) return;
    const mo = new MutationObserver(() => { if (check()) mo.disconnect(); });
    mo.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['style', 'src'] });
  });
  window.__bench.keyAt = null;
  window.addEventListener('keydown', (e) => { window.__bench.keyAt = e.timeStamp; }, true);
};

async function openViewerPage(ctx, folder) {
  const harness = await ctx.startHarness({ launch: [folder] });
  const context = await ctx.browser.newContext({ viewport: ctx.viewport });
  try {
    return await showFirstPhoto(harness, context);
  } catch (e) {
    await context.close();
    await harness.stop();
    throw e;
  }
}

async function showFirstPhoto(harness, context) {
  await context.addInitScript(PROBES);
  const page = await context.newPage();
  await page.goto(harness.appUrl);
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true', null, { timeout: 30000 });
  await page.waitForFunction(() => window.__zsTest.controller?.visiblePhotos?.length > 0, null, { timeout: 30000 });
  await page.evaluate(() => window.__zsTest.controller.enterPhotoViewer(0));
  await page.waitForFunction(() => window.__zsTest.controller.viewer?.shownFileId !== null, null, { timeout: 30000 });
  return { harness, context, page };
}

// Presses → and answers ms from the key event to the frame that shows the next photo.
async function stepOnce(page) {
  const next = await page.evaluate(() => {
    const v = window.__zsTest.controller.viewer;
    const p = v.photos[v.activeIndex + 1];
    window.__bench.wait = p ? window.__bench.displayed(p.fileId) : null;
    return p?.fileId ?? null;
  });
  if (next === null) return null;
  await page.keyboard.press('ArrowRight');
  return page.evaluate(async () => {
    const t = await window.__bench.wait;
    return t - window.__bench.keyAt;
  });
}

// Waits until the viewer's preloaded neighbour (the next photo) is decoded.
function nextPreloaded(page) {
  return page.evaluate(async () => {
    const v = window.__zsTest.controller.viewer;
    const p = v.photos[v.activeIndex + 1];
    if (!p) return false;
    for (let i = 0; i < 600; i++) {
      const e = [...v.previews.nearby.entries()].find(([url]) => url.includes(`/preview/${p.fileId}?`));
      if (e) { await e[1].promise; return true; }
      await new Promise((r) => setTimeout(r, 10));
    }
    return false;
  });
}

// Fetches the displayed sizes' preview bytes into the static server; answers the keys.
async function stagePreviews(ctx, harness, page, count) {
  const ids = await page.evaluate((n) => window.__zsTest.controller.viewer.photos.slice(0, n)
    .map((p) => ({ id: p.fileId, v: p.versionKey })), count);
  const keys = [];
  for (const { id, v } of ids) {
    const got = await ctx.httpRequest(harness.imageOrigin, `/preview/${id}?mode=fast&v=${encodeURIComponent(v)}&active=1`);
    const key = `/preview-copy/${id}-${keys.length}`;
    ctx.staticBodies.set(key, { bytes: got.body, type: got.headers['content-type'] ?? 'image/jpeg' });
    keys.push(key);
  }
  return keys;
}

// The controls: decode and swap of already-fetched bytes; load from the static server, decode and swap.
async function controls(ctx, keys) {
  const context = await ctx.browser.newContext({ viewport: ctx.viewport });
  const page = await context.newPage();
  await page.goto(`${ctx.staticOrigin}/idle.html`);
  const r = await page.evaluate(async ({ origin, keys }) => {
    const frame = () => new Promise((res) => requestAnimationFrame(() => res(performance.now())));
    const swap = async (src) => {
      const img = new Image();
      img.decoding = 'async';
      img.style.maxWidth = '100vw';
      img.style.maxHeight = '100vh';
      img.src = src;
      await img.decode();
      document.body.replaceChildren(img);
      return frame();
    };
    const fetched = [], loaded = [];
    let pass = 0;
    // One untimed round first: decoder and JIT warm, as for our steps.
    await swap(`${origin}${keys[0]}?warm=1`);
    for (const k of keys) {
      const blob = await (await fetch(`${origin}${k}?f=${pass++}`)).blob();
      const url = URL.createObjectURL(blob);
      let t0 = performance.now();
      fetched.push((await swap(url)) - t0);
      URL.revokeObjectURL(url);
      t0 = performance.now();
      loaded.push((await swap(`${origin}${k}?l=${pass++}`)) - t0);
    }
    return { fetched, loaded };
  }, { origin: ctx.staticOrigin, keys });
  await context.close();
  return r;
}

const HELD_PRESSES = (ctx) => (ctx.smoke ? 6 : 10);

async function viewerCase(ctx, label, folder, files, steps) {
  const { harness, context, page } = await openViewerPage(ctx, folder);
  try {
    // → held: active preview requests per displayed frame.
    // First, on photos the page has not loaded yet (its image cache would answer
    // a second request for a URL without asking the program).
    const mark = (await harness.log()).length;
    await page.evaluate(() => {
      const v = window.__zsTest.controller.viewer;
      window.__bench.shown = new Set([v.shownFileId]);
      window.__bench.poll = setInterval(() => { if (v.shownFileId !== null) window.__bench.shown.add(v.shownFileId); }, 2);
    });
    for (let i = 0; i < HELD_PRESSES(ctx); i++) {
      await page.keyboard.down('ArrowRight');
      await new Promise((r) => setTimeout(r, 33));
    }
    await page.keyboard.up('ArrowRight');
    await new Promise((r) => setTimeout(r, ctx.smoke ? 500 : 1500));
    // Displayed photos after the one shown at the start.
    const displays = await page.evaluate(() => { clearInterval(window.__bench.poll); return window.__bench.shown.size - 1; });
    const held = (await harness.log()).slice(mark);
    await harness.post('/__test/delay', { images: '' });
    const q = (e) => (typeof e.query === 'string' ? e.query : new URLSearchParams(e.query ?? {}).toString());
    const previewRequests = held.filter((e) => e.kind === 'image-request' && /^\/preview\//.test(e.path));
    const active = previewRequests.filter((e) => /(^|&)active=1/.test(q(e))).length;
    const cacheStatus = {};
    for (const e of held) if (e.kind === 'image' && /^\/preview\//.test(e.path)) cacheStatus[e.cacheStatus ?? 'none'] = (cacheStatus[e.cacheStatus ?? 'none'] ?? 0) + 1;
    // Untimed steps: page, JIT and the decode path warm.
    for (let i = 0; i < 2; i++) { await nextPreloaded(page); await stepOnce(page); }
    const preloaded = [];
    for (let i = 0; i < steps; i++) {
      await nextPreloaded(page);
      await new Promise((r) => setTimeout(r, 50));
      const ms = await stepOnce(page);
      if (ms !== null) preloaded.push(ms);
    }
    // Cold: preloads held back in the harness and dropped by the page, files out of the page cache.
    await harness.post('/__test/delay', { images: 'near=1' });
    const cold = [];
    for (let i = 0; i < steps; i++) {
      await page.evaluate(() => window.__zsTest.controller.viewer.previews.retain([]));
      evict(ctx.bin, files);
      const ms = await stepOnce(page);
      if (ms !== null) cold.push(ms);
    }
    await harness.post('/__test/delay', { images: '' });
    const keys = await stagePreviews(ctx, harness, page, Math.min(files.length, steps));
    const c = await controls(ctx, keys.slice(0, steps));
    // A step to a preloaded photo takes the preload (a near=1 request made earlier) and asks for nothing new.
    const structural = { active_requests_while_held: active, preview_requests_while_held: previewRequests.length,
      displayed_frames_while_held: displays, active_requests_per_displayed_frame: displays ? round3(active / displays) : null,
      preview_requests_per_displayed_frame: displays ? round3(previewRequests.length / displays) : null,
      x_cache_status_while_held: cacheStatus };
    const out = [];
    const pre = median(preloaded), fetched = median(c.fetched);
    out.push(record({ name: `viewer_step_${label}_preloaded`, unit: 'ms (key to displayed)', n: preloaded.length, ours: pre,
      peers: [peer('browser decode + swap', 'decode and swap of the same preview bytes, already fetched, in an empty page', fetched)],
      ratio: pre / fetched, target: 1.3, spread: spread(preloaded), p95: round3(percentile(preloaded, 95)), engine: ctx.engine, ...structural }));
    const cm = median(cold), loaded = median(c.loaded);
    out.push(record({ name: `viewer_step_${label}_cold`, unit: 'ms (key to displayed)', n: cold.length, ours: cm,
      peers: [peer('static server', 'load of the same preview from a node static server on loopback, decode and swap', loaded)],
      ratio: cm / loaded, target: 1.3, spread: spread(cold), p95: round3(percentile(cold, 95)), engine: ctx.engine,
      note: 'neighbour preloads held back; files evicted before each step' }));
    return out;
  } finally {
    await context.close();
    await harness.stop();
  }
}

export async function viewerStep(ctx) {
  const nw = ctx.o['native-work'];
  const pick = (dir, re) => (existsSync(dir) ? readdirSync(dir).filter((n) => re.test(n)).sort().map((n) => join(dir, n)) : []);
  const steps = ctx.smoke ? 3 : 12;
  const need = HELD_PRESSES(ctx) + 2 * steps + 8;
  const raws = pick(join(nw, 'raw-1600'), /\.(NEF|CR2|ARW|DNG|ORF)$/);
  const jpegs = pick(join(nw, 'jpeg24'), /\.jpg$/);
  const out = [];
  if (raws.length < 8) throw new Error(`too few RAW files with 1600 px previews (${raws.length})`);
  {
    const files = linkFolder(join(ctx.work, 'viewer-1600'), raws, need);
    out.push(...await viewerCase(ctx, '1600', join(ctx.work, 'viewer-1600'), files, Math.min(steps, Math.floor((files.length - 8 - HELD_PRESSES(ctx)) / 2))));
  }
  // The smoke run keeps to its minute: 1600 px previews only.
  if (jpegs.length >= 8 && !ctx.smoke) {
    const files = linkFolder(join(ctx.work, 'viewer-24mp'), jpegs, need);
    out.push(...await viewerCase(ctx, '24mp', join(ctx.work, 'viewer-24mp'), files, Math.min(steps, Math.floor((files.length - 8 - HELD_PRESSES(ctx)) / 2))));
  }
  return out;
}

// Digits 1–5 in the viewer: key to the marks pill showing the stars, against
// the bare set_rating round trip from the same page.
export async function ratingKey(ctx) {
  const folder = join(ctx.work, 'viewer-1600');
  const { harness, context, page } = await openViewerPage(ctx, folder);
  try {
    const n = ctx.smoke ? 5 : 20;
    const keyed = [], framed = [], bare = [];
    for (let i = 0; i < n + 2; i++) {
      const rating = (i % 5) + 1;
      const ms = await page.evaluate((rating) => {
        window.__bench.badge = new Promise((resolve) => {
          const pill = document.getElementById('viewer-marks-pill');
          const want = '★'.repeat(rating);
          const ok = () => pill.textContent.includes(want) && !pill.textContent.includes(`${want}★`);
          const mo = new MutationObserver(() => {
            if (!ok()) return;
            mo.disconnect();
            const shown = performance.now();
            requestAnimationFrame(() => resolve({ shown, frame: performance.now() }));
          });
          mo.observe(pill, { childList: true, characterData: true, subtree: true });
        });
        return rating;
      }, rating);
      await page.keyboard.press(`Digit${ms}`);
      const k = await page.evaluate(async () => {
        const t = await window.__bench.badge;
        return { shown: t.shown - window.__bench.keyAt, frame: t.frame - window.__bench.keyAt };
      });
      const b = await page.evaluate(async (rating) => {
        const id = window.__zsTest.controller.viewer.getDisplayedPhoto().fileId;
        const t0 = performance.now();
        await window.__zsTest.api.setRating([id], rating);
        return performance.now() - t0;
      }, rating);
      if (i >= 2) { keyed.push(k.shown); framed.push(k.frame); bare.push(b); }
    }
    // The badge counts as shown when its text is set: the bare round trip has no frame to wait for either.
    const ours = median(keyed), theirs = median(bare);
    return [record({ name: 'rating_key', unit: 'ms (key to badge)', n: keyed.length, ours,
      peers: [peer('set_rating', 'the bare set_rating round trip from the same page (api.setRating)', theirs)],
      ratio: ours / theirs, target: 1.2, spread: spread(keyed), p95: round3(percentile(keyed, 95)),
      key_to_frame_ms: round3(median(framed)), bare_spread: spread(bare), engine: ctx.engine })];
  } finally {
    await context.close();
    await harness.stop();
  }
}

// The pinned details panel after a step: from the frame that shows the photo
// to the frame after its details replaced the loading state, against 150 ms.
export async function detailsAfterStep(ctx) {
  const out = [];
  for (const label of ctx.smoke ? ['1600'] : ['1600', '24mp']) {
    const folder = join(ctx.work, `viewer-${label}`);
    if (!existsSync(folder)) continue;
    const { harness, context, page } = await openViewerPage(ctx, folder);
    try {
      await page.keyboard.press('KeyI');
      await page.waitForFunction(() => document.getElementById('inspector-panel')?.classList.contains('open'));
      const steps = ctx.smoke ? 3 : 10;
      const ms = [];
      for (let i = 0; i < steps + 1; i++) {
        await nextPreloaded(page);
        const next = await page.evaluate(() => {
          const v = window.__zsTest.controller.viewer;
          const p = v.photos[v.activeIndex + 1];
          window.__bench.wait = p ? window.__bench.displayed(p.fileId) : null;
          return p?.fileId ?? null;
        });
        if (next === null) break;
        await page.keyboard.press('ArrowRight');
        const d = await page.evaluate(async () => {
          const shown = await window.__bench.wait;
          const panel = document.getElementById('inspector-panel');
          const end = performance.now() + 20000;
          while (panel.textContent.includes('Reading metadata')) {
            if (performance.now() > end) return null;
            await new Promise((r) => requestAnimationFrame(r));
          }
          const painted = await new Promise((r) => requestAnimationFrame(r));
          return painted - shown;
        });
        if (d !== null && i >= 1) ms.push(d);
      }
      if (!ms.length) throw new Error('the pinned details panel never left its loading state');
      const d = median(ms);
      out.push(record({ name: `details_after_step_${label}`, unit: 'ms (details painted after the step\'s image)', n: ms.length,
        ours: d, peers: [peer('budget', '150 ms after the frame that shows the photo', 150)], ratio: d / 150, target: 1.0,
        spread: spread(ms), p95: round3(percentile(ms, 95)), engine: ctx.engine }));
    } finally {
      await context.close();
      await harness.stop();
    }
  }
  return out;
}
