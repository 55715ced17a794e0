// The batch rename wizard against the real rename commands: opening, the
// live preview, clocks and lanes, matching, undated photos and the change list.
// Renames themselves are in rename-execute.test.js.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { axisScale, axisToTime } from '../../src/core/timeline.js';
import { openTestPage, startBrowser, startHarness } from './harness.js';
import {
  ALPHA, BETA, cameraPhotos, card, cardNames, closeWizard, commands, lastContext, laneHeader, openFolder, openWizard,
  photoFolder, previewsSince, settlePage, toastTexts, undecodableJpeg, waitPreview, waitToast, wizardOpen,
} from './rename-fixtures.js';

let harness;
let browser;
let root;
let page;
const folders = {};

// 30 irregular minutes of one hour; camera B's clock runs 5 minutes behind.
const MINUTES = [0, 1, 3, 4, 7, 8, 9, 13, 15, 16, 19, 22, 23, 24, 28, 31, 32, 35, 36, 38, 41, 44, 45, 49, 50, 51, 54, 56, 57, 59];

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-rename-'));
  folders.shoot = photoFolder(join(root, 'Shoot'), cameraPhotos({
    'a1.jpg': [ALPHA, 0], 'b1.jpg': [BETA, 60], 'a2.jpg': [ALPHA, 120],
    'b2.jpg': [BETA, 180], 'a3.jpg': [ALPHA, 240], 'b3.jpg': [BETA, 300],
  }));
  folders.undated = photoFolder(join(root, 'Undated'), cameraPhotos({
    'a1.jpg': [ALPHA, 0], 'a2.jpg': [ALPHA, 60], 'a3.jpg': [ALPHA, 120], 'n1.jpg': [BETA, null], 'n2.jpg': [BETA, null],
  }));
  const activity = {};
  MINUTES.forEach((m, i) => {
    activity[`a${String(i).padStart(2, '0')}.jpg`] = [ALPHA, m * 60 + 7];
    activity[`b${String(i).padStart(2, '0')}.jpg`] = [BETA, m * 60 + 7 - 300];
  });
  folders.activity = photoFolder(join(root, 'Activity'), cameraPhotos(activity));
  folders.blank = photoFolder(join(root, 'Blank'), {
    'x1.jpg': undecodableJpeg(ALPHA, 0), 'x2.jpg': undecodableJpeg(ALPHA, 60), 'x3.jpg': undecodableJpeg(ALPHA, 90),
    ...cameraPhotos({ 'y1.jpg': [BETA, 10], 'y2.jpg': [BETA, 70] }),
  });
  harness = await startHarness({ launch: [folders.shoot] });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1400, height: 900 } }));
  await openFolder(page, folders.shoot, 6);
});
// Each test starts on the six-photo shoot, sorted by name.
afterEach(async () => {
  await settlePage(page, harness);
  if (await page.inputValue('#sel-sort') !== 'name') await page.selectOption('#sel-sort', 'name');
  if (await page.evaluate(() => window.__zsTest.controller.currentDirectory) !== folders.shoot) {
    await openFolder(page, folders.shoot, 6);
  }
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const mark = async () => (await harness.log()).length;
const cameraIds = async () => Object.fromEntries((await lastContext(harness)).cameras.map((c) => [c.cameraLabel, c.cameraId]));

test('no photos: nothing opens; two cameras: the loading card, then the order tab with one coloured lane each', async () => {
  await page.evaluate(() => {
    const c = window.__zsTest.controller;
    const kept = c.visiblePhotos;
    c.visiblePhotos = [];
    c.openBatchRename([]);
    c.visiblePhotos = kept;
  });
  await waitToast(page, 'Select photos to batch rename.');
  assert.equal(await page.evaluate(() => document.querySelector('.rn-backdrop')), null);

  await harness.post('/__test/delay', { commands: '^prepare_batch_rename_context$' });
  await page.evaluate(() => { window.__zsTest.controller.openBatchRename(null); });
  await page.waitForSelector('.rn-loading');
  assert.equal(await page.textContent('.rn-loading-title'), 'Reading EXIF timestamps & cameras…');
  assert.equal(await page.textContent('.rn-loading-count'), 'Preparing 6 photos');
  await harness.post('/__test/delay', { commands: '' });
  await page.waitForSelector('.rn-strip');
  assert.equal(await page.textContent('.rn-tab.active'), 'Photo Order & Sync');
  const lanes = await page.evaluate(() => [...document.querySelectorAll('.rn-lane-header')].map((h) => ({
    label: h.querySelector('.rn-lane-label').textContent,
    dot: getComputedStyle(h.querySelector('.rn-lane-dot')).backgroundColor,
  })));
  assert.deepEqual(lanes, [{ label: 'Alpha A1', dot: 'rgb(10, 132, 255)' }, { label: 'Beta B2', dot: 'rgb(48, 209, 88)' }]);

  // What is painted: the ruler and two strips of the drawn width, each photo's tile inside
  // its strip, a tick in the camera colour on each strip's canvas, and preview cards in rows
  // (drawn when the rename preview's answer comes, which may be after the strips).
  await page.waitForFunction(() => document.querySelectorAll('.rn-card-photo').length > 0);
  const painted = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const ruler = document.querySelector('.rn-ruler');
    const strips = [...document.querySelectorAll('.rn-strip')];
    return {
      ruler: [box(ruler).width, box(ruler).height, ruler.width / box(ruler).width],
      rulerInk: (() => {
        const d = ruler.getContext('2d').getImageData(0, 0, ruler.width, ruler.height).data;
        let lit = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 200) lit += 1;
        return lit;
      })(),
      strips: strips.map((s) => {
        const r = box(s);
        const canvas = s.querySelector('canvas');
        const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const colours = new Set();
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] === 255) colours.add(`${d[i]},${d[i + 1]},${d[i + 2]}`);
        return {
          width: Math.round(r.width),
          tiles: [...s.querySelectorAll('.rn-tile')].map((t) => box(t)).every((t) => t.left >= r.left && t.right <= r.right
            && t.top >= r.top && t.bottom <= r.bottom && t.width === 42),
          tileCount: s.querySelectorAll('.rn-tile').length,
          colours: [...colours],
        };
      }),
      rows: [...new Set([...document.querySelectorAll('.rn-card-photo')].map((c) => Math.round(box(c).top)))].length,
      cardBoxes: [...document.querySelectorAll('.rn-card-photo')].map((c) => [Math.round(box(c).width), Math.round(box(c).height)]),
    };
  });
  assert.equal(painted.ruler[1], 30);
  assert.ok(painted.ruler[0] >= 280 && painted.ruler[2] >= 1);
  assert.ok(painted.rulerInk > 20, 'the ruler has labels');
  assert.equal(painted.strips.length, 2);
  assert.equal(painted.strips[0].width, Math.round(painted.ruler[0]));
  for (const [i, colour] of [[0, '10,132,255'], [1, '48,209,88']]) {
    assert.ok(painted.strips[i].tiles && painted.strips[i].tileCount >= 1);
    assert.ok(painted.strips[i].colours.includes(colour), `lane ${i} ticks in its colour`);
  }
  assert.equal(painted.cardBoxes.length, 6);
  for (const [w, h] of painted.cardBoxes) assert.ok(w >= 158 && h === 188);
  await closeWizard(page);
});

