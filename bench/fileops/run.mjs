// The file-operation benchmark (see ./run): each metric measured on its own
// fresh files, ours through zs-invoke --timing, the peer as a whole process.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Invoke, have, median, missing, parseArgs, peer, printRecords, record, spread, timeShell } from '../culling/lib.mjs';

const o = parseArgs(process.argv.slice(2));
const smoke = !!o.smoke;
const n = Number(o.n ?? (smoke ? 20 : 1000));
const reps = Number(o.reps ?? (smoke ? 1 : 3));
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

try {
  const records = [await deleteToTrash()];
  printRecords(records, smoke);
} finally {
  rmSync(work, { recursive: true, force: true });
}
