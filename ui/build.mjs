// Bundles the interface into dist/: index.html, one ES module and one style
// sheet, each asset named by the first 8 hex digits of its SHA-256.
// --test builds dist-test/ from the test entry, which exposes the foundation.
import { createHash } from 'node:crypto';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const root = dirname(fileURLToPath(import.meta.url));
const testBuild = process.argv.includes('--test');
const option = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
// --src DIR and --out DIR let tests build a modified copy of the sources.
const srcDir = option('--src') ?? join(root, 'src');
const outDir = option('--out') ?? join(root, testBuild ? 'dist-test' : 'dist');

async function bundle(entry, loader) {
  const result = await esbuild.build({
    entryPoints: [join(srcDir, entry)],
    bundle: true,
    write: false,
    format: loader === 'js' ? 'esm' : undefined,
    splitting: false,
    sourcemap: false,
    minify: true,
    legalComments: 'none',
    target: ['chrome120', 'safari16'],
    outdir: outDir,
    logLevel: 'warning',
  });
  if (result.outputFiles.length !== 1) throw new Error(`${entry}: expected one output file`);
  return result.outputFiles[0].contents;
}

const tag = (bytes) => createHash('sha256').update(bytes).digest('hex').slice(0, 8);

const js = await bundle(testBuild ? 'test-entry.js' : 'main.js', 'js');
const css = await bundle('styles/index.css', 'css');
const jsName = `index-${tag(js)}.js`;
const cssName = `index-${tag(css)}.css`;
const page = [
  '<!doctype html>',
  '<html lang="en">',
  '<head>',
  '<meta charset="UTF-8">',
  '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
  '<title>Zelnor Select</title>',
  `<script type="module" crossorigin src="/assets/${jsName}"></script>`,
  `<link rel="stylesheet" crossorigin href="/assets/${cssName}">`,
  '</head>',
  '<body><div id="app"></div></body>',
  '</html>',
  '',
].join('\n');

await rm(outDir, { recursive: true, force: true });
await mkdir(join(outDir, 'assets'), { recursive: true });
await writeFile(join(outDir, 'index.html'), page);
await writeFile(join(outDir, 'assets', jsName), js);
await writeFile(join(outDir, 'assets', cssName), css);
console.log(`${outDir}: index.html, assets/${jsName}, assets/${cssName}`);
