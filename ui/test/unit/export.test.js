import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildExportRequest, DEFAULT_EXPORT_PREFS, EXPORT_PREFS_KEY, exportDestinationText, exportExtension, loadExportPrefs,
  saveExportPrefs, sequenceSampleName, sizeFieldValue, startFieldValue,
} from '../../src/app/export-dialogs.js';
import { setPathPlatform } from '../../src/core/paths.js';

const memory = (text) => {
  const data = new Map(text === undefined ? [] : [[EXPORT_PREFS_KEY, text]]);
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
};

test('sample name: digits from the last number, at least 2 automatic, 3 fixed, one more with the leading zero', () => {
  const seq = { useSequence: true, sequencePrefix: 'Export_', automaticDigits: true, extraLeadingZero: false, format: 'jpg' };
  const cases = [
    [{}, 1, 5, 'Export_01.jpg'],
    [{ extraLeadingZero: true }, 1, 5, 'Export_001.jpg'],
    [{ automaticDigits: false }, 1, 5, 'Export_001.jpg'],
    [{ automaticDigits: false, extraLeadingZero: true }, 1, 5, 'Export_0001.jpg'],
    [{}, 98, 5, 'Export_098.jpg'],
    [{}, 95, 5, 'Export_95.jpg'],
    [{}, 1, 0, 'Export_01.jpg'],
    [{ format: 'tiff16' }, 7, 1, 'Export_07.tif'],
    [{ format: 'webp', sequencePrefix: '' }, 1000, 3, '1000.webp'],
    [{ useSequence: false, format: 'png' }, 98, 5, 'IMG_0001.png'],
  ];
  for (const [change, start, count, want] of cases) {
    assert.equal(sequenceSampleName({ ...seq, ...change }, start, count), want, JSON.stringify([change, start, count]));
  }
  assert.deepEqual(['jpg', 'png', 'tiff8', 'tiff16', 'webp'].map(exportExtension), ['jpg', 'png', 'tif', 'tif', 'webp']);
});

test('preferences: defaults overlaid key by key; anything unreadable gives the defaults; storage errors ignored', () => {
  const cases = [
    [undefined, {}],
    ['{not json', {}],
    ['null', {}],
    ['[1,2]', {}],
    ['"text"', {}],
    ['{"quality":70,"format":"webp"}', { quality: 70, format: 'webp' }],
    ['{"quality":"70","useSequence":1,"extra":true}', {}],
  ];
  for (const [text, change] of cases) {
    assert.deepEqual(loadExportPrefs(memory(text)), { ...DEFAULT_EXPORT_PREFS, ...change }, String(text));
  }
  const throwing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
  assert.deepEqual(loadExportPrefs(throwing), { ...DEFAULT_EXPORT_PREFS });
  assert.doesNotThrow(() => saveExportPrefs({ ...DEFAULT_EXPORT_PREFS }, throwing));
  const store = memory();
  saveExportPrefs({ ...DEFAULT_EXPORT_PREFS, quality: 50 }, store);
  assert.deepEqual(loadExportPrefs(store), { ...DEFAULT_EXPORT_PREFS, quality: 50 });
});

test('request: one single-key destination, every choice, the start; never customDigits', () => {
  setPathPlatform('linux');
  const where = { shootDir: '/p/Shoot', folderName: 'Export', currentFolder: '/p/Shoot/Selected' };
  const cases = [
    [{ destKind: 'shoot' }, { shootExport: { shootDir: '/p/Shoot', folderName: 'Export' } }, '/p/Shoot/Export'],
    [{ destKind: 'perPhoto' }, { perPhotoSubdir: { subdirName: 'output' } }, '/p/Shoot/Selected/output'],
    [{ destKind: 'custom', customDir: ' /x/out ' }, { custom: { path: '/x/out' } }, '/x/out'],
    [{ destKind: 'custom', customDir: ' ' }, { custom: { path: '' } }, '(no folder chosen)'],
  ];
  for (const [change, destination, text] of cases) {
    const prefs = { ...DEFAULT_EXPORT_PREFS, ...change };
    const r = buildExportRequest(prefs, ['/p/a.jpg'], where, 42);
    assert.deepEqual(r.destination, destination);
    assert.equal(exportDestinationText(prefs, where), text);
    assert.equal('customDigits' in r, false);
    assert.equal(r.sequenceStart, 42);
    const { photoPaths, destination: _d, sequenceStart: _s, ...rest } = r;
    const { destKind: _k, customDir: _c, ...choices } = prefs;
    assert.deepEqual(rest, choices);
    assert.deepEqual(photoPaths, ['/p/a.jpg']);
  }
});

test('size and start fields: the number typed, the fallback when none, the floor', () => {
  assert.deepEqual(['900', '20000', '', 'abc', '3', '-5', '17.9'].map(sizeFieldValue), [900, 20000, 2048, 2048, 16, 16, 17]);
  assert.deepEqual(['98', '', 'x', '0', '-3', '999999'].map(startFieldValue), [98, 1, 1, 1, 1, 999999]);
});
