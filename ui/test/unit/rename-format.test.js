import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatClockOffset, formatGapDuration, formatManualDate, formatTimeOfDay, formatTzShift, parseClockOffset,
  parseManualDate,
} from '../../src/core/rename-format.js';
import {
  axisScale, axisToTime, laneLayout, MAX_LANE_TICKS, rulerMarks, stepZoom, timeToAxis,
} from '../../src/core/timeline.js';

test('clock offsets parse from the field and format back', () => {
  const cases = [
    ['90', '+00:01:30'],
    ['1.5s', '+00:00:01.500'],
    ['250ms', '+00:00:00.250'],
    ['-1:30', '-00:01:30'],
    ['1:02:03.5', '+01:02:03.500'],
    ['', '+00:00:00'],
    ['  +00:10:00 ', '+00:10:00'],
    ['-00:05:00.000', '-00:05:00'],
    ['1:', '+00:01:00'],
    ['100:00:00', '+100:00:00'],
    ['-0', '+00:00:00'],
  ];
  for (const [text, want] of cases) assert.equal(formatClockOffset(parseClockOffset(text)), want, text);
  for (const bad of ['abc', '1:2:3:4', '1.5:30', '-1:-30', '5m', '--5', '1:x', ':']) {
    assert.equal(parseClockOffset(bad), bad === ':' ? 0 : null, bad);
  }
  assert.equal(formatClockOffset(300000, true), '+00:05:00.000');
  assert.equal(formatClockOffset(-1500.4), '-00:00:01.500');
});

test('times of day, pauses and time-zone shifts', () => {
  for (const [secs, want] of [[0, '00:00:00'], [37800.4, '10:30:00'], [86399.6, '00:00:00'], [-1, '23:59:59']]) {
    assert.equal(formatTimeOfDay(secs), want, String(secs));
  }
  for (const [secs, want] of [[1500, '25 min'], [10, '1 min'], [3600, '1h'], [7500, '2h 5m'], [3570, '1h']]) {
    assert.equal(formatGapDuration(secs), want, String(secs));
  }
  for (const [mins, want] of [[0, '0h'], [60, '+1h'], [-150, '-2h30m'], [-60, '-1h'], [90, '+1h30m']]) {
    assert.equal(formatTzShift(mins), want, String(mins));
  }
});

test('manual dates round-trip as UTC', () => {
  const ms = Date.UTC(2024, 4, 1, 10, 30, 0);
  assert.equal(parseManualDate('2024-05-01T10:30:00'), ms);
  assert.equal(formatManualDate(ms), '2024-05-01T10:30:00');
  assert.equal(formatManualDate(parseManualDate('2024-05-01T10:30:00')), '2024-05-01T10:30:00');
  assert.equal(parseManualDate(' 2024-05-01T10:30 '), ms);
  assert.equal(parseManualDate('2024-05-01T10:30:07.250'), ms + 7000);
  for (const bad of ['', '2024-05-01', '2024-13-01T10:30', '2024-02-30T10:00', '2024-05-01T24:00', 'x']) {
    assert.equal(parseManualDate(bad), null, bad);
  }
});

// The native axis of the times 0, 10, 20 and 4000: a run, a compressed pause, a 1 s run.
const gapWidth = 120 + 160 * Math.log(1 + (3980 - 600) / 600);
const AXIS = {
  segments: [
    { tStart: 0, tEnd: 20, xStart: 0, xEnd: 20, compressedGap: false },
    { tStart: 20, tEnd: 3999.5, xStart: 20, xEnd: 20 + gapWidth, compressedGap: true },
    { tStart: 3999.5, tEnd: 4000.5, xStart: 20 + gapWidth, xEnd: 21 + gapWidth, compressedGap: false },
  ],
  totalX: 21 + gapWidth,
};

