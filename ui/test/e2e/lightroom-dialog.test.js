// The Lightroom hand-off against the real exchange commands, with the fake
// Lightroom of the test build installed under this test's ProgramFiles: the
// method choice, the temporary-originals warning, a transfer that stays off
// the screen while smooth, the status texts of result snapshots, Retry, and
// the hand-offs of the menus and the folder tree. Timers run on page.clock.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { tabRound } from './focus-fixtures.js';
import { commands, httpRequest, openTestPage, startBrowser, startHarness } from './harness.js';
import { usePaintProbe } from './paint-fixtures.js';
import { makePhotoFolder } from './photos.js';
import { openFolder } from './rename-fixtures.js';

let browser;
let root;
let seq = 0;
const harnesses = [];
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-lr-'));
  const exe = join(root, 'pf', 'Adobe', 'Adobe Lightroom Classic', 'Lightroom.exe');
  mkdirSync(dirname(exe), { recursive: true });
  copyFileSync(join(dirname(process.env.ZS_UI_HARNESS), 'fake-lightroom'), exe);
  mkdirSync(join(root, 'tmpx'));
  browser = await startBrowser();
});
// The fakes this file started: Lightroom.exe processes whose program lies under its ProgramFiles.
function killFakes() {
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let exe = '';
    try { exe = readlinkSync(`/proc/${pid}/exe`); } catch { continue; }
    if (exe.startsWith(join(root, 'pf') + '/')) {
      try { process.kill(Number(pid), 'SIGKILL'); } catch { /* gone */ }
    }
  }
}
afterEach(async () => {
  for (const h of harnesses.splice(0)) await h.stop();
  killFakes();
});
after(async () => {
  await browser?.close();
  killFakes();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function lr({ mode = 'announce:11', programFiles = true } = {}) {
  const n = ++seq;
  const env = { APPDATA: join(root, `roaming-${n}`), ZS_FAKE_LR_MODE: mode, TMPDIR: join(root, 'tmpx'),
    ZS_TEST_SET: `lightroom_exe_under=${join(root, 'pf')}` };
  if (programFiles) env.ProgramFiles = join(root, 'pf');
  else env.ProgramFiles = join(root, 'none');
  const h = await startHarness({ env });
  harnesses.push(h);
  const shoot = makePhotoFolder(join(root, `shoot-${n}`), 'Shoot', 7);
  const r = await openTestPage(browser, h, { viewport: { width: 1280, height: 800 } });
  await openFolder(r.page, shoot, 7);
  await usePaintProbe(r.page);
  // A dialog of the transfer counts as shown once it was in the page at all.
  await r.page.evaluate(() => {
    window.lrShown = 0;
    new MutationObserver(() => { if (document.querySelector('.lr-transfer-dialog')) window.lrShown += 1; })
      .observe(document.body, { childList: true, subtree: true });
  });
  return { h, shoot, ...r, transfers: join(h.tmp, 'work', 'Lightroom', 'Transfers') };
}

const ids = (page, n) => page.evaluate((k) => window.__zsTest.controller.allPhotos.slice(0, k).map((p) => p.fileId), n);
const send = (page, options) => page.evaluate((o) => { window.lrDone = false;
  window.__zsTest.flows.openLightroomTransfer(window.__zsTest.controller, o).then(() => { window.lrDone = true; }); }, options);
// A flow of flows.js on the controller, to its end; a transfer dialog left on screen is closed.
async function flow(page, name, arg) {
  await page.evaluate(([n, a]) => window.__zsTest.flows[n](window.__zsTest.controller, a), [name, arg]);
  await page.evaluate(() => document.querySelector('.lr-transfer-dialog .lr-close')?.click());
}
const sendDone = (page) => page.waitForFunction(() => window.lrDone === true);
const dialog = (page) => page.evaluate(() => {
  const d = document.querySelector('.lr-transfer-dialog');
  if (!d) return null;
  const vis = (sel) => { const b = d.querySelector(sel); return b && !b.hidden ? b.textContent : null; };
  return {
    message: d.querySelector('.lr-banner strong').textContent,
    banner: d.querySelector('.lr-banner').className,
    skipped: d.querySelector('.lr-skipped')?.textContent ?? null,
    errors: [...d.querySelectorAll('.lr-file-errors div')].map((e) => e.textContent),
    missing: d.querySelector('.lr-missing')?.textContent ?? null,
    close: vis('.lr-close'), retry: vis('.lr-retry'), restart: vis('.lr-restart'),
  };
});
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast-pill')].map((t) => t.lastChild.textContent));
// The dialog as painted at 1280 × 800: banners, the not-detected line and the
// plug-in card inside it and apart, each banner in its kind's colour, the path inside too.
const partsPainted = (page) => page.evaluate(async () => {
  const snap = await window.zsPaint.snapshot('lightroom');
  return [...window.zsPaint.checkDialogParts(snap, '.lr-transfer-dialog', [{ sel: '.lr-banner-info', tint: 'info' },
    { sel: '.lr-banner-warn', tint: 'warn' }, { sel: '.lr-banner-error', tint: 'error' }, { sel: '.lr-missing', tint: null },
    { sel: '.lr-card', tint: null }]), ...window.zsPaint.checkDialogParts(snap, '.lr-transfer-dialog', [{ sel: '.lr-path', tint: null }])];
});
const pluginUp = (h) => existsSync(join(h.tmp, 'work', 'Lightroom', 'Plugin.json'));
async function waitFor(pred, ms = 15000) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 50));
  }
}
async function clock(page) {
  await page.clock.install({ time: 10_000 });
  await page.clock.pauseAt(20_000);
}
const result = (t, id, body) => writeFileSync(join(t.transfers, `${id}.result.json`), JSON.stringify(body));
const lastSend = async (h) => commands(await h.log(), 'lightroom_send_photos').at(-1);
// Lightroom started and its plug-in announced: later sends find it loaded and running.
async function warmUp(t) {
  await send(t.page, { fileIds: await ids(t.page, 1), folderPath: null });
  await sendDone(t.page);
  await waitFor(() => pluginUp(t.h));
  await t.page.evaluate(() => document.querySelector('.lr-transfer-dialog .lr-close')?.click());
}

