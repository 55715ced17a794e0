// The file-operation benchmark (see ./run): each metric measured on its own
// fresh files, ours through zs-invoke --timing, the peer as a whole process.
import { mkdirSync, mkdtempSync, rmSync, statfsSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Invoke, have, median, missing, parseArgs, peer, printRecords, record, spread, timeShell } from '../culling/lib.mjs';

const o = parseArgs(process.argv.slice(2));
const smoke = !!o.smoke;
const n = Number(o.n ?? (smoke ? 20 : 1000));
const reps = Number(o.reps ?? (smoke ? 1 : 3));
const crossN = Number(o['cross-n'] ?? (smoke ? 3 : 200));
const crossMb = Number(o['cross-mb'] ?? (smoke ? 1 : 30));
const sameN = Number(o['same-n'] ?? (smoke ? 50 : 5000));
const pasteN = Number(o['paste-n'] ?? (smoke ? 3 : 1000));
const pasteMb = Number(o['paste-mb'] ?? (smoke ? 1 : 25));
const pasteMoveN = Number(o['paste-move-n'] ?? (smoke ? 50 : 5000));
const work = mkdtempSync(join(process.env.ZS_BENCH_WORK ?? tmpdir(), 'zs-bench-fileops-'));
// A private home: both sides move into the same home trash, on the files' own device.
const env = { HOME: join(work, 'home'), XDG_DATA_HOME: join(work, 'home/share'), XDG_CONFIG_HOME: join(work, 'home/config'),
  XDG_CACHE_HOME: join(work, 'home/cache'), QUILLMAR_GALLERY_WORK_ROOT: join(work, 'root') };
mkdirSync(env.XDG_DATA_HOME, { recursive: true });
const bytes = Buffer.alloc(64 * 1024, 7);

function photos(dir, prefix) {
  mkdirSync(dir, { recursive: true });
  const list = [];
  for (let i = 0; i < n; i++) {
    const p = join(dir, `${prefix}_${String(i).padStart(5, '0')}.jpg`);
    writeFileSync(p, bytes);
    list.push(p);
  }
  return list;
}

async function deleteToTrash() {
  const name = 'delete_trash_1000';
  if (!have('gio')) return missing(name, 'files/s', n, 1.0, 'gio is missing (bench/setup installs libglib2.0-bin)');
  const ours = [];
  const gio = [];
  for (let r = 0; r < reps; r++) {
    // Both sets are written and flushed before either side runs, and the sides
    // take turns going first, so neither pays for the other's writeback or a
    // fuller trash folder.
    const folder = join(work, `ours${r}`);
    const paths = photos(folder, `r${r}`);
    const theirs = photos(join(work, `gio${r}`), `g${r}`);
    const list = join(work, `gio${r}.args`);
    writeFileSync(list, theirs.join('\0'));
    timeShell('sync');
    const sides = [async () => {
      const z = new Invoke(o.bin, env);
      const opened = await z.cmd('open_catalog', { path: folder });
      const ids = opened.ok.photos.map((p) => p.fileId);
      const expanded = await z.cmd('expand_delete_targets', { fileIds: ids });
      if (expanded.ok.length !== n) throw new Error(`expanded ${expanded.ok.length} of ${n}`);
      const del = await z.cmd('delete_photos', { paths, permanent: false });
      await z.close();
      if (del.ok !== n) throw new Error(`delete_photos: ${JSON.stringify(del.err ?? del.ok)}`);
      ours.push(n / (del.elapsed_us / 1e6));
    }, async () => {
      const t = timeShell(`xargs -0 -a '${list}' gio trash`, env);
      if (t.status !== 0) throw new Error(`gio trash failed: ${t.stderr}`);
      gio.push(n / (t.ms / 1000));
    }];
    if (r % 2) sides.reverse();
    for (const side of sides) await side();
  }
  const ratio = median(ours) / median(gio);
  return record({ name, unit: 'files/s', n, ours: median(ours),
    peers: [peer('gio', 'xargs -0 gio trash FILES… (one process, same device, same home trash)', median(gio))],
    ratio, target: 1.0, higherIsBetter: true, spread: spread(ours) });
}