test('the axis maps both ways through runs, pauses and beyond its ends', () => {
  for (const t of [0, 5, 10, 17.25, 20, 1000, 3999.5, 4000, 4000.5]) {
    assert.ok(Math.abs(axisToTime(AXIS, timeToAxis(AXIS, t)) - t) < 1e-9, String(t));
  }
  assert.equal(timeToAxis(AXIS, 10), 10);
  assert.ok(Math.abs(timeToAxis(AXIS, 4000) - (20.5 + gapWidth)) < 1e-9);
  // Slope 1 before the first and after the last segment.
  assert.equal(timeToAxis(AXIS, -30), -30);
  assert.ok(Math.abs(timeToAxis(AXIS, 4010.5) - (AXIS.totalX + 10)) < 1e-9);
  assert.equal(axisToTime(AXIS, -5), -5);
  assert.ok(Math.abs(axisToTime(AXIS, AXIS.totalX + 7) - 4007.5) < 1e-9);
  // A zero-width segment maps to its midpoint, both ways.
  const flat = { segments: [{ tStart: 100, tEnd: 100, xStart: 0, xEnd: 60, compressedGap: false }], totalX: 60 };
  assert.equal(timeToAxis(flat, 100), 30);
  const narrow = { segments: [{ tStart: 70, tEnd: 130, xStart: 5, xEnd: 5, compressedGap: false }], totalX: 5 };
  assert.equal(axisToTime(narrow, 5), 100);
  assert.equal(timeToAxis({ segments: [], totalX: 0 }, 42), 42);
});

test('zoom steps, scale, ruler marks and lane clusters', () => {
  const zooms = [];
  for (let z = 1, i = 0; i < 20; i++) zooms.push((z = stepZoom(z, true)));
  assert.deepEqual(zooms.slice(0, 6), [1.5, 2, 2.5, 3, 4, 5]);
  assert.equal(zooms.at(-1), 20);
  assert.equal(stepZoom(1, false), 1);
  assert.equal(stepZoom(4, false), 3);

  const { toPx, toUnits } = axisScale(AXIS.totalX, 1000);
  assert.equal(toPx(0), 10);
  assert.equal(toPx(AXIS.totalX), 990);
  assert.ok(Math.abs(toUnits(toPx(123)) - 123) < 1e-9);

  const measure = (/** @type {string} */ s) => s.length * 6;
  const marks = rulerMarks(AXIS, toPx, 1000, measure);
  assert.equal(marks.bands.length, 1);
  assert.equal(marks.bands[0].label, '1h 6m');
  assert.equal(marks.baselines.length, 2);
  const labelled = marks.ticks.filter((t) => t.label !== null);
  assert.ok(labelled.length >= 1 && labelled[0].label === '00:00:00');
  for (let i = 1; i < labelled.length; i++) {
    assert.ok(labelled[i].labelX >= labelled[i - 1].labelX + measure(labelled[i - 1].label) + 6);
  }
  for (const t of labelled) assert.ok(t.labelX + measure(t.label) <= 996);
  // A narrow band keeps "//", a narrower one no label.
  const thin = rulerMarks(AXIS, (u) => u / 20, 60, measure);
  assert.equal(thin.bands[0].label, '//');
  assert.equal(rulerMarks(AXIS, (u) => u / 100, 10, measure).bands[0].label, null);

  const placed = [0, 10, 43, 44, 100, -42, -43, 342, 343].map((x, i) => ({ x, item: i }));
  const lane = laneLayout(placed, 300);
  assert.deepEqual(lane.ticks, [0, 10, 43, 44, 100, -42, 342]);
  assert.deepEqual(lane.clusters.map((c) => [c.first, c.count, c.left]), [[0, 3, 2], [3, 1, 23], [4, 1, 79], [5, 1, 2], [7, 1, 256]]);
  const many = laneLayout(Array.from({ length: 2000 }, (_, i) => ({ x: i / 10, item: i })), 300);
  assert.equal(many.ticks.length, MAX_LANE_TICKS);
  assert.equal(many.clusters.length, 5);
});
