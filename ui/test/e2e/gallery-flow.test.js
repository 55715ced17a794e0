// The share-with-client flow end to end: the page in Chromium, the real native
// gallery code behind the harness on the built-in origin, and fake-gallery's
// stateful service over real TLS on loopback (its own CA and certificate, made
// here; the harness sends every HTTPS connection to the fake's TLS port). Sign
// in through the recorded authorize URL, share a folder, publish through a cut
// upload and a refused verification, send the client offer, add photos to the
// live gallery, order framed prints, delete the gallery. The steps run in
// order; each waits for the page, the harness log or the fake's log.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpGet } from 'node:http';
import { request as httpsGet } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { httpRequest, openTestPage, startBrowser, startHarness } from './harness.js';
import { clickEntry, menuEntries, waitForGrid } from './menus-fixtures.js';
import { commands, currentStep, startFakeGallery, until, waitToast, wizard } from './share-fixtures.js';

const run = promisify(execFile);
const bin = dirname(process.env.ZS_UI_HARNESS ?? '');
const tool = (name) => join(bin, name);

let root;
let folder;
let certs;
let H;
let fake;
let harness;
let browser;
let page;
const pageErrors = [];
// The built-in price list stays in force.
const SALES_PREVIEW = { method: 'GET', path: '/api/v2/galleries/sales-preview', body: { items: [] } };
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// "Harbour Party": four 6000 × 4000 JPEGs with Artist and capture times, a
// RAW beside its JPEG, a DNG alone and a PNG.
async function makeFolder() {
  folder = join(root, 'Harbour Party');
  mkdirSync(folder);
  const FX = tool('zs-fixtures');
  const jpeg = (name, seed) => run(FX, ['jpeg', '--size', '6000x4000', '--seed', String(seed), '--quality', '60', '-o', join(folder, name)]);
  await Promise.all([
    jpeg('IMG_0101.jpg', 1), jpeg('IMG_0102.jpg', 2), jpeg('IMG_0103.jpg', 3), jpeg('IMG_0104.jpg', 4), jpeg('DSC_0200.JPG', 5),
    run(FX, ['raw', '--layout', 'nef', '-o', join(folder, 'DSC_0200.NEF')]),
    run(FX, ['raw', '--layout', 'dng', '--sensor', 'rggb', '--size', '1200x800', '-o', join(folder, 'DSC_0300.DNG')]),
    run(FX, ['image', '--format', 'png', '--size', '1600x1200', '-o', join(folder, 'scan_0400.png')]),
  ]);
  const tags = [['IMG_0101.jpg', '18:02:10'], ['IMG_0102.jpg', '18:05:44'], ['IMG_0103.jpg', '18:09:03'], ['IMG_0104.jpg', '18:10:52'],
    ['DSC_0200.JPG', '18:12:30']].map(([name, time]) => ['-Artist=Ann Studio', `-DateTimeOriginal=2026:06:14 ${time}`, join(folder, name)]);
  await run('exiftool', ['-q', '-overwrite_original', ...tags.flatMap((t, i) => (i ? ['-execute', ...t] : t))]);
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'zs-gallery-flow-'));
  H = JSON.parse(execFileSync(tool('zs-tool'), ['gallery', 'host'], { encoding: 'utf8' }));
  certs = join(root, 'certs');
  execFileSync(tool('fake-gallery'), ['--make-certs', certs]);
  await makeFolder();
  fake = await startFakeGallery({
    account: { account_kind: 'photographer', user_id: 'u_pat', display_name: 'Pat Partner', email: 'pat@example.com', is_partner: true,
      sales_enabled: true, terms_accepted: true, capabilities: { payouts: true, partner_order: true } },
    capabilities: { upload_hosts: [H], part_size_bytes: 1048576, max_assets_per_request: 100 },
    storageHost: H,
    processingPolls: 2,
    rules: [SALES_PREVIEW],
  }, { tls: certs, defaults: false });
  harness = await startHarness({ launch: [folder], env: {
    ZELNOR_SELECT_GALLERY_ORIGIN: undefined, QUILLMAR_GALLERY_ORIGIN: undefined,
    ZS_TEST_SET: `https_connect_to=${fake.tlsPort},https_ca_file=${join(certs, 'ca.pem')}` } });
  browser = await startBrowser();
  ({ page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } }));
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await waitForGrid(page);
});
after(async () => {
  await browser?.close();
  await harness?.stop();
  await fake?.stop();
  if (fake) rmSync(fake.dir, { recursive: true, force: true });
  if (root) rmSync(root, { recursive: true, force: true });
});


