// The copy folder: C and V through the copy-destination dialog, its checks,
// the organise offer with its move into Originals, and Z.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.js';
import { JPEG, commands, dialog, makePhotoFolder, mark, openSession, seen, selectFirst, settingsOnDisk,
  texts } from './fileops-fixtures.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

// A harness on $T/Wedding (3 JPEGs) with the given settings, and its page.
async function session(settings, count = 3) {
  const T = mkdtempSync(join(tmpdir(), 'zs-copy-'));
  const folder = makePhotoFolder(T, 'Wedding', count);
  const s = await openSession(browser, { launch: [folder], settings });
  return { ...s, T, folder, async close() {
    await s.close();
    rmSync(T, { recursive: true, force: true });
  } };
}

// Every name under `dir`, at any depth.
const allNames = (dir) => readdirSync(dir, { recursive: true }).map(String);

test('C without a copy folder opens "Selecting", copies on Start; C again, a vanished source, Z', async () => {
  const s = await session({ originalsAutoMode: 'keep' });
  const { T, folder, harness, page } = s;
  try {
    const logMark = (await harness.log()).length;
    await selectFirst(page, 1);
    await page.focus('#grid-viewport');
    await page.keyboard.press('c');
    const d = dialog(page, 'Selecting: Wedding');
    await d.waitFor();
    assert.equal(await d.locator('.fo-lead').first().textContent(), '3 photographs · selected copies keep the source format');
    assert.equal(await d.locator('input.cd-name').inputValue(), 'Wedding Selected');
    assert.equal(await d.locator('#cd-primary').textContent(), 'Start');
    assert.equal(await d.locator('.cd-destination').textContent(), join(folder, 'Wedding Selected'));
    assert.equal(commands((await harness.log()).slice(logMark), 'copy_originals_c').length, 0, 'nothing copied before Start');
    let m = await mark(page);
    await d.locator('#cd-primary').click();
    const dest = join(folder, 'Wedding Selected');
    await seen(page, m, 'pill:Copied');
    assert.deepEqual(readFileSync(join(dest, 'IMG_1.jpg')), JPEG);
    assert.deepEqual(allNames(T).filter((n) => n.includes('\\')), []);
    await page.waitForFunction(() => document.querySelector('.grid-tile .copied-dot') !== null);
    assert.equal(await page.textContent('#copy-dest-readout'), `Copy to: ${dest}`);
    await harness.waitForLog(() => settingsOnDisk(harness).copyDestinationsByFolder?.[folder] === dest);
    assert.deepEqual(settingsOnDisk(harness).copyDestinationsByFolder, { [folder]: dest });

    m = await mark(page);
    await page.keyboard.press('c');
    await seen(page, m, 'pill:Already present');
    await selectFirst(page, 3);
    // The listing keeps IMG_3 until C has run: the watcher's reload is held.
    await harness.post('/__test/delay', { commands: '^open_catalog$' });
    unlinkSync(join(folder, 'IMG_3.jpg'));
    m = await mark(page);
    await page.keyboard.press('c');
    // A part-way copy shows as a failure, with the reason, the folder and the photo left out.
    await seen(page, m, 'pill:Copied 2 of 3. No such file or directory — not copied to Wedding Selected: IMG_3.jpg');
    assert.equal(await page.locator('.copy-feedback-pill.visible .cf-circle').getAttribute('class'), 'cf-circle err');
    await harness.post('/__test/delay', { commands: '' });

    await selectFirst(page, 1);
    m = await mark(page);
    await page.keyboard.press('z');
    await seen(page, m, 'Moved copy of IMG_1.jpg to Trash');
    const trash = join(harness.tmp, 'data', 'Trash');
    assert.ok(!existsSync(join(dest, 'IMG_1.jpg')));
    assert.ok(existsSync(join(trash, 'files', 'IMG_1.jpg')));
    assert.ok(existsSync(join(trash, 'info', 'IMG_1.jpg.trashinfo')));
  } finally {
    await s.close();
  }
});

test('copy-destination checks: names, the source folder itself, a folder differing in case', async () => {
  const s = await session({ originalsAutoMode: 'keep' });
  const { T, folder, harness, page } = s;
  try {
    await page.focus('#grid-viewport');
    await page.keyboard.press('v');
    const d = dialog(page, 'Selecting: Wedding');
    await d.waitFor();
    const name = d.locator('input.cd-name');
    const message = async () => ((await d.locator('.fo-message').isVisible()) ? d.locator('.fo-message').textContent() : '');
    for (const [typed, want] of [
      ['a.', 'Folder name cannot end with a space or period.'],
      ['a/b', 'Folder name cannot contain \\ / : * ? " < > |'],
      ['..', 'Folder name cannot contain \\ / : * ? " < > |'],
      ['   ', 'Enter a folder name.'],
      ['Best  ', ''],
    ]) {
      await name.fill(typed);
      assert.equal(await message(), want, typed);
      assert.equal(await d.locator('#cd-primary').isDisabled(), want !== '', typed);
    }
    assert.equal(await d.locator('.cd-destination').textContent(), join(folder, 'Best'));

    await harness.post('/__test/dialogs', [`${folder}/`]);
    await d.locator('.cd-option', { hasText: 'Choose Folder…' }).click();
    await page.waitForFunction(() => document.querySelector('.cd-path') !== null);
    assert.equal(await message(), 'Destination folder must be different from the source folder.');
    assert.ok(await d.locator('#cd-primary').isDisabled());
    const upper = join(T, 'WEDDING');
    await harness.post('/__test/dialogs', [upper]);
    await d.locator('button', { hasText: 'Browse…' }).click();
    await page.waitForFunction((p) => document.querySelector('.cd-path')?.textContent === p, upper);
    assert.equal(await message(), '');
    await page.keyboard.press('Enter');
    await d.waitFor({ state: 'detached' });
    assert.equal(await page.textContent('#copy-dest-readout'), `Copy to: ${upper}`);
  } finally {
    await s.close();
  }
});