// `count` lone photos IMG_00000.CR3 … of `bytes` each in a new folder.
function lonePhotos(dir, count, bytes) {
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(join(dir, `IMG_${String(i).padStart(5, '0')}.CR3`), bytes);
}

// Review, then the move with the reviewed text; the move's own time in µs.
async function ourMove(source, dest) {
  mkdirSync(dest, { recursive: true });
  const z = new Invoke(o.bin, env);
  const opened = await z.cmd('open_catalog', { path: source });
  const fileIds = opened.ok.photos.map((p) => p.fileId);
  const review = await z.cmd('photo_transfer', { fileIds, folder: dest, action: 'review', review: '' });
  if (!Array.isArray(review.ok) || review.ok[1]) throw new Error(`review: ${JSON.stringify(review.err ?? review.ok)}`);
  const moved = await z.cmd('photo_transfer', { fileIds, folder: dest, action: 'move', review: review.ok[0] });
  await z.close();
  if (!Array.isArray(moved.ok) || moved.ok[0] !== 'Files moved.' || moved.ok[2].length !== fileIds.length)
    throw new Error(`move: ${JSON.stringify(moved.err ?? moved.ok?.[0])}`);
  return moved.elapsed_us;
}

// Each side moves its own freshly written files into its own empty folder on a
// flushed disk, the sides taking turns going first; what a side moved is
// removed before the other side writes.
async function transferPair(name, { count, bytes, sourceRoot, ourSide, peerCommand }) {
  const ours = [];
  const theirs = [];
  for (let r = 0; r < reps; r++) {
    const sides = [async () => {
      const src = join(sourceRoot, `ours-src${r}`);
      const dest = join(work, `ours-dest${r}`);
      lonePhotos(src, count, bytes);
      timeShell('sync');
      ours.push((await ourSide(src, dest)) / 1000);
      rmSync(src, { recursive: true, force: true });
      rmSync(dest, { recursive: true, force: true });
    }, async () => {
      const src = join(sourceRoot, `peer-src${r}`);
      const dest = join(work, `peer-dest${r}`);
      lonePhotos(src, count, bytes);
      mkdirSync(dest, { recursive: true });
      timeShell('sync');
      const t = timeShell(peerCommand(src, dest));
      if (t.status !== 0) throw new Error(`${name} peer failed: ${t.stderr}`);
      theirs.push(t.ms);
      rmSync(src, { recursive: true, force: true });
      rmSync(dest, { recursive: true, force: true });
    }];
    if (r % 2) sides.reverse();
    for (const side of sides) await side();
  }
  return { ours: median(ours), peer: median(theirs), spread: spread(ours) };
}

// A move of big files from tmpfs to disk against cp, sync, cmp and rm of the same files.
async function transferCrossVolume() {
  const name = 'transfer_move_cross_volume';
  const need = crossN * crossMb * 1e6 * 1.1;
  for (const dir of ['/dev/shm', work]) {
    let free = 0;
    try { const f = statfsSync(dir); free = f.bavail * f.bsize; } catch { /* not there */ }
    if (free < need) return missing(name, 'ms', crossN, 1.3, `${dir} has ${Math.floor(free / 1e9)} GB free, ${Math.ceil(need / 1e9)} GB needed (try --cross-n)`);
  }
  const shm = mkdtempSync('/dev/shm/zs-bench-transfer-');
  try {
    const m = await transferPair(name, { count: crossN, bytes: randomBytes(crossMb * 1e6), sourceRoot: shm,
      ourSide: ourMove,
      peerCommand: (src, dest) => `cp '${src}'/* '${dest}'/ && sync && for f in '${src}'/*; do cmp -s "$f" '${dest}'/"\${f##*/}" || exit 1; done && rm '${src}'/*` });
    return record({ name, unit: 'ms', n: crossN, ours: m.ours,
      peers: [peer('cp', 'cp SRC/* DEST/ && sync && cmp -s each pair && rm SRC/* (tmpfs to the same disk)', m.peer)],
      ratio: m.ours / m.peer, target: 1.3, spread: m.spread, file_mb: crossMb });
  } finally {
    rmSync(shm, { recursive: true, force: true });
  }
}