test('the method is asked only past 5 photos without a folder; dismissing it sends nothing', async () => {
  const t = await lr();
  await t.page.focus('#grid-viewport');
  await send(t.page, { fileIds: await ids(t.page, 6), folderPath: null });
  await t.page.waitForSelector('.lr-method-dialog');
  assert.equal(await t.page.textContent('.lr-method-dialog .dialog-title'), 'Add 6 photos to Lightroom Classic');
  assert.equal(await t.page.evaluate(() => document.activeElement?.value), 'selected', 'the first choice has the focus');
  const round = await tabRound(t.page, '.lr-method-dialog');
  for (const want of ['input folder', 'button Cancel', 'button Continue']) assert.ok(round.includes(want), round.join(', '));
  await t.page.keyboard.press('Escape');
  await sendDone(t.page);
  assert.equal(await t.page.evaluate(() => document.activeElement?.id), 'grid-viewport', 'the focus is back on the grid');
  assert.equal(commands(await t.h.log(), 'lightroom_send_photos').length, 0);

  await send(t.page, { fileIds: await ids(t.page, 6), folderPath: null });
  await t.page.waitForSelector('.lr-method-dialog');
  await t.page.check('.lr-method-dialog input[value="folder"]');
  await t.page.keyboard.press('Enter');
  await sendDone(t.page);
  assert.equal((await lastSend(t.h)).args.selectedOnly, false);

  await send(t.page, { fileIds: await ids(t.page, 5), folderPath: null });
  await sendDone(t.page);
  assert.equal(await t.page.$('.lr-method-dialog'), null);
  const five = await lastSend(t.h);
  assert.deepEqual([five.args.fileIds.length, five.args.selectedOnly], [5, false]);
});

