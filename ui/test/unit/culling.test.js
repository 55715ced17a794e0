import { test } from 'node:test';
import assert from 'node:assert/strict';
import { collectionGroups, LIBRARY_KEY } from '../../src/app/collections.js';
import { ALL_PHOTOS_FILTER, photoMatches } from '../../src/app/culling.js';
import { findWordsOf } from '../../src/app/find.js';
import { setPathPlatform } from '../../src/core/paths.js';

test('filter rules: pick, rating floor and unrated (missing counts as 0), copied, collections, find words', () => {
  setPathPlatform('linux');
  const photo = (o) => ({ fileId: 1, fileName: 'IMG_0012.CR3', displayPath: '/s/a/IMG_0012.CR3', ...o });
  const f = (o) => ({ ...ALL_PHOTOS_FILTER, ...o });
  const meta = new Map([[1, 'canon canon eos r5 rf50mm f1.8 stm']]);
  const cases = [
    [photo({}), {}, true],
    [photo({ picked: true }), { filter: f({ pickMode: 'picked' }) }, true],
    [photo({}), { filter: f({ pickMode: 'picked' }) }, false],
    [photo({ picked: true }), { filter: f({ pickMode: 'unpicked' }) }, false],
    [photo({}), { filter: f({ ratingMode: 'unrated' }) }, true],
    [photo({ rating: 1 }), { filter: f({ ratingMode: 'unrated' }) }, false],
    [photo({ rating: 4 }), { filter: f({ ratingMode: 4 }) }, true],
    [photo({ rating: 3 }), { filter: f({ ratingMode: 4 }) }, false],
    [photo({ rating: 5 }), { filter: f({ ratingMode: '2' }) }, true],
    [photo({}), { filter: f({ ratingMode: 1 }) }, false],
    [photo({ copied: false }), { filter: f({ copiedOnly: true }) }, false],
    [photo({ copied: true, rating: 2, picked: true }),
      { filter: f({ copiedOnly: true, ratingMode: 2, pickMode: 'picked' }) }, true],
    // A collection holds the open folder or the photo itself.
    [photo({}), { collectionPaths: new Set(['/s/a']), folderKey: '/s/a' }, true],
    [photo({}), { collectionPaths: new Set(['/s/a/IMG_0012.CR3']), folderKey: '/s/a' }, true],
    [photo({}), { collectionPaths: new Set(['/s/a/IMG_0013.CR3']), folderKey: '/s/a' }, false],
    // Plain words in the lower-cased name; "@" words in the metadata text, empty while unread.
    [photo({}), { findWords: ['12', 'img'] }, true],
    [photo({}), { findWords: ['img', '13'] }, false],
    [photo({}), { findWords: ['canon', '50mm'], findMetadata: meta }, true],
    [photo({}), { findWords: ['canon', '85mm'], findMetadata: meta }, false],
    [photo({ fileId: 2 }), { findWords: ['canon'], findMetadata: meta }, false],
    [photo({}), { findWords: ['img'], findMetadata: meta }, false],
  ];
  for (const [p, opts, want] of cases) {
    const got = photoMatches(p, { filter: ALL_PHOTOS_FILTER, folderKey: '/s/a', collectionPaths: null, ...opts });
    assert.equal(got, want, JSON.stringify([p, { ...opts, collectionPaths: [...(opts.collectionPaths ?? [])] }]));
  }
});

test('find words: one leading "@" dropped, split at white space', () => {
  assert.deepEqual(findWordsOf('@canon  50mm'), ['canon', '50mm']);
  assert.deepEqual(findWordsOf('@@x'), ['@x']);
  assert.deepEqual(findWordsOf('@'), []);
  assert.deepEqual(findWordsOf('img\t12'), ['img', '12']);
});

test('collection groups: grouped entries with a folder, in first appearance; damaged values give none', () => {
  const store = (v) => ({ getItem: (k) => (k === LIBRARY_KEY ? v : null) });
  const links = [
    { folder: '/a', photo: '/a/1.jpg', group: 'Weddings' },
    { folder: '/b', group: 'Families' },
    { folder: '/a', group: '' },
    { photo: '/c/1.jpg', group: 'Weddings' },
    { folder: '/a', photo: '/a/2.jpg', group: 'Weddings' },
    null,
  ];
  const g = collectionGroups(store(JSON.stringify(links)));
  assert.deepEqual([...g.keys()], ['Weddings', 'Families']);
  assert.deepEqual(g.get('Weddings').map((e) => e.photo), ['/a/1.jpg', '/a/2.jpg']);
  for (const bad of ['[{', '{"a":1}', null]) assert.equal(collectionGroups(store(bad)).size, 0, String(bad));
});