test('one camera: the names tab, a lane that does not move and no matching actions', async () => {
  await openWizard(page, ['a1.jpg', 'a2.jpg', 'a3.jpg']);
  assert.equal(await page.textContent('.rn-tab.active'), 'File Names');
  await page.click('.rn-tab >> text=Photo Order & Sync');
  await page.waitForSelector('.rn-strip');
  assert.equal(await page.getAttribute('.rn-lane-header .rn-offset', 'readonly'), '');
  const strip = await page.locator('.rn-strip').boundingBox();
  const at = mark();
  await page.mouse.move(strip.x + 60, strip.y + 20);
  await page.mouse.down();
  await page.mouse.move(strip.x + 200, strip.y + 20, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.inputValue('.rn-lane-header .rn-offset'), '+00:00:00');
  assert.equal((await previewsSince(harness, await at)).length, 0);
  await page.click('.rn-lane-header .rn-more');
  const entries = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.ctx-menu .ctx-item')]
    .map((b) => [b.querySelector('.ctx-label').textContent, b.disabled])));
  assert.equal(entries['Suggest offset (activity match)…'], true);
  assert.equal(entries['Match photo pair…'], true);
  await page.keyboard.press('Escape');
  await card(page, 'a2.jpg').click({ button: 'right' });
  const photoMenu = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.ctx-menu .ctx-item')]
    .map((b) => [b.querySelector('.ctx-label').textContent, b.disabled])));
  assert.deepEqual(photoMenu, { 'Start Match pair from this photo': true, 'Find visually similar frame…': true });
  await page.keyboard.press('Escape');
  await closeWizard(page);
});

