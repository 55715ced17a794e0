// A photo whose name is not UTF-8 ("A\xff.jpg") beside a file literally named
// "A\uFFFD.jpg": the page holds each name in its exact form (the byte as the
// lone surrogate U+DCFF), selects them apart, and its own calls delete,
// rename, export and copy the named photo only.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.js';
import { JPEG, dialog, mark, openSession, seen } from './fileops-fixtures.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const BAD = Buffer.from('A\xff.jpg', 'latin1');
const TWIN = Buffer.from('A\uFFFD.jpg', 'utf8');
// The exact text form of a name that is not UTF-8, as the page holds it.
const BAD_TEXT = 'A\uDCFF.jpg';
const TWIN_TEXT = 'A\uFFFD.jpg';
const at = (dir, name) => Buffer.concat([Buffer.from(`${dir}/`), name]);
// A folder with the pair, the twin's bytes told apart by a trailing comment.
function pair(root, name) {
  const dir = join(root, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(at(dir, BAD), JPEG);
  writeFileSync(at(dir, TWIN), Buffer.concat([JPEG, Buffer.from('twin')]));
  return dir;
}
// The folder's photos (the cache is hidden).
const names = (dir) => readdirSync(Buffer.from(dir), { encoding: 'buffer' }).map((n) => n.toString('latin1'))
  .filter((n) => !n.startsWith('.')).sort();
const photoIds = (page) => page.evaluate(([b, t]) => {
  const c = window.__zsTest.controller;
  const id = (n) => c.visiblePhotos.find((p) => p.fileName === n)?.fileId ?? null;
  return { bad: id(b), twin: id(t), count: c.visiblePhotos.length };
}, [BAD_TEXT, TWIN_TEXT]);

test('the pair is two photos: selected apart, also across a reload of the folder', async () => {
  const T = mkdtempSync(join(tmpdir(), 'zs-exact-'));
  const W = pair(T, 'Shoot');
  const s = await openSession(browser, { launch: [W] });
  const { page } = s;
  try {
    await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2);
    const ids = await photoIds(page);
    assert.ok(ids.bad && ids.twin && ids.bad !== ids.twin, JSON.stringify(ids));
    const selected = await page.evaluate(async (id) => {
      const c = window.__zsTest.controller;
      c.grid.setSelection([id], 0);
      await c.reloadCurrentFolderPreservingState();
      return c.grid.getSelectedPhotos().map((p) => p.fileName);
    }, ids.bad);
    assert.deepEqual(selected, [BAD_TEXT]);
  } finally {
    await s.close();
    rmSync(T, { recursive: true, force: true });
  }
});

test('Shift+Delete of either photo deletes that file only', async () => {
  const T = mkdtempSync(join(tmpdir(), 'zs-exact-'));
  for (const [gone, kept, text] of [[BAD, TWIN, BAD_TEXT], [TWIN, BAD, TWIN_TEXT]]) {
    const W = pair(T, `Del-${text === BAD_TEXT ? 'bad' : 'twin'}`);
    const keptBytes = readFileSync(at(W, kept));
    const s = await openSession(browser, { launch: [W] });
    const { page } = s;
    try {
      await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2);
      const ids = await photoIds(page);
      await page.evaluate((id) => window.__zsTest.controller.grid.setSelection([id], 0),
        text === BAD_TEXT ? ids.bad : ids.twin);
      await page.focus('#grid-viewport');
      await page.keyboard.press('Shift+Delete');
      const d = dialog(page, 'Delete 1 photograph permanently?');
      await d.waitFor();
      const m = await mark(page);
      await d.locator('#dc-confirm').click();
      await seen(page, m, 'Deleted 1 file permanently');
      assert.ok(!existsSync(at(W, gone)), `${text} still there`);
      assert.deepEqual(readFileSync(at(W, kept)), keptBytes, 'the other photo untouched');
    } finally {
      await s.close();
    }
  }
  rmSync(T, { recursive: true, force: true });
});

