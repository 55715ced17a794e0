import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setPathPlatform } from '../../src/core/paths.js';
import { LIBRARY_KEY, RECENT_KEY, loadSavedLinks, remapFolderLinks, remapPhotoLinks, saveSavedLinks }
  from '../../src/core/saved-links.js';
import { collectionGroups, collectionNames, setCollectionMembership } from '../../src/app/collections.js';

// A storage over a Map, with the toasts it was given.
function memoryStore(values = {}) {
  const map = new Map(Object.entries(values));
  const toasts = [];
  const storage = { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v) };
  const read = (k) => JSON.parse(map.get(k));
  return { map, storage, toasts, read, options: { storage, toast: (text, kind) => toasts.push([kind, text]) } };
}

test('remapFolderLinks rewrites the folder and what lies under it, never a sibling with the same prefix', () => {
  const cases = [
    ['linux', [{ currentPath: '/s/Shoots', newPath: '/s/Shoots 2024' }], [
      [{ folder: '/s/Shoots', group: 'Weddings' }, { folder: '/s/Shoots 2024', group: 'Weddings' }],
      [{ folder: '/s/Shoots/Day1', photo: '/s/Shoots/Day1/IMG_1.jpg', group: 'Weddings' },
        { folder: '/s/Shoots 2024/Day1', photo: '/s/Shoots 2024/Day1/IMG_1.jpg', group: 'Weddings' }],
      [{ folder: '/s/Shoots2', photo: '/s/Shoots2/x.jpg', group: 'Weddings' },
        { folder: '/s/Shoots2', photo: '/s/Shoots2/x.jpg', group: 'Weddings' }],
      [{ folder: '/s/Shoots', photo: '/s/Shoots/a.jpg', filter: null, group: '' },
        { folder: '/s/Shoots 2024', photo: '/s/Shoots 2024/a.jpg', filter: null, group: '' }],
    ]],
    ['windows', [{ currentPath: 'D:\\Shoots', newPath: 'D:\\Shoots 2024' }], [
      [{ folder: 'D:\\Shoots\\Day1', photo: 'D:\\Shoots\\Day1\\IMG_1.jpg', group: 'Events' },
        { folder: 'D:\\Shoots 2024\\Day1', photo: 'D:\\Shoots 2024\\Day1\\IMG_1.jpg', group: 'Events' }],
      [{ folder: 'd:\\shoots', group: 'Events' }, { folder: 'D:\\Shoots 2024', group: 'Events' }],
      [{ folder: 'D:\\Shoots2', group: 'Events' }, { folder: 'D:\\Shoots2', group: 'Events' }],
    ]],
  ];
  for (const [platform, renames, rows] of cases) {
    setPathPlatform(platform);
    const s = memoryStore();
    s.map.set(LIBRARY_KEY, JSON.stringify(rows.filter(([l]) => l.group).map(([l]) => l)));
    s.map.set(RECENT_KEY, JSON.stringify(rows.filter(([l]) => !l.group).map(([l]) => l)));
    assert.equal(remapFolderLinks(renames, s.options), true);
    const want = rows.map(([, w]) => w);
    assert.deepEqual(loadSavedLinks(s.storage), [...want.filter((l) => !l.group), ...want.filter((l) => l.group)], platform);
    assert.deepEqual(s.toasts, []);
  }
  setPathPlatform('linux');
});