test('develop: photos in the temporary folder ask first; Cancel ends the flow', async () => {
  const t = await lr();
  const tmpShoot = makePhotoFolder(join(root, 'tmpx'), `T${seq}`, 2);
  await openFolder(t.page, tmpShoot, 2);
  await t.h.post('/__test/dialogs', [false]);
  await t.page.evaluate(() => window.__zsTest.flows.editInLightroom(window.__zsTest.controller));
  const log = await t.h.waitForLog((l) => l.some((e) => e.kind === 'host' && e.name === 'dialog.message'));
  const asked = log.find((e) => e.kind === 'host' && e.name === 'dialog.message');
  assert.deepEqual(asked.args, { title: 'Temporary originals', kind: 'warning', okLabel: 'Continue', cancelLabel: 'Cancel',
    message: '1 photos are in a temporary folder. Lightroom may lose them. Cancel to move them into your session first, '
      + 'or continue with these paths.' });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(commands(await t.h.log(), 'lightroom_send_photos').length, 0);
  assert.equal(commands(await t.h.log(), 'lightroom_status').length, 0);
});

test('a quick smooth send never shows the dialog; "complete" ends it silently; a held send shows at 300 ms', async () => {
  const t = await lr();
  await warmUp(t);
  await clock(t.page);
  await t.page.evaluate(() => { window.lrShown = 0; });
  await send(t.page, { fileIds: await ids(t.page, 2), folderPath: null });
  await sendDone(t.page);
  const sent = await lastSend(t.h);
  assert.deepEqual([sent.answer.value.pluginLoaded, sent.answer.value.lightroomRunning], [true, true]);
  await t.page.clock.runFor(400);
  assert.equal(await t.page.evaluate(() => window.lrShown), 0);
  result(t, sent.answer.value.requestId, { state: 'complete', added: 2, existing: 0, failed: 0, files: [] });
  await t.page.clock.runFor(1000);
  await t.h.waitForLog((l) => commands(l, 'lightroom_poll_transfer').some((e) => e.answer.value?.state === 'complete'));
  await t.page.clock.runFor(5000);
  const polls = commands(await t.h.log(), 'lightroom_poll_transfer').length;
  assert.equal(await t.page.evaluate(() => window.lrShown), 0);
  assert.deepEqual(await toasts(t.page), []);
  await t.page.clock.runFor(3000);
  assert.equal(commands(await t.h.log(), 'lightroom_poll_transfer').length, polls, 'no poll after the end');

  await t.h.post('/__test/delay', { commands: '^lightroom_send_photos$' });
  const statuses = commands(await t.h.log(), 'lightroom_status').length;
  await send(t.page, { fileIds: await ids(t.page, 1), folderPath: null });
  await t.h.waitForLog((l) => commands(l, 'lightroom_status').length > statuses);
  await new Promise((r) => setTimeout(r, 300));
  await t.page.clock.runFor(299);
  assert.equal(await dialog(t.page), null);
  await t.page.clock.runFor(1);
  assert.equal((await dialog(t.page))?.message, 'Preparing Lightroom Classic transfer…');
  await t.h.post('/__test/delay', { commands: '' });
  await sendDone(t.page);
  await t.page.waitForFunction(() => !document.querySelector('.lr-transfer-dialog'));
});

