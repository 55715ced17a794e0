import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createInspector, renderPhotoDetails } from '../../src/app/inspector.js';

const text = (html) => html.replace(/<[^>]+>/g, '|').split('|').filter(Boolean);
const classText = (html, cls) => {
  const m = html.match(new RegExp(`class="${cls}[^"]*">([^<]*)<`));
  return m ? m[1] : null;
};

const FULL = {
  fileName: 'IMG_1.jpg', formatLabel: 'JPG', fileSize: 13002342, width: 6000, height: 4000, megapixels: 24,
  bitDepth: 8, colorProfile: 'sRGB IEC61966-2.1', histogramSource: 'Photo', camera: 'Canon EOS R5',
  lens: 'RF 50mm F1.2', shutterSpeed: '1/250', aperture: 'f/2.8', iso: '400', focalLength: '50 mm',
  exposureBias: '+0.3 EV', captureDate: '2024-05-01 · 10:11:12', histogram: null,
};

test('details panel: loading state, a full record and a record without EXIF', () => {
  for (const args of [[null, false], [FULL, true]]) {
    assert.deepEqual(text(renderPhotoDetails(...args)), ['PHOTO DETAILS', 'Reading metadata…']);
  }
  const full = renderPhotoDetails(FULL);
  assert.deepEqual(text(full.slice(0, full.indexOf('<div class="inspector-divider'))), [
    'PHOTO DETAILS', 'Canon EOS R5', 'RF 50mm F1.2', 'Shutter speed', '1/250', 'Aperture', 'f/2.8', 'ISO', '400',
    '50 mm', '+0.3 EV', '2024-05-01 · 10:11:12', 'IMG_1.jpg', 'JPG · 8 bit · 12.4 MB', '6000 × 4000 · 24.0 MP',
    'sRGB IEC61966-2.1', 'Photo',
  ]);
  assert.match(full, /<canvas class="histogram-canvas" width="268" height="128">/);

  const bare = { ...FULL, camera: null, lens: null, shutterSpeed: null, aperture: null, iso: null, focalLength: null,
    exposureBias: null, captureDate: null, colorProfile: null, bitDepth: 0, width: 0, height: 0, megapixels: 0,
    fileSize: 800, formatLabel: 'JPG' };
  const html = renderPhotoDetails(bare);
  assert.equal(classText(html, 'inspector-camera'), 'Unknown Camera');
  assert.ok(!html.includes('inspector-lens'));
  assert.deepEqual([...html.matchAll(/class="ec-val">([^<]*)</g)].map((m) => m[1]), ['—', '—', '—']);
  assert.match(html, /<div class="inspector-focal-row"><span><\/span><span><\/span><\/div>/);
  const meta = text(html.slice(html.indexOf('inspector-meta-lines'), html.indexOf('<div class="inspector-divider')));
  assert.deepEqual(meta.slice(1), ['IMG_1.jpg', 'JPG · 800 B', '—', 'Color profile unspecified', 'Photo']);
});

test('details panel escapes every text from the record', () => {
  const html = renderPhotoDetails({ ...FULL, camera: '<img src=x onerror=alert(1)>', fileName: 'a&b".jpg',
    lens: '<b>', iso: '<i>' });
  assert.ok(!/<img|<b>|<i>/.test(html));
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(html.includes('a&amp;b&quot;.jpg'));
});

function fakeApi() {
  const calls = [];
  const pending = [];
  return {
    calls,
    getPhotoDetails(fileId, fullRaw) {
      calls.push([fileId, fullRaw]);
      return new Promise((resolve, reject) => pending.push({ fileId, fullRaw, resolve, reject }));
    },
    answer(i, details) { pending[i].resolve(details); },
    fail(i) { pending[i].reject('decoder failed'); },
  };
}
const panel = () => ({ innerHTML: '', querySelector: () => null });
const camera = (p) => classText(p.innerHTML, 'inspector-camera');
const tick = () => new Promise((r) => setImmediate(r));
const photo = (id, v = `${id}_0_1`) => ({ fileId: id, versionKey: v });

test('inspector: one request per key, cached answers painted at once, stale answers not painted', async () => {
  const api = fakeApi();
  const p = panel();
  const ins = createInspector(p, api);
  let current = 1;
  const isCurrent = (id) => id === current;
  ins.show(photo(1), false, isCurrent);
  ins.show(photo(1), false, isCurrent);
  assert.deepEqual(api.calls, [[1, false]], 'a second show while in flight sends nothing');
  assert.equal(camera(p), 'Reading metadata…');
  api.answer(0, { ...FULL, camera: 'One' });
  await tick();
  assert.equal(camera(p), 'One');

  ins.show(photo(1), true, isCurrent);
  assert.deepEqual(api.calls.at(-1), [1, true], 'raw is its own key');
  current = 2;
  ins.show(photo(2), false, isCurrent);
  api.answer(1, { ...FULL, camera: 'One raw' });
  await tick();
  assert.equal(camera(p), 'Reading metadata…', 'the answer for a photo no longer shown is not painted');
  api.fail(2);
  await tick();
  assert.equal(camera(p), 'Reading metadata…', 'a failure leaves the loading state');

  current = 1;
  ins.show(photo(1), true, isCurrent);
  assert.equal(camera(p), 'One raw', 'the late answer was cached');
  ins.show(photo(1, 'changed'), false, isCurrent);
  assert.equal(api.calls.length, 4, 'a new version key asks again');
  assert.deepEqual(api.calls.at(-1), [1, false]);
});

test('inspector cache keeps 48 keys and drops the oldest inserted', async () => {
  const api = fakeApi();
  const ins = createInspector(panel(), api);
  for (let id = 1; id <= 49; id++) {
    ins.show(photo(id), false, () => true);
    api.answer(id - 1, { ...FULL, camera: `C${id}` });
    await tick();
  }
  assert.equal(ins.cache.keys().length, 48);
  ins.show(photo(2), false);
  assert.equal(api.calls.length, 49, 'photo 2 is still cached');
  ins.show(photo(1), false);
  assert.deepEqual(api.calls.at(-1), [1, false], 'photo 1 was dropped and is asked again');
});