test('preview: names in order, the summary and button; typing coalesces; template switches clear the text as they should', async () => {
  await openWizard(page);
  await page.click('.rn-tab >> text=File Names');
  assert.deepEqual(await cardNames(page), [
    ['a1.jpg', '→ Shoot_01.jpg'], ['b1.jpg', '→ Shoot_02.jpg'], ['a2.jpg', '→ Shoot_03.jpg'],
    ['b2.jpg', '→ Shoot_04.jpg'], ['a3.jpg', '→ Shoot_05.jpg'], ['b3.jpg', '→ Shoot_06.jpg'],
  ]);
  assert.equal(await page.textContent('.rn-summary'), '6 of 6 photos renamed · 6 file moves');
  assert.equal(await page.textContent('.rn-rename'), 'Rename 6 Photos');

  // Five keystrokes within one task: the 40 ms timer is not restarted by the later ones.
  const at = await mark();
  await page.evaluate(() => {
    const input = document.querySelector('.rn-text');
    for (const t of ['Shoot_', 'Shoot_W', 'Shoot_We', 'Shoot_Wed', 'Shoot_Wedd']) {
      input.value = t;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  await page.waitForFunction(() => document.querySelector('.rn-card-new').textContent === '→ Shoot_Wedd_01.jpg');
  const sent = await previewsSince(harness, at);
  assert.ok(sent.length >= 1 && sent.length <= 2, `${sent.length} previews`);
  assert.equal(sent.at(-1).args.config.text, 'Shoot_Wedd');
  assert.deepEqual(Object.keys(sent.at(-1).args.config).sort(), ['automaticDigits', 'cameraOffsetsMs', 'cameraOffsetsSecs',
    'cameraTzOffsetsMins', 'extraLeadingZero', 'manualDatesMs', 'missingDateMode', 'orderMode', 'separator', 'startNumber',
    'template', 'text']);
  assert.deepEqual(sent.at(-1).args.inputs, (await lastContext(harness)).items.map((i) => i.input));

  await page.selectOption('.rn-template', 'insert');
  assert.equal(await page.inputValue('.rn-text'), '');
  assert.equal(await page.inputValue('.rn-missing'), 'noDate');
  await page.fill('.rn-text', 'Wedding_042');
  await page.selectOption('.rn-template', 'renumber');
  assert.equal(await page.inputValue('.rn-text'), 'Wedding_042');
  await page.selectOption('.rn-template', 'exactName');
  assert.equal(await page.inputValue('.rn-text'), '');
  await page.selectOption('.rn-template', 'textNumber');
  await page.fill('.rn-text', 'Kept');
  await page.selectOption('.rn-template', 'exactName');
  assert.equal(await page.inputValue('.rn-text'), '');
  await closeWizard(page);
});

test('clocks: the offset field sets both maps, ±1 h the time-zone map, bad text restores; lane drag, Escape and zoom', async () => {
  await openWizard(page);
  const ids = await cameraIds();
  const B = ids['Beta B2'];
  const A = ids['Alpha A1'];
  const field = laneHeader(page, 'Beta B2').locator('.rn-offset');
  let at = await mark();
  await field.fill('+00:10:00');
  await field.press('Enter');
  let p = await waitPreview(harness, at, (e) => e.args.config.cameraOffsetsMs[B] === 600000);
  assert.deepEqual(p.args.config.cameraOffsetsMs, { [B]: 600000 });
  assert.deepEqual(p.args.config.cameraOffsetsSecs, { [B]: 600 });

  at = await mark();
  await laneHeader(page, 'Beta B2').locator('.rn-tz-plus').click();
  p = await waitPreview(harness, at, (e) => e.args.config.cameraTzOffsetsMins[B] === 60);
  assert.deepEqual(p.args.config.cameraTzOffsetsMins, { [B]: 60 });
  assert.equal(await laneHeader(page, 'Beta B2').locator('.rn-tz-text').textContent(), '+1h');
  at = await mark();
  await laneHeader(page, 'Beta B2').locator('.rn-tz-minus').click();
  p = await waitPreview(harness, at);
  assert.deepEqual(p.args.config.cameraTzOffsetsMins, {});

  await field.fill('abc');
  await field.press('Enter');
  assert.equal(await field.inputValue(), '+00:10:00');
  const refField = laneHeader(page, 'Alpha A1').locator('.rn-offset');
  assert.equal(await refField.getAttribute('readonly'), '');
  assert.equal(await laneHeader(page, 'Alpha A1').locator('.rn-tz-plus').isDisabled(), true);

  // Drag B's lane: the offset moves by the time between the two pointer positions.
  const axis = (await lastContext(harness)).timeAxis;
  const strip = page.locator(`.rn-strip[data-camera="${B}"]`);
  const box = await strip.boundingBox();
  const { toUnits } = axisScale(axis.totalX, box.width);
  const timeAt = (x) => axisToTime(axis, toUnits(x));
  const [x1, x2] = [Math.round(box.width * 0.3), Math.round(box.width * 0.45)];
  at = await mark();
  await page.mouse.move(box.x + x1, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + x2, box.y + 50, { steps: 5 });
  await page.mouse.up();
  const want = 600000 + Math.round(timeAt(x2) - timeAt(x1)) * 1000;
  p = await waitPreview(harness, at, (e) => e.args.config.cameraOffsetsMs[B] === want);
  assert.equal(p.args.config.cameraOffsetsSecs[B], Math.round(want / 1000));
  assert.equal(p.args.config.cameraOffsetsMs[A], undefined);

  // Escape during a drag restores the offset and leaves the wizard open.
  const before = await field.inputValue();
  await page.mouse.move(box.x + x1, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + x2 + 40, box.y + 50, { steps: 5 });
  assert.notEqual(await field.inputValue(), before);
  await page.keyboard.press('Escape');
  await page.mouse.up();
  assert.equal(await field.inputValue(), before);
  assert.equal(await wizardOpen(page), true);

  // Ctrl+wheel zooms in halves; Fit goes back to 1.
  const tl = await page.locator('.rn-timeline').boundingBox();
  await page.mouse.move(tl.x + tl.width / 2, tl.y + 10);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => document.querySelector('.rn-zoom-readout').textContent === '1.5×');
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => document.querySelector('.rn-zoom-readout').textContent === '2.0×');
  await page.keyboard.up('Control');
  const zoomed = await page.evaluate(() => document.querySelector('.rn-ruler').getBoundingClientRect().width);
  assert.ok(zoomed > tl.width * 1.5);
  await page.click('.rn-fit');
  assert.equal(await page.textContent('.rn-zoom-readout'), '1.0×');
  await closeWizard(page);
});

test('pair match aligns the two photos; a second photo of the same camera is refused', async () => {
  await openWizard(page);
  const B = (await cameraIds())['Beta B2'];
  await laneHeader(page, 'Beta B2').locator('.rn-more').click();
  await page.click('.ctx-item >> text=Match photo pair…');
  assert.equal(await page.textContent('.rn-banner-text'), 'Match step 1/2: Click a photo from Beta B2 below.');
  await card(page, 'a1.jpg').click();
  await waitToast(page, 'Step 1: select a photo from the camera you are aligning.');
  await card(page, 'b1.jpg').click();
  assert.equal(await page.textContent('.rn-banner-text'), 'Match step 2/2: Click the matching moment from a different camera.');
  assert.equal(await card(page, 'b1.jpg').evaluate((c) => c.classList.contains('match-selected')), true);
  assert.equal(await card(page, 'b2.jpg').evaluate((c) => c.classList.contains('rn-card-dim')), true);
  await card(page, 'b2.jpg').click();
  await waitToast(page, 'Step 2: choose a matching photo from a DIFFERENT camera.');
  const at = await mark();
  await card(page, 'a2.jpg').click();
  await waitToast(page, 'Matched camera clock (+00:01:00.000)');
  const p = await waitPreview(harness, at, (e) => e.args.config.cameraOffsetsMs[B] === 60000);
  const time = (name) => p.answer.value.items.find((i) => i.originalName === name).adjustedEpochMs;
  assert.equal(time('b1.jpg'), time('a2.jpg'));
  assert.equal(await page.evaluate(() => document.querySelectorAll('.rn-banner').length), 0);
  await closeWizard(page);
});

test('similar frame: the identical frame of the reference camera with Align clocks; none found', async () => {
  await openWizard(page);
  await card(page, 'b2.jpg').click({ button: 'right' });
  await page.click('.ctx-item >> text=Find visually similar frame…');
  await page.waitForFunction(() => document.querySelector('.rn-banner-warn'));
  assert.equal(await page.textContent('.rn-banner-warn .rn-banner-text'),
    'Visual estimate — verify manually: b2.jpg ↔ a1.jpg (score distance 0.000)');
  const sent = commands(await harness.log(), 'find_similar_frame_cmd').at(-1);
  const ctx = await lastContext(harness);
  const idOf = (n) => ctx.items.find((i) => i.fileName === n).fileId;
  assert.deepEqual(sent.args, { referenceFileId: idOf('b2.jpg'), candidateFileIds: ['a1.jpg', 'a2.jpg', 'a3.jpg'].map(idOf) });
  assert.equal(await card(page, 'a1.jpg').evaluate((c) => c.classList.contains('sim-selected')), true);
  await page.click('.rn-banner-warn >> text=Align clocks');
  await waitToast(page, 'Matched camera clock (-00:03:00.000)');
  await closeWizard(page);

  await openFolder(page, folders.blank, 5);
  await openWizard(page);
  await card(page, 'y1.jpg').click({ button: 'right' });
  await page.click('.ctx-item >> text=Find visually similar frame…');
  await waitToast(page, 'No visually similar candidate frame found.');
  assert.equal(await page.evaluate(() => document.querySelector('.rn-banner-warn')), null);
  await closeWizard(page);
});

test('offset suggestion on 30 irregular minutes: the native reason, Apply; the reference is refused', async () => {
  await openFolder(page, folders.activity, 60);
  await openWizard(page);
  const ids = await cameraIds();
  const B = ids['Beta B2'];
  await laneHeader(page, 'Beta B2').locator('.rn-more').click();
  await page.click('.ctx-item >> text=Suggest offset (activity match)…');
  await page.waitForSelector('.rn-banner-ok');
  const sent = commands(await harness.log(), 'suggest_camera_offset_cmd').at(-1);
  assert.equal(sent.args.referenceCameraId, ids['Alpha A1']);
  assert.equal(sent.args.targetCameraId, B);
  assert.equal(sent.answer.value.offsetMs, 300000);
  assert.equal(await page.textContent('.rn-banner-ok .rn-banner-text'), `Beta B2: ${sent.answer.value.reason}`);
  assert.match(sent.answer.value.reason, /^Activity hypothesis: \+00:05:00/);
  const at = await mark();
  await page.click('.rn-banner-ok >> text=Apply +00:05:00');
  await waitToast(page, 'Applied suggested offset (+00:05:00)');
  await waitPreview(harness, at, (e) => e.args.config.cameraOffsetsMs[B] === 300000);
  assert.equal(await page.evaluate(() => document.querySelector('.rn-banner-ok')), null);

  // Pin B: the suggestion for the reference is refused (the menu entry is disabled, the row's action too).
  await laneHeader(page, 'Beta B2').locator('.rn-pin').click();
  assert.equal(await laneHeader(page, 'Beta B2').locator('.rn-pin').textContent(), 'Pinned');
  await laneHeader(page, 'Beta B2').locator('.rn-more').click();
  assert.equal(await page.locator('.ctx-item', { hasText: 'Suggest offset (activity match)…' }).isDisabled(), true);
  await page.keyboard.press('Escape');
  await page.evaluate((id) => window.__rnWizard.suggestOffset(id), B);
  await waitToast(page, 'Unpin this camera first — the reference camera stays locked.');
  await closeWizard(page);
});

test('undated photos: the card, a manual date in the settings, times to the grid; none dated stays open', async () => {
  await openFolder(page, folders.undated, 5);
  await openWizard(page);
  assert.equal(await page.textContent('.rn-undated .rn-card-title'), 'No capture time (2)');
  const ctx = await lastContext(harness);
  const n1 = ctx.items.find((i) => i.fileName === 'n1.jpg').input.path;
  const at = await mark();
  await page.locator('.rn-undated-row', { hasText: 'n1.jpg' }).locator('input').evaluate((input) => {
    input.value = '2024-05-01T09:30:00';
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const ms = Date.UTC(2024, 4, 1, 9, 30, 0);
  await waitPreview(harness, at, (e) => e.args.config.manualDatesMs[n1] === ms);
  assert.equal(await page.isVisible('.rn-undated-row .rn-clear-date'), true);

  await page.click('text=Apply times to grid');
  await page.waitForFunction(() => !document.querySelector('.rn-backdrop'));
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos[0]?.fileName === 'n1.jpg');
  const order = await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileName));
  assert.deepEqual(order.slice(0, 4), ['n1.jpg', 'a1.jpg', 'a2.jpg', 'a3.jpg']);
  assert.equal(await page.inputValue('#sel-sort'), 'dateTaken');

  await openWizard(page, ['n1.jpg', 'n2.jpg']);
  await page.click('.rn-tab >> text=File Names');
  await page.selectOption('.rn-missing', 'skip');
  await page.waitForFunction(() => document.querySelector('.rn-card-new').textContent === '(skipped)');
  await page.click('text=Apply times to grid');
  await waitToast(page, 'No capture dates available.');
  assert.equal(await wizardOpen(page), true);
  await closeWizard(page);
});