test('result snapshots: warnings, a skipped file kept with Done, closing stops polling, Retry starts one new chain', async () => {
  const t = await lr();
  await warmUp(t);
  await clock(t.page);
  await send(t.page, { fileIds: await ids(t.page, 4), folderPath: null });
  await sendDone(t.page);
  let id = (await lastSend(t.h)).answer.value.requestId;
  result(t, id, { state: 'partial', added: 2, existing: 1, failed: 1, files: [{ path: join(t.shoot, 'IMG_4.jpg'), error: 'locked' }] });
  await t.page.clock.runFor(1000);
  await t.page.waitForSelector('.lr-transfer-dialog');
  let d = await dialog(t.page);
  assert.equal(d.message, 'Finished with warnings: 2 added, 1 updated, 1 failed.');
  assert.deepEqual(d.errors, ['• IMG_4.jpg: locked']);
  assert.deepEqual(await partsPainted(t.page), []);
  assert.deepEqual([d.close, d.retry, d.restart], ['Done', null, null]);
  await t.page.keyboard.press('Escape');
  assert.equal(await dialog(t.page), null);

  // A photo that went missing while the request was written is skipped (a race the
  // test stands in for by answering the send with one skipped file); "complete"
  // then keeps the dialog with Done.
  await t.page.route('**/__zs/invoke', async (route) => {
    const call = JSON.parse(route.request().postData() ?? '{}');
    if (call.cmd !== 'lightroom_send_photos') return route.fallback();
    const body = JSON.parse((await httpRequest(t.h.origin, '/__zs/invoke', { method: 'POST', body: call })).body);
    if (body.ok) body.value.skippedMissing = 1;
    await route.fulfill({ json: body });
  });
  await send(t.page, { fileIds: await ids(t.page, 7), folderPath: t.shoot });
  await sendDone(t.page);
  await t.page.unroute('**/__zs/invoke');
  id = (await lastSend(t.h)).answer.value.requestId;
  result(t, id, { state: 'complete', added: 6, existing: 0, failed: 0, files: [] });
  await t.page.clock.runFor(1000);
  await t.page.waitForFunction(() => document.querySelector('.lr-transfer-dialog .lr-close')?.textContent === 'Done');
  d = await dialog(t.page);
  assert.equal(d.skipped, 'Skipped 1 missing file that no longer existed on disk.');
  assert.equal(d.message, 'Done! Added 6, updated 0 existing photo(s) with synced stars & picks.');
  assert.deepEqual(await partsPainted(t.page), []);
  await t.page.click('.lr-transfer-dialog .lr-close');

  // Working, shown by an error line; closing stops the chain; Retry starts exactly one new one.
  await send(t.page, { fileIds: await ids(t.page, 2), folderPath: null });
  await sendDone(t.page);
  id = (await lastSend(t.h)).answer.value.requestId;
  result(t, id, { state: 'working', files: [{ path: join(t.shoot, 'IMG_1.jpg'), error: 'slow' }] });
  await t.page.clock.runFor(1000);
  await t.page.waitForSelector('.lr-transfer-dialog .lr-retry:not([hidden])');
  const pollsOf = async () => commands(await t.h.log(), 'lightroom_poll_transfer').filter((e) => e.args.requestId === id).length;
  // The resume is held while both clicks land, so the second one meets the retry in flight
  // however fast the native side answers.
  await t.h.post('/__test/delay', { commands: '^lightroom_resume_transfer$' });
  await t.page.dblclick('.lr-transfer-dialog .lr-retry');
  assert.equal(await t.page.evaluate(() => document.querySelector('.lr-transfer-dialog .lr-retry').disabled), true);
  await t.h.post('/__test/delay', { commands: '' });
  await t.h.waitForLog((l) => commands(l, 'lightroom_resume_transfer').length === 1);
  await t.page.waitForFunction(() => !document.querySelector('.lr-transfer-dialog .lr-retry')?.disabled);
  const before = await pollsOf();
  for (let i = 1; i <= 3; i++) {
    await t.page.clock.runFor(1000);
    await t.h.waitForLog((l) => commands(l, 'lightroom_poll_transfer').filter((e) => e.args.requestId === id).length >= before + i);
  }
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await pollsOf(), before + 3, 'one chain: one poll a second');
  await t.page.waitForSelector('.lr-transfer-dialog .dialog-x');
  assert.equal(commands(await t.h.log(), 'lightroom_resume_transfer').length, 1, 'a double click retries once');
  await t.page.click('.lr-transfer-dialog .dialog-x');
  const closedAt = await pollsOf();
  await t.page.clock.runFor(5000);
  assert.equal(await pollsOf(), closedAt, 'closed: no further poll');
  assert.equal(await t.page.evaluate(() => document.activeElement?.id), 'grid-viewport');
});