// ---- the fake, its log and its state ----

const fakeLog = () => readFileSync(join(fake.dir, 'requests.log'), 'utf8').split('\n').flatMap((line) => {
  try {
    return line ? [JSON.parse(line)] : [];
  } catch {
    return [];  // a line being written
  }
});
const served = (log, method, pattern) => log.filter((e) => e.method === method && pattern.test(e.path));
const fakeGet = async (path) => (await httpRequest(fake.origin, path)).body;
const fakeState = async () => JSON.parse(await fakeGet('/__fake/state'));
const setRules = async (rules) => {
  await httpRequest(fake.origin, '/__fake/rules', { method: 'DELETE' });
  await httpRequest(fake.origin, '/__fake/rules', { method: 'POST', body: [...rules, SALES_PREVIEW] });
};

// A GET over TLS as a browser would make it: the URL's host as SNI and Host,
// connected to the fake's TLS port, trusting the test CA only.
function tlsGet(url) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const req = httpsGet({ host: '127.0.0.1', port: fake.tlsPort, servername: u.hostname, ca: readFileSync(join(certs, 'ca.pem')),
      path: u.pathname + u.search, headers: { Host: u.host } }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers }));
    });
    req.on('error', reject);
    req.end();
  });
}
function plainGet(url) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const req = httpGet({ host: u.hostname, port: u.port, path: u.pathname + u.search }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end();
  });
}

// The entries of a stored ZIP by their local headers (the writer stores, and
// names each entry's sizes there; zip64 sizes from the extra field).
function zipEntries(buf) {
  const out = new Map();
  let pos = 0;
  while (pos + 30 <= buf.length && buf.readUInt32LE(pos) === 0x04034b50) {
    const n = buf.readUInt16LE(pos + 26);
    const x = buf.readUInt16LE(pos + 28);
    let size = buf.readUInt32LE(pos + 22);
    for (let e = pos + 30 + n; size === 0xFFFFFFFF && e + 4 <= pos + 30 + n + x; e += 4 + buf.readUInt16LE(e + 2)) {
      if (buf.readUInt16LE(e) === 1) size = Number(buf.readBigUInt64LE(e + 4));
    }
    const data = pos + 30 + n + x;
    out.set(buf.toString('utf8', pos + 30, pos + 30 + n), buf.subarray(data, data + size));
    pos = data + size;
  }
  return out;
}

// ---- the page ----

