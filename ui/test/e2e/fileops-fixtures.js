// Helpers of the file-operation browser tests: toasts, dialogs, settings on disk.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openTestPage, startHarness } from './harness.js';
import { waitForGrid } from './menus-fixtures.js';

export { commands } from './harness.js';
export { makePhotoFolder, JPEG } from './photos.js';
export { waitForGrid, menuEntries, clickEntry } from './menus-fixtures.js';

// Every toast and copy-pill text the page shows, recorded as it appears, so a
// short-lived message is not missed on a slow machine. Call once per page.
export function recordMessages(page) {
  return page.evaluate(() => {
    const seen = [];
    window.__zsSeen = seen;
    const take = (node) => {
      if (!(node instanceof Element)) return;
      for (const e of [node, ...node.querySelectorAll('.toast-pill, .cf-text')]) {
        if (e.classList.contains('toast-pill')) seen.push(e.lastChild?.textContent ?? '');
        else if (e.classList.contains('cf-text') && e.closest('.copy-feedback-pill.visible')) seen.push(`pill:${e.textContent}`);
      }
    };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes') take(r.target);
        else r.addedNodes.forEach(take);
      }
    }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  });
}

// How many messages were seen so far: the mark for `seen`.
export const mark = (page) => page.evaluate(() => window.__zsSeen.length);

// Resolves once `text` was seen after the mark (a pill text as "pill:" + text).
export const seen = (page, since, text) => page.waitForFunction(([m, t]) => window.__zsSeen.slice(m).includes(t), [since, text]);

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

// A harness (settings marked welcome-completed plus `settings`) and its page,
// started (with tiles unless `grid` is false) and recording its messages.
export async function openSession(browser, { launch = [], settings = {}, workFiles = {}, env = {}, grid = true } = {}) {
  const harness = await startHarness({ launch, env,
    workFiles: { 'settings.json': JSON.stringify({ welcomeCompleted: true, ...settings }), ...workFiles } });
  const { page, context } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 860 } });
  if (grid) await waitForGrid(page);
  else await page.waitForFunction(() => document.documentElement.dataset.started === 'true');
  await recordMessages(page);
  return { harness, page, async close() {
    await context.close();
    await harness.stop();
  } };
}
