// Assembles the culling report: machine, the native and browser records, the
// component benchmarks' records (each with its `source`), a summary table on
// stdout. --check fails (exit 1) when the report is incomplete or malformed.
//   node report.mjs --work DIR --out FILE --engine E [--smoke] [--check]
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { cpus, totalmem } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { componentRecords, loadAverage, parseArgs, quietOf, stampLoad } from './lib.mjs';

const o = parseArgs(process.argv.slice(2));
const work = o.work;

const sh = (cmd) => {
  const r = spawnSync('bash', ['-c', cmd], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
};
// First line of a tool's own version text, or null when it is not installed.
const hidden = (process.env.ZS_CULLING_HIDE ?? '').split(',');
const version = (tool, cmd) => (!hidden.includes(tool) && sh(`command -v ${tool}`) ? (sh(`${cmd} 2>&1 | head -1`) || 'installed') : null);

function machine(engine, browserInfo) {
  const phys = sh("lscpu -p=core,socket | grep -v '^#' | sort -u | wc -l");
  return {
    cpu_model: cpus()[0]?.model ?? sh("lscpu | sed -n 's/^Model name: *//p'"),
    logical_cores: cpus().length,
    physical_cores: phys ? Number(phys) : null,
    ram_bytes: totalmem(),
    kernel: sh('uname -sr'),
    // Other work on the machine shows in the spreads; the load at the start and the end of the run.
    load_average_start: existsSync(join(work, 'load-start.txt')) ? readFileSync(join(work, 'load-start.txt'), 'utf8').trim() : null,
    load_average: sh('cat /proc/loadavg'),
    // Records measured at a 1-minute load of 4 or more are marked quiet: false.
    quiet: quietOf(loadAverage(text(join(work, 'load-start.txt'))), loadAverage()),
    engine,
    engine_version: browserInfo?.chromium ?? browserInfo?.webkit ?? null,
    webkit_version: webkit?.webkit ?? null,
    build: o.build ?? null,
    tools: {
      exiv2: version('exiv2', 'exiv2 --version'),
      exiftool: version('exiftool', 'exiftool -ver'),
      dcraw: version('dcraw', "dcraw 2>&1 | grep -o 'v[0-9][0-9.]*'"),
      djpeg: version('djpeg', 'djpeg -version'),
      vipsthumbnail: version('vipsthumbnail', 'vipsthumbnail --vips-version'),
      find: version('find', 'find --version'),
      strace: version('strace', 'strace -V'),
      node: process.version,
    },
  };
}

const readJson = (p) => (existsSync(p) ? JSON.parse(readFileSync(p, 'utf8')) : null);
const native = readJson(join(work, 'native.json'));
const browser = readJson(join(work, 'browser.json'));
const memory = readJson(join(work, 'memory.json'));

// Component benchmarks: components/<name>.jsonl (one record a line), <name>.status
// and <name>.load (the load at the bench's start and end).
const components = [];
const compDir = join(work, 'components');
const text = (p) => (existsSync(p) ? readFileSync(p, 'utf8') : '');
if (existsSync(compDir)) {
  for (const f of readdirSync(compDir).filter((n) => n.endsWith('.status')).sort()) {
    const name = f.replace(/\.status$/, '');
    const status = text(join(compDir, f)).trim();
    const records = componentRecords(name, text(join(compDir, `${name}.jsonl`)), text(join(compDir, `${name}.load`)));
    components.push({ source: `bench/${name}`, status, records });
  }
}

// --engine both: the WebKit step's records beside Chromium's, named with "_webkit".
const webkit = readJson(join(work, 'browser-webkit.json'));
const webkitRecords = (webkit?.records ?? []).map((r) => ({ ...r, name: r.name.includes('_webkit') ? r.name : `${r.name}_webkit`, engine: 'webkit' }));
// The run's load at its start and end stands for a record that carries none of its own.
const runLoadStart = loadAverage(text(join(work, 'load-start.txt')));
const runLoadEnd = loadAverage();
const withLoad = (r) => stampLoad(r, runLoadStart, runLoadEnd);
const metrics = [...(memory?.records ?? []), ...(native?.records ?? []), ...(browser?.records ?? []), ...webkitRecords].map(withLoad);
const report = {
  generated: new Date().toISOString(),
  smoke: !!o.smoke,
  machine: machine(o.engine ?? 'chromium', browser),
  workers: native?.workers ?? null,
  metrics,
  components: components.map(({ source, status }) => ({ source, status })),
  component_metrics: components.flatMap((c) => c.records).map(withLoad),
};
writeFileSync(o.out, JSON.stringify(report, null, 1) + '\n');

// ---- summary -----------------------------------------------------------------------

const fmt = (v) => (v === null || v === undefined ? '-' : typeof v === 'number' ? String(Math.round(v * 1000) / 1000) : String(v));
const rows = [['metric', 'unit', 'n', 'ours', 'peer', 'peer value', 'ratio', 'target', 'met', 'spread', 'quiet']];
for (const r of [...report.metrics, ...report.component_metrics]) {
  const p = (r.peers ?? []).find((x) => x.comparable) ?? (r.peers ?? [])[0];
  rows.push([r.source ? `${r.name} [${r.source}]` : r.name, r.unit, fmt(r.n), r.missing ? r.missing : fmt(r.ours),
    p?.tool ?? '-', fmt(p?.value), fmt(r.ratio), fmt(r.target), fmt(r.met), fmt(r.spread), fmt(r.quiet)]);
}
const widths = rows[0].map((_, i) => Math.min(48, Math.max(...rows.map((r) => String(r[i]).length))));
for (const r of rows) console.log(r.map((c, i) => String(c).slice(0, 48).padEnd(widths[i])).join('  '));
for (const c of report.components) if (c.status !== 'ok') console.log(`${c.source}: ${c.status}`);

// ---- completeness ------------------------------------------------------------------

if (o.check) {
  const problems = [];
  const expected = ['memory_hit', 'fast_preview_served', 'thumb_jpeg24_served', 'thumb_raw_passthrough', 'thumb_raw_1600',
    'open_catalog', 'capture_dates', 'grid_scroll_cold', 'grid_scroll_warm', 'grid_scroll_load_cold', 'grid_scroll_load_warm',
    'viewer_step', 'rating_key'];
  const names = new Set(report.metrics.map((r) => r.name));
  for (const n of expected) if (![...names].some((x) => x === n || x.startsWith(`${n}_`))) problems.push(`metric ${n} missing`);
  const m = report.machine;
  for (const k of ['cpu_model', 'logical_cores', 'physical_cores', 'ram_bytes', 'kernel', 'engine', 'tools']) {
    if (m[k] === undefined || m[k] === null) problems.push(`machine.${k} missing`);
  }
  const isNum = (v) => v === null || (typeof v === 'number' && Number.isFinite(v));
  for (const r of report.component_metrics) {
    for (const k of ['name', 'unit', 'n', 'ours', 'peers', 'ratio', 'target', 'met', 'spread', 'load_start', 'load_end', 'quiet']) {
      if (!(k in r)) problems.push(`${r.source} ${r.name}: no ${k}`);
    }
  }
  for (const r of report.metrics) {
    for (const k of ['name', 'unit', 'n', 'ours', 'peers', 'ratio', 'target', 'met', 'spread', 'load_start', 'load_end', 'quiet']) {
      if (!(k in r)) problems.push(`${r.name}: no ${k}`);
    }
    if (typeof r.name !== 'string' || typeof r.unit !== 'string') problems.push(`${r.name}: name and unit must be text`);
    if (!Array.isArray(r.peers)) problems.push(`${r.name}: peers is not a list`);
    for (const p of r.peers ?? []) {
      for (const k of ['tool', 'command', 'value', 'comparable']) if (!(k in p)) problems.push(`${r.name}: peer without ${k}`);
      if (!isNum(p.value)) problems.push(`${r.name}: peer value is not a number`);
    }
    if (!isNum(r.ratio) || !isNum(r.ours)) problems.push(`${r.name}: ours/ratio not numbers`);
    if (r.met !== null && typeof r.met !== 'boolean') problems.push(`${r.name}: met is not true, false or null`);
    // A record without a value must say why.
    if (r.ours === null && !r.missing) problems.push(`${r.name}: no value and no reason`);
  }
  if (problems.length) {
    console.error(`report incomplete:\n  ${problems.join('\n  ')}`);
    // The smoke run gates on a complete report; a full run reports and goes on.
    if (o.smoke) process.exit(1);
  } else
  console.error(`report complete: ${report.metrics.length} metrics, ${report.component_metrics.length} component records`);
}
