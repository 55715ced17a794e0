import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openTestPage, startBrowser, startHarness } from './harness.js';

let harness;
let browser;
before(async () => {
  harness = await startHarness();
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

test('theme "system" follows the colour-scheme preference without reload', async () => {
  const { page } = await openTestPage(browser, harness, { colorScheme: 'dark' });
  const read = () => page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    bg: getComputedStyle(document.documentElement).getPropertyValue('--bg-app').trim(),
    stage: (() => {
      let s = document.querySelector('.viewer-stage');
      if (!s) { s = document.createElement('div'); s.className = 'viewer-stage'; document.body.appendChild(s); }
      return getComputedStyle(s).backgroundColor;
    })(),
  }));
  await page.evaluate(() => { window.marker = 1; window.__zsTest.applyTheme('system'); });
  assert.deepEqual(await read(), { theme: 'dark', bg: '#1e1e1e', stage: 'rgb(0, 0, 0)' });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  assert.deepEqual(await read(), { theme: 'light', bg: '#f3f3f4', stage: 'rgb(0, 0, 0)' });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal(await page.evaluate(() => window.marker), 1);
});

test('PreviewLoader: failing take rejects; retain([]) abandons held previews', async () => {
  const { page } = await openTestPage(browser, harness);
  const err = await page.evaluate(async () => {
    const l = new window.__zsTest.PreviewLoader();
    try {
      await l.take(window.__zsTest.previewUrl(1, 'fast', 'x'));
      return 'resolved';
    } catch (e) {
      return e.message;
    }
  });
  assert.equal(err, 'Preview unavailable');
  await harness.post('/__test/delay', { images: '^/preview/(7|8)' });
  await page.evaluate(() => {
    const t = window.__zsTest;
    window.loader = new t.PreviewLoader();
    window.loader.retain([t.previewUrl(7, 'fast', 'a'), t.previewUrl(8, 'fast', 'a')]);
  });
  const held = (e) => e.kind === 'image' && /^\/preview\/[78]$/.test(e.path);
  // Both requests have reached the harness (and are held) before they are dropped.
  await harness.waitForLog((l) => l.filter((e) => e.kind === 'image-request' && /^\/preview\/[78]$/.test(e.path)).length === 2);
  const srcs = await page.evaluate(() => {
    const imgs = [...window.loader.nearby.values()].map((e) => e.img);
    window.loader.retain([]);
    return { held: window.loader.nearby.size, srcs: imgs.map((i) => i.hasAttribute('src')) };
  });
  assert.deepEqual(srcs, { held: 0, srcs: [false, false] });
  const log = await harness.waitForLog((l) => l.filter((e) => held(e) && e.abandoned).length === 2);
  assert.deepEqual(log.filter(held).map((e) => [e.path, e.query, e.abandoned]).sort(), [
    ['/preview/7', 'mode=fast&v=a&near=1', true], ['/preview/8', 'mode=fast&v=a&near=1', true]]);
  await harness.post('/__test/delay', { images: '' });
});

test('histogram backing store follows the device pixel ratio and is kept between draws', async () => {
  const { page } = await openTestPage(browser, harness, { deviceScaleFactor: 2 });
  const r = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.style.cssText = 'width:268px;height:128px';
    document.body.appendChild(c);
    const hist = { r: Array(256).fill(5), g: Array(256).fill(2), b: Array(256).fill(9), peak: 9 };
    window.__zsTest.drawHistogram(c, hist);
    const first = [c.width, c.height];
    let resets = 0;
    const w = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width');
    Object.defineProperty(c, 'width', { get() { return w.get.call(this); }, set(v) { resets++; w.set.call(this, v); } });
    window.__zsTest.drawHistogram(c, hist);
    window.__zsTest.drawHistogram(c, null);
    return { first, resets };
  });
  assert.deepEqual(r, { first: [536, 256], resets: 0 });
});
