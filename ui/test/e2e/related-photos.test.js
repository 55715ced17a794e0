// Related Photos against the real version commands: a recorded copy, a
// candidate with its decision, a file gone from disk, no versions at all,
// the thumbnails as painted, and the hand-over to the print dialog.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { tabRound } from './focus-fixtures.js';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { quadJpeg, usePaintProbe } from './paint-fixtures.js';
import { openFolder } from './rename-fixtures.js';

let browser;
let harness;
let root;
let shoot;
const tool = () => join(dirname(process.env.ZS_UI_HARNESS), 'zs-tool');
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-related-'));
  shoot = join(root, 'Shoot');
  for (const d of ['Exports', 'Social', 'Edited']) mkdirSync(join(shoot, d), { recursive: true });
  quadJpeg(join(shoot, 'IMG_0042.jpg'), '600x400');
  quadJpeg(join(shoot, 'IMG_0050.jpg'), '600x400');
  copyFileSync(join(shoot, 'IMG_0042.jpg'), join(shoot, 'Exports', 'IMG_0042.jpg'));
  quadJpeg(join(shoot, 'Social', 'IMG_0042_web.jpg'), '300x200');
  quadJpeg(join(shoot, 'Edited', 'IMG_0042.jpg'), '400x300');
  copyFileSync(join(shoot, 'IMG_0042.jpg'), join(shoot, 'Exports', 'gone.jpg'));
  browser = await startBrowser();
  harness = await startHarness({ prepareHome: (home) => {
    const work = join(home, 'work');
    mkdirSync(work, { recursive: true });
    for (const to of ['IMG_0042.jpg', 'gone.jpg']) {
      execFileSync(tool(), ['linklog', '--root', work, 'record', join(shoot, 'IMG_0042.jpg'), join(shoot, 'Exports', to), 'Copy']);
    }
    rmSync(join(shoot, 'Exports', 'gone.jpg'));
    return {};
  } });
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const openOn = async (page, name) => {
  await page.evaluate((n) => {
    const c = window.__zsTest.controller;
    window.__zsTest.flows.findRelated(c, c.allPhotos.find((p) => p.fileName === n));
  }, name);
  await page.waitForSelector('.related-photos');
  await page.waitForFunction(() => !document.querySelector('.related-results')?.textContent.includes('Looking up versions…'));
};
const rows = (page) => page.evaluate(() => [...document.querySelectorAll('.related-photos .related-row')].map((r) => ({
  text: r.querySelector('.related-text').textContent,
  thumb: !!r.querySelector('img.related-thumb'),
  buttons: [...r.querySelectorAll('button')].map((b) => b.textContent),
})));

// The thumbnails as painted, each scrolled into the list's view and loaded;
// taken again a few times while one is still on its way to the screen.
async function thumbProblems(page) {
  const n = await page.evaluate(() => document.querySelectorAll('.related-photos img.related-thumb').length);
  const out = [];
  for (let t = 0; t < n; t++) {
    await page.evaluate((i) => document.querySelectorAll('.related-photos img.related-thumb')[i]
      .scrollIntoView({ block: 'nearest' }), t);
    await page.waitForFunction((i) => {
      const img = document.querySelectorAll('.related-photos img.related-thumb')[i];
      return img.complete && img.naturalWidth > 0;
    }, t);
    let problems = [];
    for (let i = 0; i < 5 && (i === 0 || problems.length); i++) {
      if (i) await page.waitForTimeout(300);
      problems = await page.evaluate(async (k) => window.zsPaint.checkRelatedThumbs(await window.zsPaint.snapshot('related'), k), t);
    }
    out.push(...problems);
  }
  return out;
}
const work = (name) => join(harness.tmp, 'work', name);

