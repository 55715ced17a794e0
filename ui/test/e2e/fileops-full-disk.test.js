// A copy folder and an export folder on a full disk (a small tmpfs): the answers
// of the real writers reach the page, which shows a failure with the reason and the
// photos left out, never a success check. Skipped where no tmpfs can be mounted.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.js';
import { JPEG, mark, openSession, seen } from './fileops-fixtures.js';
import { EXPORT_PREFS_KEY, dockState, openExportDialog } from './export-fixtures.js';

let browser;
let T;
let full = null;
before(async () => {
  T = mkdtempSync(join(tmpdir(), 'zs-full-'));
  const dir = join(T, 'full');
  mkdirSync(dir);
  if (spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=1600k', 'tmpfs', dir], { stdio: 'ignore' }).status === 0) full = dir;
  else console.log('# fileops-full-disk: skipped, a tmpfs cannot be mounted here');
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  if (full) spawnSync('umount', [full], { stdio: 'ignore' });
  rmSync(T, { recursive: true, force: true });
});

test('C into a full disk, then an export there: failures with their reason, no success check', async (t) => {
  if (!full) return t.skip('a tmpfs cannot be mounted here');
  // Five photos of about 700 KB: two fit on the disk, three do not.
  const folder = join(T, 'Wedding');
  mkdirSync(folder);
  for (let i = 1; i <= 5; i++) writeFileSync(join(folder, `IMG_${i}.jpg`), Buffer.concat([JPEG, randomBytes(700 * 1024)]));
  const s = await openSession(browser, { launch: [folder],
    settings: { copyDestinationsByFolder: { [folder]: full } } });
  const { page } = s;
  try {
    await page.waitForFunction((d) => document.getElementById('copy-dest-readout')?.textContent === `Copy to: ${d}`, full);
    await page.evaluate(() => {
      const c = window.__zsTest.controller;
      c.grid.setSelection(c.visiblePhotos.map((p) => p.fileId), 0);
    });
    await page.focus('#grid-viewport');
    let m = await mark(page);
    await page.keyboard.press('c');
    await seen(page, m, 'pill:Copied 2 of 5. No space left on device — not copied to full: IMG_3.jpg, IMG_4.jpg, IMG_5.jpg');
    assert.equal(await page.locator('.copy-feedback-pill .cf-circle').getAttribute('class'), 'cf-circle err');
    // Whole copies only, nothing half-written.
    assert.deepEqual(readdirSync(full).sort(), ['IMG_1.jpg', 'IMG_2.jpg']);
    for (const n of ['IMG_1.jpg', 'IMG_2.jpg']) assert.ok(readFileSync(join(full, n)).equals(readFileSync(join(folder, n))));
    // Only the copied photos carry the copied dot.
    assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => !!p.copied)),
      [true, true, false, false, false]);

    // The rest of the disk filled: every photo of the export fails for the same cause.
    spawnSync('dd', ['if=/dev/zero', `of=${join(full, 'filler')}`, 'bs=64k'], { stdio: 'ignore' });
    await page.evaluate(([k, dir]) => localStorage.setItem(k, JSON.stringify({ destKind: 'custom', customDir: dir })),
      [EXPORT_PREFS_KEY, full]);
    m = await mark(page);
    await openExportDialog(page);
    await page.click('.ex-dialog #ex-export');
    await page.waitForFunction(() => /^Exported /.test(document.querySelector('#zs-bg-export-dock .bed-title')?.textContent ?? ''),
      null, { timeout: 30000 });
    const dock = await dockState(page);
    assert.deepEqual([dock.title, dock.sub, dock.hasErr],
      ['Exported 0 (5 failed)', '5 photos: I/O error: No space left on device', true]);
    await seen(page, m, 'Exported 0 photos (5 failed)');
    assert.ok(!(await page.evaluate(() => window.__zsSeen)).some((x) => /^Exported [1-9]|Export complete/.test(x)));
    assert.deepEqual(readdirSync(full).sort(), ['IMG_1.jpg', 'IMG_2.jpg', 'filler']);
  } finally {
    await s.close();
  }
});
