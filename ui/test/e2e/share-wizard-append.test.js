// Adding photos to a live gallery of the fake, end to end: the JPEG check's
// label for each photo (one the gallery holds, new ones, one repeated in the
// selection), then the append run of an update review: its toast, the
// gallery's remembered password kept, and the review's key marked published.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { openTestPage, startBrowser } from './harness.js';
import { waitForGrid } from './menus-fixtures.js';
import {
  closeWizard, commands, railTo, startFakeGallery, startShareHarness, waitToast, wizard,
} from './share-fixtures.js';

const TOKEN = 'at_share_append';
const PASSWORD = 'Harbour-2024';
const bin = (name) => join(dirname(process.env.ZS_UI_HARNESS), name);

let fake;
let harness;
let browser;
let root;
let page;
let folder;
let galleryId;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-share-append-'));
  folder = join(root, 'Harbour Party');
  mkdirSync(folder);
  // IMG_1 goes to the gallery first; IMG_3 holds the same bytes as IMG_2.
  for (const [name, size] of [['IMG_1.jpg', '40x30'], ['IMG_2.jpg', '44x30'], ['IMG_4.jpg', '48x30']]) {
    execFileSync(bin('zs-fixtures'), ['jpeg', '--size', size, '-o', join(folder, name)]);
  }
  copyFileSync(join(folder, 'IMG_2.jpg'), join(folder, 'IMG_3.jpg'));
  // The profile is served: adding photos to a gallery needs the signed-in account at the opening.
  fake = await startFakeGallery({ tokens: { [TOKEN]: {} }, rules: [
    { method: 'GET', path: '/api/v2/me', body: { user_id: 'u1', display_name: 'Ann Studio', email: 'ann@example.com',
      account_kind: 'photographer', terms_accepted: true } }] });
  // A signed-in session in the harness's connection folder, saved as the program saves one.
  const session = JSON.stringify({ access_token: TOKEN, refresh_token: 'rt_x', expires_at_unix: Math.floor(Date.now() / 1000) + 3600,
    scope: 'profile' });
  harness = await startShareHarness(fake, { launch: [folder], prepareHome: (home) => {
    execFileSync(bin('zs-tool'), ['gallery', 'session', 'save'], { input: session, env: { ...process.env, HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), QUILLMAR_GALLERY_WORK_ROOT: join(home, 'work'),
      ZELNOR_SELECT_GALLERY_ORIGIN: fake.origin, ZS_TEST_SET: '' } });
  } });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } }));
  await waitForGrid(page);
  // The live gallery: IMG_1 published behind a password, which the connection remembers.
  const live = await page.evaluate(([p, pw]) => window.__zsTest.api.galleryUploadAndPublish({ photoPaths: [p], recommendedPhotoPaths: [],
    title: 'Harbour Party', clientName: 'Harbour Party', locale: 'en', category: 'other', accessMode: 'password',
    password: pw, printCreditMinor: 0, useDeviceSession: false }), [join(folder, 'IMG_1.jpg'), PASSWORD]);
  galleryId = live.galleryId;
});
afterEach(async () => {
  if (await page.$('#share-wizard-backdrop')) await closeWizard(page);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});

test('the JPEG check labels each photo; the append adds the new ones, keeps the password and marks the review published', async () => {
  const key = 'zs_update_review_test';
  const paths = [1, 2, 3, 4].map((i) => join(folder, `IMG_${i}.jpg`));
  await page.evaluate(([k, p]) => localStorage.setItem(k, JSON.stringify(p)), [key, paths]);
  await page.evaluate(([g, k]) => {
    const { controller: c, flows } = window.__zsTest;
    return flows.openShareWizard(c, { presetGalleryId: g, restrict: true, append: true, ids: c.allPhotos.map((p) => p.fileId),
      updateKey: k });
  }, [galleryId, key]);
  await page.waitForSelector(wizard);
  assert.equal(await page.evaluate(() => window.__zsTest.controller.shareWizard.account.displayName), 'Ann Studio');
  await railTo(page, 5);
  assert.equal(await page.textContent('#sw-next'), 'Add Photos to Gallery');
  await page.click('#sw-jpeg-check');
  await page.waitForFunction(() => /^(Check unavailable\. |\d+ already published)/.test(document.getElementById('sw-jpeg-log')?.textContent));
  assert.deepEqual((await page.textContent('#sw-jpeg-log')).split('\n'), ['1 already published · final check during upload.',
    'Already in gallery · IMG_1.jpg', 'New JPEG · IMG_2.jpg', 'Repeated in selection · IMG_3.jpg', 'New JPEG · IMG_4.jpg']);

  const passwords = join(harness.tmp, 'work', 'Connections', `zelnor-gallery-local-${new URL(fake.origin).port}`,
    'gallery-passwords.json');
  const remembered = readFileSync(passwords);
  const mark = (await harness.log()).length;
  await page.click('#sw-next');
  // The harness logs a command once it has answered.
  const log = await harness.waitForLog((l) => commands(l.slice(mark), 'gallery_upload_and_publish').length === 1, 60000);
  const run = commands(log.slice(mark), 'gallery_upload_and_publish')[0];
  assert.ok(run.answer.ok, run.answer.error);
  const { appended, uploadedCount, skippedDuplicates, galleryId: into } = run.answer.value;
  // IMG_2 and IMG_4 added; IMG_1 (held) and IMG_3 (IMG_2's bytes) skipped.
  assert.deepEqual([appended, into, uploadedCount, skippedDuplicates], [true, galleryId, 2, 2]);
  await waitToast(page, 'Added 2 photos (2 duplicates skipped)');
  await page.waitForSelector('.sw-live');
  // The gallery keeps its access: its remembered password is shown, and no password was stored.
  assert.deepEqual([run.args.request.accessMode, run.args.request.password], ['link', null]);
  assert.equal(await page.inputValue('#sw-live-password'), PASSWORD);
  assert.ok(readFileSync(passwords).equals(remembered), 'gallery-passwords.json changed');
  const stored = await page.evaluate((k) => [localStorage.getItem(k), localStorage.getItem(`${k}:published`)], key);
  assert.equal(stored[0], null, 'the review\'s list is gone');
  assert.ok(stored[1], 'the review is marked published');
});
