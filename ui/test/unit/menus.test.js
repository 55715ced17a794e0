import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checked, upOneFolder } from '../../src/app/menus.js';
import { digitOfCode } from '../../src/app/keyboard.js';

test('Up One Folder: POSIX and Windows parents, nothing at a root', () => {
  const cases = [
    ['/', '/tmp/T/Shoots/2024', '/tmp/T/Shoots'],
    ['/', '/tmp/T/Shoots/2024///', '/tmp/T/Shoots'],
    ['/', '/Shoots', '/'],
    ['/', '/', null],
    ['/', '', null],
    ['/', 'relative', null],
    ['\\', 'D:\\Shoots\\2024', 'D:\\Shoots'],
    ['\\', 'D:\\Shoots\\2024\\', 'D:\\Shoots'],
    ['\\', 'D:\\Shoots', 'D:\\'],
    ['\\', 'D:\\', null],
    ['\\', 'D:', null],
    ['\\', '\\\\server\\share', null],
    ['\\', '\\\\server\\share\\', null],
    ['\\', '\\\\server\\share\\Shoots', '\\\\server\\share'],
    ['\\', '\\Shoots', null],
  ];
  for (const [sep, folder, want] of cases) assert.equal(upOneFolder(folder, sep), want, `${sep} ${folder}`);
});

test('check-mark prefixes and key positions', () => {
  assert.equal(checked(true, 'Light'), '✓ Light');
  assert.equal(checked(false, 'Light'), '   Light');
  const codes = [['Digit3', 3], ['Numpad0', 0], ['Numpad5', 5], ['Digit9', 9], ['KeyD', null], ['NumpadAdd', null], [undefined, null]];
  for (const [code, want] of codes) assert.equal(digitOfCode(code), want, String(code));
});
