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

const VIEW = { viewport: { width: 800, height: 600 } };

test('context menu placement keeps 8 px inside the window', async () => {
  const { page } = await openTestPage(browser, harness, VIEW);
  const box = await page.evaluate(() => {
    const { showContextMenu } = window.__zsTest;
    const m = showContextMenu(800, 600, [{ label: 'One' }, { label: 'Two' }]);
    const r = m.getBoundingClientRect();
    return { right: innerWidth - r.right, bottom: innerHeight - r.bottom };
  });
  assert.deepEqual(box, { right: 8, bottom: 8 });
  const top = await page.evaluate(() => {
    const items = Array.from({ length: 60 }, (_, i) => ({ label: `Item ${i}` }));
    return window.__zsTest.showContextMenu(100, 300, items).getBoundingClientRect().top;
  });
  assert.equal(top, 8);
});

test('context menu keys: focus order, disabled skipped, submenu closes first', async () => {
  const { page } = await openTestPage(browser, harness, VIEW);
  await page.evaluate(() => {
    const t = window.__zsTest;
    window.addEventListener('keydown', (e) => t.handleContextMenuKey(e), true);
    t.showContextMenu(20, 20, [
      { label: 'A' }, { label: 'B', disabled: true }, { separator: true },
      { label: 'Sub', submenu: [{ label: 'S1' }, { label: 'S2' }] }, { label: 'D' },
    ]);
  });
  const focused = () => page.evaluate(() => document.activeElement?.querySelector('.ctx-label')?.textContent ?? null);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'A');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Sub');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'A', 'wraps past the end');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'D', 'wraps past the start');
  await page.evaluate(() => { document.activeElement.blur(); });
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'D', 'ArrowUp with no focus: last');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), 'S1');
  for (const key of ['ArrowLeft', 'Escape']) {
    await page.keyboard.press(key);
    assert.equal(await focused(), 'Sub', `${key} closes only the submenu`);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.ctx-submenu').length), 0);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-expanded')), 'false');
    await page.keyboard.press('ArrowRight');
  }
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.ctx-menu').length), 0);
});

test('modal stack: Escape closes the top layer only and focus returns', async () => {
  const { page } = await openTestPage(browser, harness);
  await page.evaluate(() => {
    const t = window.__zsTest;
    const opener = document.createElement('button');
    opener.id = 'opener';
    document.body.appendChild(opener);
    opener.focus();
    const card = (id) => Object.assign(document.createElement('div'), { id, className: 'modal-card' });
    t.openModal(card('one'));
    const two = card('two');
    two.innerHTML = '<input id="field" type="text">';
    window.entered = 0;
    t.openModal(two, { onEnter: () => { window.entered++; } });
  });
  const zs = await page.evaluate(() => [...document.querySelectorAll('.modal-backdrop')].map((b) => b.style.zIndex));
  assert.deepEqual(zs, ['1000', '1020']);
  await page.focus('#field');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.entered), 1, 'onEnter runs from a text field');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.modal-card')].map((c) => c.id)), ['one']);
  // An auto-repeated Escape does nothing.
  await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', repeat: true })));
  assert.equal(await page.evaluate(() => document.querySelectorAll('.modal-card').length), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'opener');
  assert.equal(await page.evaluate(() => window.__zsTest.isModalOpen()), false);
});

test('registerModal with canClose false survives Escape and backdrop presses; bare wizard backdrop counts', async () => {
  const { page } = await openTestPage(browser, harness);
  const state = await page.evaluate(() => {
    const t = window.__zsTest;
    const bd = document.createElement('div');
    bd.className = 'wizard-backdrop';
    bd.style.cssText = 'position:fixed;inset:0';
    document.body.appendChild(bd);
    window.closes = 0;
    window.unregister = t.registerModal(bd, () => { window.closes++; }, { canClose: () => false });
    return t.isModalOpen();
  });
  assert.equal(state, true);
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.equal(await page.evaluate(() => window.closes), 0);
  assert.equal(await page.evaluate(() => { window.unregister(); return window.__zsTest.isModalOpen(); }), true,
    'the element is still in the document');
  assert.equal(await page.evaluate(() => { document.querySelector('.wizard-backdrop').remove(); return window.__zsTest.isModalOpen(); }), false);
});
