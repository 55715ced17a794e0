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

// Headless Chromium neither reloads nor zooms on these keys by itself, so the
// page also checks that each event reached it with its default prevented.
test('reload and zoom keys are blocked while the page still sees Ctrl+F', async () => {
  const { page } = await openTestPage(browser, harness);
  await page.evaluate(() => {
    window.marker = 'alive';
    window.seen = [];
    window.addEventListener('keydown', (e) => window.seen.push(`${e.ctrlKey ? 'C-' : ''}${e.key}:${e.defaultPrevented}`));
    window.addEventListener('wheel', (e) => window.seen.push(`wheel${e.ctrlKey ? '+C' : ''}:${e.defaultPrevented}`),
      { passive: false });
  });
  await page.keyboard.press('F5');
  await page.keyboard.press('Control+r');
  await page.keyboard.press('Control+=');
  await page.keyboard.press('Control+f');
  await page.keyboard.press('a');
  await page.mouse.move(200, 200);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -300);
  await page.keyboard.up('Control');
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => window.seen.filter((s) => s.startsWith('wheel')).length === 2);
  const after = await page.evaluate(() => ({ marker: window.marker, scale: visualViewport.scale, seen: window.seen }));
  assert.equal(after.marker, 'alive');
  assert.equal(after.scale, 1);
  assert.deepEqual(after.seen.filter((s) => s !== 'C-Control:false'), [
    'F5:true', 'C-r:true', 'C-=:true', 'C-f:true', 'a:false', 'wheel+C:true', 'wheel:false',
  ]);
});

test('right-click and back button: prevented outside text fields only', async () => {
  const { page } = await openTestPage(browser, harness);
  const r = await page.evaluate(() => {
    const input = document.createElement('input');
    const box = document.createElement('div');
    const check = Object.assign(document.createElement('input'), { type: 'checkbox' });
    document.body.append(input, box, check);
    const fire = (el, type, init) => {
      const e = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
      let reached = false;
      el.addEventListener(type, () => { reached = true; }, { once: true });
      el.dispatchEvent(e);
      return { prevented: e.defaultPrevented, reached };
    };
    return {
      div: fire(box, 'contextmenu', {}).prevented,
      input: fire(input, 'contextmenu', {}).prevented,
      checkbox: fire(check, 'contextmenu', {}).prevented,
      back: fire(box, 'mousedown', { button: 3 }),
      left: fire(box, 'mousedown', { button: 0 }),
      textEntry: [window.__zsTest.isTextEntry(input), window.__zsTest.isTextEntry(check)],
    };
  });
  assert.deepEqual(r, {
    div: true, input: false, checkbox: true,
    back: { prevented: true, reached: false }, left: { prevented: false, reached: true },
    textEntry: [true, false],
  });
});

test('copy pill: superseded results never show, pending after 120 ms, quick finish never pending', async () => {
  const { page } = await openTestPage(browser, harness);
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000); // time moves only by runFor from here
  await page.evaluate(() => { window.pill = new window.__zsTest.CopyFeedbackPill(); });
  const text = () => page.evaluate(() => document.querySelector('.copy-feedback-pill')?.textContent ?? null);
  const shown = () => page.evaluate(() => document.querySelector('.copy-feedback-pill.visible')?.textContent ?? null);

  await page.evaluate(() => { window.t1 = window.pill.beginPending(); window.t2 = window.pill.beginPending(); });
  await page.evaluate(() => window.pill.finish(window.t1, 'copied', 'First'));
  await page.clock.runFor(119);
  assert.equal(await shown(), null);
  await page.clock.runFor(1);
  assert.equal(await shown(), 'Copying…');
  await page.evaluate(() => window.pill.finish(window.t2, 'copied', 'Second'));
  assert.equal(await shown(), '✓Second');
  await page.evaluate(() => window.pill.finish(window.t1, 'error', 'late'));
  assert.equal(await shown(), '✓Second', 'a stale token changes nothing');
  await page.clock.runFor(1350);
  assert.equal(await shown(), null);

  await page.evaluate(() => { window.t3 = window.pill.beginPending(); });
  await page.clock.runFor(50);
  await page.evaluate(() => window.pill.finish(window.t3, 'error', '<b>x</b>'));
  await page.clock.runFor(200);
  assert.equal(await text(), '!<b>x</b>', 'escaped, never pending');
  assert.equal(await page.evaluate(() => document.querySelector('.copy-feedback-pill b')), null);
});
