// In-page driver of the window rows in the program's own WebKit view (webkit.mjs
// prepends `const ZS_BENCH = {...}`: steps, ratings, settle, timeoutMs; then
// webkit-page-lib.js). Each timed key is asked of the runner with a
// "ZS-BENCH-KEY <keysym> <tag>" line; the runner sends it as a real X key with
// xdotool and notes the wall time it sent it. The page answers the wall time of
// the first frame that shows the key's effect with "ZS-BENCH-SEEN <tag> <ms>".
// The same page then takes the page-level rows: the same keys dispatched as DOM
// events. Results come back as one "ZS-BENCH {json}" line.
(() => {
  const C = ZS_BENCH;
  const { say, sleep, until } = ZS_PAGE;
  const wall = () => performance.timeOrigin + performance.now();
  const viewport = () => document.getElementById('grid-viewport');
  const tileId = (n) => Number(/\/thumb\/(\d+)/.exec(n.querySelector('img')?.getAttribute('src') ?? '')?.[1] ?? NaN);
  const shownId = () => {
    const img = document.getElementById('viewer-photo');
    if (!img || img.style.visibility !== 'visible') return null;
    const m = /\/preview\/(\d+)/.exec(img.getAttribute('src') ?? '');
    return m ? Number(m[1]) : null;
  };
  // Resolves with the performance time of the first frame after pred() holds.
  const painted = (pred) => new Promise((resolve) => {
    const check = () => {
      if (!pred()) return false;
      requestAnimationFrame((t) => resolve(t));
      return true;
    };
    if (check()) return;
    const mo = new MutationObserver(() => { if (check()) mo.disconnect(); });
    mo.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true,
      attributeFilter: ['style', 'src', 'class'] });
  });
  const stars = (r) => () => {
    const pill = document.getElementById('viewer-marks-pill');
    const want = '★'.repeat(r);
    return !!pill && pill.textContent.includes(want) && !pill.textContent.includes(`${want}★`);
  };
  const dispatch = (k, code) => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: k, code, bubbles: true, cancelable: true }));
    window.dispatchEvent(new KeyboardEvent('keyup', { key: k, code, bubbles: true, cancelable: true }));
  };
  let tags = 0;
  // A real key through the runner: the frame's wall time is reported; the runner
  // subtracts its send time.
  async function xKey(keysym, pred) {
    const tag = ++tags;
    const seen = painted(pred);
    console.log(`ZS-BENCH-KEY ${keysym} ${tag}`);
    const t = await Promise.race([seen, sleep(C.timeoutMs).then(() => null)]);
    if (t === null) return false;
    console.log(`ZS-BENCH-SEEN ${tag} ${performance.timeOrigin + t}`);
    return true;
  }
  async function pageKey(k, code, pred) {
    const seen = painted(pred);
    const t0 = performance.now();
    dispatch(k, code);
    const t = await Promise.race([seen, sleep(C.timeoutMs).then(() => null)]);
    return t === null ? null : t - t0;
  }
  async function main() {
    const ready = () => {
      const ts = viewport() ? [...viewport().querySelectorAll('.grid-tile')] : [];
      return ts.length > 0 && ts.every((n) => n._state && n._state !== 'loading');
    };
    if (!(await until(ready, C.timeoutMs))) { say({ error: 'the grid did not show its first tiles' }); return; }
    const ids = [...viewport().querySelectorAll('.grid-tile')]
      .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index)).map(tileId);
    await sleep(C.settle);
    viewport().querySelector('.grid-tile[data-index="0"] .tile-frame')
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    if (!(await until(() => shownId() === ids[0], C.timeoutMs))) { say({ error: 'the viewer did not show the first photo' }); return; }
    let at = 0;
    // Steps to preloaded photos: real keys, then dispatched ones, alternating, so
    // that both see the same page state and load.
    const page = { steps: [], ratings: [] };
    const windowTags = { steps: [], ratings: [] };
    for (let k = 0; k < C.steps + 1 && at + 2 < ids.length; k++) {
      await sleep(C.settle);
      const tag = tags + 1;
      if (!(await xKey('Right', () => shownId() === ids[at + 1]))) { say({ error: `real step ${k} never showed its photo` }); return; }
      at += 1;
      if (k >= 1) windowTags.steps.push(tag);
      await sleep(C.settle);
      const ms = await pageKey('ArrowRight', 'ArrowRight', () => shownId() === ids[at + 1]);
      if (ms === null) { say({ error: `page step ${k} never showed its photo` }); return; }
      at += 1;
      if (k >= 1) page.steps.push(ms);
    }
    // Rating keys: key to the pill showing the stars, the same two ways.
    for (let i = 0; i < C.ratings + 1; i++) {
      const r = (2 * i) % 5 + 1;
      const s = (2 * i + 1) % 5 + 1;
      await sleep(200);
      const tag = tags + 1;
      if (!(await xKey(String(r), stars(r)))) break;
      if (i >= 1) windowTags.ratings.push(tag);
      await sleep(200);
      const ms = await pageKey(String(s), `Digit${s}`, stars(s));
      if (ms !== null && i >= 1) page.ratings.push(ms);
    }
    say({ done: true, page, windowTags, engine: navigator.userAgent, wallAtEnd: wall() });
  }
  main().catch((e) => say({ error: String(e && e.stack ? e.stack : e) }));
})();
