import { test } from 'node:test';
import assert from 'node:assert/strict';
import { linkReferences, resultRows } from '../../src/app/filenames.js';
import { setPathPlatform } from '../../src/core/paths.js';

const photo = (fileName, isRaw = false) => ({ fileName, displayPath: `/s/${fileName}`, isRaw, fileId: fileName.length });

test('rows: one per matched index, ticked for a single match; a later exact match ticks an existing row', () => {
  const describe = (i) => ({ name: `n${i}`, thumb: `t${i}` });
  const { rows, missing, ambiguous } = resultRows([
    { ref: '0045', matches: [0, 1], pretick: false },
    { ref: '0099', matches: [], pretick: false },
    { ref: 'IMG_0045.NEF', matches: [1], pretick: false },
  ], false, describe);
  assert.deepEqual(rows.map((r) => [r.index, r.text, r.checked]), [[0, '0045 · Choose → n0', false], [1, '0045 · Choose → n1', true]]);
  assert.deepEqual([missing, ambiguous], [['0099'], 1]);
  // From a link only the pre-ticks count.
  const link = resultRows([{ ref: 'a.jpg', matches: [2], pretick: false }], true, describe);
  assert.equal(link.rows[0].checked, false);
});

test('link items: linked paths map to visible photos (RAW preferred), names alone never pre-tick, linked RAW gathers candidates', () => {
  setPathPlatform('linux');
  const photos = [photo('IMG_1.CR2', true), photo('IMG_1.jpg'), photo('IMG_2.jpg')];
  const items = [
    { name: 'IMG_1.jpg', linked: ['/s/IMG_1.jpg', '/s/IMG_1.CR2', '/elsewhere/x.jpg'] },
    { name: 'img_2.JPG', linked: null },
    { name: null, linked: ['/s/IMG_2.jpg'] },
    { name: 'IMG_3.jpg', linked: [] },
  ];
  const refs = linkReferences(items, photos, false, []);
  assert.deepEqual(refs, [
    { ref: 'IMG_1.jpg', matches: [0], pretick: true },
    { ref: 'img_2.JPG', matches: [2], pretick: false },
    { ref: 'Unavailable #3', matches: [], pretick: false },
    { ref: 'IMG_3.jpg', matches: [], pretick: false },
  ]);
  const candidates = [];
  const raw = linkReferences([
    { name: 'a.jpg', rawFiles: [['A.CR2', 7, 'v7']] },
    { name: 'b.jpg', rawFiles: [['A.CR2', 7, 'v7'], ['B.CR2', 8, 'v8']] },
    { name: null, rawFiles: [['C.CR2', 9, 'v9']] },
  ], photos, true, candidates);
  assert.deepEqual(raw.map((r) => [r.matches, r.pretick]), [[[0], true], [[0, 1], false], [[], false]]);
  assert.deepEqual(candidates.map((c) => c[1]), [7, 8]);
});
