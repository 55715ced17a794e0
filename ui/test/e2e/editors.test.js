// External editors through the real command: a program chosen in the native
// dialog is saved and offered, runs on the selected photos, and a failure
// shows the native text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { makePhotoFolder } from './photos.js';
import { openFolder } from './rename-fixtures.js';

let browser;
let harness;
let root;
let shoot;
let editor;
let marker;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-editors-'));
  shoot = makePhotoFolder(root, 'Shoot', 3);
  marker = join(root, 'argv.txt');
  editor = join(root, 'my-editor');
  writeFileSync(editor, `#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}'\n`);
  chmodSync(editor, 0o755);
  browser = await startBrowser();
  harness = await startHarness();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('choose saves the program and fills "Edit in Other App"; other starts it; a failure toasts the native text', async () => {
  const { page } = await openTestPage(browser, harness);
  await openFolder(page, shoot, 3);
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection(c.allPhotos.slice(0, 2).map((p) => p.fileId), 0);
  });
  await harness.post('/__test/dialogs', [editor]);
  await page.evaluate(() => window.__zsTest.flows.openEditor(window.__zsTest.controller, 'choose'));
  const chose = commands(await harness.waitForLog((l) => commands(l, 'edit_externally').length === 1), 'edit_externally')[0];
  assert.equal(chose.args.mode, 'choose');
  assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.otherEditors), ['my-editor']);
  await page.locator('.grid-tile').first().click({ button: 'right' });
  await page.click('.ctx-menu .ctx-item:has(.ctx-label:text-is("Edit in Other App"))');
  const sub = await page.evaluate(() => [...document.querySelectorAll('.ctx-submenu .ctx-label')].map((l) => l.textContent));
  assert.ok(sub.some((t) => t.includes('my-editor')), sub.join(' | '));
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');

  rmSync(marker, { force: true });
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    c.grid.setSelection(c.allPhotos.slice(0, 2).map((p) => p.fileId), 0);
    return window.__zsTest.flows.openEditor(c, 'other', 0);
  });
  const written = () => (existsSync(marker) ? readFileSync(marker, 'utf8') : '');
  for (let i = 0; i < 200 && written().split('\n').length < 3; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(written().trim().split('\n'), [join(shoot, 'IMG_1.jpg'), join(shoot, 'IMG_2.jpg')]);

  await page.evaluate(() => window.__zsTest.flows.openEditor(window.__zsTest.controller, 'other', 7));
  const failed = commands(await harness.waitForLog((l) => commands(l, 'edit_externally').length === 3), 'edit_externally')[2];
  assert.equal(failed.answer.ok, false);
  await page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')].some((p) => p.lastChild.textContent === t),
    failed.answer.error);
});
