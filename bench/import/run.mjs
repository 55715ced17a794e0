// The memory-card import benchmark (see ./run): one generated card in /dev/shm,
// imported to disk by ours through zs-invoke --timing and by the peers as whole
// processes, each side into its own fresh destination.
import { linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statfsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Invoke, have, median, missing, parseArgs, peer, printRecords, record, round3, run, spread, timeShell } from '../culling/lib.mjs';

const o = parseArgs(process.argv.slice(2));
const smoke = !!o.smoke;
const n = Number(o.n ?? (smoke ? 6 : 500));
const reps = Number(o.reps ?? (smoke ? 1 : 3));
const sizeMb = Number(o['size-mb'] ?? (smoke ? 1 : 25));
const traced = Math.min(n, 20); // files of the capture-read count
const CAPTURE_READ_LIMIT = 64 * 1024;
const shm = mkdtempSync('/dev/shm/zs-bench-import-');
const work = mkdtempSync(join(process.env.ZS_BENCH_WORK ?? '/var/tmp', 'zs-bench-import-'));
const env = { HOME: join(work, 'home'), XDG_DATA_HOME: join(work, 'home/share'), XDG_CONFIG_HOME: join(work, 'home/config'),
  XDG_CACHE_HOME: join(work, 'home/cache'), QUILLMAR_GALLERY_WORK_ROOT: join(work, 'root') };