test('lines: recorded copy, candidates, missing file; Confirm and Ignore save and reopen; none; Print… hands over', async () => {
  const { page, errors } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
  await openFolder(page, shoot, 2);
  await usePaintProbe(page);
  await openOn(page, 'IMG_0042.jpg');
  let lines = await rows(page);
  const copy = lines.find((l) => l.text.endsWith(` · ${join(shoot, 'Exports', 'IMG_0042.jpg')} `));
  assert.ok(copy, JSON.stringify(lines));
  assert.ok(!copy.text.startsWith('Possible match'));
  assert.deepEqual(copy.buttons, ['Compare', 'Print…', 'Open', 'Show in File Manager']);
  assert.equal(copy.thumb, true);
  const gone = lines.find((l) => l.text.includes('gone.jpg'));
  assert.ok(gone.text.endsWith(' (missing or changed)'));
  assert.deepEqual(gone.buttons, []);
  const cands = lines.filter((l) => l.text.startsWith('Possible match · '));
  assert.deepEqual(cands.map((l) => l.text.includes('IMG_0042_web.jpg') || l.text.includes(join('Edited', 'IMG_0042.jpg'))),
    [true, true], JSON.stringify(lines));
  for (const cand of cands) assert.deepEqual(cand.buttons, ['Compare', 'Print…', 'Confirm link', 'Ignore', 'Open', 'Show in File Manager']);
  // Each thumbnail 88 × 68 inside its line, the picture contained in it.
  assert.equal(lines.filter((l) => l.thumb).length, 3);
  assert.deepEqual(await thumbProblems(page), []);
  const round = await tabRound(page, '.related-photos');
  assert.equal(round.filter((l) => l === 'button Confirm link').length, 2, round.join(', '));

  // Confirm: saved, a "Confirmed" line in the link log, the card reopened with the link confirmed.
  await page.click('.related-row:has-text("IMG_0042_web.jpg") button:text-is("Confirm link")');
  await harness.waitForLog((l) => commands(l, 'decide_version').length === 1);
  const decided = commands(await harness.log(), 'decide_version')[0];
  assert.equal(decided.args.accept, true);
  assert.equal(decided.answer.value, true);
  await page.waitForFunction(() => document.querySelectorAll('.related-photos').length === 1
    && !document.querySelector('.related-results').textContent.includes('Looking up'));
  assert.match(readFileSync(work('photo-links-v1.tsv'), 'utf8'), /Confirmed/);
  lines = await rows(page);
  assert.ok(!lines.some((l) => l.text.startsWith('Possible match') && l.text.includes('IMG_0042_web.jpg')), 'no longer a candidate');

  // Ignore: the pair's token, as the label gives it from its 10th character, is a line of ignored-versions.tsv.
  const edited = join(shoot, 'Edited', 'IMG_0042.jpg');
  const label = await page.evaluate((p) => window.__zsTest.api.relatedVersions(
    window.__zsTest.controller.allPhotos.find((x) => x.fileName === 'IMG_0042.jpg').fileId)
    .then((list) => list.find((e) => e[0] === p)[1]), edited);
  assert.match(label, /^Candidate:/);
  await page.click('.related-row:has-text("Edited") button:text-is("Ignore")');
  await harness.waitForLog((l) => commands(l, 'decide_version').length === 2);
  const ignored = commands(await harness.log(), 'decide_version')[1];
  assert.deepEqual([ignored.args.accept, ignored.args.token, ignored.answer.value], [false, label.slice(10), true]);
  assert.equal(readFileSync(work('ignored-versions.tsv'), 'utf8'), `${label.slice(10)}\n`);
  await page.waitForFunction(() => document.querySelectorAll('.related-photos').length === 1
    && !document.querySelector('.related-results').textContent.includes('Looking up')
    && !document.querySelector('.related-results').textContent.includes('Possible match'));
  await page.keyboard.press('Escape');

  // Print… opens the print dialog on the other photo.
  await openOn(page, 'IMG_0042.jpg');
  await page.click('.related-row:has-text("Exports") button:text-is("Print…")');
  await page.waitForSelector('.print-dialog #print-go');
  assert.equal(await page.textContent('.print-dialog .print-name'), 'IMG_0042.jpg (600 × 400 px)');
  const prepared = commands(await harness.log(), 'prepare_print_photos_cmd').at(-1);
  const exportsId = await page.evaluate((p) => window.__zsTest.api.relatedVersions(
    window.__zsTest.controller.allPhotos.find((x) => x.fileName === 'IMG_0042.jpg').fileId)
    .then((list) => list.find((e) => e[0] === p)[3][0]), join(shoot, 'Exports', 'IMG_0042.jpg'));
  assert.deepEqual(prepared.args.fileIds, [exportsId]);
  await page.keyboard.press('Escape');

  await openOn(page, 'IMG_0050.jpg');
  assert.equal(await page.textContent('.related-results'), 'No recorded copies or exports for this file yet.');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'grid-viewport');
  assert.deepEqual(errors, []);
});
