import { test } from 'node:test';
import assert from 'node:assert/strict';
import { folderAncestors } from '../../src/app/controller.js';
import { sortPhotos } from '../../src/app/culling.js';
import { computeLayout, computeRanges, itemRect, marksText, renditionQuery } from '../../src/app/grid.js';
import { findRecentSession, previousRecentSession, rememberRecentSession, RECENT_KEY } from '../../src/app/recent.js';
import { setPathPlatform } from '../../src/core/paths.js';

test('folder ancestors: POSIX up to "/", Windows drives and share roots', () => {
  const cases = [
    ['/', '/home/ann/Shoot', ['/home/ann/Shoot', '/home/ann', '/home', '/']],
    ['/', '/home/ann/Shoot/', ['/home/ann/Shoot', '/home/ann', '/home', '/']],
    ['/', '/', ['/']],
    ['\\', 'C:\\Photos\\2024', ['C:\\Photos\\2024', 'C:\\Photos', 'C:\\']],
    ['\\', 'C:\\', ['C:\\']],
    ['\\', 'D:', ['D:\\']],
    ['\\', '\\\\srv\\share\\a\\b', ['\\\\srv\\share\\a\\b', '\\\\srv\\share\\a', '\\\\srv\\share']],
    ['\\', 'relative', ['relative']],
  ];
  for (const [sep, folder, want] of cases) assert.deepEqual(folderAncestors(folder, sep), want, folder);
});

test('sorting: natural names, dates with undated last in both directions, ties by name', () => {
  const p = (fileName, t, mtimeSecs = 0) => ({ fileName, captureEpochMs: t, mtimeSecs });
  const list = [p('IMG_100.jpg', 5), p('IMG_99.jpg', null), p('IMG_2.jpg', 5), p('IMG_10.jpg', 1), p('a.jpg', null)];
  const names = (l) => l.map((x) => x.fileName);
  const byName = names(sortPhotos(list, 'name', false)).filter((n) => n.startsWith('IMG'));
  assert.deepEqual(byName, ['IMG_2.jpg', 'IMG_10.jpg', 'IMG_99.jpg', 'IMG_100.jpg']);
  assert.deepEqual(names(sortPhotos(list, 'name', true)).filter((n) => n.startsWith('IMG')), byName.slice().reverse());
  assert.deepEqual(names(sortPhotos(list, 'dateTaken', false)), ['IMG_10.jpg', 'IMG_2.jpg', 'IMG_100.jpg', 'a.jpg', 'IMG_99.jpg']);
  assert.deepEqual(names(sortPhotos(list, 'dateTaken', true)), ['IMG_2.jpg', 'IMG_100.jpg', 'IMG_10.jpg', 'a.jpg', 'IMG_99.jpg']);
  const m = [p('b', 0, 30), p('a', 0, 30), p('c', 0, 10)];
  assert.deepEqual(names(sortPhotos(m, 'dateModified', false)), ['c', 'a', 'b']);
  assert.deepEqual(names(sortPhotos(m, 'dateModified', true)), ['a', 'b', 'c']);
});

