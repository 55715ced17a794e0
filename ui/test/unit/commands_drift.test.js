import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { TABLE } from '../../src/core/commands.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

// The program's command table as the built zs-invoke lists it (ZS_INVOKE, or
// the dev or release build), or null when none is built.
function programTable() {
  const candidates = [process.env.ZS_INVOKE, `${ROOT}/build/dev/bin/zs-invoke`, `${ROOT}/build/release/bin/zs-invoke`];
  const bin = candidates.find((p) => p && existsSync(p));
  if (!bin) return null;
  const out = execFileSync(bin, ['--list'], { encoding: 'utf8', env: { ...process.env, ZS_TEST_SET: '' } });
  return new Map(out.trim().split('\n').map((line) => {
    const c = JSON.parse(line);
    return [c.name, c];
  }));
}

// A binding's keys: "k=v" (a default sent) and "k?" (null sent) stand for
// keys the program may go without.
function bindingKeys(keys) {
  return keys.map((text) => {
    const eq = text.indexOf('=');
    if (eq >= 0) return { key: text.slice(0, eq), optional: true };
    if (text.endsWith('?')) return { key: text.slice(0, -1), optional: true };
    return { key: text, optional: false };
  });
}

// Each difference between a binding table and the program's table, as text.
function drift(bindings, program) {
  const out = [];
  for (const [command, keys] of bindings) {
    const c = program.get(command);
    if (!c) {
      out.push(`${command}: not a command of the program`);
      continue;
    }
    if (keys === null) continue;  // sends its whole argument object
    const want = c.keys.map(({ key, optional }) => ({ key, optional }));
    const have = bindingKeys(keys);
    const show = (ks) => ks.map((k) => k.key + (k.optional ? '?' : '')).join(', ');
    if (show(want) !== show(have)) out.push(`${command}: sends [${show(have)}], the program reads [${show(want)}]`);
  }
  return out;
}

const program = programTable();

test('every binding sends a command of the program with its keys, in order, optional alike', { skip: !program && 'zs-invoke not built' }, () => {
  assert.deepEqual(drift(TABLE, program), []);
});

test('a renamed, reordered, dropped or wrongly optional key is drift', { skip: !program && 'zs-invoke not built' }, () => {
  const cases = [
    [['set_rating', ['fileIds', 'stars']], 'set_rating: sends [fileIds, stars], the program reads [fileIds, rating]'],
    [['set_rating', ['rating', 'fileIds']], 'set_rating: sends [rating, fileIds], the program reads [fileIds, rating]'],
    [['set_rating', ['fileIds']], 'set_rating: sends [fileIds], the program reads [fileIds, rating]'],
    [['set_rating', ['fileIds', 'rating?']], 'set_rating: sends [fileIds, rating?], the program reads [fileIds, rating]'],
    [['gallery_account_status', ['ensureDevice']], 'gallery_account_status: sends [ensureDevice], the program reads [ensureDevice?]'],
    [['set_ratings', ['fileIds', 'rating']], 'set_ratings: not a command of the program'],
  ];
  for (const [binding, text] of cases) assert.deepEqual(drift([binding], program), [text]);
  assert.deepEqual(drift([['gallery_account_status', ['ensureDevice=false']], ['print_photos_native_cmd', null]], program), []);
});