test('rename, export and copy through the page\'s calls act on the named photo', async () => {
  const T = mkdtempSync(join(tmpdir(), 'zs-exact-'));
  const W = pair(T, 'Shoot');
  const twinBytes = readFileSync(at(W, TWIN));
  const badBytes = readFileSync(at(W, BAD));
  const s = await openSession(browser, { launch: [W] });
  const { page } = s;
  try {
    await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2);
    const ids = await photoIds(page);

    // Copy (C) each into its own folder: each copy holds its own bytes.
    for (const [id, name, bytes] of [[ids.bad, BAD, badBytes], [ids.twin, TWIN, twinBytes]]) {
      const dest = join(T, `Copy-${id}`);
      const r = await page.evaluate(([i, d]) => window.__zsTest.api.copyOriginalsC([i], d), [id, dest]);
      assert.equal(r[0].status, 'copied', JSON.stringify(r));
      assert.deepEqual(readFileSync(at(dest, name)), bytes);
      assert.equal(readdirSync(dest).length, 1);
    }

    // Export each photo by the path the page holds: the output is named from that file.
    for (const [photo, name] of [[ids.bad, BAD], [ids.twin, TWIN]]) {
      const out = join(T, `Export-${photo}`);
      const r = await page.evaluate(([id, o]) => {
        const p = window.__zsTest.controller.visiblePhotos.find((x) => x.fileId === id);
        return window.__zsTest.api.runExportBatch({ photoPaths: [p.displayPath], destination: { custom: { path: o } },
          format: 'jpg', quality: 90, webpLossless: false, tiffCompression: 'none', colorSpace: 'srgb',
          resizeMode: 'original', targetWidth: 0, targetHeight: 0, allowEnlarging: false, rawSource: 'embeddedJpeg',
          copyExifGps: false, useSequence: false, sequencePrefix: '', sequenceStart: 1, automaticDigits: true,
          extraLeadingZero: false });
      }, [photo, out]);
      assert.equal(r.exportedCount, 1, JSON.stringify(r));
      assert.deepEqual(names(out), [name.toString('latin1')]);
    }

    // Batch rename of the twin renames the twin alone; of the other, a clear refusal.
    const renamed = await page.evaluate(async (id) => {
      const api = window.__zsTest.api;
      const ctx = await api.prepareBatchRenameContext([id]);
      const inputs = ctx.items.map((i) => i.input);
      const config = { template: 'textNumber', text: 'Trip', separator: '_', startNumber: 1, automaticDigits: true,
        extraLeadingZero: false, orderMode: 'filename', cameraOffsetsSecs: {}, cameraOffsetsMs: {},
        cameraTzOffsetsMins: {}, missingDateMode: 'mtime', manualDatesMs: {} };
      const plan = await api.previewBatchRename(inputs, config);
      const reviewed = plan.items.flatMap((it) => it.operations.map((o) => [o.from, o.to]));
      try {
        return { ok: await api.executeBatchRename(inputs, config, reviewed), reviewed };
      } catch (e) {
        return { err: String(e), reviewed };
      }
    }, ids.twin);
    assert.equal(renamed.ok?.renamedFiles, 1, JSON.stringify(renamed));
    assert.deepEqual(names(W), [BAD.toString('latin1'), 'Trip_01.jpg']);
    assert.deepEqual(readFileSync(at(W, BAD)), badBytes);
    assert.deepEqual(readFileSync(join(W, 'Trip_01.jpg')), twinBytes);

    await page.evaluate(() => window.__zsTest.controller.reloadCurrentFolderPreservingState());
    await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length === 2
      && window.__zsTest.controller.visiblePhotos.some((p) => p.fileName === 'Trip_01.jpg'));
    const refused = await page.evaluate(async (n) => {
      const api = window.__zsTest.api;
      const c = window.__zsTest.controller;
      const ctx = await api.prepareBatchRenameContext([c.visiblePhotos.find((p) => p.fileName === n).fileId]);
      const inputs = ctx.items.map((i) => i.input);
      const config = { template: 'textNumber', text: 'Trip', separator: '_', startNumber: 5, automaticDigits: true,
        extraLeadingZero: false, orderMode: 'filename', cameraOffsetsSecs: {}, cameraOffsetsMs: {},
        cameraTzOffsetsMins: {}, missingDateMode: 'mtime', manualDatesMs: {} };
      const plan = await api.previewBatchRename(inputs, config);
      const reviewed = plan.items.flatMap((it) => it.operations.map((o) => [o.from, o.to]));
      try {
        return { ok: await api.executeBatchRename(inputs, config, reviewed) };
      } catch (e) {
        return { err: String(e) };
      }
    }, BAD_TEXT);
    assert.match(refused.err ?? JSON.stringify(refused), /not valid UTF-8/);
    assert.deepEqual(names(W), [BAD.toString('latin1'), 'Trip_01.jpg']);
  } finally {
    await s.close();
    rmSync(T, { recursive: true, force: true });
  }
});