test('hand-offs: the folder when all are selected, the tree\'s folder action reads and restores, resume, no Lightroom', async () => {
  const t = await lr();
  // Every photo selected: the folder; all but one: none.
  await t.page.evaluate(() => window.__zsTest.controller.grid.setSelection(window.__zsTest.controller.allPhotos.map((p) => p.fileId), 0));
  await flow(t.page, 'openLightroomForCurrentFolder');
  assert.equal((await lastSend(t.h)).args.folderPath, t.shoot);
  await t.page.evaluate(() => document.querySelector('.lr-transfer-dialog .lr-close')?.click());
  await t.page.evaluate(() => window.__zsTest.controller.grid.setSelection(window.__zsTest.controller.allPhotos.slice(1).map((p) => p.fileId), 0));
  const second = flow(t.page, 'openLightroomForCurrentFolder');
  await t.page.waitForSelector('.lr-method-dialog');
  await t.page.keyboard.press('Enter');
  await second;
  assert.equal((await lastSend(t.h)).args.folderPath, null);
  await t.page.evaluate(() => document.querySelector('.lr-transfer-dialog .lr-close')?.click());

  // Another folder from the tree: read, sent, then the shown folder is read again and a delete works.
  const other = makePhotoFolder(join(root, `other-${seq}`), 'Other', 3);
  const mark = (await t.h.log()).length;
  await flow(t.page, 'openLightroomForFolder', other);
  const log = (await t.h.waitForLog((l) => commands(l.slice(mark), 'open_catalog').length >= 2)).slice(mark);
  const order = log.filter((e) => e.kind === 'command' && ['open_catalog', 'lightroom_send_photos'].includes(e.cmd))
    .map((e) => (e.cmd === 'open_catalog' ? `open ${e.args.path}` : `send ${e.args.fileIds.length} ${e.args.folderPath}`));
  assert.deepEqual(order.slice(0, 3), [`open ${other}`, `send 3 ${other}`, `open ${t.shoot}`]);
  await t.page.evaluate(() => document.querySelector('.lr-transfer-dialog .lr-close')?.click());
  await t.page.waitForFunction(() => window.__zsTest.controller.catalogReady);
  const deleted = await t.page.evaluate(async () => {
    const api = window.__zsTest.api;
    try {
      const paths = await api.expandDeleteTargets([window.__zsTest.controller.allPhotos[0].fileId]);
      return await api.deletePhotos(paths, false);
    } catch (e) { return `error ${e.message ?? e}`; }
  });
  assert.equal(deleted, 1, 'a shown photo is deleted after the hand-off');

  // Resume without a pending request.
  for (const f of readdirSync(t.transfers)) rmSync(join(t.transfers, f), { force: true });
  await t.page.evaluate(() => window.__zsTest.flows.resumeLightroomImport(window.__zsTest.controller));
  await t.page.waitForFunction(() => [...document.querySelectorAll('.toast-pill')]
    .some((p) => p.lastChild.textContent === 'No pending Lightroom Classic import to resume.'));
});

test('without Lightroom installed the send fails in the dialog with the not-detected line', async () => {
  const t = await lr({ programFiles: false });
  await send(t.page, { fileIds: await ids(t.page, 1), folderPath: null });
  await sendDone(t.page);
  await t.page.waitForSelector('.lr-transfer-dialog');
  const d = await dialog(t.page);
  const sent = await lastSend(t.h);
  assert.equal(d.message, `Lightroom transfer failed: ${sent.answer.error}`);
  assert.match(d.banner, /lr-banner-error/);
  assert.equal(d.missing, 'Lightroom Classic was not detected in standard Program Files locations. '
    + 'Make sure Adobe Lightroom Classic is installed.');
  assert.deepEqual(await partsPainted(t.page), []);
  assert.equal(await t.page.evaluate(() => document.activeElement?.className), 'sp-btn lr-close primary');
  const round = await tabRound(t.page, '.lr-transfer-dialog');
  assert.ok(round.includes('button Show Plug-in Folder'), round.join(', '));
  assert.equal(await t.page.evaluate(() => document.activeElement?.className), 'sp-btn lr-close primary');
  await t.page.keyboard.press('Enter');
  assert.equal(await dialog(t.page), null);
});
