// The record functions of the culling benchmark: what a record says when its
// passes, its clock or the machine's load leave nothing to read.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { componentRecords, loadAfterStopRecord, peer, quietOf, recorder, stampLoad, withResolution } from '../lib.mjs';

const cmp = peer('static route', 'same bytes', 20);

test('tiles after the stop: a pass that had settled before the stop is no measurement', () => {
  const cases = [
    // passes, expected ours, measured passes, or the reason of an invalid record
    { passes: [{ settledAtStop: true, loadMs: 0 }, { settledAtStop: true, loadMs: 0 }, { settledAtStop: false, loadMs: 40 }],
      ours: 40, measured: 1 },
    { passes: [{ settledAtStop: false, loadMs: 30 }, { settledAtStop: true, loadMs: 1 }, { settledAtStop: false, loadMs: 50 }],
      ours: 40, measured: 2 },
    { passes: [{ settledAtStop: false, loadMs: null }, { settledAtStop: false, loadMs: 0 }, { settledAtStop: false, loadMs: 10 }],
      ours: 10, measured: 1 },
    { passes: [{ settledAtStop: true, loadMs: 0 }, { settledAtStop: true, loadMs: 2 }], invalid: /before the scroll stopped/ },
    { passes: [{ settledAtStop: false, loadMs: null }, { settledAtStop: true, loadMs: 0 }], invalid: /no pass measured/ },
  ];
  for (const c of cases) {
    const r = loadAfterStopRecord({ name: 'grid_scroll_load_warm', n: 100, passes: c.passes, cmp });
    assert.equal(r.passes, c.passes.length);
    if (c.invalid) {
      assert.equal(r.ours, null);
      assert.equal(r.met, null);
      assert.match(r.missing, c.invalid);
      assert.equal(r.measured_passes, 0);
    } else {
      assert.equal(r.ours, c.ours, JSON.stringify(c.passes));
      assert.equal(r.measured_passes, c.measured);
      assert.equal(r.ratio, c.ours / 20);
    }
  }
});

test('a millisecond record carries the clock step it was read with', () => {
  const few = withResolution({ name: 'rating_key', unit: 'ms (key to badge)', ours: 3 }, 1);
  assert.equal(few.resolution_ms, 1);
  assert.equal(few.coarse, true);
  const many = withResolution({ name: 'viewer_step', unit: 'ms (key to displayed)', ours: 48 }, 1);
  assert.equal(many.coarse, false);
  // Not a time, or no clock known: the record as it was.
  const count = { name: 'viewer_held', unit: 'photos shown', ours: 1 };
  assert.deepEqual(withResolution(count, 1), count);
  assert.equal(withResolution({ unit: 'ms', ours: 2 }, null).resolution_ms, undefined);
});

test('records carry the load at their start and end, and quiet says whether it stayed under 4', () => {
  assert.equal(quietOf(0.5, 3.9), true);
  assert.equal(quietOf(0.5, 4), false);
  assert.equal(quietOf(6, 1), false);
  assert.equal(quietOf(null, 1), null);
  // A bench's own load is kept.
  assert.deepEqual(stampLoad({ name: 'a', load_start: 1, load_end: 2 }, 9, 9), { name: 'a', load_start: 1, load_end: 2, quiet: true });

  const loads = [0.2, 5.1, 1.0, 0.4];
  const rec = recorder(() => {}, () => loads.shift());
  rec.push({ name: 'first' });   // start 0.2 (at the recorder's start), end 5.1
  rec.begin();                    // 1.0
  rec.push({ name: 'second' });  // end 0.4
  assert.deepEqual(rec.records.map((r) => [r.name, r.load_start, r.load_end, r.quiet]),
    [['first', 0.2, 5.1, false], ['second', 1.0, 0.4, true]]);
});

test('component records: one a line, each with its bench and the bench\'s load', () => {
  const jsonl = '{"name":"store_rating_500","ours":1}\nnot a record\n{"name":"x","ours":2,"load_start":7,"load_end":7}\n{bad\n';
  const rs = componentRecords('core_lists', jsonl, '0.5 0.4 0.3\n4.5 1.0 0.2\n');
  assert.equal(rs.length, 2);
  assert.deepEqual([rs[0].source, rs[0].load_start, rs[0].load_end, rs[0].quiet], ['bench/core', 0.5, 4.5, false]);
  assert.deepEqual([rs[1].load_start, rs[1].quiet], [7, false]);
  const unknown = componentRecords('raw', '{"name":"r"}\n', '');
  assert.deepEqual([unknown[0].load_start, unknown[0].load_end, unknown[0].quiet], [null, null, null]);
});
