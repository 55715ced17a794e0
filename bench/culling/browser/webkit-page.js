// In-page driver of the grid measurement in the program's own WebKit view.
// webkit.mjs prepends `const ZS_BENCH = {...}` (rows, frames, settle, timeoutMs;
// startOnly: report the first tiles only, after lingerMs)
// and webkit-page-lib.js,
// and hands the file to a test build with ZS_TEST_SET=page_script=FILE. The
// results come back as console lines "ZS-BENCH {json}" on the program's stdout.
(() => {
  const C = ZS_BENCH;
  const { say, frame, sleep, until, idleIntervals, staticCopy, controlLayer, loadTiles } = ZS_PAGE;
  const viewport = () => document.getElementById('grid-viewport');
  const tiles = () => (viewport() ? [...viewport().querySelectorAll('[data-index]')] : []);
  const visibleTiles = () => {
    const v = viewport();
    const top = v.getBoundingClientRect().top;
    const bottom = top + v.clientHeight;
    return tiles().filter((n) => {
      const r = n.getBoundingClientRect();
      return r.bottom > top && r.top < bottom;
    });
  };
  const settled = () => {
    const vis = visibleTiles();
    return vis.length > 0 && vis.every((n) => n._state && n._state !== 'loading');
  };
  // Row pitch and columns from the tiles' boxes.
  function layout() {
    const ts = tiles().sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index));
    const top0 = ts[0].getBoundingClientRect().top;
    const cols = ts.filter((n) => Math.abs(n.getBoundingClientRect().top - top0) < 1).length;
    const next = ts.find((n) => n.getBoundingClientRect().top > top0 + 1);
    return { cols, pitch: next ? next.getBoundingClientRect().top - top0 : ts[0].getBoundingClientRect().height };
  }
  // One scroll of `rows` rows over `frames` frames, then the wait until every
  // visible tile has settled.
  async function scrollPass(rows, frames) {
    const v = viewport();
    const { pitch, cols } = layout();
    const from = v.scrollTop;
    const target = Math.min(from + rows * pitch, v.scrollHeight - v.clientHeight);
    const stamps = [await frame()];
    for (let f = 1; f <= frames; f++) {
      v.scrollTop = Math.round(from + (target - from) * (f / frames));
      stamps.push(await frame());
    }
    const stopAt = performance.now();
    // Tiles that had all loaded before the scroll stopped leave nothing to time.
    const settledAtStop = settled();
    const ok = await until(settled, C.timeoutMs);
    const vis = visibleTiles();
    return {
      intervals: stamps.slice(1).map((t, i) => t - stamps[i]),
      loadMs: ok ? performance.now() - stopAt : null,
      settledAtStop,
      visibleTiles: vis.length,
      failed: vis.filter((n) => n._state === 'failed').length,
      mounted: tiles().length,
      cols,
      visibleIdx: vis.map((n) => Number(n.dataset.index)),
    };
  }
  async function main() {
    if (!(await until(() => viewport() && settled(), C.timeoutMs))) {
      say({ error: 'the grid did not show its first tiles' });
      return;
    }
    // From the start of the page's navigation to the frame with the first tiles.
    const firstTilesMs = performance.now();
    if (C.startOnly) {
      if (C.lingerMs) await sleep(C.lingerMs);
      say({ done: true, firstTilesMs, visibleTiles: visibleTiles().length, engine: navigator.userAgent });
      return;
    }
    await sleep(C.settle);
    const idle = await idleIntervals(C.frames);
    await scrollPass(10, 20);
    viewport().scrollTop = 0;
    await sleep(C.settle);
    const cold = await scrollPass(C.rows, C.frames);
    viewport().scrollTop = 0;
    await sleep(C.settle);
    const warm = await scrollPass(C.rows, C.frames);
    // The warm control: the visible tiles' bytes, fetched once into the page
    // scheme's static route, loaded into as many images, each counted when
    // loaded and decoded (as a tile shows); one untimed load, then the timed one.
    let staticMs = null;
    let staticError = null;
    try {
      const vis = visibleTiles();
      const srcs = vis.map((n) => n.querySelector('img')?.src).filter(Boolean);
      const tileW = vis.length ? vis[0].getBoundingClientRect().width : 180;
      const keys = [];
      for (let i = 0; i < srcs.length; i++) keys.push(await staticCopy(srcs[i], `tile-${i}`));
      const load = (pass) => loadTiles(keys.map((k) => `${k}?pass=${pass}`), tileW, controlLayer());
      await load(0);
      staticMs = await load(1);
      controlLayer().remove();
    } catch (e) {
      staticError = String(e);
    }
    say({ done: true, firstTilesMs, idle, cold, warm, staticMs, staticError, engine: navigator.userAgent });
  }
  main().catch((e) => say({ error: String(e && e.stack ? e.stack : e) }));
})();
