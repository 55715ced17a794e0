import { test } from 'node:test';
import assert from 'node:assert/strict';
import { computePrintLayout, paperById, ppiClass } from '../../src/core/print-layout.js';

const cm = (x) => x.toFixed(1);

test('computePrintLayout: page, printed size and resolution', () => {
  const photo = { width: 6000, height: 4000 };
  const cases = [
    // settings, page, printed, ppi
    [{ paperId: 'a4', fitMode: 'fit', rotateToFit: true, marginCm: 1 }, '29.7×21.0', '27.7×18.5', 550],
    [{ paperId: 'a4', fitMode: 'fit', rotateToFit: false, marginCm: 1 }, '21.0×29.7', '19.0×12.7', 802],
    [{ paperId: 'a4', fitMode: 'fill', rotateToFit: true, marginCm: 0 }, '29.7×21.0', '29.7×21.0', 513],
    [{ paperId: 'nope', fitMode: 'fit', rotateToFit: true, marginCm: 1 }, '29.7×21.0', '27.7×18.5', 550],
    [{ paperId: '10x15', fitMode: 'fit', rotateToFit: true, marginCm: 0 }, '15.2×10.2', '15.2×10.1', 1003],
  ];
  for (const [settings, page, printed, ppi] of cases) {
    const l = computePrintLayout(photo, settings);
    const got = [`${cm(l.pageW)}×${cm(l.pageH)}`, `${cm(l.printW)}×${cm(l.printH)}`, l.ppi];
    assert.deepEqual(got, [page, printed, ppi], JSON.stringify(settings));
  }
  // A portrait photo on a rotating page stays portrait; a margin larger than the page keeps 1 cm.
  const tall = computePrintLayout({ width: 4000, height: 6000 }, { paperId: 'a4', fitMode: 'fit', rotateToFit: true, marginCm: 1 });
  assert.deepEqual([tall.pageW, tall.pageH], [21, 29.7]);
  const tiny = computePrintLayout({ width: 10, height: 10 }, { paperId: '10x15', fitMode: 'fill', rotateToFit: true, marginCm: 20 });
  assert.deepEqual([tiny.printW, tiny.printH], [1, 1]);
  assert.equal(computePrintLayout({ width: 0, height: 0 }, { paperId: 'a4', fitMode: 'fit', rotateToFit: true, marginCm: 1 }).ppi, 0);
});

test('ppiClass: good from 240, warn from 150 to 239, else low', () => {
  const cases = [[0, 'ppi-low'], [149, 'ppi-low'], [150, 'ppi-warn'], [239, 'ppi-warn'], [240, 'ppi-good'], [802, 'ppi-good']];
  for (const [ppi, want] of cases) assert.equal(ppiClass(ppi), want, String(ppi));
  assert.equal(paperById('letter').label, 'US Letter (21.6 × 27.9 cm)');
  assert.equal(paperById('').id, 'a4');
});