test('remapPhotoLinks: a collection entry follows its photo; a recent session keeps only a photo that stayed', () => {
  setPathPlatform('linux');
  const s = memoryStore({
    [LIBRARY_KEY]: JSON.stringify([{ folder: '/a', photo: '/a/IMG_1.jpg', group: 'Weddings' }, { folder: '/a', group: 'Weddings' }]),
    [RECENT_KEY]: JSON.stringify([{ folder: '/a', photo: '/a/IMG_1.jpg', filter: null, group: '' },
      { folder: '/c', photo: '/c/IMG_2.jpg', filter: null, group: '' }]),
  });
  assert.equal(remapPhotoLinks([['/a/IMG_1.jpg', '/b/IMG_1.jpg'], ['/c/IMG_2.jpg', '/c/IMG_0002.jpg'],
    ['/x/IMG_9.jpg', '/IMG_9.jpg']], s.options), true);
  assert.deepEqual(s.read(LIBRARY_KEY), [{ folder: '/b', photo: '/b/IMG_1.jpg', group: 'Weddings' }, { folder: '/a', group: 'Weddings' }]);
  assert.deepEqual(s.read(RECENT_KEY), [{ folder: '/a', filter: null, group: '' },
    { folder: '/c', photo: '/c/IMG_0002.jpg', filter: null, group: '' }]);
  // A photo moved directly under "/" gets the folder "/".
  const root = memoryStore({ [LIBRARY_KEY]: JSON.stringify([{ folder: '/x', photo: '/x/IMG_9.jpg', group: 'Events' }]) });
  remapPhotoLinks([['/x/IMG_9.jpg', '/IMG_9.jpg']], root.options);
  assert.deepEqual(root.read(LIBRARY_KEY), [{ folder: '/', photo: '/IMG_9.jpg', group: 'Events' }]);
  const damaged = memoryStore({ [RECENT_KEY]: '{bad' });
  assert.equal(remapPhotoLinks([['/a/IMG_1.jpg', '/b/IMG_1.jpg']], damaged.options), false);
  assert.equal(damaged.map.get(RECENT_KEY), '{bad', 'nothing is rewritten');
  assert.equal(remapFolderLinks([{ currentPath: '/a', newPath: '/b' }], damaged.options), false);
  assert.equal(damaged.map.get(RECENT_KEY), '{bad');
});

test('collections: names, membership by path key, case-exact groups, damaged values', () => {
  setPathPlatform('linux');
  const s = memoryStore();
  assert.deepEqual(collectionNames(s.storage), ['Weddings', 'Families', 'Portraits', 'Events', 'Portfolio']);
  assert.equal(setCollectionMembership('Weddings', '/a', ['/a/1.jpg', '/a/2.jpg'], false, s.options), true);
  assert.equal(setCollectionMembership('Weddings', '/a/', ['/a/2.jpg'], false, s.options), true);
  assert.equal(setCollectionMembership('Weddings', '/a', [], false, s.options), true);
  assert.equal(setCollectionMembership('Clients', '/b', [], false, s.options), true);
  assert.deepEqual(s.read(LIBRARY_KEY), [{ folder: '/a', photo: '/a/1.jpg', group: 'Weddings' },
    { folder: '/a', photo: '/a/2.jpg', group: 'Weddings' }, { folder: '/a', group: 'Weddings' }, { folder: '/b', group: 'Clients' }]);
  assert.deepEqual(collectionNames(s.storage), ['Weddings', 'Families', 'Portraits', 'Events', 'Portfolio', 'Clients']);
  assert.deepEqual([...collectionGroups(s.storage)].map(([n, e]) => [n, e.length]), [['Weddings', 3], ['Clients', 1]]);
  // Removing photos keeps the folder entry; removing the folder keeps the photos.
  setCollectionMembership('Weddings', '/a', ['/a/1.jpg'], true, s.options);
  setCollectionMembership('Weddings', '/a', [], true, s.options);
  assert.deepEqual(s.read(LIBRARY_KEY).map((l) => l.photo ?? l.folder), ['/a/2.jpg', '/b']);
  assert.deepEqual(s.toasts.slice(0, 2), [['ok', 'Added to Weddings'], ['ok', 'Added to Weddings']]);
  assert.deepEqual(s.toasts.at(-1), ['ok', 'Removed from Weddings']);
  for (const bad of ['{bad', '{"folder":"/a"}']) {
    const d = memoryStore({ [LIBRARY_KEY]: bad });
    assert.equal(collectionGroups(d.storage).size, 0, bad);
    assert.equal(setCollectionMembership('Weddings', '/a', [], false, d.options), false);
    assert.equal(d.toasts.length, 1);
    assert.equal(d.toasts[0][0], 'err');
    assert.equal(d.map.get(LIBRARY_KEY), bad, 'nothing is rewritten');
  }
});

test('saveSavedLinks splits by group and replaces both keys', () => {
  const s = memoryStore({ [LIBRARY_KEY]: '[{"folder":"/old","group":"X"}]', [RECENT_KEY]: '[{"folder":"/r"}]' });
  saveSavedLinks([{ folder: '/a', group: '' }, { folder: '/b', group: 'Y' }], s.storage);
  assert.deepEqual(s.read(LIBRARY_KEY), [{ folder: '/b', group: 'Y' }]);
  assert.deepEqual(s.read(RECENT_KEY), [{ folder: '/a', group: '' }]);
});