test('the change list counts entries and moves, filters, and hides unchanged files', async () => {
  await openWizard(page);
  await page.click('text=All file changes…');
  assert.equal(await page.textContent('.rn-changes-title'), 'All File Changes (6 entries · 6 moves)');
  assert.equal(await page.textContent('.rn-changes-count'), '6 file entries');
  await page.fill('.rn-changes-filter', 'B1');
  assert.equal(await page.textContent('.rn-changes-count'), '1 file entry');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.rn-change-row span')].map((s) => s.textContent)),
    ['primary', 'b1.jpg', '→', 'Shoot_02.jpg']);
  await page.fill('.rn-changes-filter', 'zzz');
  assert.equal(await page.textContent('.rn-changes-empty'), 'No matching file changes.');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.rn-changes'));
  assert.equal(await wizardOpen(page), true, 'Escape closes only the list');
  await closeWizard(page);
});

test('a preview answer that arrives after a newer one is dropped', async () => {
  await openWizard(page);
  await page.click('.rn-tab >> text=File Names');
  // The first preview's request is held in the page until the second has been answered and shown;
  // then it goes to the harness and its answer arrives last.
  let held = null;
  let seen = 0;
  await page.route('**/__zs/invoke', (route) => {
    if (route.request().postDataJSON()?.cmd !== 'preview_batch_rename') return route.continue();
    seen += 1;
    if (seen === 1) held = route;
    else return route.continue();
    return undefined;
  });
  await page.selectOption('.rn-separator', '-');
  await page.waitForFunction(() => document.querySelector('.rn-summary').textContent !== '');
  await page.selectOption('.rn-separator', ' ');
  await page.waitForFunction(() => document.querySelector('.rn-card-new').textContent === '→ Shoot 01.jpg');
  assert.ok(held, 'the first preview was held');
  const late = page.waitForResponse((r) => r.url().endsWith('/__zs/invoke')
    && r.request().postDataJSON()?.args?.config?.separator === '-');
  await held.continue();
  await late;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  assert.equal(await page.textContent('.rn-card-new'), '→ Shoot 01.jpg');
  assert.equal(await page.textContent('.rn-separator option:checked'), 'Space ( )');
  await page.unroute('**/__zs/invoke');
  assert.equal(seen, 2);
  await closeWizard(page);
});

