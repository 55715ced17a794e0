// Helpers of the file-operation browser tests: toasts, dialogs, settings on disk.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export { commands } from './harness.js';
export { makePhotoFolder, JPEG } from './photos.js';
export { waitForGrid, menuEntries, clickEntry } from './menus-fixtures.js';

// Resolves once a toast with exactly `text` is shown.
export const waitToast = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')]
  .some((p) => p.lastChild.textContent === t), text);

// The open dialog card (top of the stack) with the given title.
export const dialog = (page, title) => page.locator('.modal-backdrop .dialog-card', {
  has: page.locator('.dialog-title', { hasText: title }) });

// The visible texts of a dialog's elements matching `selector`.
export const texts = (locator, selector) => locator.locator(selector).evaluateAll((list) => list.map((e) => e.textContent));

// The settings file the native side wrote.
export const settingsOnDisk = (harness) => JSON.parse(readFileSync(join(harness.tmp, 'work', 'settings.json'), 'utf8'));

// Selects the first `n` visible photos; answers their ids.
export const selectFirst = (page, n) => page.evaluate((k) => {
  const c = window.__zsTest.controller;
  c.grid.setSelection(c.visiblePhotos.slice(0, k).map((p) => p.fileId), 0);
  return c.grid.getSelectedPhotos().map((p) => p.fileId);
}, n);

// The copy pill's text once it shows a result.
export const pillText = (page, text) => page.waitForFunction((t) => {
  const p = document.querySelector('.copy-feedback-pill.visible .cf-text');
  return p && p.textContent === t;
}, text);
