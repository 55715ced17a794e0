// The background export dock against the real export commands: progress,
// the outcome, the lingering success, cancel, the guards while it runs,
// per-photo failures and the social-media export.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import {
  choose, commands, dockState, makePhotoFolder, openExportDialog, openFolder, setStoredPrefs, waitToast,
} from './export-fixtures.js';

const VIEW = { viewport: { width: 1300, height: 900 } };
// Long enough per photo that 20 photos on six workers outlast every step of the test.
const SLOW_MS = 4000;

let browser;
let harness;  // exports at full speed
let slow;     // every photo held SLOW_MS
let root;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-export-dock-'));
  browser = await startBrowser();
  harness = await startHarness();
  slow = await startHarness({ env: { ZS_TEST_SET: `export_delay_ms=${SLOW_MS}` } });
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await slow?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const mark = async (h) => (await h.log()).length;

// Records every state the dock passes through: "title|count|sub", "gone" when removed.
async function recordDock(page) {
  await page.evaluate(() => {
    window.__dockStates = [];
    const note = () => {
      const d = document.getElementById('zs-bg-export-dock');
      const s = d ? [d.querySelector('.bed-title').textContent, d.querySelector('.bed-count').textContent,
        d.querySelector('.bed-sub').textContent].join('|') : 'gone';
      if (window.__dockStates.at(-1) !== s && (d || window.__dockStates.length)) window.__dockStates.push(s);
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}
const dockStates = (page) => page.evaluate(() => window.__dockStates);

async function pageOn(h, folder, count) {
  const { page, errors } = await openTestPage(browser, h, VIEW);
  await openFolder(page, folder, count);
  return { page, errors };
}

async function waitDockTitle(page, title, timeout = 30000) {
  try {
    await page.waitForFunction((t) => document.querySelector('#zs-bg-export-dock .bed-title')?.textContent === t, title, { timeout });
  } catch (e) {
    throw new Error(`dock never read ${title}: ${JSON.stringify(await dockState(page))}`);
  }
}

test('dock: title, counts following the events, the outcome, gone about 6.5 s after; TIFF16 in capitals', async () => {
  const shoot = makePhotoFolder(root, 'Dock', 5);
  const { page, errors } = await pageOn(harness, shoot, 5);
  await recordDock(page);
  const exportDir = join(shoot, 'Export');
  await openExportDialog(page);
  await page.click('.ex-dialog #ex-export');
  const toast = await waitToast(page, 'Exported 5 photos');
  assert.equal(toast, `Exported 5 photos to ${exportDir}`);
  await waitDockTitle(page, 'Export complete (5)');
  let s = await dockState(page);
  assert.deepEqual(s, { title: 'Export complete (5)', count: '5 / 5', sub: exportDir, hasErr: false, buttons: ['Show folder', 'Dismiss'] });
  assert.deepEqual(readdirSync(exportDir).sort(), [1, 2, 3, 4, 5].map((i) => `IMG_${i}.jpg`));
  // What is painted: the dock in the lower right corner, its bar full and blue.
  await page.waitForFunction(() => {
    const d = document.getElementById('zs-bg-export-dock');
    return d.querySelector('.bed-fill').getBoundingClientRect().width === d.querySelector('.bed-bar').getBoundingClientRect().width;
  });
  const box = await page.evaluate(() => {
    const r = (e) => e.getBoundingClientRect().toJSON();
    const d = document.getElementById('zs-bg-export-dock');
    return { dock: r(d), bar: r(d.querySelector('.bed-bar')), fill: r(d.querySelector('.bed-fill')), w: innerWidth, h: innerHeight };
  });
  assert.ok(box.dock.right <= box.w && box.dock.right > box.w - 40 && box.dock.bottom <= box.h && box.dock.bottom > box.h - 80,
    JSON.stringify(box));
  assert.ok(Math.abs(box.fill.width - box.bar.width) < 1 && box.bar.width > 200, JSON.stringify(box));
  const shot = await page.screenshot({ clip: { x: box.fill.x + 20, y: box.fill.y + 1, width: 20, height: 3 } });
  const px = await page.evaluate(async (b64) => {
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (ch) => ch.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    c.getContext('2d').drawImage(bmp, 0, 0);
    return [...c.getContext('2d').getImageData(Math.floor(bmp.width / 2), 1, 1, 1).data.slice(0, 3)];
  }, shot.toString('base64'));
  assert.ok(px[2] > 150 && px[0] < 60, `blue fill, got ${px}`);

  const states = await dockStates(page);
  assert.equal(states[0], `Exporting JPG (5)|0 / 5|${exportDir}`);
  // The counts of the running dock, then of the finished one (whose answer may
  // come before the last progress event).
  const counts = states.filter((x) => x.startsWith('Exporting JPG (5)|') || x.startsWith('Export complete (5)|'))
    .map((x) => Number(x.split('|')[1].split(' / ')[0]));
  assert.ok(counts.every((k, i) => i === 0 || k >= counts[i - 1]), JSON.stringify(states));
  assert.equal(counts.at(-1), 5, JSON.stringify(states));
  await page.waitForFunction(() => !document.getElementById('zs-bg-export-dock'), null, { timeout: 20000 });
  assert.equal((await dockStates(page)).at(-1), 'gone');

  // The format in capitals; a second export goes beside the first, never over it.
  await openExportDialog(page);
  await choose(page, '#ex-format', 'tiff16');
  await choose(page, '#ex-resize', 'original');
  await page.click('.ex-dialog #ex-export');
  await waitDockTitle(page, 'Export complete (5)');
  assert.ok((await dockStates(page)).some((x) => x.startsWith('Exporting TIFF16 (5)|0 / 5|')));
  assert.equal(readdirSync(exportDir).filter((n) => n.endsWith('.tif')).length, 5);
  // Dismiss removes it at once.
  await page.click('#zs-bg-export-dock .bed-dismiss');
  assert.equal(await dockState(page), null);
  assert.deepEqual(errors, []);
});

test('a failed photo: the dock keeps the error class and its list; the toast counts it', async () => {
  const shoot = makePhotoFolder(root, 'Failing', 4);
  mkdirSync(join(shoot, 'x.jpg'));
  const { page } = await pageOn(harness, shoot, 4);
  const bad = join(shoot, 'x.jpg');
  await page.evaluate((x) => {
    const c = window.__zsTest.controller;
    window.__zsTest.flows.openExportResize(c, [...c.visiblePhotos.map((p) => p.displayPath), x], false);
  }, bad);
  await page.waitForSelector('.ex-dialog #ex-export');
  await page.click('.ex-dialog #ex-export');
  assert.equal(await waitToast(page, 'failed)'), 'Exported 4 photos (1 failed)');
  await waitDockTitle(page, 'Exported 4 (1 failed)');
  const s = await dockState(page);
  const error = `${bad}: image decode error: source photo is not a regular file`;
  assert.deepEqual(s, { title: 'Exported 4 (1 failed)', count: '5 / 5', sub: error, hasErr: true,
    buttons: ['Show folder', 'Errors…', 'Dismiss'] });
  const at = await mark(harness);
  await page.click('#zs-bg-export-dock .bed-show');
  const log = await harness.waitForLog((l) => commands(l.slice(at), 'show_in_explorer').length === 1);
  assert.deepEqual(commands(log.slice(at), 'show_in_explorer')[0].args, { path: join(shoot, 'Export') });
  await page.click('#zs-bg-export-dock .bed-errors');
  await page.waitForSelector('.ex-errors');
  assert.equal(await page.locator('.ex-errors .ex-title').textContent(), 'Export Errors (1)');
  assert.deepEqual(await page.locator('.ex-errors .ex-error').allTextContents(), [error]);
  await page.click('.ex-errors #ex-errors-done');
  assert.equal(await page.locator('.ex-errors').count(), 0);
  // No lingering removal for a dock with errors.
  await page.waitForTimeout(7500);
  assert.equal((await dockState(page))?.hasErr, true);

  // A refused request fails the whole run (a hand-edited quality the command cannot
  // read): its text, no dock, and the flag is clear.
  await setStoredPrefs(page, JSON.stringify({ quality: 300 }));
  await openExportDialog(page, { count: 1 });
  await page.click('.ex-dialog #ex-export');
  const failed = await waitToast(page, 'Export failed: ');
  await page.waitForFunction(() => !document.getElementById('zs-bg-export-dock'));
  const answer = commands(await harness.log(), 'run_export_batch_cmd').at(-1).answer;
  assert.match(answer.error, /^invalid args `request`/);
  assert.equal(failed, `Export failed: ${answer.error}`);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.backgroundExportActive), false);
});

test('social export: its title and first line, files in Shoot/Social; a typed WebP size comes back per photo', async () => {
  const shoot = makePhotoFolder(root, 'Party', 3);
  const { page } = await pageOn(harness, shoot, 3);
  await recordDock(page);
  const at = await mark(harness);
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    window.__zsTest.flows.openSocialExport(c, c.visiblePhotos.map((p) => p.displayPath));
  });
  await waitDockTitle(page, 'Export complete (3)');
  const states = await dockStates(page);
  assert.equal(states[0], 'Social Media Export (2048 px)|0 / 3|Preparing 3 photo(s) as JPG 92% sRGB…');
  assert.equal(await page.evaluate(() => document.querySelector('#zs-bg-export-dock .bed-fill').classList.contains('green')), true);
  assert.deepEqual(readdirSync(join(shoot, 'Social')).sort(), ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg']);
  const sent = commands((await harness.log()).slice(at), 'run_social_media_export_cmd');
  assert.deepEqual(sent.map((e) => e.args), [{ photoPaths: [1, 2, 3].map((i) => join(shoot, `IMG_${i}.jpg`)), currentFolder: shoot }]);
  await page.click('#zs-bg-export-dock .bed-dismiss');

  // The dialog's own social button starts the same export.
  await openExportDialog(page, { count: 1 });
  await page.click('.ex-dialog #ex-social');
  await waitDockTitle(page, 'Export complete (1)');
  await page.click('#zs-bg-export-dock .bed-dismiss');

  await setStoredPrefs(page, JSON.stringify({ format: 'webp', resizeMode: 'longEdge', allowEnlarging: true }));
  await openExportDialog(page);
  await page.fill('.ex-dialog #ex-size-1', '20000');
  await page.press('.ex-dialog #ex-size-1', 'Tab');
  const at2 = await mark(harness);
  await page.click('.ex-dialog #ex-export');
  await waitDockTitle(page, 'Exported 0 (3 failed)');
  const { request } = commands((await harness.log()).slice(at2), 'run_export_batch_cmd')[0].args;
  assert.equal(request.targetWidth, 20000);
  const s = await dockState(page);
  assert.equal(s.hasErr, true);
  await page.click('#zs-bg-export-dock .bed-errors');
  // One cause of three photos reads once, with their count.
  const list = await page.locator('.ex-errors .ex-error').allTextContents();
  assert.deepEqual(list, ['3 photos: image encode error: '
    + 'Target size 20000x15000 (300.0 MP) exceeds the 200 MP maximum export limit.']);
  assert.equal(s.sub, list[0]);
  assert.equal(existsSync(join(shoot, 'Export')), false, 'nothing written');
});

