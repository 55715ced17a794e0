// Helpers of the in-page drivers (webkit-page.js, webkit-viewer-page.js):
// webkit.mjs puts this file between the config and the driver; run.mjs adds it to
// the Chromium control page for loadTiles.
const ZS_PAGE = (() => {
  // The smallest step of the page clock (WebKit's resolves 1 ms here): a value of
  // a few steps is a count of ticks, and the runner's records say so.
  function clockStep() {
    let min = Infinity;
    for (let i = 0; i < 20; i++) {
      const a = performance.now();
      let b = a;
      while (b === a) b = performance.now();
      min = Math.min(min, b - a);
    }
    return min;
  }
  const say = (o) => console.log('ZS-BENCH ' + JSON.stringify(o.done ? { clockMs: clockStep(), ...o } : o));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Waits frame by frame until pred() holds; false after ms.
  async function until(pred, ms) {
    const end = performance.now() + ms;
    while (!pred()) {
      if (performance.now() > end) return false;
      await frame();
    }
    return true;
  }
  // rAF intervals of `frames` frames of the page as it is.
  async function idleIntervals(frames) {
    const stamps = [];
    while (stamps.length <= frames) stamps.push(await frame());
    return stamps.slice(1).map((t, i) => t - stamps[i]);
  }
  // The bytes of `url` stored under `key` in the page scheme's plain in-memory
  // route (test builds with static_control=1); answers that route's path.
  async function staticCopy(url, key) {
    const r = await fetch(url);
    if (!r.ok) throw new Error(`${url}: ${r.status}`);
    const body = await r.arrayBuffer();
    const path = `/__static/${key}`;
    const type = r.headers.get('Content-Type') ?? 'application/octet-stream';
    const s = await fetch(path, { method: 'POST', body, headers: { 'Content-Type': type } });
    if (!s.ok) throw new Error(`${path}: ${s.status}`);
    return path;
  }
  // A fixed layer over the page for the controls, emptied.
  function controlLayer() {
    let layer = document.getElementById('zs-bench-control');
    if (!layer) {
      layer = document.createElement('div');
      layer.id = 'zs-bench-control';
      layer.style.cssText = 'position:fixed;inset:0;z-index:100000;background:#000;overflow:hidden;display:flex;flex-wrap:wrap;align-content:flex-start';
      document.body.appendChild(layer);
    }
    layer.replaceChildren();
    return layer;
  }
  // ms until every one of `urls` is shown as a grid tile is (loaded and decoded) at
  // tileW px in `parent`; null for none.
  function loadTiles(urls, tileW, parent) {
    return new Promise((resolve) => {
      const t0 = performance.now();
      let left = urls.length;
      if (!left) resolve(null);
      for (const u of urls) {
        const img = document.createElement('img');
        img.decoding = 'async';
        img.style.width = img.style.height = `${tileW}px`;
        img.style.objectFit = 'contain';
        const fin = () => { if (--left === 0) resolve(performance.now() - t0); };
        img.onload = () => img.decode().then(fin, fin);
        img.onerror = fin;
        img.src = u;
        parent.appendChild(img);
      }
    });
  }
  return { say, frame, sleep, until, idleIntervals, staticCopy, controlLayer, loadTiles };
})();
