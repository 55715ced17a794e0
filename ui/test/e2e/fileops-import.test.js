// Card import through its card: the scripted folder choosers, one block per
// source, a second run skipping identical files, and a stop part-way while
// the block follows the import's progress events.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.js';
import { clickEntry, commands, dialog, mark, openSession, seen } from './fileops-fixtures.js';

let browser;
let T;
before(async () => {
  browser = await startBrowser();
  T = mkdtempSync(join(tmpdir(), 'zs-cards-'));
});
after(async () => {
  await browser?.close();
  if (T) rmSync(T, { recursive: true, force: true });
});

// A card's DCIM folder with `n` distinct shots and their side-cars.
function card(name, n) {
  const dcim = join(T, name, 'DCIM', '100CAM');
  mkdirSync(dcim, { recursive: true });
  for (let i = 0; i < n; i += 1) {
    const base = `${name}_${String(i).padStart(4, '0')}`;
    writeFileSync(join(dcim, `${base}.JPG`), `photo ${name} ${i}`);
    writeFileSync(join(dcim, `${base}.JPG.xmp`), `sidecar ${name} ${i}`);
  }
  return join(T, name, 'DCIM');
}

const session = (env = {}) => openSession(browser, { env, grid: false });

async function openCard(page, harness, sources, sessionFolder) {
  await harness.post('/__test/dialogs', [sources, sessionFolder]);
  await page.click('.menu-trigger[data-menu="file"]');
  await clickEntry(page, 'Import Cards…');
  const d = dialog(page, 'Import cards');
  await d.waitFor();
  return d;
}

const log = (d) => d.locator('.ci-log').inputValue();

test('two DCIM sources: each block gets its summary; a rerun skips identical files; closing the card does not stop it', async () => {
  const s = await session();
  const { harness, page } = s;
  const a = card('A', 2);
  const b = card('B', 3);
  const dest = join(T, 'Session');
  mkdirSync(dest);
  try {
    let d = await openCard(page, harness, [a, b], dest);
    assert.equal(await d.locator('.ci-line').textContent(),
      `Copy photos and XMP/ACR into ${join(dest, 'Originals')}. Existing files stay in place.`);
    assert.equal(await log(d), `${a} — waiting\n\n${b} — waiting`);
    assert.deepEqual(await d.locator('.ci-actions button').allTextContents(), ['Cancel', 'Keep names', 'Name by capture time']);
    let m = await mark(page);
    await d.locator('button', { hasText: 'Keep names' }).click();
    await seen(page, m, 'Import complete');
    assert.equal(await log(d), [`${a}\n4 copied · 0 identical files skipped · 0 groups without capture time`,
      `${b}\n6 copied · 0 identical files skipped · 0 groups without capture time`].join('\n\n'));
    assert.equal(await d.locator('.ci-line').textContent(), `${join(dest, 'Originals')} · Use Batch Rename to align cameras.`);
    assert.deepEqual(await d.locator('.ci-actions button').allTextContents(), ['Close', 'Open Originals']);
    assert.equal(readdirSync(join(dest, 'Originals')).length, 10);
    const sent = commands(await harness.log(), 'import_card').map((e) => e.args);
    assert.deepEqual(sent, [{ source: a, destination: dest, organized: false }, { source: b, destination: dest, organized: false }]);
    await d.locator('button', { hasText: 'Close' }).click();

    d = await openCard(page, harness, [a], dest);
    m = await mark(page);
    await d.locator('button', { hasText: 'Keep names' }).click();
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    await seen(page, m, 'Import complete');
    const last = commands(await harness.log(), 'import_card').at(-1);
    assert.equal(last.answer.value, '0 copied · 4 identical files skipped · 0 groups without capture time');
  } finally {
    await s.close();
  }
});

test('a stop while the second of three sources copies: the third is not imported, 2 incomplete imports', async () => {
  const s = await session({ ZS_TEST_SET: 'import_copy_delay_ms=20' });
  const { harness, page } = s;
  const sources = [card('S1', 2), card('S2', 150), card('S3', 2)];
  const dest = join(T, 'Stopped');
  mkdirSync(dest);
  try {
    const d = await openCard(page, harness, sources, dest);
    // The progress calls in the order the page sends them.
    const calls = [];
    page.on('request', (r) => {
      const body = r.url().endsWith('/__zs/invoke') ? r.postDataJSON() : null;
      if (body?.cmd === 'card_progress') calls.push(body.args.cancel);
    });
    const m = await mark(page);
    await d.locator('button', { hasText: 'Keep names' }).click();
    // The block follows the import's progress events.
    await page.waitForFunction((src) => {
      const block = document.querySelector('.ci-log').value.split('\n\n')[1];
      return block.startsWith(`${src} — copying `) && block.endsWith('%');
    }, sources[1]);
    await d.locator('button', { hasText: 'Stop after current group' }).click();
    await seen(page, m, '2 incomplete imports');
    const text = await log(d);
    assert.ok(text.includes(`${sources[1]} — incomplete\nStopped. Completed files retained. Repeat import to resume.`), text);
    assert.ok(text.endsWith(`${sources[2]} — not imported`), text);
    // No polling: the page asks for progress only to stop.
    assert.ok(calls.length >= 1 && calls.every((c) => c === true), JSON.stringify(calls));
    assert.equal(commands(await harness.log(), 'import_card').length, 2);
  } finally {
    await s.close();
  }
});
