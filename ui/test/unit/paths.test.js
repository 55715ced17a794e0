import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isSameOrUnder, joinPath, parentPath, remapUnder, setPathPlatform } from '../../src/core/paths.js';

test('parentPath: trailing separators cut, roots answered themselves', () => {
  const cases = [
    ['/', '/a', '/'], ['/', '/a/b/', '/a'], ['/', '/', '/'], ['/', '///', '/'], ['/', '/tmp/T/Wedding', '/tmp/T'],
    ['/', 'relative', 'relative'], ['/', '', ''],
    ['\\', 'D:\\Shoots\\2024\\', 'D:\\Shoots'], ['\\', 'D:\\Shoots', 'D:\\'], ['\\', 'D:\\', 'D:\\'], ['\\', 'D:', 'D:\\'],
    ['\\', '\\\\srv\\share\\Shoots', '\\\\srv\\share'], ['\\', '\\\\srv\\share\\', '\\\\srv\\share'],
    ['\\', 'D:\\x\\Sel', 'D:\\x'],
  ];
  for (const [sep, path, want] of cases) assert.equal(parentPath(path, sep), want, `${sep} ${path}`);
});

test('joinPath: one separator, the platform rule by default', () => {
  const cases = [
    ['/', '/tmp/T/Wedding', 'Wedding Selected', '/tmp/T/Wedding/Wedding Selected'],
    ['/', '/tmp/T/Wedding//', 'x', '/tmp/T/Wedding/x'], ['/', '/', 'x', '/x'],
    ['\\', 'D:\\Shoot\\', 'Shoot Selected', 'D:\\Shoot\\Shoot Selected'], ['\\', 'D:\\', 'Originals', 'D:\\Originals'],
    ['\\', 'D:/Shoot/', 'Originals', 'D:/Shoot\\Originals'],
  ];
  for (const [sep, folder, name, want] of cases) assert.equal(joinPath(folder, name, sep), want, `${sep} ${folder}`);
  setPathPlatform('linux');
  assert.equal(joinPath('/a', 'b'), '/a/b');
  setPathPlatform('windows');
  assert.equal(joinPath('C:\\a', 'b'), 'C:\\a\\b');
});

test('isSameOrUnder: equal keys or key plus separator; case folded only on Windows', () => {
  const cases = [
    ['/', '/a/b', '/a', true], ['/', '/a', '/a/', true], ['/', '/ab', '/a', false], ['/', '/A/b', '/a', false],
    ['/', '/x', '/', true],
    ['\\', 'D:\\Shoots\\Day1\\IMG_1.jpg', 'd:/shoots', true], ['\\', 'D:\\Shoots 2024', 'D:\\Shoots', false],
    ['\\', 'D:\\SHOOTS\\', 'D:\\Shoots', true],
  ];
  for (const [sep, path, folder, want] of cases) assert.equal(isSameOrUnder(path, folder, sep), want, `${sep} ${path} ${folder}`);
});

test('remapUnder: longest current path first, the rest of the old path kept', () => {
  const renames = [{ currentPath: '/s', newPath: '/t' }, { currentPath: '/s/Day1', newPath: '/s/Day One' }];
  const cases = [
    ['/', '/s/Day1/IMG_1.jpg', renames, '/s/Day One/IMG_1.jpg'], ['/', '/s/Day2/a.jpg', renames, '/t/Day2/a.jpg'],
    ['/', '/s', renames, '/t'], ['/', '/sx/a.jpg', renames, null], ['/', '/S/a.jpg', renames, null],
    ['\\', 'D:\\Shoots\\Day1\\IMG_1.jpg', [{ currentPath: 'D:\\Shoots', newPath: 'D:\\Shoots 2024' }],
      'D:\\Shoots 2024\\Day1\\IMG_1.jpg'],
    ['\\', 'd:\\shoots\\a.jpg', [{ currentPath: 'D:\\Shoots\\', newPath: 'D:\\New' }], 'D:\\New\\a.jpg'],
  ];
  for (const [sep, path, list, want] of cases) assert.equal(remapUnder(path, list, sep), want, `${sep} ${path}`);
});
