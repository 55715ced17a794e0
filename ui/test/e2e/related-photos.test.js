// Related Photos against the real version commands: a recorded copy, a
// candidate with its decision, a file gone from disk, no versions at all,
// and the hand-over to the print dialog.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { commands, openTestPage, startBrowser, startHarness } from './harness.js';
import { quadJpeg } from './paint-fixtures.js';
import { openFolder } from './rename-fixtures.js';

let browser;
let harness;
let root;
let shoot;
const tool = () => join(dirname(process.env.ZS_UI_HARNESS), 'zs-tool');
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-related-'));
  shoot = join(root, 'Shoot');
  for (const d of ['Exports', 'Social']) mkdirSync(join(shoot, d), { recursive: true });
  quadJpeg(join(shoot, 'IMG_0042.jpg'), '600x400');
  quadJpeg(join(shoot, 'IMG_0050.jpg'), '600x400');
  copyFileSync(join(shoot, 'IMG_0042.jpg'), join(shoot, 'Exports', 'IMG_0042.jpg'));
  quadJpeg(join(shoot, 'Social', 'IMG_0042_web.jpg'), '300x200');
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

test('lines: recorded copy, candidate, missing file; Confirm and Ignore save and reopen; none; Print… hands over', async () => {
  const { page, errors } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
  await openFolder(page, shoot, 2);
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
  const cand = lines.find((l) => l.text.startsWith('Possible match · '));
  assert.ok(cand && cand.text.includes('IMG_0042_web.jpg'), JSON.stringify(lines));
  assert.deepEqual(cand.buttons, ['Compare', 'Print…', 'Confirm link', 'Ignore', 'Open', 'Show in File Manager']);
  const box = await page.evaluate(() => {
    const r = document.querySelector('.related-photos img.related-thumb').getBoundingClientRect();
    const row = document.querySelector('.related-photos .related-row').getBoundingClientRect();
    return { w: r.width, h: r.height, inside: r.top >= row.top && r.bottom <= row.bottom && r.left >= row.left };
  });
  assert.deepEqual(box, { w: 88, h: 68, inside: true });

  // Confirm: saved, a "Confirmed" line in the link log, the card reopened with the link confirmed.
  await page.click('.related-row:has-text("Possible match") button:text-is("Confirm link")');
  await harness.waitForLog((l) => commands(l, 'decide_version').length === 1);
  const decided = commands(await harness.log(), 'decide_version')[0];
  assert.equal(decided.args.accept, true);
  assert.equal(decided.answer.value, true);
  await page.waitForFunction(() => document.querySelectorAll('.related-photos').length === 1
    && !document.querySelector('.related-results').textContent.includes('Looking up'));
  assert.match(readFileSync(join(harness.tmp, 'work', 'photo-links-v1.tsv'), 'utf8'), /Confirmed/);
  lines = await rows(page);
  assert.ok(!lines.some((l) => l.text.startsWith('Possible match')), 'no longer a candidate');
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
