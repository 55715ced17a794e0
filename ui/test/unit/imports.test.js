import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../../src');

// Static imports, re-exports, bare imports and dynamic imports of string literals.
const SPECIFIER = /(?:^|[\s;])(?:import|export)\s[^'"`;]*?from\s*['"]([^'"]+)['"]|(?:^|[\s;])import\s*['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/gm;

// The relative imports of a module's text (line and block comments left out).
function importsOf(text) {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  return [...code.matchAll(SPECIFIER)].map((m) => m[1] ?? m[2] ?? m[3]).filter((s) => s.startsWith('.'));
}

// The first cycle of a graph (Map of node -> neighbours) as a path that
// returns to its start, or null.
function findCycle(graph) {
  const state = new Map();
  const stack = [];
  const visit = (n) => {
    state.set(n, 'open');
    stack.push(n);
    for (const m of graph.get(n) ?? []) {
      if (state.get(m) === 'open') return [...stack.slice(stack.indexOf(m)), m];
      if (!state.has(m)) {
        const found = visit(m);
        if (found) return found;
      }
    }
    stack.pop();
    state.set(n, 'done');
    return null;
  };
  for (const n of graph.keys()) {
    if (state.has(n)) continue;
    const found = visit(n);
    if (found) return found;
  }
  return null;
}

function moduleGraph(root) {
  const files = readdirSync(root, { recursive: true }).map(String).filter((f) => f.endsWith('.js')).map((f) => join(root, f));
  const graph = new Map();
  for (const file of files) {
    const deps = importsOf(readFileSync(file, 'utf8')).map((s) => resolve(dirname(file), s));
    for (const d of deps) assert.ok(files.includes(d), `${relative(root, file)} imports a missing ${relative(root, d)}`);
    graph.set(file, deps);
  }
  return graph;
}

test('import scanner and cycle finder', () => {
  assert.deepEqual(importsOf([
    "import { a } from './a.js';",
    'import * as b from "../b.js";',
    "export { c } from './c.js';",
    "import './d.js';",
    "const e = await import('./e.js');",
    "import {\n  f,\n  g,\n} from './fg.js';",
    "import esbuild from 'esbuild';",
    "// import { x } from './commented.js';",
    "/* import { y } from './block.js'; */",
  ].join('\n')), ['./a.js', '../b.js', './c.js', './d.js', './e.js', './fg.js']);
  const g = (edges) => new Map(Object.entries(edges));
  assert.equal(findCycle(g({ a: ['b', 'c'], b: ['c'], c: [] })), null);
  assert.deepEqual(findCycle(g({ a: ['b'], b: ['c'], c: ['a'] })), ['a', 'b', 'c', 'a']);
  assert.deepEqual(findCycle(g({ x: ['y'], y: [], a: ['b'], b: ['b'] })), ['b', 'b']);
});

test('the modules of ui/src import each other without a cycle', () => {
  const graph = moduleGraph(SRC);
  assert.ok(graph.size > 20, 'every module of ui/src is read');
  const cycle = findCycle(graph);
  assert.equal(cycle && cycle.map((f) => relative(SRC, f)).join(' → '), null);
});

// The parameters of a function's parameter text, split at top-level commas.
function paramCount(text) {
  let depth = 0;
  let count = text.trim() ? 1 : 0;
  for (const ch of text) {
    if ('([{'.includes(ch)) depth += 1;
    else if (')]}'.includes(ch)) depth -= 1;
    else if (ch === ',' && depth === 0) count += 1;
  }
  return text.trim().endsWith(',') ? count - 1 : count;
}

// Exported functions without a JSDoc block that names each parameter and the result.
function undocumentedExports(text) {
  const missing = [];
  for (const m of text.matchAll(/^export (?:async )?function (\w+)\(/gm)) {
    let depth = 1;
    let end = m.index + m[0].length;
    while (depth > 0 && end < text.length) {
      if (text[end] === '(') depth += 1;
      else if (text[end] === ')') depth -= 1;
      end += 1;
    }
    const params = paramCount(text.slice(m.index + m[0].length, end - 1));
    const before = text.slice(0, m.index).trimEnd();
    const doc = before.endsWith('*/') ? before.slice(before.lastIndexOf('/**')) : '';
    const named = (doc.match(/@param\b/g) ?? []).length;
    if (!doc || !/@returns\b/.test(doc) || named < params) missing.push(m[1]);
  }
  return missing;
}

test('every exported function of ui/src names its parameters and result in JSDoc', () => {
  assert.deepEqual(undocumentedExports([
    '/**\n * @param {number} a\n * @param {{ b?: number }} [o]\n * @returns {void}\n */\nexport function good(a, { b = 1 } = {}) {}',
    '// a line comment only\nexport function bare(a) {}',
    '/**\n * @param {number} a\n */\nexport async function noResult(a) {}',
    '/**\n * @returns {void}\n */\nexport function unnamed(a, b = f(1, 2)) {}',
  ].join('\n')), ['bare', 'noResult', 'unnamed']);
  const missing = [];
  for (const file of moduleGraph(SRC).keys()) {
    for (const name of undocumentedExports(readFileSync(file, 'utf8'))) missing.push(`${relative(SRC, file)}: ${name}`);
  }
  assert.deepEqual(missing, []);
});

test('core/ and ui/ import nothing of the application above them; core/ nothing of ui/', () => {
  const below = { core: ['core'], ui: ['core', 'ui'] };
  const upward = [];
  for (const [file, deps] of moduleGraph(SRC)) {
    const layer = relative(SRC, file).split('/')[0];
    if (!below[layer]) continue;
    for (const d of deps) if (!below[layer].includes(relative(SRC, d).split('/')[0])) upward.push(`${relative(SRC, file)} → ${relative(SRC, d)}`);
  }
  assert.deepEqual(upward, []);
});

test('no module of ui/src/app is over 800 lines', () => {
  const app = join(SRC, 'app');
  const long = readdirSync(app, { recursive: true }).map(String).filter((f) => f.endsWith('.js'))
    .map((f) => [f, readFileSync(join(app, f), 'utf8').split('\n').length - 1])
    .filter(([, n]) => n > 800);
  assert.deepEqual(long, []);
});
