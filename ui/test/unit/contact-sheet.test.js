import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cellAt, rowsPerPage, sheetPages, sheetSize } from '../../src/core/contact-sheet.js';

test('sheetSize and cells: 400 × 336 cells under a 16 or 80 px header', () => {
  const cases = [
    [7, 4, false, 1600, 688], [7, 4, true, 1600, 752], [1, 3, false, 1200, 352], [60, 6, true, 2400, 80 + 10 * 336],
  ];
  for (const [count, cols, header, w, h] of cases) {
    const s = sheetSize(count, cols, header);
    assert.deepEqual([s.width, s.height], [w, h], `${count}/${cols}/${header}`);
  }
  assert.deepEqual(cellAt(0, 4, 16), { cx: 200, top: 16 });
  assert.deepEqual(cellAt(5, 4, 80), { cx: 600, top: 416 });
});

test('sheetPages: 5 rows a page with a header, 6 without', () => {
  assert.equal(rowsPerPage(1600, 80), 5);
  assert.equal(rowsPerPage(1600, 16), 6);
  assert.equal(rowsPerPage(10, 80), 1, 'never less than one row');
  assert.deepEqual(sheetPages(42, 4, true), [{ first: 0, end: 5 }, { first: 5, end: 10 }, { first: 10, end: 11 }]);
  assert.deepEqual(sheetPages(42, 4, false), [{ first: 0, end: 6 }, { first: 6, end: 11 }]);
  assert.deepEqual(sheetPages(3, 4, false), [{ first: 0, end: 1 }]);
});
