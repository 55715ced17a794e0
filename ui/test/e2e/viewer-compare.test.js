import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { commands, jpegFolder, query } from './viewer-fixtures.js';

let harness;
let browser;
let root;
let page;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-compare-'));
  const shoot = jpegFolder(join(root, 'Shoot'), 5, 900, 600);
  harness = await startHarness({ launch: [shoot] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1300, height: 850 } }));
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
    && window.__zsTest.controller.visiblePhotos.length === 5);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const ids = () => page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileId));
const select = (n) => page.evaluate((k) => {
  const c = window.__zsTest.controller;
  c.grid.setSelection(c.visiblePhotos.slice(0, k).map((p) => p.fileId), 0);
}, n);
const compareSelected = () => page.evaluate(() => {
  const c = window.__zsTest.controller;
  c.comparePhotos(c.getSelectedPhotos());
});
// Right click on a selected tile, Photo Tools ▸ Compare Photos….
const compareFromMenu = async () => {
  await page.click('.grid-tile[data-index="0"]', { button: 'right' });
  await page.hover('.ctx-menu .ctx-item:has-text("Photo Tools")');
  await page.click('.ctx-submenu .ctx-item:has-text("Compare Photos…")');
};
const panes = () => page.evaluate(() => [...document.querySelectorAll('.compare-cell')].map((cell) => ({
  focused: cell.querySelector('.compare-pane').classList.contains('focused'),
  button: cell.querySelector('.compare-pane-button').textContent,
  src: cell.querySelector('.compare-pane img')?.getAttribute('src') ?? null,
})));
const closeCompare = async () => {
  await page.click('.compare-close');
  await page.waitForFunction(() => !document.querySelector('.compare-card'));
};

test('compare: 2–4 photos; three panes of fast previews; marks on the focused pane; click to centre', async () => {
  await select(1);
  await compareSelected();
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')].some((t) => t.textContent.includes('Select 2–4 photos.')));
  assert.equal(await page.evaluate(() => !!document.querySelector('.compare-card')), false);

  const all = await ids();
  await select(3);
  const mark = (await harness.log()).length;
  await compareFromMenu();
  await page.waitForFunction(() => document.querySelectorAll('.compare-pane img').length === 3
    && [...document.querySelectorAll('.compare-pane img')].every((i) => i.naturalWidth > 0));
  assert.equal(await page.textContent('.compare-title'), 'Compare · Click to center · P / U · 0–5');
  let p = await panes();
  assert.deepEqual(p.map((x) => x.button), ['IMG_1.jpg      Pick', 'IMG_2.jpg      Pick', 'IMG_3.jpg      Pick']);
  assert.deepEqual(p.map((x) => x.focused), [true, false, false]);
  let log = await harness.waitForLog((l) => l.slice(mark).filter((e) => e.kind === 'image' && e.path.startsWith('/preview/')).length >= 3);
  const reqs = log.slice(mark).filter((e) => e.kind === 'image-request' && e.path.startsWith('/preview/'));
  assert.deepEqual(reqs.map((e) => e.path).sort(), all.slice(0, 3).map((id) => `/preview/${id}`).sort());
  for (const r of reqs) assert.match(query(r), /^mode=fast&v=[^&]+$/, 'no active or near flag');

  await page.keyboard.press('p');
  await page.waitForFunction(() => document.querySelector('.compare-pane-button').textContent.endsWith('   ✓ Picked'));
  log = await harness.log();
  const picks = commands(log.slice(mark), 'set_picked');
  assert.deepEqual(picks.map((e) => e.args), [{ fileIds: [all[0]], picked: true }]);

  // Clicking the third image focuses it, centres the clicked point and leaves "Fit" for 2×.
  const box = await page.locator('.compare-cell:nth-child(3) .compare-pane img').boundingBox();
  await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.25);
  assert.equal(await page.inputValue('.compare-zoom'), '2');
  p = await panes();
  assert.deepEqual(p.map((x) => x.focused), [false, false, true]);
  const centred = await page.evaluate(() => [...document.querySelectorAll('.compare-pane')].map((pane) => {
    const r = pane.getBoundingClientRect();
    const i = pane.querySelector('img').getBoundingClientRect();
    return [((r.left + r.width / 2) - i.left) / i.width, ((r.top + r.height / 2) - i.top) / i.height];
  }));
  for (const [x, y] of centred) {
    assert.ok(Math.abs(x - 0.25) < 0.02 && Math.abs(y - 0.25) < 0.02, `linked centre ${x}, ${y}`);
  }
  await page.keyboard.press('3');
  await page.waitForFunction(() => document.querySelectorAll('.compare-pane-button')[2].textContent === 'IMG_3.jpg   ★★★   Pick');
  log = await harness.log();
  assert.deepEqual(commands(log.slice(mark), 'set_rating').map((e) => e.args), [{ fileIds: [all[2]], rating: 3 }]);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.visiblePhotos[2].rating), 3);
  await closeCompare();
});

test('compare: four photos cycle only the right pane through the visible list; a fixed pair cannot cycle', async () => {
  await select(4);
  await compareSelected();
  await page.waitForFunction(() => document.querySelectorAll('.compare-pane img').length === 4);
  const name = async () => (await panes()).map((x) => x.button.split('   ')[0]);
  assert.deepEqual(await name(), ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg']);
  await page.click('.compare-next');
  assert.deepEqual(await name(), ['IMG_1.jpg', 'IMG_5.jpg', 'IMG_3.jpg', 'IMG_4.jpg']);
  assert.deepEqual((await panes()).map((x) => x.focused), [false, true, false, false]);
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await name(), ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg'], 'wraps past the end');
  await page.click('.compare-prev');
  assert.deepEqual(await name(), ['IMG_1.jpg', 'IMG_5.jpg', 'IMG_3.jpg', 'IMG_4.jpg']);
  await closeCompare();

  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.comparePhotos([c.visiblePhotos[0], c.visiblePhotos[4]], true);
  });
  await page.waitForSelector('.compare-card');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.compare-prev').disabled, document.querySelector('.compare-next').disabled]), [true, true]);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.compare-card'));
});

test('compare: closing under an active filter sorts and filters again', async () => {
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.filter = { pickMode: 'unpicked', ratingMode: 'all', copiedOnly: false };
    return c.culling.applySortAndFilter();
  });
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 4);
  const before = await page.evaluate(() => window.__zsTest.controller.visiblePhotos.slice(0, 2).map((p) => p.fileName));
  await select(2);
  await compareSelected();
  await page.waitForSelector('.compare-card');
  await page.keyboard.press('p');
  await page.waitForFunction(() => document.querySelector('.compare-pane-button').textContent.endsWith('✓ Picked'));
  assert.equal(await page.evaluate(() => window.__zsTest.controller.visiblePhotos.length), 4, 'the list stays while comparing');
  await closeCompare();
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 3);
  const names = await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileName));
  assert.ok(!names.includes(before[0]));
});
