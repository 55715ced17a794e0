import { test } from 'node:test';
import assert from 'node:assert/strict';
import { holdZoomPercent, marksText, neighborCount, neighborIndices, renditionEdge } from '../../src/app/viewer.js';
import { urlSize } from '../../src/ui/loader.js';
import { compareButtonText, nextRightPhoto } from '../../src/app/compare.js';

test('viewer preloads as many neighbours as fit in 200 MiB of pixels, 1 to 4', () => {
  const cases = [[4000, 3000, 4], [6000, 4000, 2], [8000, 6000, 1], [640, 480, 4], [20000, 20000, 1], [0, 0, 1]];
  for (const [w, h, want] of cases) assert.equal(neighborCount(w, h), want, `${w}×${h}`);
});

test('viewer neighbour order: both sides after opening, 3 to 1 ahead once stepped, clipped to the list', () => {
  const cases = [
    // index, length, direction, count, stepped, want
    [5, 10, 1, 4, false, [6, 4, 7, 3]],
    [6, 10, 1, 4, true, [7, 8, 9, 5]],
    [9, 10, -1, 4, false, [8, 7]],
    [5, 10, -1, 4, true, [4, 3, 2, 6]],
    [0, 10, 1, 4, false, [1, 2]],
    [5, 10, 1, 2, false, [6, 4]],
    [8, 10, 1, 4, true, [9, 7]],
    [0, 1, 1, 4, false, []],
  ];
  for (const [i, n, d, c, s, want] of cases) assert.deepEqual(neighborIndices(i, n, d, c, s), want, `${i}/${n} d${d} c${c} ${s}`);
});

test('rendition edge: the screen in device pixels, up to a step of 1024, at least 2048; the size a URL asks', () => {
  for (const [w, h, dpr, want] of [[1920, 1080, 1, 2048], [1200, 800, 1, 2048], [2560, 1440, 1, 3072],
    [1440, 900, 2, 3072], [3840, 2160, 1, 4096], [1080, 1920, 1, 2048], [0, 0, 1, 2048], [2048, 1152, 1, 2048]]) {
    assert.equal(renditionEdge(w, h, dpr), want, `${w}x${h}@${dpr}`);
  }
  assert.equal(urlSize('zsimg://localhost/preview/4?mode=fast&v=a&size=2048&near=1'), 2048);
  assert.equal(urlSize('zsimg://localhost/preview/4?mode=fast&v=a&size=2048'), 2048);
  assert.equal(urlSize('zsimg://localhost/preview/4?mode=fast&v=size%3D9&active=1'), 0);
});

test('hold zoom target: fixed modes, and "auto" by megapixels on high-density screens', () => {
  const cases = [
    ['pct50', 24, 2, 50], ['pct100', 24, 2, 100], ['pct200', 24, 1, 200],
    ['auto', 45, 1, 100], ['auto', 45, 1.25, 100],
    ['auto', 24, 2, 150], ['auto', 32, 2, 150], ['auto', 45, 2, 138], ['auto', 59.9, 2, 125],
    ['auto', 60, 2, 125], ['auto', 80, 2, 113], ['auto', 100, 2, 100], ['auto', 150, 1.5, 100],
  ];
  for (const [mode, m, dpr, want] of cases) assert.equal(holdZoomPercent(mode, m, dpr), want, `${mode} ${m} MP @${dpr}`);
});

test('marks pill text: pick and stars joined by three spaces', () => {
  assert.equal(marksText({ picked: true, rating: 3 }), '✓   ★★★');
  assert.equal(marksText({ picked: false, rating: 5 }), '★★★★★');
  assert.equal(marksText({ picked: true, rating: 0 }), '✓');
  assert.equal(marksText({ picked: false }), '');
  assert.equal(marksText(null), '');
});

test('compare: the right pane cycles to the next photo not shown, wrapping both ways', () => {
  const list = [1, 2, 3, 4, 5].map((fileId) => ({ fileId }));
  const id = (p) => p?.fileId ?? null;
  const cases = [
    // current, shown, dir, want
    [2, [1, 2, 3, 4], 1, 5],
    [5, [1, 5, 3, 4], 1, 2],
    [2, [1, 2, 3, 4], -1, 5],
    [1, [1, 2], -1, 5],
    [9, [1, 2], 1, 3],
    [2, [1, 2, 3, 4, 5], 1, null],
  ];
  for (const [cur, shown, dir, want] of cases) {
    assert.equal(id(nextRightPhoto(list, { fileId: cur }, new Set(shown), dir)), want, `${cur} ${dir}`);
  }
  assert.equal(compareButtonText({ fileName: 'a.jpg', rating: 2, picked: true }), 'a.jpg   ★★   ✓ Picked');
});
