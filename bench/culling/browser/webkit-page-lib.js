// Helpers of the in-page drivers (webkit-page.js, webkit-viewer-page.js):
// webkit.mjs puts this file between the config and the driver.
const ZS_PAGE = (() => {
  const say = (o) => console.log('ZS-BENCH ' + JSON.stringify(o));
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
  return { say, frame, sleep, until, idleIntervals };
})();