test('grid layout and mounted ranges', () => {
  const L = computeLayout(500, 180, 1000, 600);
  assert.equal(L.cols, Math.max(1, Math.floor((1000 - 28 + 16) / 196)));
  assert.equal(L.rows, Math.ceil(500 / L.cols));
  assert.equal(L.totalH, 28 + L.rows * (180 + 26 + 16));
  const p = 180 + 26 + 16;
  const r0 = computeRanges(L, 500, 0, 600);
  assert.equal(r0.visibleStart, 0);
  assert.equal(r0.mountStart, 0);
  const b = Math.ceil((600 - 14) / p);
  assert.equal(r0.mountEnd, (b + 3) * L.cols - 1);
  const r1 = computeRanges(L, 500, 10 * p, 600);
  assert.equal(r1.mountStart, (Math.floor((10 * p - 14) / p) - 2) * L.cols);
  const end = computeRanges(L, 500, L.totalH - 600, 600);
  assert.equal(end.mountEnd, 499);
  // Narrow viewport: one column; list mode fills columns top to bottom.
  assert.equal(computeLayout(10, 300, 150, 600).cols, 1);
  const list = computeLayout(100, 64, 800, 328);
  assert.equal(list.isList, true);
  assert.equal(list.rowsPerCol, 10);
  assert.equal(list.totalH, 327);
  assert.deepEqual(itemRect(list, 11), { x: 14 + 272, y: 14 + 30, w: 260, h: 28 });
  const lr = computeRanges(list, 100, 0, 800);
  assert.equal(lr.mountEnd, Math.min(99, (Math.ceil((800 - 14) / 272) + 2) * 10 - 1));
  assert.equal(marksText({ picked: true, rating: 3 }), '✓ ★★★');
  assert.equal(marksText({ picked: false, rating: 0 }), '');
});

test('tile renditions: the drawn size inside the frame in device pixels, cover when filling, fit otherwise', () => {
  const tiles = computeLayout(500, 180, 1000, 600);
  const list = computeLayout(500, 64, 1000, 600);
  const cases = [
    [tiles, true, 1, '&fill=176'], [tiles, false, 1, '&size=176'], [tiles, true, 2, '&fill=352'],
    [tiles, true, 1.25, '&fill=220'], [tiles, false, 1.1, '&size=194'], [computeLayout(5, 200.6, 1000, 600), true, 1, '&fill=197'],
    [list, true, 1, '&fill=24'], [list, false, 2, '&fill=48'], [tiles, true, 0, '&fill=176'],
  ];
  for (const [layout, fill, dpr, want] of cases) assert.equal(renditionQuery(layout, fill, dpr), want, `${layout.cellW} ${fill} ${dpr}`);
});

test('recent sessions: newest first, one per folder, at most 24; an unchanged first entry is not rewritten', () => {
  setPathPlatform('linux');
  const store = new Map();
  let writes = 0;
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => { writes += 1; store.set(k, v); } };
  for (let i = 0; i < 30; i++) rememberRecentSession({ folder: `/f${i}`, photo: `/f${i}/a.jpg` }, storage);
  rememberRecentSession({ folder: '/f29/', photo: '/f29/b.jpg' }, storage);
  const list = JSON.parse(store.get(RECENT_KEY));
  assert.equal(list.length, 24);
  assert.deepEqual(list[0], { folder: '/f29/', filter: null, group: '', photo: '/f29/b.jpg' });
  assert.equal(list.at(-1).folder, '/f6');
  const before = writes;
  rememberRecentSession({ folder: '/f29/', photo: '/f29/b.jpg', filter: null }, storage);
  assert.equal(writes, before, 'the same first entry is not written again');
  rememberRecentSession({ folder: '/f29/', photo: '/f29/b.jpg', filter: { pickMode: 'picked', ratingMode: 'all', copiedOnly: false } }, storage);
  assert.equal(writes, before + 1, 'another filter is');
  assert.equal(findRecentSession('/f29', storage).photo, '/f29/b.jpg');
  assert.equal(previousRecentSession('/f29', storage).folder, '/f28');
  // An entry of the older form names its photo by file name.
  store.set(RECENT_KEY, JSON.stringify([{ folder: '/old', fileName: 'x.jpg', filter: null, at: 1 }]));
  assert.equal(findRecentSession('/old', storage).photo, '/old/x.jpg');
  store.set(RECENT_KEY, '{bad');
  assert.equal(findRecentSession('/f1', storage), null);
  const damaged = writes;
  rememberRecentSession({ folder: '/f1', photo: '/f1/a.jpg' }, storage);
  assert.equal(writes, damaged, 'a damaged list is left as it is');
  assert.equal(store.get(RECENT_KEY), '{bad');
});