test('organise in "ask" mode: Next, Move to Originals reopens the Originals folder with the same photo and selection', async () => {
  const s = await session({ originalsAutoMode: 'ask', suggestFolderStructure: true }, 4);
  const { folder, harness, page } = s;
  try {
    await page.evaluate(() => {
      const c = window.__zsTest.controller;
      c.grid.setSelection([c.visiblePhotos[1].fileId, c.visiblePhotos[2].fileId], 2);
    });
    await page.focus('#grid-viewport');
    await page.keyboard.press('c');
    const d = dialog(page, 'Selecting: Wedding');
    await d.waitFor();
    assert.equal(await d.locator('#cd-primary').textContent(), 'Next');
    await d.locator('#cd-primary').click();
    const o = dialog(page, 'Organize shoot folders?');
    await o.waitFor();
    const originals = join(folder, 'Wedding Originals');
    assert.deepEqual(await texts(o, '.fo-path'), [`Current folder: ${folder}`, `Originals destination: ${originals}`]);
    const logMark = (await harness.log()).length;
    const m = await mark(page);
    await o.locator('#os-move').click();
    await seen(page, m, 'pill:Copied 2');
    assert.ok(existsSync(join(originals, 'IMG_1.jpg')) && !existsSync(join(folder, 'IMG_1.jpg')));
    assert.ok(existsSync(join(folder, 'Wedding Selected', 'IMG_2.jpg')) && existsSync(join(folder, 'Wedding Selected', 'IMG_3.jpg')));
    const state = await page.evaluate(() => {
      const c = window.__zsTest.controller;
      return { dir: c.currentDirectory, active: c.visiblePhotos[c.grid.getActiveIndex()]?.fileName,
        selected: c.grid.getSelectedPhotos().map((p) => p.fileName) };
    });
    assert.deepEqual(state, { dir: originals, active: 'IMG_3.jpg', selected: ['IMG_2.jpg', 'IMG_3.jpg'] });
    // Folder-change events of the move arrive while the watcher is suppressed or for the old folder.
    // Events arrive in order: once the probe is in, the notice has been handled, and a
    // reload it started would still be reading.
    await page.evaluate(() => window.__zsTest.bridge.listen('zs-probe-copy', () => { window.__zsProbeCopy = true; }));
    await harness.post('/__test/emit', { event: 'folder-changed', payload: folder });
    await harness.post('/__test/emit', { event: 'zs-probe-copy', payload: null });
    await page.waitForFunction(() => window.__zsProbeCopy === true);
    assert.equal(await page.evaluate(() => window.__zsTest.controller.reloadingFolder), false, 'no reload');
    const opens = commands((await harness.log()).slice(logMark), 'open_catalog').map((e) => e.args.path);
    assert.deepEqual(opens, [originals]);
  } finally {
    await s.close();
  }
});

test('organise: Keep twice lists the folder once; "move" mode with Originals a file toasts and still copies', async () => {
  const s = await session({ originalsAutoMode: 'ask', suggestFolderStructure: true });
  const { folder, harness, page } = s;
  try {
    // Saves held, so the native side still offers the move the second time while the page lists the folder.
    await harness.post('/__test/delay', { commands: '^save_settings$' });
    for (let round = 0; round < 2; round += 1) {
      await page.focus('#grid-viewport');
      await page.keyboard.press('v');
      await dialog(page, 'Selecting: Wedding').locator('#cd-primary').click();
      const o = dialog(page, 'Organize shoot folders?');
      await o.locator('#os-keep').click();
      await o.waitFor({ state: 'detached' });
    }
    assert.deepEqual(await page.evaluate(() => window.__zsTest.controller.settings.originalsDeclinedFolders), [folder]);
    await harness.post('/__test/delay', { commands: '' });
    // The held saves are written in order; the last lists the folder once.
    const once = JSON.stringify([folder]);
    await harness.waitForLog(() => JSON.stringify(settingsOnDisk(harness).originalsDeclinedFolders) === once);
  } finally {
    await s.close();
  }

  const m = await session({ originalsAutoMode: 'move', suggestFolderStructure: true });
  try {
    writeFileSync(join(m.folder, 'Wedding Originals'), 'not a folder');
    await selectFirst(m.page, 1);
    await m.page.focus('#grid-viewport');
    await m.page.keyboard.press('c');
    const since = await mark(m.page);
    await dialog(m.page, 'Selecting: Wedding').locator('#cd-primary').click();
    await seen(m.page, since, 'Could not move to Originals: Target Originals path already exists and is not a regular folder.');
    await seen(m.page, since, 'pill:Copied');
    assert.ok(existsSync(join(m.folder, 'Wedding Selected', 'IMG_1.jpg')));
    assert.equal(await m.page.evaluate(() => window.__zsTest.controller.suppressFolderWatcher), false);
  } finally {
    await m.close();
  }
});
