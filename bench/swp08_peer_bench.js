// The SW-P-08 link on loopback, 1024x1024 with every name, each direction: the independent
// controller (npm probel-swp-08) on `panelhost run --serve-swp08` (connect to read: all source
// names, all destination names and the tally dump; a route's round trip to the router's
// answer), then build/<preset>/bench/vur_swp08_bench for both ends ours. Prints the medians.
//
//   node bench/swp08_peer_bench.js [REPETITIONS]     (scripts/bench --swp08 runs it)
//
// PANELHOST and SWP08_BENCH name the programs (default: those of build/ci-release).
// probel-swp-08 comes from tests/swp08 (scripts/swp08-test installs it).
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');
const { performance } = require('node:perf_hooks');

const root = path.join(__dirname, '..');
const PeerController = createRequire(path.join(root, 'tests/swp08/package.json'))('probel-swp-08');
const PANELHOST = process.env.PANELHOST || path.join(root, 'build/ci-release/module/panelhost');
const BENCH = process.env.SWP08_BENCH || path.join(root, 'build/ci-release/bench/vur_swp08_bench');
const REPETITIONS = Number(process.argv[2] || 9);
const SIZE = 1024;
const ROUTES = 200;

// Children that must not outlive this script.
const children = new Set();
process.on('exit', () => { for (const c of children) c.kill('SIGKILL'); });

function routerFile() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'swp08-bench-')), 'router.json');
  const names = (kind) => Array.from({ length: SIZE }, (_, i) => `${kind} ${i + 1}`);
  fs.writeFileSync(file, JSON.stringify({
    devices: [{ name: 'VUR SDI Router', device: 7, sources: SIZE, destinations: SIZE,
      sourceNames: names('Camera'), destinationNames: names('Monitor') }],
  }));
  return file;
}

function startRouter(file) {
  return new Promise((resolve, reject) => {
    const child = spawn(PANELHOST, ['run', '--no-prompt', '--port', '0', '--config', file,
      '--serve-swp08', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    children.add(child);
    child.once('exit', () => children.delete(child));
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no provider line:\n${out}`)), 15000);
    const take = (chunk) => {
      out += chunk.toString();
      const m = out.match(/SW-P-08 provider on 127\.0\.0\.1:(\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]) });
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const file = routerFile();
  const { child, port } = await startRouter(file);
  const reads = [];
  const routes = [];
  for (let r = 0; r < REPETITIONS; r++) {
    const t0 = performance.now();
    const peer = new PeerController('127.0.0.1', {
      port, sources: SIZE, destinations: SIZE, levels: 1, matrix: 1, chars: 12, extended: true,
    });
    const sources = await peer.getSourceNames();
    const destinations = await peer.getDestinationNames();
    const state = await peer.getState();
    reads.push(performance.now() - t0);
    if (sources[SIZE] !== `Camera ${SIZE}` || destinations[SIZE] !== `Monitor ${SIZE}` ||
        Object.keys(state[1][1]).length !== SIZE) {
      throw new Error('the controller did not read the whole router');
    }
    const t1 = performance.now();
    for (let i = 0; i < ROUTES; i++) {
      await peer.route(1, (i % 500) + 2, (i % 900) + 3);
    }
    routes.push((performance.now() - t1) / ROUTES);
    peer.client.destroy();
  }
  child.kill('SIGTERM');
  fs.rmSync(path.dirname(file), { recursive: true, force: true });

  const ours = JSON.parse(execFileSync(BENCH, ['--benchmark_format=json',
    `--benchmark_repetitions=${REPETITIONS}`, '--benchmark_report_aggregates_only=true'],
  { stdio: ['ignore', 'pipe', 'inherit'] }).toString());
  const oursMedian = (name) => {
    const b = ours.benchmarks.find((x) => x.name === `${name}/real_time_median`);
    return b ? `${b.real_time.toFixed(b.time_unit === 'ms' ? 1 : 0)} ${b.time_unit}` : 'n/a';
  };
  console.log(`| Benchmark (medians of ${REPETITIONS}) | Time |`);
  console.log('|---|---:|');
  console.log(`| Connect to read, probel-swp-08 on our router (names of 12 characters, tally dump) | ${median(reads).toFixed(1)} ms |`);
  console.log(`| Connect to live, our consumer on our router | ${oursMedian('BM_Swp08ConnectAndRead1024')} |`);
  console.log(`| A route's round trip, probel-swp-08 on our router | ${median(routes).toFixed(2)} ms |`);
  console.log(`| A route's round trip (connect, connected, the revertive), ours both ends | ${oursMedian('BM_Swp08RouteRoundTrip')} |`);
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
