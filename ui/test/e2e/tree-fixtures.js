// The folder tree's rows as the page shows them, for the tree's browser tests.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export { makePhotoFolder } from './photos.js';
export { commands } from './harness.js';
export { clickEntry, menuEntries, byLabel, toastTexts, waitForGrid } from './menus-fixtures.js';

// Folders (relative to `root`) made in one go.
export function makeFolders(root, ...names) {
  for (const n of names) mkdirSync(join(root, n), { recursive: true });
}

// Every row of the tree, in document order, with what a user sees of it.
export function treeRows(page, section = '') {
  return page.evaluate((sel) => [...document.querySelectorAll(`#folder-tree ${sel} .tree-row`)].map((r) => ({
    key: r.dataset.nodeKey ?? null,
    depth: Math.round((parseFloat(r.style.paddingLeft) - 8) / 14),
    label: (r.querySelector('.tree-label') ?? r).textContent,
    icon: r.querySelector('.tree-icon')?.textContent ?? null,
    chevron: r.querySelector('.tree-chevron:not(.none)')?.textContent ?? null,
    selected: r.classList.contains('selected'),
    unavailable: r.classList.contains('unavailable'),
    title: r.getAttribute('title'),
    dest: r.getAttribute('data-transfer-destination'),
  })), section);
}

export const row = (key) => `#folder-tree .tree-row[data-node-key="${key}"]`;

// The settings file of a harness once `pred(settings)` holds.
export async function settingsWhen(harness, pred, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    let s = null;
    try {
      s = JSON.parse(readFileSync(join(harness.tmp, 'work', 'settings.json'), 'utf8'));
    } catch {
      s = null;
    }
    if (s && pred(s)) return s;
    if (Date.now() > end) throw new Error(`settings condition not reached: ${JSON.stringify(s)}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
