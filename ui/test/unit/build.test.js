import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

function build(src, out) {
  execFileSync(process.execPath, [join(ui, 'build.mjs'), '--src', src, '--out', out], { stdio: 'pipe' });
  const assets = readdirSync(join(out, 'assets')).sort();
  return { top: readdirSync(out).sort(), assets, page: readFileSync(join(out, 'index.html'), 'utf8') };
}

test('build writes exactly the page, one module and one style sheet named by content', () => {
  const tmp = mkdtempSync(join(tmpdir(), 'zs-ui-build-'));
  try {
    const src = join(tmp, 'src');
    cpSync(join(ui, 'src'), src, { recursive: true });
    const a = build(src, join(tmp, 'a'));
    assert.deepEqual(a.top, ['assets', 'index.html']);
    assert.equal(a.assets.length, 2);
    const js = a.assets.find((n) => /^index-[0-9a-f]{8}\.js$/.test(n));
    const css = a.assets.find((n) => /^index-[0-9a-f]{8}\.css$/.test(n));
    assert.ok(js && css, a.assets.join());
    const body = a.page.match(/<body>([\s\S]*)<\/body>/)[1];
    assert.equal(body, '<div id="app"></div>');
    assert.match(a.page, /<html lang="en">/);
    assert.match(a.page, /<meta charset="UTF-8">/);
    assert.match(a.page, /<meta name="viewport" content="width=device-width, initial-scale=1.0">/);
    assert.match(a.page, /<title>Zelnor Select<\/title>/);
    assert.equal(a.page.match(/<script/g).length, 1);
    assert.match(a.page, new RegExp(`<script type="module" crossorigin src="/assets/${js}"></script>`));
    assert.match(a.page, new RegExp(`<link rel="stylesheet" crossorigin href="/assets/${css}">`));
    assert.doesNotMatch(readFileSync(join(tmp, 'a', 'assets', js), 'utf8'), /sourceMappingURL/);

    appendFileSync(join(src, 'styles', 'base.css'), '\n.zs-probe { color: red; }\n');
    const b = build(src, join(tmp, 'b'));
    assert.ok(b.assets.includes(js), 'script name unchanged');
    assert.ok(!b.assets.includes(css), 'style sheet renamed');
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
});