const tileNames = () => page.$$eval('.sw-tile .sw-tile-name', (l) => l.map((n) => n.textContent));
const tile = async (name) => page.locator(`.sw-tile[data-idx="${(await tileNames()).indexOf(name)}"]`);
const toStep = async (n) => {
  await page.click('#sw-next');
  await page.waitForFunction((want) => window.__zsTest.controller.shareWizard.currentStep === want, n);
};
const runs = async () => commands(await harness.log(), 'gallery_upload_and_publish');
// Presses the primary button of step 5 and waits for that run's answer.
async function uploadOnce() {
  const before = (await runs()).length;
  await page.click('#sw-next');
  const log = await harness.waitForLog((l) => commands(l, 'gallery_upload_and_publish').length === before + 1, 120000);
  await page.waitForFunction(() => !window.__zsTest.controller.shareWizard.uploading);
  return commands(log, 'gallery_upload_and_publish').at(-1);
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
let password;
let galleryId;

test('signing in from the gallery menu: the authorize URL followed over TLS reaches the program\'s loopback callback', async () => {
  await page.click('#btn-gg-menu');
  assert.equal((await menuEntries(page)).at(-1).label, 'Sign In to Zelnor Dorazer…');
  await clickEntry(page, 'Sign In to Zelnor Dorazer…');
  const opened = (await harness.waitForLog((l) => l.some((e) => e.name === 'opener.open_url')))
    .find((e) => e.name === 'opener.open_url').args.url;
  assert.ok(opened.startsWith(`https://www.${H}/oauth/authorize?`), opened);
  const authorize = await tlsGet(opened);
  assert.equal(authorize.status, 302);
  const callback = new URL(authorize.headers.location);
  assert.deepEqual([callback.protocol, callback.hostname, callback.pathname], ['http:', '127.0.0.1', '/oauth/callback']);
  const landed = await plainGet(callback.href);
  assert.equal(landed.status, 200);
  assert.match(landed.body, /Signed in to Zelnor Dorazer!/);
  await waitToast(page, 'Signed in as Pat Partner');
  await page.click('#btn-gg-menu');
  const entries = await menuEntries(page);
  assert.deepEqual([entries[0].label, entries[0].disabled, entries.at(-1).label], ['Pat Partner (Partner)', true, 'Sign Out']);
  await page.keyboard.press('Escape');
  const exchange = served(fakeLog(), 'POST', /^\/oauth\/token$/);
  assert.deepEqual(exchange.map((e) => [e.tls, e.sni]), [[true, H]]);
});

test('the wizard from "Create Gallery from Folder…": a photo removed, one dragged to the front, a cover, the client, a password, prices and a gift', async () => {
  await page.click('#btn-share-client');
  await clickEntry(page, 'Create Gallery from Folder…');
  await page.waitForSelector(wizard);
  // The partner's steps: the gift is among them.
  await page.waitForFunction(() => document.querySelectorAll('.wizard-step-btn').length === 7);
  // The RAW stands for its JPEG, which becomes its master.
  assert.deepEqual((await tileNames()).sort(), ['DSC_0200.NEF', 'DSC_0300.DNG', 'IMG_0101.jpg', 'IMG_0102.jpg', 'IMG_0103.jpg',
    'IMG_0104.jpg', 'scan_0400.png']);
  await (await tile('IMG_0104.jpg')).click();
  await page.click('#sw-remove');
  await page.waitForFunction(() => document.querySelectorAll('.sw-tile').length === 6);
  const from = await (await tile('IMG_0103.jpg')).boundingBox();
  const to = await page.locator('.sw-tile[data-idx="0"]').boundingBox();
  await page.mouse.move(from.x + 20, from.y + 20);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width * 0.25, to.y + to.height / 2, { steps: 6 });
  await page.waitForSelector('.batch-drag-ghost.over-target');
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('.sw-tile[data-idx="0"] .sw-tile-name')?.textContent === 'IMG_0103.jpg');
  await (await tile('IMG_0102.jpg')).click();
  await page.click('#sw-set-cover');
  await page.waitForFunction(() => document.querySelector('.sw-cover-name')?.textContent === 'IMG_0102.jpg');

  await toStep(2);
  assert.equal(await page.inputValue('#sw-client-name'), 'Harbour Party');
  await page.fill('#sw-client-email', 'anna@example.com');
  const marked = (await harness.log()).length;
  await page.click('#sw-pw-generate');
  const generated = commands((await harness.waitForLog((l) => commands(l.slice(marked), 'gallery_generate_password').length === 1))
    .slice(marked), 'gallery_generate_password')[0].answer.value;
  await page.waitForFunction((pw) => document.getElementById('sw-password')?.value === pw, generated);
  password = generated;

  await toStep(3);
  await page.click('[data-markup="50"]');
  await page.waitForFunction(() => document.getElementById('sw-status')?.textContent === '+50% applied to all prices.');
  await toStep(4);
  await page.click('[data-gift="30"]');
  await page.click('[data-days="14"]');
  await page.waitForFunction(() => document.getElementById('sw-sum-4')?.textContent === '30 € · 14 d.');
  await toStep(5);
  assert.equal(await page.textContent('#sw-next'), 'Upload Gallery');
});

