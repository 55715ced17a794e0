// The web interface's benchmarks (see ./run): the folder tree's expansion and
// the file-name lookups, in Chromium against zs-ui-harness.
//   node run.mjs --bin DIR [--smoke] [--reps N]
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { findChromium, harnessModule, launchChromium } from '../culling/browser/start.mjs';
import { makePhotoFolder } from '../../ui/test/e2e/photos.js';
import { log, median, missing, parseArgs, peer, printRecords, record, spread, timeShell } from '../culling/lib.mjs';

const o = parseArgs(process.argv.slice(2));
const smoke = !!o.smoke;
const reps = Number(o.reps ?? (smoke ? 1 : 7));
const folders = smoke ? 200 : 2000;
const TREE = ['tree_expand_2000', 'ms (answer to laid-out rows)', folders, 1.0];
const LOOKUPS = ['filename_lookups_per_pause', 'lookups per typing pause', null, 1];
const work = mkdtempSync(join(tmpdir(), 'zs-bench-ui-'));
const records = [];

function allMissing(reason) {
  for (const [name, unit, n, target] of [TREE, LOOKUPS]) records.push(missing(name, unit, n, target, `not measured: ${reason}`));
}

async function main() {
  const found = findChromium();
  if (found.problem) return allMissing(found.problem);
  const loaded = await harnessModule(o.bin, work);
  if (loaded.problem) return allMissing(loaded.problem);
  const { commands, openTestPage, startHarness } = loaded.harness;
  const launched = await launchChromium(found);
  if (launched.problem) return allMissing(launched.problem);
  const { browser } = launched;
  let big = '';
  let photos = '';
  const harness = await startHarness({
    prepareHome: (home) => {
      big = join(home, 'Big');
      for (let i = 0; i < folders; i++) mkdirSync(join(big, `Folder ${String(i).padStart(4, '0')}`), { recursive: true });
      photos = makePhotoFolder(home, 'Photos', 3);
      return { workFiles: { 'settings.json': JSON.stringify({ welcomeCompleted: true, favoriteFolders: [big] }) } };
    },
  });
  try {
    const { page } = await openTestPage(browser, harness, { viewport: { width: 1280, height: 800 } });
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true'
      && document.querySelector('#folder-tree .fav-row .tree-chevron:not(.none)'));
    records.push(await treeExpand(page, big));
    records.push(await lookups(page, harness, commands, photos));
  } finally {
    await browser.close();
    await harness.stop();
  }
}

// Each repetition: collapse, then click the favourite's chevron; the page
// notes when list_subfolders answered and when the rows were laid out. The
// peer is the bare command round trip from the same page, in the same run.
async function treeExpand(page, big) {
  const rendering = [];
  const trips = [];
  for (let r = 0; r < reps + 1; r++) {
    const t = await page.evaluate(async ({ path, count }) => {
      const tree = window.__zsTest.controller.folderTree;
      const key = `fav::${path}`;
      if (tree.expandedPaths.has(key)) tree.toggleExpand(path, key);
      const api = tree.api;
      let answered = 0;
      tree.api = { ...api, listSubfolders: async (p) => {
        const list = await api.listSubfolders(p);
        answered = performance.now();
        return list;
      } };
      const shown = new Promise((resolve) => {
        const render = tree.render;
        tree.render = function () {
          render.call(this);
          if (this.container.querySelectorAll('.tree-row').length < count) return;
          void this.container.offsetHeight;
          this.container.lastElementChild.getBoundingClientRect();
          tree.render = render;
          resolve(performance.now());
        };
      });
      document.querySelector('#folder-tree .fav-row .tree-chevron').click();
      const laidOut = await shown;
      tree.api = api;
      const t0 = performance.now();
      await api.listSubfolders(path);
      return { rendering: laidOut - answered, trip: performance.now() - t0 };
    }, { path: big, count: folders });
    if (r === 0) continue; // the first expansion warms the page and the folder's cache
    rendering.push(t.rendering);
    trips.push(t.trip);
  }
  const find = [];
  for (let r = 0; r < reps; r++) find.push(timeShell(`find '${big}' -mindepth 1 -maxdepth 1 -type d | sort >/dev/null`).ms);
  const ours = median(rendering);
  const trip = median(trips);
  log(`tree_expand: rendering ${ours} ms, list_subfolders round trip ${trip} ms`);
  return record({ name: TREE[0], unit: TREE[1], n: folders, ours,
    peers: [peer('zs-ui-harness', 'list_subfolders round trip from the page', trip),
      peer('find', 'find DIR -mindepth 1 -maxdepth 1 -type d | sort', median(find), false)],
    ratio: trip > 0 ? ours / trip : null, target: TREE[3], spread: spread(rendering) });
}

// Bursts of typing with 20 ms between keys and a pause after each; counts the
// lookups sent.
async function lookups(page, harness, commands, photos) {
  const bursts = smoke ? 2 : 5;
  await page.evaluate((p) => window.__zsTest.controller.openPath(p), photos);
  await page.waitForFunction(() => window.__zsTest.controller.visiblePhotos.length > 0);
  await page.focus('#grid-viewport');
  const before = commands(await harness.log(), 'resolve_filenames').length;
  await page.keyboard.press('Control+Shift+F');
  await page.waitForSelector('#reference-list');
  for (let b = 0; b < bursts; b++) {
    await page.keyboard.type(`00${b}1, `, { delay: 20 });
    await page.waitForTimeout(400);
  }
  const sent = commands(await harness.log(), 'resolve_filenames').length - before;
  await page.keyboard.press('Escape');
  return record({ name: LOOKUPS[0], unit: LOOKUPS[1], n: bursts, ours: sent / bursts, peers: [],
    ratio: sent / bursts, target: LOOKUPS[3], spread: null });
}

try {
  await main();
} catch (e) {
  if (!records.length) allMissing(String(e?.message ?? e).split('\n')[0]);
  else throw e;
} finally {
  rmSync(work, { recursive: true, force: true });
}
printRecords(records, smoke);
