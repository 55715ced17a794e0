// Photo folders and page helpers for the batch rename wizard tests: JPEGs
// whose EXIF names a camera (make, model, body serial) and a capture time.
import { jpegWithExif, photoFolder } from './culling-fixtures.js';
import { commands } from './harness.js';

export { commands, photoFolder };

export const ALPHA = { make: 'Alpha', model: 'A1', serial: '111' };
export const BETA = { make: 'Beta', model: 'B2', serial: '222' };

// "YYYY:MM:DD hh:mm:ss" of 2024-05-01 10:00:00 UTC plus `secs`.
export function exifDate(secs) {
  const d = new Date(Date.UTC(2024, 4, 1, 10, 0, 0) + secs * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}:${p(d.getUTCMonth() + 1)}:${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
}

// {name: [camera, secs after 10:00 or null]} → {name: JPEG bytes}.
export function cameraPhotos(shots) {
  return Object.fromEntries(Object.entries(shots).map(([name, [camera, secs]]) => [name,
    jpegWithExif({ ...camera, date: secs === null ? undefined : exifDate(secs) })]));
}

// A JPEG whose EXIF reads but whose image does not decode: the APP1 block, then the end marker.
export function undecodableJpeg(camera, secs) {
  const whole = jpegWithExif({ ...camera, date: exifDate(secs) });
  const app1End = 4 + whole.readUInt16BE(4);
  return Buffer.concat([whole.subarray(0, app1End), Buffer.from([0xff, 0xd9])]);
}

// Opens `folder` in the page and waits for its photos.
export async function openFolder(page, folder, count) {
  await page.waitForFunction(() => window.__zsTest.controller?.catalogReady);
  await page.evaluate((f) => window.__zsTest.controller.openPath(f), folder);
  await page.waitForFunction(([f, n]) => {
    const c = window.__zsTest.controller;
    return c?.catalogReady && c.currentDirectory === f && c.visiblePhotos.length === n
      && document.querySelectorAll('.grid-tile').length > 0;
  }, [folder, count]);
}

// File ids of the open folder's photos by name.
export function idsByName(page) {
  return page.evaluate(() => Object.fromEntries(window.__zsTest.controller.allPhotos.map((p) => [p.fileName, p.fileId])));
}

// Opens the wizard on `names` (all visible when null) and waits for its first
// preview; the page keeps the wizard as window.__rnWizard.
export async function openWizard(page, names = null, updateSession = false) {
  await page.evaluate(([list, update]) => {
    const c = window.__zsTest.controller;
    const ids = list ? list.map((n) => c.allPhotos.find((p) => p.fileName === n).fileId) : null;
    c.openBatchRename(ids, update).then((w) => { window.__rnWizard = w; });
  }, [names, updateSession]);
  await wizardReady(page);
}

export async function wizardReady(page) {
  await page.waitForFunction(() => document.querySelector('.rn-summary')?.textContent !== ''
    && document.querySelectorAll('.rn-card-photo').length > 0);
}

export const wizardOpen = (page) => page.evaluate(() => document.querySelector('.rn-shell') !== null);

// The last context the page asked for, from the harness log.
export async function lastContext(harness) {
  return commands(await harness.log(), 'prepare_batch_rename_context').at(-1).answer.value;
}

// The preview_batch_rename entries after `mark`.
export async function previewsSince(harness, mark) {
  return commands((await harness.log()).slice(mark), 'preview_batch_rename');
}

// Waits until a preview after `mark` has answered and `pred` holds for it; answers that entry.
export async function waitPreview(harness, mark, pred = () => true) {
  const log = await harness.waitForLog((l) => commands(l.slice(mark), 'preview_batch_rename').some(pred));
  return commands(log.slice(mark), 'preview_batch_rename').filter(pred).at(-1);
}

export function toastTexts(page) {
  return page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.lastChild.textContent));
}

export async function waitToast(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')].some((p) => p.lastChild.textContent === t), text);
}

// After each test, whether it passed or not: nothing held by the harness or
// routed in the page, no button or drag half done, and no menu, change list or
// wizard left open, so the next test starts on a bare page.
export async function settlePage(page, harness) {
  await harness.post('/__test/delay', { commands: '' });
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.mouse.up();
  await page.keyboard.up('Control');
  // An opening ends in the wizard or nothing; a running rename or undo closes it.
  await page.waitForFunction(() => !document.querySelector('.rn-loading')
    && document.querySelector('.rn-rename')?.textContent !== 'Renaming…');
  const open = () => page.evaluate(() => document.querySelectorAll('.ctx-menu, .rn-changes, .rn-backdrop').length);
  for (let i = 0; i < 4 && await open() > 0; i += 1) await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.ctx-menu, .rn-changes, .rn-backdrop'));
  await page.evaluate(() => { delete window.__rnWizard; });
}

// Closes the wizard by its ✕ and waits until it is gone.
export async function closeWizard(page) {
  await page.click('.rn-close');
  await page.waitForFunction(() => !document.querySelector('.rn-backdrop'));
}

// The shown cards' old and new names, in display order.
export function cardNames(page) {
  return page.evaluate(() => [...document.querySelectorAll('.rn-card-photo')]
    .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top) || parseFloat(a.style.left) - parseFloat(b.style.left))
    .map((c) => [c.querySelector('.rn-card-old').textContent, c.querySelector('.rn-card-new').textContent]));
}

export const laneHeader = (page, label) => page.locator('.rn-lane-header', { hasText: label });
export const card = (page, name) => page.locator('.rn-card-photo', { has: page.locator('.rn-card-old', { hasText: new RegExp(`^${name.replace('.', '\\.')}$`) }) });
