import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { ACTIONS, keyMaps, menuShortcut, shortcutCard } from '../../src/app/actions.js';
import { keyChord } from '../../src/app/keyboard.js';

const KEYS = keyMaps(ACTIONS);
const bound = (chord) => KEYS.grid.has(chord) || KEYS.viewer.has(chord);

test('a duplicate action or a key bound twice in one view is refused; one key in two views is not', () => {
  const run = () => {};
  assert.throws(() => keyMaps([{ id: 'a', label: 'A', run }, { id: 'a', label: 'B', run }]), /action a is listed twice/);
  assert.throws(() => keyMaps([{ id: 'a', label: 'A', keys: ['C'], run }, { id: 'b', label: 'B', keys: ['C'], view: 'viewer', run }]),
    /C is bound to a and b in the viewer/);
  const maps = keyMaps([{ id: 'a', label: 'A', keys: ['ArrowLeft'], view: 'grid', run },
    { id: 'b', label: 'B', keys: ['ArrowLeft', 'Shift+ArrowLeft'], view: 'viewer', once: true, run }]);
  assert.deepEqual([maps.grid.get('ArrowLeft').id, maps.viewer.get('ArrowLeft').id], ['a', 'b']);
  assert.deepEqual([...maps.once], ['ArrowLeft']);
});

test('key presses as chords', () => {
  const cases = [
    [{ key: 'c', code: 'KeyC' }, 'C'],
    [{ key: 'C', code: 'KeyC', shiftKey: true }, 'Shift+C'],
    [{ key: '&', code: 'Digit1' }, '1'],
    [{ key: 'End', code: 'Numpad1', shiftKey: true }, 'Shift+1'],
    [{ key: '7', code: 'Digit7' }, '7'],
    [{ key: '/', code: 'Digit7', shiftKey: true }, 'Shift+/'],
    [{ key: '?', code: 'Slash', shiftKey: true }, 'Shift+?'],
    [{ key: ' ', code: 'Space' }, 'Space'],
    [{ key: 'ArrowLeft', code: 'Numpad4' }, 'ArrowLeft'],
    [{ key: 'Delete', code: 'Delete', shiftKey: true }, 'Shift+Delete'],
    [{ key: 'V', code: 'KeyV', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+V'],
    [{ key: 'o', code: 'KeyO', ctrlKey: true, metaKey: true }, 'Ctrl+O'],
    [{ key: '=', code: 'Equal', ctrlKey: true }, 'Ctrl+Plus'],
    [{ key: '+', code: 'NumpadAdd', ctrlKey: true, shiftKey: true }, 'Ctrl+Plus'],
    [{ key: '_', code: 'Minus', ctrlKey: true, shiftKey: true }, 'Ctrl+Minus'],
    [{ key: '+', code: 'Equal', ctrlKey: true, metaKey: true }, 'Ctrl++'],
    [{ key: 'q', code: 'KeyQ', ctrlKey: true, altKey: true }, ''],
    [{ key: 'q', code: 'KeyQ', metaKey: true }, ''],
    [{ key: 'c', code: 'KeyC', altKey: true }, ''],
    [{ key: 'Tab', code: 'Tab' }, ''],
  ];
  for (const [e, want] of cases) {
    assert.equal(keyChord({ ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...e }), want, JSON.stringify(e));
  }
});

test('the key map: which row each key runs in each view, and the keys that act once per press', () => {
  const rows = [
    ['C', 'copy-original', 'copy-original'], ['Ctrl+Z', 'undo-copy', 'undo-copy'], ['Ctrl+A', 'select-all', undefined],
    ['Ctrl+F', 'find', undefined], ['Ctrl+Shift+F', 'filename-selection', undefined], ['R', undefined, 'load-full-raw'],
    ['Ctrl+Plus', undefined, 'zoom-in'], ['Shift+1', undefined, 'actual-size'], ['ArrowUp', 'navigate', undefined],
    ['Shift+ArrowRight', 'navigate', 'step'], ['Space', 'toggle-view', 'toggle-view'], ['Shift+?', 'shortcuts', 'shortcuts'],
    ['Shift+Delete', 'delete-permanently', 'delete-permanently'], ['5', 'rate-5', 'rate-5'], ['Shift+C', undefined, undefined],
  ];
  for (const [chord, grid, viewer] of rows) {
    assert.deepEqual([KEYS.grid.get(chord)?.id, KEYS.viewer.get(chord)?.id], [grid, viewer], chord);
  }
  assert.deepEqual([...KEYS.once].sort(), ['/', '0', '1', '2', '3', '4', '5', '?', 'C', 'Delete', 'Enter', 'Escape', 'F', 'H',
    'I', 'P', 'R', 'Space', 'U', 'V', 'Z']);
});

test('every shortcut a menu entry or the card\'s keeper keys show is bound to a key', () => {
  const shown = ACTIONS.map(menuShortcut).filter(Boolean);
  assert.ok(shown.includes('Ctrl+Shift+V') && shown.includes('Shift+Del') && shown.includes('? / H'));
  for (const text of shown) {
    for (const part of text.split(' / ')) assert.ok(bound(part.replace(/^(Shift\+)?Del$/, '$1Delete')), `${text}: ${part}`);
  }
  const card = shortcutCard();
  for (const { key } of card.keepers) assert.ok(bound(key), key);
});

test('the shortcut card lists the rows of the table, by section', () => {
  const card = shortcutCard();
  assert.deepEqual(card.keepers.map((k) => k.key), ['C', 'V', 'Z']);
  assert.deepEqual(card.columns.map((sections) => sections.map(({ title, rows }) => [title, rows.map((r) => r.keys)])), [
    [['VIEW PHOTOS', ['← / →', 'Enter / Space', 'Hold mouse', 'Ctrl + / Ctrl −', 'Double-click', 'Shift+0 / Shift+1',
      'F / I / R', 'Esc']],
    ['SHARE, PRINT & DRAG ORIGINALS', ['Ctrl+P / Print', 'Ctrl+O', '? / H']]],
    [['FILES & SELECTION', ['Ctrl+A', '0–5', 'P / U', 'Ctrl+C / X / V', 'Ctrl+Shift+V', 'Ctrl+Wheel', 'Delete',
      'Shift+Delete', 'Batch: Delete']]],
  ]);
  const rows = card.columns.flat().flatMap((s) => s.rows);
  assert.equal(new Set(rows.map((r) => r.keys)).size, rows.length, 'a row listed twice');
});

test('menus and keys reach the flows only through the action table', () => {
  for (const file of ['menus.js', 'keyboard.js']) {
    const text = readFileSync(new URL(`../../src/app/${file}`, import.meta.url), 'utf8');
    assert.doesNotMatch(text, /from '\.\/flows(\/\w+)?\.js'/, file);
  }
});
