// The share wizard's automatic draft against the real draft commands: saved
// under the gallery connection folder after a change, never with the
// password, offered again for the same folder, resumed or discarded.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { makePhotoFolder } from './photos.js';
import { waitForGrid } from './menus-fixtures.js';
import { builtCommands, closeWizard, openWizard, startFakeGallery, startShareHarness, until, waitToast } from './share-fixtures.js';

const built = builtCommands();
const missing = ['gallery_save_draft', 'gallery_list_saved_drafts', 'gallery_discard_draft'].filter((c) => !built.get(c));

let fake;
let harness;
let browser;
let root;
let page;
let folder;

before(async () => {
  if (missing.length) return;
  root = mkdtempSync(join(tmpdir(), 'zs-share-drafts-'));
  folder = makePhotoFolder(root, 'Harbour Party', 4);
  fake = await startFakeGallery();
  harness = await startShareHarness(fake, { launch: [folder] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } }));
  await waitForGrid(page);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});

test('a change is saved as a draft without the password; the next opening offers it; Resume takes it, Discard removes it',
  { skip: missing.length ? `not built: ${missing.join(', ')}` : false }, async () => {
    const connections = join(harness.tmp, 'work', 'Connections');
    const draftFiles = () => (existsSync(connections) ? readdirSync(connections, { recursive: true }).map(String)
      .filter((f) => f.endsWith('/draft.json') && f.split('/').at(-3) === 'drafts').map((f) => join(connections, f)) : []);
    await openWizard(page);
    await page.click('#sw-next');
    await page.waitForSelector('#sw-client-name');
    await page.fill('#sw-client-name', 'Harbour Crew');
    const file = await until(() => draftFiles().find((f) => JSON.parse(readFileSync(f, 'utf8')).clientName === 'Harbour Crew'));
    const text = readFileSync(file, 'utf8');
    const d = JSON.parse(text);
    assert.deepEqual([d.title, d.targetGalleryId, d.photoPaths.length, d.sourceFolder, d.accessMode],
      ['Harbour Crew', null, 4, folder, 'password']);
    const password = await page.evaluate(() => window.__zsTest.controller.shareWizard.password);
    assert.ok(password.length >= 8);
    assert.ok(!text.includes(password) && !/"password"\s*:/.test(text), 'no password in the draft');
    await closeWizard(page);

    await openWizard(page);
    await page.waitForSelector('.sw-resume');
    assert.equal(await page.textContent('.sw-resume span'), 'Saved draft found: Harbour Crew (4 photos)');
    await page.click('#sw-resume');
    await waitToast(page, 'Resumed saved draft.');
    assert.deepEqual(await page.evaluate(() => {
      const w = window.__zsTest.controller.shareWizard;
      return [w.clientName, w.galleryTitle, w.titleTouched, w.clientDraftId];
    }), ['Harbour Crew', 'Harbour Crew', true, d.clientDraftId]);
    await closeWizard(page);

    await openWizard(page);
    await page.waitForSelector('.sw-resume');
    await page.click('#sw-discard');
    await page.waitForFunction(() => !document.querySelector('.sw-resume'));
    await until(() => !existsSync(file) && !existsSync(join(file, '..')));
    await closeWizard(page);
  });