mkdirSync(env.XDG_DATA_HOME, { recursive: true });
// The card, and one copy of it at a time on disk, with a tenth to spare.
for (const [dir, what] of [[shm, 'the card'], [work, 'a copy of the card']]) {
  const need = n * sizeMb * 1e6 * 1.1;
  const f = statfsSync(dir);
  if (f.bavail * f.bsize < need) {
    rmSync(shm, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
    console.error(`bench/import/run: ${dir} has ${Math.floor(f.bavail * f.bsize / 1e9)} GB free, ${what} needs ${Math.ceil(need / 1e9)} GB (try --n)`);
    process.exit(1);
  }
}

// The card: DCIM/100ZSBEN/ of the generated set (set.json is no photo and is left out).
const card = join(shm, 'card');
const shots = join(card, 'DCIM/100ZSBEN');
run(`${o.bin}/zs-fixtures`, ['set', '--count', String(n), '--size-mb', String(sizeMb), '-o', shots]);
rmSync(join(shots, 'set.json'));
const files = readdirSync(shots).sort();
const cardBytes = files.reduce((s, f) => s + statSync(join(shots, f)).size, 0);
// The import's answer starts "C copied · I identical files skipped" (then the groups without a capture time).
const summary = (copied, identical) => `${copied} copied \u00b7 ${identical} identical files skipped \u00b7 `;

async function importCard(z, destination) {
  mkdirSync(destination, { recursive: true });
  return z.cmd('import_card', { source: card, destination, organized: true });
}

// Source/copy pairs of an organized import: every copy is "<capture stamp>_<name>".
function pairs(destination) {
  const originals = join(destination, 'Originals');
  const byName = new Map(readdirSync(originals).map((f) => [f.split('_').pop(), join(originals, f)]));
  return files.map((f) => {
    if (!byName.has(f)) throw new Error(`no copy of ${f} in ${originals}`);
    return `${join(shots, f)}\0${byName.get(f)}`;
  });
}

async function copyAndResume() {
  const copyMb = [];
  const cpMb = [];
  const resumeMs = [];
  const cmpMs = [];
  const mb = cardBytes / 1e6;
  for (let r = 0; r < reps; r++) {
    // Each side writes into an empty destination on a flushed disk; the sides
    // take turns going first. Ours stays for the resume, then goes before cp
    // writes, so the disk holds one copy at a time.
    const sides = [async () => {
      const dest = join(work, `ours${r}`);
      timeShell('sync');
      const z = new Invoke(o.bin, env);
      const first = await importCard(z, dest);
      if (!String(first.ok).startsWith(summary(n, 0))) throw new Error(`import_card: ${JSON.stringify(first.err ?? first.ok)}`);
      copyMb.push(mb / (first.elapsed_us / 1e6));
      const list = join(work, `pairs${r}`);
      writeFileSync(list, pairs(dest).join('\0') + '\0');
      const resume = [async () => {
        const again = await importCard(z, dest);
        if (!String(again.ok).startsWith(summary(0, n))) throw new Error(`resumed import_card: ${JSON.stringify(again.err ?? again.ok)}`);
        resumeMs.push(again.elapsed_us / 1000);
      }, async () => {
        const t = timeShell(`xargs -0 -n 2 -a '${list}' cmp -s`);
        if (t.status !== 0) throw new Error(`cmp failed: ${t.stderr}`);
        cmpMs.push(t.ms);
      }];
      if (r % 2) resume.reverse();
      for (const side of resume) await side();
      await z.close();
      rmSync(dest, { recursive: true, force: true });
    }, async () => {
      const dest = join(work, `cp${r}`);
      timeShell('sync');
      const t = timeShell(`cp -r '${card}' '${dest}' && sync`);
      if (t.status !== 0) throw new Error(`cp -r failed: ${t.stderr}`);
      cpMb.push(mb / (t.ms / 1000));
      rmSync(dest, { recursive: true, force: true });
    }];
    if (r % 2) sides.reverse();
    for (const side of sides) await side();
  }
  const capture = captureRead();
  return [
    record({ name: 'card_import_copy', unit: 'MB/s', n, ours: median(copyMb),
      peers: [peer('cp', 'cp -r CARD DEST && sync (one process, same card, same disk)', median(cpMb))],
      ratio: median(copyMb) / median(cpMb), target: 0.8, higherIsBetter: true, spread: spread(copyMb),
      file_mb: round3(mb / n), ...capture }),
    record({ name: 'card_import_resume', unit: 'ms', n, ours: median(resumeMs),
      peers: [peer('cmp', 'xargs -0 -n 2 cmp -s SOURCE COPY… (one cmp per pair)', median(cmpMs))],
      ratio: median(resumeMs) / median(cmpMs), target: 1.2, spread: spread(resumeMs) }),
  ];
}

// Bytes each source file gives its capture-time read, over an import of the
// first `traced` files (hard links in a second card): the reads of a source
// file opened while nothing else is opened. The import opens the file again
// with its copy (a .partial in Originals) or with an equal-sized copy it
// compares it against, and those reads are not the capture read.
function captureRead() {
  if (!have('strace')) return { capture_read_note: 'strace not installed' };
  const small = join(shm, 'traced/DCIM/100ZSBEN');
  mkdirSync(small, { recursive: true });
  for (const f of files.slice(0, traced)) linkSync(join(shots, f), join(small, f));
  const dest = join(work, 'traced-dest');
  mkdirSync(dest, { recursive: true });
  const out = join(work, 'strace.txt');
  const line = JSON.stringify({ id: 1, cmd: 'import_card', args: { source: join(shm, 'traced'), destination: dest, organized: true } });
  const envArgs = Object.entries(env).map(([k, v]) => `${k}='${v}'`).join(' ');
  const t = timeShell(`printf '%s\\n' '${line}' | env ${envArgs} strace -f -qq -y -s 0 -e trace=openat,pread64,read -o '${out}' '${o.bin}/zs-invoke' --no-window`);
  if (t.status !== 0 || !t.stdout.includes(summary(traced, 0))) throw new Error(`traced import_card: ${t.stdout} ${t.stderr}`);
  const bytes = new Map(); // source path -> bytes of its capture read
  let alone = null; // the source file opened last, while no other file has been opened since
  const pending = new Map(); // pid -> the call line strace split
  const count = (call, args, ret) => {
    if (call === 'openat') {
      const m = /^[^,]*, "([^"]*)"/.exec(args);
      alone = m && m[1].startsWith(small) && ret >= 0 ? m[1] : null;
      return;
    }
    const m = /^\d+<([^>]*)>/.exec(args);
    if (!m || m[1] !== alone || !(ret > 0)) return;
    bytes.set(m[1], (bytes.get(m[1]) ?? 0) + ret);
  };
  for (const l of readFileSync(out, 'utf8').split('\n')) {
    let m;
    if ((m = /^(\d+)\s+(\w+)\((.*)<unfinished \.\.\.>$/.exec(l))) pending.set(m[1], { call: m[2], args: m[3] });
    else if ((m = /^(\d+)\s+<\.\.\. (\w+) resumed>.*\)\s+=\s+(-?\d+)/.exec(l))) {
      const p = pending.get(m[1]);
      pending.delete(m[1]);
      if (p) count(p.call, p.args, Number(m[3]));
    } else if ((m = /^(\d+)\s+(openat|read|pread64)\((.*)\)\s+=\s+(-?\d+)/.exec(l))) count(m[2], m[3], Number(m[4]));
  }
  rmSync(dest, { recursive: true, force: true });
  const per = [...bytes.values()];
  const most = per.length ? Math.max(...per) : null;
  const byType = {};
  for (const [p, b] of bytes) { const ext = p.split('.').pop(); byType[ext] = Math.max(byType[ext] ?? 0, b); }
  return { capture_read_files: traced, capture_read_bytes_max: most, capture_read_bytes_median: median(per),
    capture_read_bytes_max_by_type: byType,
    capture_read_target: CAPTURE_READ_LIMIT, capture_read_met: most === null ? null : most <= CAPTURE_READ_LIMIT,
    ...(per.length === traced ? {} : { capture_read_note: `${per.length} of ${traced} files with a capture read` }) };
}

try {
  let records;
  if (!have('cmp')) records = [missing('card_import_copy', 'MB/s', n, 0.8, 'cmp is missing'), missing('card_import_resume', 'ms', n, 1.2, 'cmp is missing')];
  else records = await copyAndResume();
  printRecords(records, smoke);
} finally {
  rmSync(shm, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
