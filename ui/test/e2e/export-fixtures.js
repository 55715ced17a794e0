// Helpers of the export dialog and dock tests.
export { commands } from './harness.js';
export { makePhotoFolder } from './photos.js';
export { openFolder } from './rename-fixtures.js';

export const EXPORT_PREFS_KEY = 'zelnor-select-export-prefs-v1';

// The export dialog on the open folder's photos (the first `count`, all by default).
export async function openExportDialog(page, { count = null, jpegPreset = false } = {}) {
  await page.evaluate(([n, preset]) => {
    const c = window.__zsTest.controller;
    const photos = n === null ? c.visiblePhotos : c.visiblePhotos.slice(0, n);
    window.__zsTest.flows.openExportResize(c, photos.map((p) => p.displayPath), preset);
  }, [count, jpegPreset]);
  await page.waitForSelector('.ex-dialog #ex-export');
}

// What the open dialog shows.
export function dialogState(page) {
  return page.evaluate(() => {
    const d = document.querySelector('.ex-dialog');
    if (!d) return null;
    const v = (sel) => d.querySelector(sel)?.value ?? null;
    const on = (sel) => d.querySelector(sel)?.checked ?? null;
    return {
      title: d.querySelector('.ex-title').textContent,
      kind: d.querySelector('.ex-dest-kinds > button.active')?.dataset.kind ?? null,
      destination: v('.ex-dest-text'),
      format: v('#ex-format'),
      quality: d.querySelector('#ex-quality')?.closest('label').textContent ?? null,
      resize: v('#ex-resize'),
      size1: v('#ex-size-1'),
      raw: v('#ex-raw'),
      sequence: on('#ex-sequence'),
      sample: d.querySelector('.ex-sample').textContent,
      prefix: v('#ex-prefix'),
      start: v('#ex-start'),
      exportLabel: d.querySelector('#ex-export').textContent,
      exportDisabled: d.querySelector('#ex-export').disabled,
    };
  });
}

export const storedPrefs = (page) => page.evaluate((k) => localStorage.getItem(k), EXPORT_PREFS_KEY);
export const setStoredPrefs = (page, text) => page.evaluate(([k, t]) => localStorage.setItem(k, t), [EXPORT_PREFS_KEY, text]);

// Picks `value` in the dialog's select `sel` (a change event).
export const choose = (page, sel, value) => page.selectOption(`.ex-dialog ${sel}`, value);

// Ticks or clears the dialog's checkbox `sel`.
export const tick = (page, sel, on) => page.setChecked(`.ex-dialog ${sel}`, on);

// Waits for a toast whose text includes `part`; answers its text.
export async function waitToast(page, part) {
  const h = await page.waitForFunction((p) => [...document.querySelectorAll('.toast-pill')]
    .map((t) => t.lastChild.textContent).find((t) => t.includes(p)), part);
  return h.jsonValue();
}

// What the dock shows, or null when there is none.
export function dockState(page) {
  return page.evaluate(() => {
    const d = document.getElementById('zs-bg-export-dock');
    if (!d) return null;
    return {
      title: d.querySelector('.bed-title').textContent,
      count: d.querySelector('.bed-count').textContent,
      sub: d.querySelector('.bed-sub').textContent,
      hasErr: d.classList.contains('has-err'),
      buttons: [...d.querySelectorAll('.bed-buttons button')].map((b) => b.textContent),
    };
  });
}
