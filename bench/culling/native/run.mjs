// Native step of the culling benchmark: the serving road through zsimg and the
// catalog commands (zs-invoke --timing), against pread, vipsthumbnail, djpeg,
// find and exiv2 on the same files in the same run. Writes one JSON array of
// result records to --out.
//   node native/run.mjs --bin DIR --work DIR --out FILE [--smoke] [--reps N]
//     [--raw-count N] [--full-count N] [--jpeg-count N] [--catalog-pairs N --catalog-singles N] [--dates-count N]
//     [--jpeg-size WxH] [--full-size WxH]   (the smoke run makes 2000x1333 images, the full run 6000x4000)
//     [--steps NAME,...]   (only these steps: fast_preview_served, thumbs, open_catalog, capture_dates)
import { copyFileSync, existsSync, linkSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync,
  openSync, readSync, closeSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { Invoke, evict, have, header, imageSize, log, median, missing, parseArgs, peer, record, recorder, round3, run,
  spread, timeShell } from '../lib.mjs';

const o = parseArgs(process.argv.slice(2));
const bin = o.bin;
const work = o.work;
const smoke = !!o.smoke;
const reps = Number(o.reps ?? (smoke ? 2 : 5));
const counts = {
  raw: Number(o['raw-count'] ?? (smoke ? 20 : 1000)),
  full: Number(o['full-count'] ?? (smoke ? 20 : 200)),
  jpeg: Number(o['jpeg-count'] ?? (smoke ? 20 : 50)),
  pairs: Number(o['catalog-pairs'] ?? (smoke ? 8 : 2000)),
  singles: Number(o['catalog-singles'] ?? (smoke ? 12 : 3000)),
  dates: Number(o['dates-count'] ?? (smoke ? 20 : 5000)),
};
const jpegSize = o['jpeg-size'] ?? (smoke ? '2000x1333' : '6000x4000');
const fullSize = o['full-size'] ?? (smoke ? '2000x1333' : '6000x4000');
process.env.ZS_CULLING_TMP = work;
mkdirSync(work, { recursive: true });

// The image queue runs max(physical cores - 1, 1) workers; peers get the same.
function physicalCores() {
  try {
    const out = run('lscpu', ['-p=core,socket']);
    const set = new Set(out.split('\n').filter((l) => l && !l.startsWith('#')));
    if (set.size) return set.size;
  } catch { /* below */ }
  return cpus().length;
}
const workers = Math.max(physicalCores() - 1, 1);
// Container layouts of the RAW sets: TIFF-based files that exiv2, exiftool and dcraw all read
// (CR2 and ARW containers always carry two previews, so they join the passthrough set only).
const RAW_LAYOUTS = o.layouts ?? 'nef,dng,orf';
const PASS_LAYOUTS = o['pass-layouts'] ?? 'nef,cr2,dng,orf';

let envSeq = 0;
// A fresh data root, home and config for one zs-invoke process.
function freshEnv() {
  const d = join(work, `env-${process.pid}-${envSeq++}`);
  for (const s of ['home', 'config', 'data', 'cache', 'root']) mkdirSync(join(d, s), { recursive: true });
  return { HOME: join(d, 'home'), XDG_CONFIG_HOME: join(d, 'config'), XDG_DATA_HOME: join(d, 'data'),
    XDG_CACHE_HOME: join(d, 'cache'), XDG_RUNTIME_DIR: d, QUILLMAR_GALLERY_WORK_ROOT: join(d, 'root'), TZ: 'UTC' };
}
function dropFolderCache(dir) {
  for (const n of readdirSync(dir)) if (n.startsWith('.korvid-cache')) rmSync(join(dir, n), { force: true });
}

// ---- fixtures -------------------------------------------------------------------

// `count` RAW files in `dir` from `distinct` generated sources (copies, so every
// file has its own pages), the sources taking the layouts in turn (`layouts`:
// "nef,cr2,arw,dng"); returns [{path, streams}].
function rawSet(dir, count, distinct, layouts, previews, rawBytes, recipeOf = () => null) {
  const manifest = join(dir, 'manifest.json');
  if (existsSync(manifest)) {
    const m = JSON.parse(readFileSync(manifest, 'utf8'));
    if (m.length === count) return m;
  }
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const src = join(dir, '.src');
  mkdirSync(src);
  const sources = [];
  for (let s = 0; s < Math.min(distinct, count); s++) {
    const layout = layouts.split(',')[s % layouts.split(',').length];
    const path = join(src, `s${s}.${layout}`);
    const args = ['raw', '--layout', layout, '--filler', 'random', '--raw-bytes', String(rawBytes), '--seed', String(s + 1)];
    for (const p of previews) args.push('--preview', p);
    const recipe = recipeOf(s);
    if (recipe) args.push('--recipe', JSON.stringify({ layout, filler: 'random', raw_bytes: rawBytes, seed: s + 1,
      previews: previews.map((p) => { const [w, h] = p.split('x').map(Number); return { width: w, height: h }; }), ...recipe }));
    const out = JSON.parse(run(`${bin}/zs-fixtures`, recipe ? ['raw', '--recipe', args.at(-1), '-o', path] : [...args, '-o', path]));
    sources.push({ ...out, path });
  }
  const files = [];
  for (let i = 0; i < count; i++) {
    const s = sources[i % sources.length];
    const path = join(dir, `IMG_${String(i + 1).padStart(5, '0')}.${s.path.split('.').pop().toUpperCase()}`);
    copyFileSync(s.path, path);
    files.push({ path, streams: s.streams });
  }
  rmSync(src, { recursive: true, force: true });
  writeFileSync(manifest, JSON.stringify(files));
  return files;
}

function jpegSet(dir, count) {
  const marker = join(dir, '.count');
  if (existsSync(marker) && readFileSync(marker, 'utf8') === `${count}/${jpegSize}`) {
    return readdirSync(dir).filter((n) => n.endsWith('.jpg')).sort().map((n) => join(dir, n));
  }
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const src = join(work, 'src-24mp.jpg');
  run(`${bin}/zs-fixtures`, ['jpeg', '--size', jpegSize, '-o', src]);
  if (have('exiftool')) {
    timeShell(`exiftool -q -overwrite_original -DateTimeOriginal='2024:05:06 07:08:09' '${src}'`);
  }
  const files = [];
  for (let i = 0; i < count; i++) {
    const p = join(dir, `DSC_${String(i + 1).padStart(4, '0')}.jpg`);
    copyFileSync(src, p);
    files.push(p);
  }
  writeFileSync(marker, `${count}/${jpegSize}`);
  return files;
}

// ---- zsimg serving ----------------------------------------------------------------

async function openFolder(inv, dir) {
  const a = await inv.cmd('open_catalog', { path: dir });
  if (!a.ok) throw new Error(`open_catalog ${dir}: ${a.err}`);
  return a.ok.photos;
}

// All thumbnails of `dir` requested at once as visible grid tiles, cold; returns
// {rate, answers, stats}.
async function serveThumbs(dir, files, warm = false) {
  const inv = new Invoke(bin, freshEnv());
  dropFolderCache(dir);
  const photos = await openFolder(inv, dir);
  const rev = Date.now() * 1000;
  await inv.cmd('set_grid_interest', { revision: rev, ids: photos.map((p) => p.fileId) });
  const ev = warm ? { residentAfter: null } : evict(bin, files);
  const answers = await Promise.all(photos.map((p) => inv.img(`/thumb/${p.fileId}?v=${p.versionKey}&grid=${rev}`)));
  const start = Math.min(...answers.map((a) => a.done_us - a.elapsed_us));
  const end = Math.max(...answers.map((a) => a.done_us));
  await inv.send({ idle: 1 });
  const stats = await inv.send({ stats: 1 });
  await inv.close();
  dropFolderCache(dir);
  return { rate: answers.length / ((end - start) / 1e6), answers, photos, stats: stats.ok ?? null, residentAfter: ev.residentAfter };
}

function checkThumbAnswers(answers, expect) {
  const bad = answers.filter((a) => {
    if (a.status !== 200) return true;
    const w = Number(header(a, 'X-Photo-Width')), h = Number(header(a, 'X-Photo-Height'));
    return !expect(a, Math.max(w, h));
  });
  return bad.length;
}

// pread of the given ranges with `threads` threads, cold; {wallMs, medianMs}.
function preadRanges(ranges, threads, warm = false) {
  const list = join(work, `ranges-${process.pid}.txt`);
  writeFileSync(list, ranges.map((r) => `${r.offset} ${r.length} ${r.path}`).join('\n') + '\n');
  if (!warm) evict(bin, [...new Set(ranges.map((r) => r.path))]);
  return JSON.parse(run(`${bin}/zs-tool`, ['read-ranges', '--threads', String(threads), list]));
}

// `vipsthumbnail --size 640` over files in batches through xargs -P, cold.
function vipsBatch(files, outDir) {
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  const list = join(work, `vips-${process.pid}.list`);
  writeFileSync(list, files.join('\n') + '\n');
  const per = Math.max(1, Math.ceil(files.length / workers));
  evict(bin, files);
  const cmd = `xargs -a '${list}' -d '\\n' -P ${workers} -n ${per} vipsthumbnail --size 640 -o '${outDir}/%s.jpg'`;
  const r = timeShell(cmd, { VIPS_CONCURRENCY: '1' });
  let bad = 0;
  for (const f of files) {
    const name = f.split('/').pop().replace(/\.[^.]+$/, '');
    const p = join(outDir, `${name}.jpg`);
    const s = existsSync(p) ? imageSize(p) : null;
    if (!s || Math.max(s.width, s.height) !== 640) bad++;
  }
  return { ms: r.ms, bad, status: r.status, command: `VIPS_CONCURRENCY=1 xargs -P ${workers} -n ${per} vipsthumbnail --size 640 -o OUT/%s.jpg` };
}

function vipsStartupMs() {
  const tiny = join(work, 'tiny.jpg');
  if (!existsSync(tiny)) run(`${bin}/zs-fixtures`, ['jpeg', '--size', '16x16', '-o', tiny]);
  const t = [];
  for (let i = 0; i < 5; i++) t.push(timeShell(`vipsthumbnail --size 640 -o '${work}/tiny-out.jpg' '${tiny}'`, { VIPS_CONCURRENCY: '1' }).ms);
  return round3(median(t));
}

// Thumbnail throughput against peers: ours n/s from `serveThumbs`, repeated.
// warm: the files stay in the page cache (the untimed pass reads them); else they are evicted before each run.
async function thumbMetric({ name, dir, files, paths, expect, peers, target, note, image, warm = false }) {
  const ours = [];
  let commits = null, badOurs = 0, cold = [];
  if (!smoke || warm) await serveThumbs(dir, paths, warm); // untimed pass: code and allocator warm
  for (let r = 0; r < reps; r++) {
    const s = await serveThumbs(dir, paths, warm);
    ours.push(s.rate);
    badOurs = Math.max(badOurs, checkThumbAnswers(s.answers, expect));
    cold.push(s.residentAfter);
    if (s.stats && s.stats.writer_commits !== undefined) commits = round3((s.stats.writer_commits * 1000) / files.length);
  }
  const peerRecords = peers.map((p) => p());
  const main = peerRecords.find((p) => p.comparable && p.value);
  const oursRate = median(ours);
  return record({ name, unit: 'thumbnails/s', n: files.length, ours: oursRate, peers: peerRecords,
    ratio: main ? (target.timeRatio ? main.value / oursRate : oursRate / main.value) : null,
    target: target.value, higherIsBetter: !target.timeRatio, spread: spread(ours), workers,
    cold: !warm, ...(warm ? {} : { evicted_resident_bytes: Math.max(...cold) }), writer_commits_per_1000: commits,
    outputs_checked: { ours_bad: badOurs }, ...(image ? { image } : {}), ...(note ? { note } : {}) });
}

// ---- metrics ------------------------------------------------------------------------

const stepRecords = recorder((r) => log(`${r.name}: ours ${r.ours} ${r.unit}, ratio ${r.ratio} (target ${r.target})${r.missing ? ' — ' + r.missing : ''}`));
const { records, push } = stepRecords;

async function fastPreviewServed() {
  const dir = join(work, 'raw-full');
  const files = rawSet(dir, counts.full, smoke ? 3 : 9, RAW_LAYOUTS, ['160x120', fullSize], smoke ? 500_000 : 4_000_000);
  const paths = files.map((f) => f.path);
  const perRep = [];
  let served = [];
  for (let r = 0; r <= reps; r++) {
    const inv = new Invoke(bin, freshEnv());
    dropFolderCache(dir);
    const photos = await openFolder(inv, dir);
    evict(bin, paths);
    const ms = [];
    served = [];
    for (const p of photos) {
      const a = await inv.img(`/preview/${p.fileId}?mode=fast&v=${p.versionKey}&active=1`);
      ms.push(a.elapsed_us / 1000);
      served.push({ name: p.fileName, bytes: a.bytes, status: a.status });
    }
    await inv.close();
    if (r > 0) perRep.push(median(ms)); // the first pass is untimed
  }
  // The peer reads exactly the stream we served.
  const byName = new Map(files.map((f) => [f.path.split('/').pop(), f]));
  const ranges = served.map((s) => {
    const f = byName.get(s.name);
    const st = f.streams.find((x) => x.length === s.bytes) ?? f.streams.reduce((a, b) => (a.length > b.length ? a : b));
    return { path: f.path, offset: st.offset, length: st.length };
  });
  const full = served.filter((s, i) => ranges[i].length === s.bytes && s.status === 200).length;
  const pr = [];
  for (let r = 0; r < reps; r++) pr.push(preadRanges(ranges, 1).medianMs);
  const ours = median(perRep), theirs = median(pr);
  push(record({ name: 'fast_preview_served', unit: 'ms/answer', n: files.length, ours,
    peers: [peer('pread', 'open + pread of the served preview bytes + close, one thread, cold (zs-tool read-ranges)', theirs)],
    ratio: ours / theirs, target: 1.5, spread: spread(perRep), cold: true, active: 1,
    preview: `${fullSize} embedded JPEG (full size)`, outputs_checked: { full_size_answers: full, of: served.length } }));
}

async function thumbs() {
  const vips = have('vipsthumbnail');
  const startup = vips ? vipsStartupMs() : null;
  const noVips = (what) => peer('vipsthumbnail', what, null, false, { missing: 'vipsthumbnail not installed (run --setup)' });

  // 24 MP JPEGs.
  const jdir = join(work, 'jpeg24');
  const jfiles = jpegSet(jdir, counts.jpeg);
  const vipsJpeg = () => {
    if (!vips) return noVips('vipsthumbnail --size 640');
    const t = [];
    let bad = 0, cmd = '';
    for (let r = 0; r < reps; r++) { const v = vipsBatch(jfiles, join(work, 'vips-out')); t.push(v.ms); bad = Math.max(bad, v.bad); cmd = v.command; }
    return peer('vipsthumbnail', cmd, jfiles.length / (median(t) / 1000), bad === 0,
      { startup_ms: startup, spread: spread(t), bad_outputs: bad, ...(bad ? { note: 'outputs not 640 px on the long side' } : {}) });
  };
  const djpegPeer = () => {
    if (!have('djpeg')) return peer('djpeg', 'djpeg -scale 1/8', null, false, { missing: 'djpeg not installed' });
    const list = join(work, 'djpeg.list');
    writeFileSync(list, jfiles.join('\n') + '\n');
    const t = [];
    for (let r = 0; r < reps; r++) {
      evict(bin, jfiles);
      t.push(timeShell(`xargs -a '${list}' -d '\\n' -P ${workers} -I{} djpeg -scale 1/8 -outfile /dev/null {}`).ms);
    }
    // One process per file and a 750 px result without the resize to 640: not the same work.
    return peer('djpeg', `xargs -P ${workers} djpeg -scale 1/8 -outfile /dev/null FILE`, jfiles.length / (median(t) / 1000), false,
      { note: 'DCT scaling only (750 x 500, no resize to 640), one process per file' });
  };
  push(await thumbMetric({ name: 'thumb_jpeg24_served', dir: jdir, files: jfiles, paths: jfiles, image: `${jpegSize} JPEG`,
    expect: (a, long) => long === 640 && header(a, 'Content-Type')?.startsWith('image/'),
    peers: [vipsJpeg, djpegPeer], target: { value: 1.0 } }));

  // RAW files whose embedded ≤ 640 px preview is served as it is.
  const pdir = join(work, 'raw-pass');
  const pfiles = rawSet(pdir, counts.raw, smoke ? 4 : 12, PASS_LAYOUTS, ['640x427', '1620x1080'], 1_000_000);
  const preadPeer = (warm) => () => {
    const ranges = pfiles.map((f) => { const s = f.streams.find((x) => x.width === 640); return { path: f.path, offset: s.offset, length: s.length }; });
    const t = [];
    if (warm) preadRanges(ranges, workers, true); // untimed: the ranges into the page cache
    for (let r = 0; r < reps; r++) t.push(preadRanges(ranges, workers, warm).wallMs);
    return peer('pread', `open + pread of the 640 px preview bytes + close, ${workers} threads, ${warm ? 'warm' : 'cold'} (zs-tool read-ranges)`,
      pfiles.length / (median(t) / 1000), true, { spread: spread(t) });
  };
  const passLen = new Map(pfiles.map((f) => [f.path.split('/').pop(), f.streams.find((x) => x.width === 640).length]));
  for (const warm of [false, true]) {
    push(await thumbMetric({ name: warm ? 'thumb_raw_passthrough_warm' : 'thumb_raw_passthrough', dir: pdir, files: pfiles,
      paths: pfiles.map((f) => f.path), warm,
      expect: (a, long) => long === 640 && header(a, 'Content-Type') === 'image/jpeg' && [...passLen.values()].includes(a.bytes),
      peers: [preadPeer(warm)], target: { value: 2.0, timeRatio: true },
      note: 'ratio = our time / pread time (peer rate / our rate)' }));
  }

  // RAW files with a 1600 px preview only: decoded and resized to 640.
  const rdir = join(work, 'raw-1600');
  const rfiles = rawSet(rdir, counts.raw, smoke ? 3 : 12, RAW_LAYOUTS, ['1600x1067'], 1_000_000);
  const vipsRaw = () => {
    if (!vips) return noVips('vipsthumbnail --size 640 on the extracted previews');
    const ex = join(work, 'raw-1600-extracted');
    rmSync(ex, { recursive: true, force: true });
    mkdirSync(ex);
    const out = [];
    for (const f of rfiles) {
      const s = f.streams[0];
      const b = Buffer.alloc(s.length);
      const fd = openSync(f.path, 'r');
      readSync(fd, b, 0, s.length, s.offset);
      closeSync(fd);
      const p = join(ex, f.path.split('/').pop().replace(/\.[^.]+$/, '.jpg'));
      writeFileSync(p, b);
      out.push(p);
    }
    const t = [];
    let bad = 0, cmd = '';
    for (let r = 0; r < reps; r++) { const v = vipsBatch(out, join(work, 'vips-out')); t.push(v.ms); bad = Math.max(bad, v.bad); cmd = v.command; }
    return peer('vipsthumbnail', `${cmd} (on the extracted 1600 px previews)`, rfiles.length / (median(t) / 1000), bad === 0,
      { startup_ms: startup, spread: spread(t), bad_outputs: bad });
  };
  const r1600 = await thumbMetric({ name: 'thumb_raw_1600', dir: rdir, files: rfiles, paths: rfiles.map((f) => f.path),
    expect: (a, long) => long === 640 && header(a, 'Content-Type') === 'image/png',
    peers: [vipsRaw], target: { value: 1.0 } });
  push(r1600);
  return { rfiles, rate1600: r1600.ours };
}

async function openCatalog() {
  const dir = join(work, 'catalog');
  const total = 2 * counts.pairs + counts.singles; // files; the pairs list as one photo each
  const marker = join(dir, '.count');
  if (!(existsSync(marker) && readFileSync(marker, 'utf8') === String(total))) {
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    let k = 0;
    for (let i = 0; i < counts.pairs; i++, k++) {
      const n = `IMG_${String(k + 1).padStart(5, '0')}`;
      writeFileSync(join(dir, `${n}.CR3`), `raw ${k}`);
      writeFileSync(join(dir, `${n}.JPG`), `jpeg ${k}`);
    }
    for (let i = 0; i < counts.singles; i++, k++) {
      writeFileSync(join(dir, `IMG_${String(k + 1).padStart(5, '0')}.${i % 2 ? 'NEF' : 'JPG'}`), `one ${k}`);
    }
    writeFileSync(marker, String(total));
  }
  const inv = new Invoke(bin, freshEnv());
  const first = await inv.cmd('open_catalog', { path: dir });
  const photosListed = first.ok?.photos?.length ?? null;
  const t = [];
  for (let r = 0; r < reps; r++) t.push((await inv.cmd('open_catalog', { path: dir })).elapsed_us / 1000);
  await inv.close();
  const findCmd = `find '${dir}' -maxdepth 1 -type f -printf '%s %T@ %f\\n' | sort`;
  // The whole process as a photographer's command runs it: zs-invoke starts, answers
  // one open_catalog and ends (its data root made by the untimed first run),
  // alternated with the peer's process.
  const procEnv = Object.entries(freshEnv()).map(([k, v]) => `${k}='${v}'`).join(' ');
  const procCmd = `printf '%s\\n' '{"id":1,"cmd":"open_catalog","args":{"path":"${dir}"}}' | env ${procEnv} '${bin}/zs-invoke' --no-window >/dev/null`;
  timeShell(findCmd);
  const firstProcess = timeShell(procCmd);
  const ft = [], pt = [];
  for (let r = 0; r < reps; r++) {
    ft.push(timeShell(findCmd).ms);
    pt.push(timeShell(procCmd).ms);
  }

  let statsPerPhoto = null, statsPerFile = null, statNote;
  if (have('strace')) {
    const count = (folder) => {
      const out = join(work, `strace-${process.pid}.txt`);
      const env = freshEnv();
      const envArgs = Object.entries(env).map(([k, v]) => `${k}='${v}'`).join(' ');
      timeShell(`printf '%s\\n' '{"id":1,"cmd":"open_catalog","args":{"path":"${folder}"}}' | env ${envArgs} strace -f -qq -c -U calls -e trace=stat,lstat,newfstatat,statx -o '${out}' '${bin}/zs-invoke' --no-window >/dev/null`);
      const text = existsSync(out) ? readFileSync(out, 'utf8') : '';
      // One line per syscall and a closing "total" line, which must not be counted again.
      return text.split('\n').filter((l) => /^\s*\d+\s+\w/.test(l) && !/\stotal\s*$/.test(l))
        .reduce((n, l) => n + Number(l.trim().split(/\s+/)[0]), 0);
    };
    const empty = join(work, 'empty');
    mkdirSync(empty, { recursive: true });
    const calls = count(dir) - count(empty);
    statsPerPhoto = round3(calls / photosListed);
    statsPerFile = round3(calls / total);
  } else statNote = 'strace not installed';
  const ours = median(t), theirs = median(ft);
  push(record({ name: 'open_catalog', unit: 'ms', n: photosListed, ours,
    peers: [peer('find | sort', "find DIR -maxdepth 1 -type f -printf '%s %T@ %f\\n' | sort", theirs)],
    ratio: ours / theirs, target: 2.0, spread: spread(t), warm: true, files: total,
    stat_calls_per_photo: statsPerPhoto, stat_calls_per_file: statsPerFile, stat_calls_target: 1, stat_calls_met: statsPerPhoto === null ? null : statsPerPhoto <= 1,
    ...(statNote ? { note: statNote } : {}) }));
  const whole = median(pt);
  push(record({ name: 'open_catalog_process', unit: 'ms/process', n: photosListed, ours: firstProcess.status === 0 ? whole : null,
    peers: [peer('find | sort', "find DIR -maxdepth 1 -type f -printf '%s %T@ %f\\n' | sort", theirs)],
    ratio: firstProcess.status === 0 ? whole / theirs : null, target: 1.5, spread: spread(pt), warm: true, files: total,
    whole_process: true, command: 'zs-invoke --no-window <<< open_catalog DIR',
    ...(firstProcess.status === 0 ? {} : { missing: `zs-invoke ended with ${firstProcess.status}` }) }));
}

async function captureDates() {
  const dir = join(work, 'dates');
  const distinct = smoke ? 10 : 100;
  const marker = join(dir, '.count');
  const srcDir = join(work, 'dates-src');
  const dateOf = (s) => `2024:05:${String(1 + (s % 28)).padStart(2, '0')} ${String(s % 24).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}:${String((s * 7) % 60).padStart(2, '0')}`;
  if (!(existsSync(marker) && readFileSync(marker, 'utf8') === String(counts.dates))) {
    rmSync(dir, { recursive: true, force: true });
    const srcs = rawSet(srcDir, distinct, distinct, 'nef', ['160x120', '640x427'], 65536, (s) => ({ date_time_original: dateOf(s) }));
    mkdirSync(dir, { recursive: true });
    for (let i = 0; i < counts.dates; i++) linkSync(srcs[i % srcs.length].path, join(dir, `IMG_${String(i + 1).padStart(5, '0')}.NEF`));
    writeFileSync(marker, String(counts.dates));
  }
  const inv = new Invoke(bin, freshEnv());
  const photos = await openFolder(inv, dir);
  const ids = photos.map((p) => p.fileId);
  const firstAnswer = await inv.cmd('read_capture_dates', { fileIds: ids });
  const t = [];
  for (let r = 0; r < reps; r++) t.push((await inv.cmd('read_capture_dates', { fileIds: ids })).elapsed_us / 1000);
  await inv.close();
  const ourDates = new Map();
  const nameOf = new Map(photos.map((p) => [p.fileId, p.fileName]));
  for (const r of firstAnswer.ok ?? []) ourDates.set(nameOf.get(r.fileId), r.captureEpochMs);

  let peers = [];
  let mismatches = null;
  if (have('exiv2')) {
    const list = join(work, 'dates.list');
    const names = readdirSync(dir).filter((n) => n.endsWith('.NEF')).sort();
    writeFileSync(list, names.map((n) => join(dir, n)).join('\n') + '\n');
    const per = Math.max(1, Math.ceil(names.length / workers));
    const cmd = `xargs -a '${list}' -d '\\n' -P ${workers} -n ${per} exiv2 -q -g Exif.Photo.DateTimeOriginal -Pv`;
    const warmRun = timeShell(cmd);
    const et = [];
    for (let r = 0; r < reps; r++) et.push(timeShell(cmd).ms);
    // With several files exiv2 prefixes each value with the file name.
    mismatches = 0;
    const seen = new Map();
    for (const line of warmRun.stdout.split('\n')) {
      const m = /^(\S+)\s+(\d{4}):(\d\d):(\d\d) (\d\d):(\d\d):(\d\d)\s*$/.exec(line);
      if (m) seen.set(m[1].split('/').pop(), Date.UTC(+m[2], +m[3] - 1, +m[4], +m[5], +m[6], +m[7]));
    }
    for (const n of names) if (seen.get(n) === undefined || seen.get(n) !== ourDates.get(n)) mismatches++;
    const startup = median([1, 2, 3].map(() => timeShell(`exiv2 -q -g Exif.Photo.DateTimeOriginal -Pv '${join(dir, names[0])}'`).ms));
    peers = [peer('exiv2', `xargs -P ${workers} -n ${per} exiv2 -g Exif.Photo.DateTimeOriginal -Pv FILES`, median(et), mismatches === 0,
      { startup_ms: round3(startup), spread: spread(et), date_mismatches: mismatches })];
  } else {
    peers = [peer('exiv2', 'exiv2 -g Exif.Photo.DateTimeOriginal -Pv', null, false, { missing: 'exiv2 not installed' })];
  }
  const ours = median(t);
  const p = peers[0];
  push(record({ name: 'capture_dates', unit: 'ms', n: ids.length, ours, peers,
    ratio: p.value && p.comparable ? p.value / ours : null, target: 3.0, higherIsBetter: true, spread: spread(t), warm: true,
    workers, note: 'ratio = peer time / our time (how many times faster)' }));
}

async function main() {
  const steps = [
    ['fast_preview_served', 'ms/answer', counts.full, 1.5, fastPreviewServed],
    ['thumbs', null, null, null, thumbs],
    ['open_catalog', 'ms', counts.pairs + counts.singles, 2.0, openCatalog],
    ['capture_dates', 'ms', counts.dates, 3.0, captureDates],
  ];
  const only = typeof o.steps === 'string' ? o.steps.split(',') : null;
  const extra = {};
  for (const [name, unit, n, target, fn] of steps) {
    if (only && !only.includes(name)) continue;
    stepRecords.begin();
    try {
      const r = await fn();
      if (r) Object.assign(extra, r);
    } catch (e) {
      log(`${name} failed: ${e.stack || e}`);
      if (name === 'thumbs') {
        for (const m of ['thumb_jpeg24_served', 'thumb_raw_passthrough', 'thumb_raw_1600'])
          if (!records.some((r) => r.name === m)) push(missing(m, 'thumbnails/s', null, null, `failed: ${e.message}`));
      } else push(missing(name, unit, n, target, `failed: ${e.message}`));
    }
  }
  writeFileSync(o.out, JSON.stringify({ workers, records, thumb_raw_1600_rate: extra.rate1600 ?? null }, null, 1));
}

await main();
