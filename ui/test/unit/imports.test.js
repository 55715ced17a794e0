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