test('an answer that comes before the last progress events: the finished dock counts what the answer says', async () => {
  const shoot = makePhotoFolder(root, 'Overtaken', 3);
  const { page } = await pageOn(harness, shoot, 3);
  const social = join(shoot, 'Social');
  // The answer without a single progress event.
  await page.route('**/__zs/invoke', (route) => (route.request().postDataJSON()?.cmd === 'run_social_media_export_cmd'
    ? route.fulfill({ json: { ok: true, value: { exportedCount: 2, failedCount: 1, outputFolders: [social],
      errors: ['IMG_3.jpg: gone'], cancelled: false } } })
    : route.continue()));
  try {
    await page.evaluate(() => {
      const c = window.__zsTest.controller;
      window.__zsTest.flows.openSocialExport(c, c.visiblePhotos.map((p) => p.displayPath));
    });
    await waitDockTitle(page, 'Exported 2 (1 failed)');
    assert.equal((await dockState(page)).count, '3 / 3');
  } finally {
    await page.unroute('**/__zs/invoke');
    await page.context().close();
  }
});

test('while an export runs: a second one, delete, folder rename and batch rename are refused; Cancel stops it', async () => {
  const shoot = makePhotoFolder(root, 'Slow', 20);
  const { page } = await pageOn(slow, shoot, 20);
  await recordDock(page);
  await openExportDialog(page);
  await page.click('.ex-dialog #ex-export');
  await page.waitForSelector('#zs-bg-export-dock .bed-cancel');

  await openExportDialog(page, { count: 2 });
  await page.click('.ex-dialog #ex-export');
  await waitToast(page, 'A background export is already running. Cancel it or wait for it to finish.');
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    window.__zsTest.flows.openSocialExport(c, c.visiblePhotos.slice(0, 1).map((p) => p.displayPath));
  });
  const at = await mark(slow);
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection([c.visiblePhotos[0].fileId], 0);
    c.focusGrid();
  });
  await page.keyboard.press('Delete');
  await waitToast(page, 'Wait for the background export to finish or cancel it before deleting photos.');
  await page.evaluate(() => window.__zsTest.flows.openRenameFolder(window.__zsTest.controller));
  await waitToast(page, 'Wait for the background export to finish or cancel it before renaming folders.');
  await page.evaluate(() => window.__zsTest.flows.openBatchRename(window.__zsTest.controller));
  await waitToast(page, 'Wait for the background export to finish or cancel it before batch renaming.');
  const during = (await slow.log()).slice(at).filter((e) => e.kind === 'command').map((e) => e.cmd);
  for (const cmd of ['expand_delete_targets', 'delete_photos', 'get_folder_rename_suggestion', 'preview_folder_rename',
    'prepare_batch_rename_context', 'run_export_batch_cmd', 'run_social_media_export_cmd']) {
    assert.ok(!during.includes(cmd), `${cmd} sent: ${during.join()}`);
  }
  assert.equal((await dockState(page)).buttons.join(), 'Cancel', 'still running');

  await page.click('#zs-bg-export-dock .bed-cancel');
  assert.deepEqual(await page.evaluate(() => {
    const b = document.querySelector('#zs-bg-export-dock .bed-cancel');
    return [b.textContent, b.disabled];
  }), ['Cancelling…', true]);
  await slow.waitForLog((l) => commands(l, 'cancel_export_batch_cmd').length === 1);
  const toast = await waitToast(page, 'Export cancelled (');
  const saved = Number(/^Export cancelled \((\d+) saved\)$/.exec(toast)?.[1]);
  assert.ok(saved < 20, toast);
  const exportDir = join(shoot, 'Export');
  assert.equal(existsSync(exportDir) ? readdirSync(exportDir).length : 0, saved);
  // The dock stays with how many were written and where, until dismissed.
  await waitDockTitle(page, `Export cancelled (${saved} saved)`);
  const s = await dockState(page);
  assert.deepEqual(s, { title: `Export cancelled (${saved} saved)`, count: s.count, hasErr: false,
    sub: saved > 0 ? `${saved} ${saved === 1 ? 'photo' : 'photos'} in ${exportDir}` : 'No photos were written',
    buttons: saved > 0 ? ['Show folder', 'Dismiss'] : ['Dismiss'] });
  await page.click('#zs-bg-export-dock .bed-dismiss');
  await page.waitForFunction(() => !document.getElementById('zs-bg-export-dock'));
  assert.equal(await page.evaluate(() => window.__zsTest.controller.backgroundExportActive), false);
  // The flag is clear: delete reaches its command again.
  await page.keyboard.press('Delete');
  await slow.waitForLog((l) => commands(l, 'expand_delete_targets').length === 1);
});
