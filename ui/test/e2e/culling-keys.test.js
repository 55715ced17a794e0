// A fast hand in the viewer: marks and arrows typed faster than frames arrive,
// while the visible list is replaced under the viewer (a sort as capture dates
// come in, a filter, a reload): every key acts, and every mark lands on the photo
// its arrows went to, as the store records it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import { JPEG, commands, photoFolder } from './culling-fixtures.js';

const N = 30;
const name = (i) => `DSC_${String(i).padStart(4, '0')}.jpg`;
let harness;
let browser;
let root;
let folder;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-keys-'));
  const files = {};
  for (let i = 1; i <= N; i++) files[name(i)] = JPEG;
  folder = photoFolder(join(root, 'Shoot'), files);
  harness = await startHarness({ launch: [folder] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

// The marks as stored: name → [rating, picked].
function storedMarks() {
  const rows = execFileSync('sqlite3', ['-separator', '|', join(harness.tmp, 'work', 'marks.sqlite'),
    'select path_key, rating, picked from marks'], { encoding: 'utf8' });
  const out = {};
  for (const line of rows.trim().split('\n').filter(Boolean)) {
    const [path, rating, picked] = line.split('|');
    out[path.slice(path.lastIndexOf('/') + 1)] = [Number(rating), picked === '1'];
  }
  return out;
}

const KEYS = ['Digit1', 'ArrowRight', 'Digit2', 'ArrowRight', 'Digit3', 'ArrowRight', 'Digit4', 'ArrowRight',
  'Digit5', 'ArrowRight', 'p', 'ArrowRight'];

// Each row starts on its own photo: 1..5 stars on the next five, a pick on the sixth,
// and the viewer ends on the seventh.
for (const [row, delay] of [[0, 10], [1, 30], [2, 80]]) {
  test(`keys ${delay} ms apart while frames are on their way and the list is replaced: nothing lost, nothing misplaced`,
    async () => {
      const start = 2 + row * 9;
      const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1200, height: 800 } });
      try {
        await page.waitForFunction((n) => window.__zsTest.controller?.catalogReady
          && window.__zsTest.controller.visiblePhotos.length === n, N);
        await page.evaluate((i) => window.__zsTest.controller.enterPhotoViewer(i), start);
        await page.waitForFunction((n) => window.__zsTest.controller.viewer.getDisplayedPhoto()?.fileName === n,
          name(start + 1));
        const at = (await harness.log()).length;
        // Frames wait until the keys are typed; the list is sorted again every few ms.
        await harness.post('/__test/delay', { images: '/preview/' });
        await page.evaluate(() => {
          window.__resorts = setInterval(() => window.__zsTest.controller.culling.resort(), 7);
        });
        for (const key of KEYS) {
          await page.keyboard.press(key);
          await page.waitForTimeout(delay);
        }
        await page.evaluate(() => clearInterval(window.__resorts));
        await harness.post('/__test/delay', { images: '' });
        await page.waitForFunction((n) => window.__zsTest.controller.viewer.getDisplayedPhoto()?.fileName === n,
          name(start + 7), { timeout: 20000 });
        await harness.waitForLog((l) => commands(l.slice(at), 'set_rating').length === 5
          && commands(l.slice(at), 'set_picked').length === 1);
        const stored = storedMarks();
        const got = [1, 2, 3, 4, 5, 6].map((k) => [name(start + k), stored[name(start + k)] ?? null]);
        assert.deepEqual(got, [[name(start + 1), [1, false]], [name(start + 2), [2, false]], [name(start + 3), [3, false]],
          [name(start + 4), [4, false]], [name(start + 5), [5, false]], [name(start + 6), [0, true]]]);
        assert.equal(stored[name(start)], undefined, 'nothing on the photo before');
        assert.equal(stored[name(start + 7)], undefined, 'nothing on the photo after');
      } finally {
        await harness.post('/__test/delay', { images: '' });
        await context.close();
      }
    });
}
