import { test } from 'node:test';
import assert from 'node:assert/strict';
import { naturalCompare, formatBytes, escapeHtml } from '../../src/core/text.js';
import { baseName, pathKey, posixPathKey, setPathPlatform, windowsPathKey } from '../../src/core/paths.js';

const sign = (n) => Math.sign(n);

test('naturalCompare orders digit runs by value and breaks walk ties by code units', () => {
  const cases = [
    ['IMG_2.jpg', 'IMG_10.jpg', -1],
    ['a', 'a0', -1],
    ['IMG_7', 'img_007', -1], // equal by the walk, code units decide
    ['A', 'a', -1],
    ['img_007', 'IMG_7', 1],
    ['x9', 'x09', 1],
    ['file', 'file', 0],
    ['IMG_0010', 'IMG_9', 1],
    ['a1b', 'a01c', -1],
    ['abc', 'ABD', -1],
  ];
  for (const [a, b, want] of cases) assert.equal(sign(naturalCompare(a, b)), want, `${a} vs ${b}`);
  const sorted = ['IMG_10.jpg', 'img_007', 'IMG_2.jpg', 'IMG_7', 'a0', 'a'].sort(naturalCompare);
  assert.deepEqual(sorted, ['a', 'a0', 'IMG_2.jpg', 'IMG_7', 'img_007', 'IMG_10.jpg']);
});

test('formatBytes steps by 1024', () => {
  for (const [n, want] of [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1048576, '1.0 MB'], [1073741824, '1.00 GB'], [5 * 1073741824 + 1, '5.00 GB']]) {
    assert.equal(formatBytes(n), want);
  }
});

test('escapeHtml escapes the ampersand first', () => {
  assert.equal(escapeHtml(`&<>"'`), '&amp;&lt;&gt;&quot;&#39;');
  assert.equal(escapeHtml('&lt;'), '&amp;lt;');
  assert.equal(escapeHtml(null), '');
});

test('pathKey: Windows folds case and separators, POSIX keeps both', () => {
  for (const [p, want] of [['C:/Photos/', 'c:\\photos'], ['C:\\', 'c:'], ['D:\\Shoot\\.\\..\\', 'd:\\shoot\\.\\..'],
    ['C:\\ÄRGER', 'c:\\ärger']]) {
    assert.equal(windowsPathKey(p), want);
  }
  for (const [p, want] of [['/home/u/Shoots/', '/home/u/Shoots'], ['/', ''], ['/a//', '/a'], ['/A/b', '/A/b']]) {
    assert.equal(posixPathKey(p), want);
  }
  setPathPlatform('linux');
  assert.equal(pathKey('/home/u/Shoots/'), '/home/u/Shoots');
  setPathPlatform('windows');
  assert.equal(pathKey('C:/Photos/'), 'c:\\photos');
});

test('baseName drops trailing separators', () => {
  for (const [p, want] of [['C:\\Photos\\', 'Photos'], ['C:\\', 'C:'], ['/home/u/a.jpg', 'a.jpg'],
    ['name', 'name'], ['C:/x\\y.NEF', 'y.NEF']]) {
    assert.equal(baseName(p), want);
  }
});
