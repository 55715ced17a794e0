// Small photo folders for the menu and keyboard tests.
export { JPEG, makePhotoFolder } from './photos.js';

export { commands } from './harness.js';
export const hosts = (log, name) => log.filter((e) => e.kind === 'host' && e.name === name);

// Resolves once the controller started and the grid shows tiles.
export async function waitForGrid(page) {
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
    && document.querySelectorAll('.grid-tile').length > 0);
}

// The texts of the toasts shown so far.
export function toastTexts(page) {
  return page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.lastChild.textContent));
}

// The entries of the open top-level menu (or of its submenu).
export function menuEntries(page, submenu = false) {
  return page.evaluate((sub) => {
    const root = document.querySelector(sub ? '.ctx-menu.ctx-submenu' : '.ctx-menu:not(.ctx-submenu)');
    if (!root) return null;
    return [...root.querySelectorAll(':scope > .ctx-item')].map((b) => ({
      label: b.querySelector('.ctx-label').textContent,
      disabled: b.disabled,
      shortcut: b.querySelector('.ctx-shortcut')?.textContent ?? null,
    }));
  }, submenu);
}

// Clicks the entry of the open menu (or submenu) whose label is exactly `label`.
export async function clickEntry(page, label, submenu = false) {
  const items = page.locator(submenu ? '.ctx-menu.ctx-submenu > .ctx-item' : '.ctx-menu:not(.ctx-submenu) > .ctx-item');
  const i = await items.evaluateAll((list, want) => list.findIndex((b) => b.querySelector('.ctx-label').textContent === want), label);
  if (i < 0) throw new Error(`no menu entry ${JSON.stringify(label)}`);
  await items.nth(i).click();
}

export const byLabel = (entries) => Object.fromEntries(entries.map((e) => [e.label, e]));