test('the Edit, photo and batch menus open the wizard on their targets', async () => {
  const ids = await page.evaluate(() => window.__zsTest.controller.visiblePhotos.map((p) => p.fileId));
  const opened = async (open, want) => {
    const at = await mark();
    await open();
    const log = await harness.waitForLog((l) => commands(l.slice(at), 'prepare_batch_rename_context').length === 1);
    assert.deepEqual(commands(log.slice(at), 'prepare_batch_rename_context')[0].args.fileIds, want);
    await page.waitForSelector('.rn-shell');
    await closeWizard(page);
  };
  await page.evaluate((sel) => window.__zsTest.controller.grid.setSelection(sel, 0, false, true), [ids[1], ids[2]]);
  await opened(async () => {
    await page.click('.menu-trigger[data-menu="edit"]');
    await page.click('.ctx-item >> text=Batch Rename / Time Sync…');
  }, [ids[1], ids[2]]);
  await opened(async () => {
    await page.locator('.grid-tile').nth(1).click({ button: 'right' });
    await page.click('.ctx-item >> text=/^Rename \\(2\\)…$/');
  }, [ids[1], ids[2]]);
  await opened(async () => {
    await page.click('#btn-batch-options');
    await page.click('.ctx-item >> text=Rename Selected (2)…');
  }, [ids[1], ids[2]]);
  assert.ok(!(await toastTexts(page)).some((t) => t.startsWith('Not available yet')));
});
