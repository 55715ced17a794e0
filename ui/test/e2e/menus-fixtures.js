// Small photo folders for the menu and keyboard tests.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The 32×24 baseline JPEG of the grid tests.
const here = new URL('./grid-open.test.js', import.meta.url);
export const JPEG = Buffer.from(readFileSync(here, 'utf8').match(/Buffer\.from\('([^']+)'/)[1], 'base64');

// `count` JPEGs IMG_1.jpg … in root/name; returns the folder.
export function makePhotoFolder(root, name, count) {
  const dir = join(root, name);
  mkdirSync(dir, { recursive: true });
  for (let i = 1; i <= count; i++) writeFileSync(join(dir, `IMG_${i}.jpg`), JPEG);
  return dir;
}

export const commands = (log, cmd) => log.filter((e) => e.kind === 'command' && e.cmd === cmd);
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
