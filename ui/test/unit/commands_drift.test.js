import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { TABLE, methodName } from '../../src/core/commands.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const SRC = join(ROOT, 'ui/src');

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

test('every binding sends a command of the program with its keys, in order, optional alike, and every command has one', { skip: !program && 'zs-invoke not built' }, () => {
  assert.deepEqual(drift(TABLE, program), []);
  const bound = new Set(TABLE.map(([command]) => command));
  assert.deepEqual([...program.keys()].filter((command) => !bound.has(command)), []);
});

test('a renamed, reordered, dropped or wrongly optional key is drift', { skip: !program && 'zs-invoke not built' }, () => {
  const cases = [
    [['set_rating', ['fileIds', 'stars']], 'set_rating: sends [fileIds, stars], the program reads [fileIds, rating]'],
    [['set_rating', ['rating', 'fileIds']], 'set_rating: sends [rating, fileIds], the program reads [fileIds, rating]'],
    [['set_rating', ['fileIds']], 'set_rating: sends [fileIds], the program reads [fileIds, rating]'],
    [['set_rating', ['fileIds', 'rating?']], 'set_rating: sends [fileIds, rating?], the program reads [fileIds, rating]'],
    [['gallery_account_status', ['ensureDevice']], 'gallery_account_status: sends [ensureDevice], the program reads [ensureDevice?]'],
    [['set_ratings', ['fileIds', 'rating']], 'set_ratings: not a command of the program'],
    [['photo_transfer', ['fileIds', 'folder', 'mode', 'review']],
      'photo_transfer: sends [fileIds, folder, mode, review], the program reads [fileIds, folder, action, review]'],
  ];
  for (const [binding, text] of cases) assert.deepEqual(drift([binding], program), [text]);
  assert.deepEqual(drift([['gallery_account_status', ['ensureDevice=false']], ['print_photos_native_cmd', null]], program), []);
});

// The property names of a JSDoc @typedef's @property tags; a type may nest
// braces and run over several lines.
function typedefProperties(text, name) {
  const start = text.indexOf(`@typedef {Object} ${name}\n`);
  assert.ok(start >= 0, `no typedef ${name}`);
  const body = text.slice(start, text.indexOf('*/', start));
  const names = [];
  for (let at = body.indexOf('@property {'); at >= 0; at = body.indexOf('@property {', at)) {
    let i = at + '@property {'.length;
    for (let depth = 1; depth > 0; i += 1) {
      if (body[i] === '{') depth += 1;
      else if (body[i] === '}') depth -= 1;
    }
    names.push(/^[\s*]*\[?(\w+)/.exec(body.slice(i))[1]);
    at = i;
  }
  return names;
}

test('the Api type has one property per binding, and no other', () => {
  assert.deepEqual(typedefProperties('@typedef {Object} T\n * @property {(a: { b: number }) => Promise<{ c: string }>}\n *   two\n * @property {number} [three] text\n */', 'T'), ['two', 'three']);
  const declared = typedefProperties(readFileSync(join(SRC, 'core/types.js'), 'utf8'), 'Api');
  const methods = TABLE.map(([command]) => methodName(command));
  assert.deepEqual(methods.filter((m) => !declared.includes(m)), [], 'bindings without an Api property');
  assert.deepEqual(declared.filter((m) => !methods.includes(m)), [], 'Api properties without a binding');
  assert.equal(new Set(declared).size, declared.length, 'an Api property declared twice');
});

// The page reaches the native side's commands only through the bindings:
// core/commands.js builds them over the bridge's invoke, bridge/index.js
// makes the bridge, and main.js hands one to the other.
const BRIDGE_CALL = /\binvoke\b|__zs\b/;
const MAY_CALL = new Map([['core/commands.js', null], ['bridge/index.js', null], ['main.js', 'createApi(bridge.invoke)']]);

function directBridgeCalls(file, text) {
  const allowed = MAY_CALL.get(file);
  if (allowed === null) return [];
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '').split(allowed ?? '\0').join('');
  return code.split('\n').filter((line) => BRIDGE_CALL.test(line)).map((line) => `${file}: ${line.trim()}`);
}

test('no module but the bindings sends a command over the bridge', () => {
  const spellings = ["c.bridge.invoke('x', {})", 'this.invoke = bridge.invoke;', 'open(rows, { invoke })',
    "window.__zs.invoke('x')", "fetch('/__zs/invoke')", "bridge['invoke']('x')"];
  for (const line of spellings) assert.equal(directBridgeCalls('app/x.js', line).length, 1, line);
  assert.deepEqual(directBridgeCalls('app/x.js', '// invoke in a comment\nc.api.invokeLater(1);\n/* __zs */'), []);
  const files = readdirSync(SRC, { recursive: true }).map(String).filter((f) => f.endsWith('.js'));
  assert.deepEqual(files.flatMap((f) => directBridgeCalls(f, readFileSync(join(SRC, f), 'utf8'))), []);
});
