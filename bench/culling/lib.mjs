// Shared helpers of the culling benchmark steps: processes, timing, page-cache
// eviction, statistics and the result record.
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, readSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

export function parseArgs(argv) {
  const o = { _: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a.startsWith('--')) {
      const k = a.slice(2);
      if (i + 1 < argv.length && !argv[i + 1].startsWith('--')) o[k] = argv[++i];
      else o[k] = true;
    } else o._.push(a);
  }
  return o;
}

const started = Date.now();
export const log = (...a) => process.stderr.write(`[culling +${((Date.now() - started) / 1000).toFixed(1)}s] ${a.join(' ')}\n`);

// ZS_CULLING_HIDE="tool,tool" makes installed tools count as missing (to try
// the report of a machine without the peer packages).
export function have(tool) {
  if ((process.env.ZS_CULLING_HIDE ?? '').split(',').includes(tool)) return false;
  return spawnSync('bash', ['-c', `command -v ${tool}`], { stdio: 'ignore' }).status === 0;
}

// Runs a shell command to completion; returns {ms, status, stdout}. The time is
// taken around the process (peers pay their own start-up).
export function timeShell(cmd, env = {}) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('bash', ['-c', cmd], { env: { ...process.env, ...env }, maxBuffer: 1 << 28, encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  return { ms, status: r.status, stdout: r.stdout ?? '', stderr: r.stderr ?? '' };
}

export function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { maxBuffer: 1 << 28, encoding: 'utf8', ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr || r.error}`);
  return r.stdout;
}

export function median(xs) {
  const s = [...xs].filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return null;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
export function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return null;
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
}
// (max - min) / median of the repetitions.
export function spread(xs) {
  const m = median(xs);
  if (!m) return null;
  return round3((Math.max(...xs) - Math.min(...xs)) / m);
}
export const round3 = (x) => (x === null || x === undefined || !Number.isFinite(x) ? null : Math.round(x * 1000) / 1000);

// One result record. `higherIsBetter` decides how `met` reads the ratio.
export function record({ name, unit, n, ours, peers = [], ratio = null, target = null, higherIsBetter = false,
  spread: sp = null, ...extra }) {
  let met = null;
  if (ratio !== null && target !== null && Number.isFinite(ratio)) met = higherIsBetter ? ratio >= target : ratio <= target;
  return { name, unit, n, ours: round3(ours), peers, ratio: round3(ratio), target, met, spread: sp, ...extra };
}
export function peer(tool, command, value, comparable = true, extra = {}) {
  return { tool, command, value: round3(value), comparable, ...extra };
}
// "Visible tiles loaded after the stop" over the passes. A pass measured a load
// only when a visible tile was still loading as the scroll stopped and all of
// them loaded in time: one that had settled before the stop (frames slower than
// the loads) reads 0 ms and says nothing, one that timed out has no value. The
// value is the median of the passes that measured a load, with their count; with
// none the record is invalid instead of reading a few ms as met.
export function loadAfterStopRecord({ name, n, passes, cmp, ...extra }) {
  const unit = 'ms (visible tiles loaded after the stop)';
  const measured = passes.filter((p) => !p.settledAtStop && Number.isFinite(p.loadMs) && p.loadMs > 0);
  const counts = { passes: passes.length, measured_passes: measured.length,
    settled_at_stop: passes.filter((p) => p.settledAtStop).length,
    timed_out: passes.filter((p) => !p.settledAtStop && !Number.isFinite(p.loadMs)).length };
  if (!measured.length) {
    const reason = !passes.length ? 'not measured: no pass ran'
      : counts.settled_at_stop === passes.length ? 'invalid: every visible tile had loaded before the scroll stopped'
        : 'invalid: no pass measured a load after the stop';
    return { ...missing(name, unit, n, 1.5, reason), peers: [cmp], ...counts, ...extra };
  }
  const loads = measured.map((p) => p.loadMs);
  const load = median(loads);
  return record({ name, unit, n, ours: load, peers: [cmp], ratio: cmp.value && load !== null ? load / cmp.value : null,
    target: 1.5, spread: spread(loads), ...counts, ...extra });
}

// A page clock that resolves `resolutionMs` (WebKit's here: 1 ms) makes a value
// of a few milliseconds a count of ticks: the record says so, and a value under
// ten ticks is marked `coarse` (its ratio may be the clock's step, not the work).
export const COARSE_TICKS = 10;
export function withResolution(rec, resolutionMs) {
  if (!Number.isFinite(resolutionMs) || resolutionMs <= 0 || !/^ms\b/.test(rec.unit ?? '')) return rec;
  const out = { ...rec, resolution_ms: round3(resolutionMs) };
  if (Number.isFinite(rec.ours)) out.coarse = rec.ours < COARSE_TICKS * resolutionMs;
  return out;
}

// The machine's 1-minute load average (null where /proc has none). A record whose
// load at its start or end reached QUIET_LOAD was measured beside other work:
// it carries `quiet: false`, and its value is not a result.
export const QUIET_LOAD = 4;
// `text`: a /proc/loadavg line (null or empty: unknown); without it, the machine's now.
export function loadAverage(text) {
  try {
    const t = text === undefined ? readFileSync('/proc/loadavg', 'utf8') : text ?? '';
    if (!t.trim()) return null;
    const v = Number(t.trim().split(/\s+/)[0]);
    return Number.isFinite(v) ? v : null;
  } catch {
    return null;
  }
}
export function quietOf(loadStart, loadEnd) {
  if (!Number.isFinite(loadStart) || !Number.isFinite(loadEnd)) return null;
  return Math.max(loadStart, loadEnd) < QUIET_LOAD;
}
// The record with the load at its start and end (kept where it has them already).
export function stampLoad(rec, loadStart, loadEnd) {
  const s = rec.load_start !== undefined ? rec.load_start : loadStart ?? null;
  const e = rec.load_end !== undefined ? rec.load_end : loadEnd ?? null;
  return { ...rec, load_start: s, load_end: e, quiet: quietOf(s, e) };
}
// The records of one step: begin() before each measurement, push() as each record
// is made; a record's load runs from the later of the last begin() and the last
// push() to its own push.
export function recorder(onPush = () => {}, now = () => loadAverage()) {
  const records = [];
  let since = now();
  return {
    records,
    begin() { since = now(); },
    push(r) {
      const end = now();
      const s = stampLoad(r, since, end);
      since = end;
      records.push(s);
      onPush(s);
      return s;
    },
  };
}

// A metric that could not be measured in this run, with the reason.
export function missing(name, unit, n, target, reason) {
  return { name, unit, n, ours: null, peers: [], ratio: null, target, met: null, spread: null, missing: reason };
}

// The records of a component bench's output (one JSON record a line; other lines
// are not records), each with `source` and the load of `loadText` ("start\nend",
// the bench's own where its records carry them).
export function componentRecords(name, jsonl, loadText = '') {
  const [start = null, end = null] = loadText.split('\n').filter((l) => l.trim()).map((l) => loadAverage(l));
  const out = [];
  for (const l of jsonl.split('\n')) {
    if (!l.trim().startsWith('{')) continue;
    let r;
    try { r = JSON.parse(l); } catch { continue; }
    out.push(stampLoad({ ...r, source: `bench/${name.replace(/_lists$/, '')}` }, start, end));
  }
  return out;
}

// zs-tool evict of the listed files; returns the tool's answer (resident bytes after).
export function evict(bin, files) {
  const list = `${process.env.ZS_CULLING_TMP || '/tmp'}/evict-${process.pid}.list`;
  writeFileSync(list, files.join('\n') + '\n');
  return JSON.parse(run(`${bin}/zs-tool`, ['evict', '--list', list]));
}

// Long side of a JPEG (SOF) or PNG (IHDR) file, or null.
export function imageSize(path) {
  const fd = openSync(path, 'r');
  try {
    const b = Buffer.alloc(1 << 17);
    const n = readSync(fd, b, 0, b.length, 0);
    if (b.readUInt32BE(0) === 0x89504e47) return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
    if (b[0] !== 0xff || b[1] !== 0xd8) return null;
    let i = 2;
    while (i + 9 < n) {
      if (b[i] !== 0xff) { i++; continue; }
      const m = b[i + 1];
      if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7) || m === 0xff) { i += m === 0xff ? 1 : 2; continue; }
      const len = b.readUInt16BE(i + 2);
      if ((m >= 0xc0 && m <= 0xcf) && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
        return { height: b.readUInt16BE(i + 5), width: b.readUInt16BE(i + 7) };
      }
      i += 2 + len;
    }
    return null;
  } finally {
    closeSync(fd);
  }
}

// A zs-invoke process with --timing: send() answers a promise of the line with that id.
export class Invoke {
  constructor(bin, env, extraArgs = []) {
    this.child = spawn(`${bin}/zs-invoke`, ['--timing', '--no-window', ...extraArgs], { env: { ...process.env, ...env },
      stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = new Map();
    this.next = 1;
    this.exited = new Promise((r) => this.child.once('exit', r));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      let j;
      try { j = JSON.parse(line); } catch { return; }
      if (j.id === undefined || j.id === null) return;
      const w = this.waiting.get(j.id);
      if (w) { this.waiting.delete(j.id); w(j); }
    });
  }
  send(obj) {
    const id = this.next++;
    const p = new Promise((r) => this.waiting.set(id, r));
    this.child.stdin.write(JSON.stringify({ id, ...obj }) + '\n');
    return p;
  }
  cmd(cmd, args) { return this.send({ cmd, args }); }
  img(uri) { return this.send({ img: uri }); }
  async close() {
    this.child.stdin.end();
    await this.exited;
  }
}

export const header = (answer, name) => {
  const h = (answer.headers || []).find(([k]) => k.toLowerCase() === name.toLowerCase());
  return h ? h[1] : null;
};

// Prints each record as a JSON line; with `smoke`, fails when one lacks a member
// of the record form or (unless marked missing) a measurement.
export function printRecords(records, smoke) {
  for (const r of records) process.stdout.write(`${JSON.stringify(r)}\n`);
  if (!smoke) return;
  const keys = ['name', 'unit', 'n', 'ours', 'peers', 'ratio', 'target', 'met', 'spread'];
  for (const r of records) {
    for (const k of keys) if (!(k in r)) throw new Error(`${r.name}: no ${k}`);
    if (!r.missing && !(r.ours > 0)) throw new Error(`${r.name}: no measurement`);
  }
}