test('faults said plainly: a cut originals upload and a refused verification fail the run; each retry continues the same gallery', async () => {
  // Every part PUT of the originals archive loses its connection 64 KiB into its body.
  await setRules([{ method: 'PUT', path: '/zelnor-gallery-prod/g/*', object: 'originals', close: { afterRequestBytes: 65536 } }]);
  const first = await uploadOnce();
  assert.equal(first.answer.ok, false);
  assert.match(first.answer.error, /^network error: /);
  await page.waitForSelector('#sw-upload-error');
  assert.equal(await page.textContent('#sw-upload-error'), `Upload failed: ${first.answer.error}`);
  const draftId = first.args.request.clientDraftId;
  assert.match(draftId, UUID);
  let state = await fakeState();
  assert.deepEqual(state.galleries.map((g) => g.status), ['draft']);
  galleryId = state.galleries[0].id;

  // The retry: the same draft and gallery, the stored previews archive left alone, the same failure.
  let mark = fakeLog().length;
  const second = await uploadOnce();
  assert.match(second.answer.error, /^network error: /);
  assert.equal(await page.textContent('#sw-upload-error'), `Upload failed: ${second.answer.error}`);
  assert.equal(second.args.request.clientDraftId, draftId);
  let log = fakeLog().slice(mark);
  assert.equal(served(log, 'POST', /^\/api\/v2\/galleries$/).length, 0, 'no second gallery');
  assert.equal(served(log, 'POST', /\/preview-archives$/).length, 0, 'the previews archive is not registered again');
  assert.ok(served(log, 'PUT', /^\/zelnor-gallery-prod\/g\//).length > 0);
  assert.ok(served(fakeLog().slice(mark), 'PUT', /^\/zelnor-gallery-prod\/g\//).every((e) => e.tls && e.sni === H));

  // Then the service refuses the verification once.
  await setRules([{ method: 'GET', path: `/api/v2/galleries/${galleryId}/processing`, times: 1,
    body: { ready: false, rejected_assets: 1, total_assets: 6 } }]);
  const third = await uploadOnce();
  assert.equal(third.answer.error, 'One or more uploaded photos failed server verification.');
  assert.equal(await page.textContent('#sw-upload-error'), 'Upload failed: One or more uploaded photos failed server verification.');
  assert.equal(third.args.request.clientDraftId, draftId);
  state = await fakeState();
  assert.deepEqual(state.galleries.map((g) => [g.id, g.status]), [[galleryId, 'draft']], 'nothing published');
  assert.equal(await page.$$eval('.toast-pill', (l) => l.filter((p) => p.lastChild.textContent === 'Gallery is live!').length), 0);

  // The last retry publishes that gallery from the stored archives.
  mark = fakeLog().length;
  const fourth = await uploadOnce();
  assert.equal(fourth.answer.ok, true, JSON.stringify(fourth.answer));
  assert.deepEqual([fourth.answer.value.galleryId, fourth.args.request.clientDraftId], [galleryId, draftId]);
  await waitToast(page, 'Gallery is live!');
  log = fakeLog().slice(mark);
  assert.deepEqual([served(log, 'POST', /\/(preview-archives|archives)$/).length, served(log, 'PUT', /^\/zelnor-gallery-prod\//).length],
    [0, 0], 'both archives reused');
  assert.equal(served(log, 'POST', new RegExp(`^/api/v2/galleries/${galleryId}/publish$`)).length, 1);
  assert.equal(served(fakeLog(), 'POST', /^\/api\/v2\/galleries$/).length, 1, 'one gallery over all four runs');
  await setRules([]);
});

test('published: the fake holds the kept originals, re-encoded masters, WebP previews, the password, prices and cover; the disk records it', async () => {
  const state = await fakeState();
  assert.equal(state.galleries.length, 1);
  const g = state.galleries[0];
  assert.equal(g.status, 'published');
  const byName = Object.fromEntries(g.assets.map((a) => [a.filename, a]));
  assert.deepEqual(Object.keys(byName).sort(), ['DSC_0200.JPG', 'DSC_0300.jpg', 'IMG_0101.jpg', 'IMG_0102.jpg', 'IMG_0103.jpg',
    'scan_0400.jpg']);
  for (const name of ['IMG_0101.jpg', 'IMG_0102.jpg', 'IMG_0103.jpg', 'DSC_0200.JPG']) {
    assert.equal(byName[name].sha256, sha(join(folder, name)), name);
  }
  // The DNG and the PNG: new JPEG masters, as stored in the originals archive.
  const current = (kind) => g.archives.find((a) => a.kind === kind && a.current);
  const originals = zipEntries(Buffer.from(await fakeGet(`/__fake/objects/${current('originals').objectId}/bytes`)));
  for (const [name, source] of [['DSC_0300.jpg', 'DSC_0300.DNG'], ['scan_0400.jpg', 'scan_0400.png']]) {
    const master = originals.get(name);
    assert.ok(master && master[0] === 0xFF && master[1] === 0xD8, `${name} is a JPEG`);
    assert.equal(createHash('sha256').update(master).digest('hex'), byName[name].sha256);
    assert.notEqual(byName[name].sha256, sha(join(folder, source)));
  }
  // Previews.zip as stored: one WebP a photo, none over 2,500 px.
  const previews = zipEntries(Buffer.from(await fakeGet(`/__fake/objects/${current('previews').objectId}/bytes`)));
  assert.equal(previews.size, 6);
  const sizes = [];
  for (const [name, bytes] of previews) {
    const file = join(root, name);
    writeFileSync(file, bytes);
    const info = execFileSync('webpinfo', [file], { encoding: 'utf8' });
    sizes.push([Number(/Width: *(\d+)/.exec(info)[1]), Number(/Height: *(\d+)/.exec(info)[1])]);
    rmSync(file);
  }
  assert.ok(sizes.every(([w, h]) => Math.max(w, h) <= 2500), JSON.stringify(sizes));
  assert.equal(sizes.filter(([w, h]) => w === 2500 && h === 1667).length, 4, 'the 6000 × 4000 photos at 2,500 px');

  assert.deepEqual(g.accessPolicy, { mode: 'password', password });
  assert.deepEqual([g.settings.pricing_rule.markup_basis_points, g.settings.print_credit_minor, g.settings.print_credit_days],
    [5000, 3000, 14]);
  const cover = byName['IMG_0102.jpg'].assetId;
  assert.deepEqual([g.settings.cover_asset_id, g.settings.recommended_asset_ids], [cover, [cover]]);
  assert.equal(g.assets[0].filename, 'IMG_0103.jpg', 'the photo dragged to the front comes first');

  assert.equal(await page.inputValue('#sw-live-link'), g.shareUrl);
  assert.ok(g.shareUrl.startsWith(`https://${H}/g/`), g.shareUrl);
  assert.equal(await page.inputValue('#sw-live-password'), password);
  const connection = join(harness.tmp, 'work', 'Connections', 'zelnor-gallery');
  assert.deepEqual(existsSync(join(connection, 'drafts')) ? readdirSync(join(connection, 'drafts')) : [], []);
  const links = readFileSync(join(harness.tmp, 'work', 'photo-links-v1.tsv'), 'utf8').split('\n').filter((l) => l.includes('\tGallery\t'));
  assert.equal(links.length, 6);
  const mapping = Object.values(JSON.parse(readFileSync(join(connection, 'folder-galleries.json'), 'utf8')));
  assert.deepEqual(mapping.map((m) => [m.folderKey, m.galleryId, m.galleryTitle]), [[folder, galleryId, 'Harbour Party']]);
});

test('the client offer: the oak frame at 76 × 56 cm, sent to the client as a curated offer of the featured photo', async () => {
  await toStep(6);
  // The featured photo is the cover; once its preview is in, its landscape sizes show.
  await page.waitForFunction(() => document.querySelector('.sw-size[data-size="760x560"] .sw-size-label')?.textContent.startsWith('76 × 56 cm'));
  await page.click('[data-frame="oak"]');
  await page.click('[data-size="760x560"]');
  await page.waitForFunction(() => document.querySelector('.sw-frame-card.active')?.dataset.frame === 'oak'
    && document.querySelector('.sw-size.active')?.dataset.size === '760x560');
  await toStep(7);
  assert.equal(await page.inputValue('#sw-client-email2'), 'anna@example.com');
  await page.click('#sw-send-client');
  await page.waitForFunction(() => document.getElementById('sw-sent-log')?.textContent === '✓ Queued for anna@example.com');
  const g = (await fakeState()).galleries[0];
  assert.equal(g.offers.length, 1);
  const offer = g.offers[0].body;
  const cover = g.assets.find((a) => a.filename === 'IMG_0102.jpg').assetId;
  assert.deepEqual([offer.send_email, offer.recipient_email, offer.frame_color, offer.size_label, offer.credit_minor, offer.asset_ids],
    [true, 'anna@example.com', 'oak', '76 × 56 cm', 3000, [cover]]);
  await page.click('#sw-next');
  await page.waitForFunction(() => !document.getElementById('share-wizard-backdrop'));

  // What the service refuses, the fake refuses, and the native client says so.
  const base = { galleryId, assetIds: [cover], sizeLabel: '76 × 56 cm', frameColor: 'oak', creditMinor: 3000, creditDays: 14,
    preset: 'delivery', locale: 'en', customSubject: 's', customMessage: 'm', sendEmail: false, recipientEmail: null };
  for (const [change, code] of [[{ frameColor: 'gold' }, 'bad_frame_color'], [{ assetIds: [`asset_${'0'.repeat(32)}`] }, 'unknown_asset'],
    [{ sendEmail: true }, 'bad_recipient']]) {
    const answer = await harness.post('/__zs/invoke', { cmd: 'gallery_create_curated_offer', args: { request: { ...base, ...change } } });
    assert.match(answer.error ?? '', new RegExp(`^API error 422 \\(${code}\\)`), JSON.stringify(change));
  }
  const invitation = await harness.post('/__zs/invoke', { cmd: 'gallery_send_invitation',
    args: { galleryId, recipientEmail: 'anna at example', testOnly: false } });
  assert.match(invitation.error ?? '', /^API error 422 \(bad_recipient\)/);
  assert.equal((await fakeState()).galleries[0].offers.length, 1, 'nothing refused was kept');
});

// ---- with the gallery dialogs ----

const gridTile = (name) => page.locator('.grid-tile', { has: page.locator('.tile-filename', { hasText: new RegExp(`^${name.replace('.', '\\.')}$`) }) });
const myGalleries = () => page.getByRole('dialog', { name: 'My Galleries' });

test('afterwards: My Galleries lists the live gallery; "+ Add photos" adds the photo left out and skips a published one', async () => {
  const g = (await fakeState()).galleries[0];
  await page.click('#btn-gg-menu');
  await clickEntry(page, 'My Galleries…');
  const row = myGalleries().locator('.gd-row', { hasText: 'Harbour Party' });
  await row.waitFor();
  assert.match(await row.textContent(), new RegExp(`${g.shareUrl.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}`));
  assert.match(await row.textContent(), new RegExp(`Password: ${password}`));
  await row.getByRole('button', { name: '+ Add photos' }).click();
  await page.waitForSelector(wizard);
  await page.waitForFunction((id) => window.__zsTest.controller.shareWizard.targetGalleryId === id
    && document.querySelectorAll('.wizard-step-btn').length === 3, galleryId);
  assert.equal(await myGalleries().count(), 0, 'My Galleries closed');
  // The photo left out of the gallery, and one it holds.
  const names = await tileNames();
  await page.locator('.sw-tile[data-idx="0"]').click();
  await page.locator(`.sw-tile[data-idx="${names.length - 1}"]`).click({ modifiers: ['Shift'] });
  await (await tile('IMG_0104.jpg')).click({ modifiers: ['Control'] });
  await (await tile('IMG_0101.jpg')).click({ modifiers: ['Control'] });
  await page.click('#sw-remove');
  await page.waitForFunction(() => document.querySelectorAll('.sw-tile').length === 2);
  assert.deepEqual((await tileNames()).sort(), ['IMG_0101.jpg', 'IMG_0104.jpg']);
  await toStep(5);
  assert.equal(await page.textContent('#sw-next'), 'Add Photos to Gallery');
  const mark = fakeLog().length;
  const added = await uploadOnce();
  assert.equal(added.answer.ok, true, JSON.stringify(added.answer));
  await waitToast(page, 'Added 1 photos (1 duplicates skipped)');
  const after = (await fakeState()).galleries[0];
  assert.equal(after.assets.length, 7);
  assert.equal(after.assets.at(-1).sha256, sha(join(folder, 'IMG_0104.jpg')));
  assert.equal(served(fakeLog().slice(mark), 'PUT', /\/access-policy$/).length, 0, 'the live gallery keeps its access');
  await page.click('#sw-close');
  await page.waitForFunction(() => !document.getElementById('share-wizard-backdrop'));
});

// Selects the photos of the grid by name, in order.
async function selectInGrid(names) {
  await gridTile(names[0]).click();
  for (const name of names.slice(1)) await gridTile(name).click({ modifiers: ['Control'] });
  await page.waitForFunction((n) => window.__zsTest.controller.grid.getSelectedIds().size === n, names.length);
}
async function orderSelected() {
  const before = commands(await harness.log(), 'gallery_order_framed_print').length;
  await page.click('#btn-print');
  await clickEntry(page, 'Order Framed Print…');
  const log = await harness.waitForLog((l) => commands(l, 'gallery_order_framed_print').length === before + 1, 60000);
  return commands(log, 'gallery_order_framed_print').at(-1);
}

test('an order of two photos: their masters reach an order draft over TLS, and the configurator opens with its hand-off', async () => {
  await selectInGrid(['IMG_0101.jpg', 'DSC_0200.NEF']);
  const mark = fakeLog().length;
  const order = await orderSelected();
  assert.equal(order.answer.ok, true, JSON.stringify(order.answer));
  assert.deepEqual([...order.args.photoPaths].sort(), [join(folder, 'DSC_0200.NEF'), join(folder, 'IMG_0101.jpg')]);
  await waitToast(page, 'Opened framed print configurator');
  const drafts = JSON.parse(await fakeGet('/__fake/order-drafts'));
  const draft = Object.values(drafts).find((d) => d.photos.length === 2);
  assert.deepEqual(draft.photos.map((p) => [p.sha256, p.complete]).sort(),
    [[sha(join(folder, 'IMG_0101.jpg')), true], [sha(join(folder, 'DSC_0200.JPG')), true]].sort());
  const log = fakeLog().slice(mark);
  const ticket = served(log, 'POST', /^\/api\/v2\/me\/portal-session$/).map((e) => JSON.parse(e.body));
  assert.deepEqual(ticket.map((b) => b.destination), ['create_order']);
  const handoff = served(log, 'POST', /^\/portal\/handoff$/);
  assert.deepEqual(handoff.map((e) => [e.tls, e.sni]), [[true, `www.${H}`]]);
  // The portal window, as the harness stands in for it: its title, and the hand-off it posted.
  const windows = (await harness.log()).filter((e) => e.kind === 'window' && ['open_portal', 'handoff'].includes(e.op));
  assert.deepEqual(windows.slice(-2).map((e) => [e.op, e.title ?? e.status, e.url]), [
    ['open_portal', 'Zelnor Dorazer — Order Framed Print', `https://www.${H}/portal/handoff`],
    ['handoff', 200, `https://www.${H}/portal/handoff`]]);
  await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-label="Order Framed Print"]'));
});

test('an order whose chunks are cut every time fails with the native text and its dialog gone; the next order starts', async () => {
  await setRules([{ method: 'PUT', path: '/api/v2/order-drafts/*/photos/*/chunk', close: { afterRequestBytes: 4096 } }]);
  await selectInGrid(['IMG_0102.jpg', 'IMG_0103.jpg']);
  const failed = await orderSelected();
  assert.equal(failed.answer.ok, false);
  await waitToast(page, `Order Framed Print failed: ${failed.answer.error}`);
  assert.match(failed.answer.error, /^network error: /);
  await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-label="Order Framed Print"]'));
  await setRules([]);
  // The earlier order's toast has gone, so the next one is this order's.
  await page.waitForFunction(() => ![...document.querySelectorAll('.toast-pill')]
    .some((p) => p.lastChild.textContent === 'Opened framed print configurator'));
  const next = await orderSelected();
  assert.equal(next.answer.ok, true, JSON.stringify(next.answer));
  await waitToast(page, 'Opened framed print configurator');
});

test('deleting the gallery from My Galleries removes it on the fake', async () => {
  await page.click('#btn-gg-menu');
  await clickEntry(page, 'My Galleries…');
  const row = myGalleries().locator('.gd-row', { hasText: 'Harbour Party' });
  await row.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('dialog', { name: 'Delete Gallery' }).getByRole('button', { name: 'Delete Gallery' }).click();
  await waitToast(page, 'Deleted "Harbour Party"');
  await myGalleries().getByText('No client galleries yet.', { exact: false }).waitFor();
  const log = fakeLog();
  assert.equal(served(log, 'DELETE', new RegExp(`^/api/v2/galleries/${galleryId}$`)).length, 1);
  assert.equal(served(log, 'POST', new RegExp(`^/api/v2/galleries/${galleryId}/cleanup$`)).length, 1);
  assert.equal((await fakeState()).galleries[0].status, 'deleted');
  const again = await harness.post('/__zs/invoke', { cmd: 'gallery_delete', args: { galleryId } });
  assert.match(again.error ?? '', /^API error 404 \(not_found\)/, 'a deleted gallery is not deleted twice');
  await myGalleries().getByRole('button', { name: 'Done' }).click();
});

test('every request of the run went over TLS to the fake, named by the service\'s host names', async () => {
  const log = fakeLog().filter((e) => !e.path.startsWith('/__fake/'));
  assert.ok(log.length > 20);
  const plain = log.filter((e) => !e.tls || ![H, `www.${H}`].includes(e.sni));
  assert.deepEqual(plain.map((e) => [e.method, e.path, e.tls, e.sni]), []);
  assert.ok(served(log, 'PUT', /^\/zelnor-gallery-prod\/g\//).every((e) => e.sni === H));
  // Storage parts, order chunks and the portal stand-in's hand-offs among them.
  assert.ok(served(log, 'PUT', /\/chunk$/).length > 0);
  assert.ok(served(log, 'POST', /^\/portal\/handoff$/).length >= 2);
  assert.deepEqual(pageErrors, [], 'no script error in the page along the way');
});
