// In-page driver of the viewer measurement in the program's own WebKit view
// (webkit.mjs prepends `const ZS_BENCH = {...}`: steps, settle, held, ratings,
// timeoutMs; then webkit-page-lib.js). Keys are dispatched as DOM events to
// the window, where the interface listens for them. Results come back as
// "ZS-BENCH {json}" lines.
(() => {
  const C = ZS_BENCH;
  const { say, frame, sleep, until, idleIntervals, staticCopy, controlLayer } = ZS_PAGE;
  const viewport = () => document.getElementById('grid-viewport');
  const tileId = (n) => Number(/\/thumb\/(\d+)/.exec(n.querySelector('img')?.getAttribute('src') ?? '')?.[1] ?? NaN);
  const shownId = () => {
    const img = document.getElementById('viewer-photo');
    if (!img || img.style.visibility !== 'visible') return null;
    const m = /\/preview\/(\d+)/.exec(img.getAttribute('src') ?? '');
    return m ? Number(m[1]) : null;
  };
  // The time of the first frame after the viewer shows `id`.
  const displayed = (id) => new Promise((resolve) => {
    const check = () => {
      if (shownId() !== id) return false;
      requestAnimationFrame((t) => resolve(t));
      return true;
    };
    if (check()) return;
    const mo = new MutationObserver(() => { if (check()) mo.disconnect(); });
    mo.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['style', 'src'] });
  });
  const key = (type, k, code, repeat = false) => window.dispatchEvent(new KeyboardEvent(type, { key: k, code, repeat, bubbles: true, cancelable: true }));
  // Presses → and answers ms from the key to the first frame showing `id`, null when it never does.
  async function stepTo(id) {
    const wait = displayed(id);
    const t0 = performance.now();
    key('keydown', 'ArrowRight', 'ArrowRight');
    key('keyup', 'ArrowRight', 'ArrowRight');
    const t = await Promise.race([wait, sleep(C.timeoutMs).then(() => null)]);
    return t === null ? null : t - t0;
  }
  // Cold steps (the program run with its neighbour previews dropped): the files
  // are evicted before each key (the runner does it at the "ZS-BENCH-EVICT"
  // line, within the settle time). The control: the same photos' full previews
  // fetched into the page scheme's static route, then each loaded, decoded and
  // swapped in fitted to the window.
  async function coldSteps(ids, version, origin) {
    const cold = [];
    let at = 0;
    for (let k = 0; k < C.steps + 1 && at + 1 < ids.length; k++) {
      console.log('ZS-BENCH-EVICT');
      await sleep(C.settle);
      const ms = await stepTo(ids[at + 1]);
      if (ms === null) { say({ error: `cold step ${k} never showed its photo` }); return; }
      at += 1;
      if (k >= 1) cold.push(ms);  // one untimed step first
    }
    const control = [];
    let controlError = null;
    try {
      const keys = [];
      for (const id of ids.slice(1, at + 1)) {
        const v = encodeURIComponent(version.get(id) ?? '');
        keys.push(await staticCopy(`${origin}/preview/${id}?mode=fast&v=${v}`, `preview-${id}`));
      }
      const swap = async (src) => {
        const img = new Image();
        img.decoding = 'async';
        img.style.cssText = 'width:100%;height:100%;object-fit:contain';
        img.src = src;
        await img.decode();
        controlLayer().appendChild(img);
        return frame();
      };
      await swap(`${keys[0]}?warm=1`);
      for (let i = 1; i < keys.length; i++) {
        const t0 = performance.now();
        control.push((await swap(`${keys[i]}?l=${i}`)) - t0);
      }
    } catch (e) {
      controlError = String(e);
    }
    say({ done: true, cold, control, controlError, engine: navigator.userAgent });
  }
  async function main() {
    const ready = () => {
      const ts = viewport() ? [...viewport().querySelectorAll('.grid-tile')] : [];
      return ts.length > 0 && ts.every((n) => n._state && n._state !== 'loading');
    };
    if (!(await until(ready, C.timeoutMs))) { say({ error: 'the grid did not show its first tiles' }); return; }
    const ids = [...viewport().querySelectorAll('.grid-tile')]
      .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index)).map(tileId);
    // Version keys and the image scheme's origin, from the tiles' thumbnail URLs.
    const version = new Map();
    let origin = '';
    for (const n of viewport().querySelectorAll('.grid-tile')) {
      const src = n.querySelector('img')?.src;
      if (!src) continue;
      const u = new URL(src);
      version.set(tileId(n), u.searchParams.get('v') ?? '');
      origin = u.origin;
    }
    await sleep(C.settle);
    const idleMs = await idleIntervals(60).then((d) => d.sort((a, b) => a - b)[Math.floor(d.length / 2)]);
    const first = viewport().querySelector('.grid-tile[data-index="0"] .tile-frame');
    first.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    if (!(await until(() => shownId() === ids[0], C.timeoutMs))) { say({ error: 'the viewer did not show the first photo' }); return; }
    if (C.cold) { await coldSteps(ids, version, origin); return; }
    // Preloaded steps: the neighbours have had time to load before each key.
    const preloaded = [];
    let at = 0;
    for (let k = 0; k < C.steps + 2 && at + 1 < ids.length; k++) {
      await sleep(C.settle);
      const ms = await stepTo(ids[at + 1]);
      if (ms === null) { say({ error: `step ${k} never showed its photo` }); return; }
      at += 1;
      if (k >= 2) preloaded.push(ms);  // two untimed steps first
    }
    // A held key: repeats every 33 ms, then the release; photos shown after it.
    await sleep(C.settle);
    let released = null;
    if (at + C.held + 4 < ids.length) {
      key('keydown', 'ArrowRight', 'ArrowRight');
      for (let i = 1; i < C.held; i++) { await sleep(33); key('keydown', 'ArrowRight', 'ArrowRight', true); }
      key('keyup', 'ArrowRight', 'ArrowRight');
      const atRelease = ids.indexOf(shownId());
      await sleep(1500);
      const after = ids.indexOf(shownId());
      released = { presses: C.held, shownAtRelease: atRelease - at, stepsAfterRelease: after - atRelease };
      at = after;
    }
    // Digits: key to the marks pill showing the stars.
    const rating = [];
    for (let i = 0; i < C.ratings + 2; i++) {
      await sleep(200);
      const r = (i % 5) + 1;
      const want = '★'.repeat(r);
      const pill = document.getElementById('viewer-marks-pill');
      if (!pill) break;
      const shown = new Promise((resolve) => {
        const ok = () => pill.textContent.includes(want) && !pill.textContent.includes(`${want}★`);
        const mo = new MutationObserver(() => { if (ok()) { mo.disconnect(); resolve(performance.now()); } });
        mo.observe(pill, { childList: true, characterData: true, subtree: true });
      });
      const t0 = performance.now();
      key('keydown', String(r), `Digit${r}`);
      key('keyup', String(r), `Digit${r}`);
      const t = await Promise.race([shown, sleep(10000).then(() => null)]);
      if (t !== null && i >= 2) rating.push(t - t0);
    }
    // The pinned details panel: from the frame that shows the step's photo to
    // the frame after its details replaced the loading state.
    const details = [];
    const panel = document.getElementById('inspector-panel');
    key('keydown', 'i', 'KeyI');
    key('keyup', 'i', 'KeyI');
    for (let k = 0; panel && k < C.steps + 1 && at + 1 < ids.length; k++) {
      await sleep(C.settle);
      const wait = displayed(ids[at + 1]);
      key('keydown', 'ArrowRight', 'ArrowRight');
      key('keyup', 'ArrowRight', 'ArrowRight');
      const shown = await Promise.race([wait, sleep(C.timeoutMs).then(() => null)]);
      if (shown === null) break;
      at += 1;
      if (!(await until(() => panel.classList.contains('open') && !panel.textContent.includes('Reading metadata'), 20000))) break;
      const painted = await frame();
      if (k >= 1) details.push(painted - shown);
    }
    say({ done: true, idleMs, preloaded, held: released, rating, details, engine: navigator.userAgent });
  }
  main().catch((e) => say({ error: String(e && e.stack ? e.stack : e) }));
})();
