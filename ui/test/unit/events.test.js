import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Emitter } from '../../src/core/emitter.js';
import { createAppEvents, publishMarks } from '../../src/app/events.js';

test('emitter: handlers in order, unsubscribe, a failing handler does not stop the others', (t) => {
  t.mock.method(console, 'error', () => {});
  const e = new Emitter();
  const seen = [];
  e.on('a', (p) => seen.push(['first', p]));
  const off = e.on('a', (p) => seen.push(['second', p]));
  e.on('a', () => { throw new Error('boom'); });
  e.on('a', (p) => seen.push(['last', p]));
  e.on('b', (p) => seen.push(['b', p]));
  e.emit('a', 1);
  off();
  off();
  e.emit('a', 2);
  e.emit('nobody', 3);
  assert.deepEqual(seen, [['first', 1], ['second', 1], ['last', 1], ['first', 2], ['last', 2]]);
  assert.equal(console.error.mock.callCount(), 2);
});

test('mark commands announce marks-changed only once the store answered', async () => {
  const events = createAppEvents();
  const seen = [];
  events.on('marks-changed', (p) => seen.push(p));
  const sent = [];
  const api = {
    setRating: async (ids, n) => { sent.push(['rating', ids, n]); return null; },
    setPicked: async (ids, v) => { sent.push(['picked', ids, v]); if (ids.includes(9)) throw 'marks store is read-only'; return null; },
    appInfo: async () => ({}),
  };
  const wrapped = publishMarks(api, events);
  assert.equal(wrapped.appInfo, api.appInfo);
  const ids = [1, 2];
  await wrapped.setRating(ids, 4);
  ids.push(3);
  await wrapped.setPicked([5], true);
  await assert.rejects(wrapped.setPicked([9], true), (e) => e === 'marks store is read-only');
  assert.deepEqual(seen, [
    { fileIds: [1, 2], key: 'rating', value: 4 },
    { fileIds: [5], key: 'picked', value: true },
  ]);
  assert.equal(sent.length, 3);
});
