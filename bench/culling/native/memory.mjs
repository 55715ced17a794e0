// memory_hit: a zsimg memory hit answered through handle_image_request on the
// calling thread (answer built, body copied once as the host does), against one
// copy of the same body; Google Benchmark in-process (zs_bench_zsimg).
//   node native/memory.mjs --bin DIR --out FILE [--smoke]
import { existsSync, writeFileSync } from 'node:fs';
import { loadAverage, missing, parseArgs, peer, record, run, spread, stampLoad } from '../lib.mjs';

const o = parseArgs(process.argv.slice(2));
const bench = `${o.bin}/zs_bench_zsimg`;
const loadStart = loadAverage();
const out = (records) => writeFileSync(o.out, JSON.stringify({ records: records.map((r) => stampLoad(r, loadStart, loadAverage())) }, null, 1));
if (!existsSync(bench)) {
  out([missing('memory_hit', 'us/hit', 2000, 2.0, 'not measured: zs_bench_zsimg not built (ZS_BUILD_BENCH=OFF)')]);
  process.exit(0);
}
const reps = o.smoke ? 2 : 5;
const j = JSON.parse(run(bench, ['--benchmark_filter=^BM_(ram_hit|copy_body)$', `--benchmark_repetitions=${reps}`,
  `--benchmark_min_time=${o.smoke ? 0.02 : 0.2}`, '--benchmark_format=json']));
const runs = (n) => j.benchmarks.filter((b) => b.run_name === n && b.run_type === 'iteration');
const us = (b) => (b.time_unit === 'ns' ? b.real_time / 1000 : b.time_unit === 'ms' ? b.real_time * 1000 : b.real_time);
const med = (n) => {
  const m = j.benchmarks.find((b) => b.run_name === n && b.aggregate_name === 'median') ?? runs(n)[0];
  return us(m);
};
const hit = med('BM_ram_hit'), copy = med('BM_copy_body');
out([record({ name: 'memory_hit', unit: 'us/hit', n: Math.min(...runs('BM_ram_hit').map((b) => b.iterations)), ours: hit,
  peers: [peer('memcpy', 'one copy of the same 60 kB body (BM_copy_body)', copy)], ratio: hit / copy, target: 2.0,
  spread: spread(runs('BM_ram_hit').map(us)), in_process: true, source_benchmark: 'zs_bench_zsimg BM_ram_hit' })]);