// A move of many photos within one volume against one mv of them.
async function transferSameVolume() {
  const name = 'transfer_move_same_volume';
  const m = await transferPair(name, { count: sameN, bytes: Buffer.alloc(16 * 1024, 5), sourceRoot: work,
    ourSide: ourMove, peerCommand: (src, dest) => `mv '${src}'/* '${dest}'/` });
  return record({ name, unit: 'ms', n: sameN, ours: m.ours, peers: [peer('mv', 'mv SRC/* DEST/ (one process, one folder)', m.peer)],
    ratio: m.ours / m.peer, target: 3.0, spread: m.spread });
}

// The clipboard paste of the folder's photos (the folder clipboard of test
// builds), copied or cut; the paste's own time in µs.
function pasteSide(cut) {
  return async (source, dest) => {
    mkdirSync(dest, { recursive: true });
    const clipboard = mkdtempSync(join(work, 'clipboard-'));
    const z = new Invoke(o.bin, { ...env, ZS_TEST_SET: `clipboard_dir=${clipboard}` });
    const opened = await z.cmd('open_catalog', { path: source });
    const fileIds = opened.ok.photos.map((p) => p.fileId);
    const listed = await z.cmd('clipboard_copy_cut', { fileIds, isCut: cut });
    if (listed.ok !== fileIds.length) throw new Error(`clipboard_copy_cut: ${JSON.stringify(listed.err ?? listed.ok)}`);
    const pasted = await z.cmd('clipboard_paste', { destDir: dest, forceMove: false });
    await z.close();
    rmSync(clipboard, { recursive: true, force: true });
    if (pasted.ok?.succeeded !== fileIds.length || pasted.ok.failed !== 0)
      throw new Error(`clipboard_paste: ${JSON.stringify(pasted.err ?? pasted.ok?.items?.find((i) => i.error))}`);
    return pasted.elapsed_us;
  };
}

// A copied list of big photos pasted into another folder of the volume, in MB/s, against cp -n and sync.
async function pasteCopy() {
  const name = 'paste_copy_1000';
  const need = 2 * pasteN * pasteMb * 1e6 * 1.1;
  let free = 0;
  try { const f = statfsSync(work); free = f.bavail * f.bsize; } catch { /* not there */ }
  if (free < need) return missing(name, 'MB/s', pasteN, 0.9, `${work} has ${Math.floor(free / 1e9)} GB free, ${Math.ceil(need / 1e9)} GB needed (try --paste-n)`);
  const m = await transferPair(name, { count: pasteN, bytes: randomBytes(pasteMb * 1e6), sourceRoot: work,
    ourSide: pasteSide(false), peerCommand: (src, dest) => `cp -n '${src}'/* '${dest}'/ && sync` });
  const mbps = (ms) => (pasteN * pasteMb) / (ms / 1000);
  return record({ name, unit: 'MB/s', n: pasteN, ours: mbps(m.ours),
    peers: [peer('cp', 'cp -n SRC/* DEST/ && sync (one volume)', mbps(m.peer))],
    ratio: m.peer / m.ours, target: 0.9, higherIsBetter: true, spread: m.spread, file_mb: pasteMb });
}

// A cut list of many photos pasted within one volume against one mv of them.
async function pasteMove() {
  const name = 'paste_move_5000';
  const m = await transferPair(name, { count: pasteMoveN, bytes: Buffer.alloc(16 * 1024, 3), sourceRoot: work,
    ourSide: pasteSide(true), peerCommand: (src, dest) => `mv '${src}'/* '${dest}'/` });
  return record({ name, unit: 'ms', n: pasteMoveN, ours: m.ours, peers: [peer('mv', 'mv SRC/* DEST/ (one process, one folder)', m.peer)],
    ratio: m.ours / m.peer, target: 3.0, spread: m.spread });
}

try {
  const records = [await deleteToTrash()];
  if (!have('cmp')) records.push(missing('transfer_move_cross_volume', 'ms', crossN, 1.3, 'cmp is missing'));
  else records.push(await transferCrossVolume());
  records.push(await transferSameVolume());
  records.push(await pasteCopy());
  records.push(await pasteMove());
  printRecords(records, smoke);
} finally {
  rmSync(work, { recursive: true, force: true });
}
