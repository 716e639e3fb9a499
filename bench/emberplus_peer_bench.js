// The Ember+ link against node-emberplus, each direction, on loopback, 1024x1024 with labels:
// node-emberplus's client on `panelhost run --serve-emberplus` (connect to live: the tree down
// to the matrix, its connections and its labels; expandAsync() of the whole tree, as a tree
// browser reads it; a connection request's round trip), then our consumer on node-emberplus's
// server (tests/emberplus/peer_tree.js) through build/<preset>/bench/vur_emberplus_bench, which
// also times both ends ours. Prints the medians as a table.
//
//   node bench/emberplus_peer_bench.js [REPETITIONS]     (scripts/bench --emberplus runs it)
//
// PANELHOST and EMBERPLUS_BENCH name the programs (default: those of build/ci-release).
// node-emberplus comes from tests/emberplus (scripts/emberplus-test installs it).
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');
const { performance } = require('node:perf_hooks');

const root = path.join(__dirname, '..');
const { EmberClient } = createRequire(path.join(root, 'tests/emberplus/package.json'))(
  'node-emberplus');
const PANELHOST = process.env.PANELHOST || path.join(root, 'build/ci-release/module/panelhost');
const { freePort } = require(path.join(root, 'tests/emberplus/peer_tree.js'));
const BENCH = process.env.EMBERPLUS_BENCH ||
  path.join(root, 'build/ci-release/bench/vur_emberplus_bench');
const REPETITIONS = Number(process.argv[2] || 5);
const SIZE = 1024;
const ROUTES = 200;

// Children that must not outlive this script.
const children = new Set();
function start(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}
process.on('exit', () => { for (const c of children) c.kill('SIGKILL'); });
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
}
function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

// The first match of `pattern` in what `child` writes, within `ms`.
function waitFor(child, pattern, ms = 15000) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(
      () => reject(new Error(`no ${pattern} within ${ms} ms:\n${seen}`)), ms);
    const take = (chunk) => {
      seen += chunk.toString();
      const m = seen.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
  });
}


function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function ms(value) {
  return value < 10 ? `${value.toFixed(2)} ms` : `${value.toFixed(1)} ms`;
}

async function connected(port) {
  const client = new EmberClient({ host: '127.0.0.1', port });
  client.on('error', () => {});
  await client.connectAsync();
  return client;
}

// Milliseconds from connecting to having the matrix (subscribed, with its connections) and
// every label.
async function connectToLive(port) {
  const t0 = performance.now();
  const client = await connected(port);
  await client.getDirectoryAsync();
  const matrix = await client.getElementByPathAsync('1.7.1');
  const base = matrix.contents.labels[0].basePath;
  const targets = await client.getElementByPathAsync(`${base}.1`);
  const sources = await client.getElementByPathAsync(`${base}.2`);
  const took = performance.now() - t0;
  if (Object.keys(matrix.connections).length !== SIZE || targets.getChildren().length !== SIZE ||
      sources.getChildren().length !== SIZE) {
    throw new Error('the matrix or its labels were not read whole');
  }
  await client.disconnectAsync();
  return took;
}

async function expand(port) {
  const client = await connected(port);
  const t0 = performance.now();
  await client.expandAsync();
  const took = performance.now() - t0;
  await client.disconnectAsync();
  return took;
}

// Each connection request until its answer, in milliseconds.
async function routeRoundTrips(port) {
  const client = await connected(port);
  await client.getDirectoryAsync();
  const matrix = await client.getElementByPathAsync('1.7.1');
  const times = [];
  for (let i = 0; i < ROUTES; i++) {
    const t0 = performance.now();
    await client.matrixConnectAsync(matrix, 99, [i % SIZE]);
    times.push(performance.now() - t0);
  }
  await client.disconnectAsync();
  return times;
}

async function peerClientOnOurProvider(rows) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'emberplus-bench-'));
  const config = path.join(dir, 'router.json');
  fs.writeFileSync(config, JSON.stringify({
    devices: [{ name: 'VUR SDI Router', device: 7, sources: SIZE, destinations: SIZE }],
  }));
  const panel = start(PANELHOST, ['run', '--config', config, '--port', '0',
    '--serve-emberplus', '0', '--no-prompt']);
  try {
    const port = Number((await waitFor(panel, /Ember\+ provider on 127\.0\.0\.1:(\d+)/))[1]);
    const live = [];
    const expanded = [];
    for (let i = 0; i < REPETITIONS; i++) {
      live.push(await connectToLive(port));
      expanded.push(await expand(port));
    }
    rows.push(['Connect to live, node-emberplus\'s client on our provider', ms(median(live))]);
    rows.push(['expandAsync() of the whole tree, node-emberplus\'s client on our provider',
      ms(median(expanded))]);
    rows.push(['A connection request\'s round trip, node-emberplus\'s client on our provider',
      ms(median(await routeRoundTrips(port)))]);
  } finally {
    await stop(panel);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function ourConsumerOnPeer(rows) {
  const port = await freePort();
  const peer = start(process.execPath, [path.join(root, 'tests/emberplus/peer_tree.js'),
    String(port), String(SIZE), String(SIZE)]);
  try {
    await waitFor(peer, /^listening/m);
    const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'emberplus-bench-')), 'b.json');
    execFileSync(BENCH, [`--benchmark_repetitions=${REPETITIONS}`, '--benchmark_min_time=0.05',
      `--benchmark_out=${out}`, '--benchmark_out_format=json'], {
      env: { ...process.env, VUR_EMBERPLUS_PEER: `127.0.0.1:${port}` },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const results = JSON.parse(fs.readFileSync(out, 'utf8')).benchmarks;
    fs.rmSync(path.dirname(out), { recursive: true, force: true });
    const medianOf = (name) => {
      const r = results.find((b) => b.run_name === name && b.aggregate_name === 'median');
      if (!r) throw new Error(`${name}: no median in the results`);
      const perMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[r.time_unit];
      return r.real_time * perMs;
    };
    rows.push(['Connect to live, our consumer on node-emberplus\'s server',
      ms(medianOf('BM_EmberplusConnectAndReadPeer1024/real_time'))]);
    rows.push(['Connect to live, our consumer on our provider',
      ms(medianOf('BM_EmberplusConnectAndRead1024/real_time'))]);
    rows.push([
      'A route\'s round trip (request, the provider\'s answer, the revertive), ours both ends',
      ms(medianOf('BM_EmberplusRouteRoundTrip/real_time'))]);
  } finally {
    await stop(peer);
  }
}

(async () => {
  const rows = [];
  await peerClientOnOurProvider(rows);
  await ourConsumerOnPeer(rows);
  console.log(`Ember+ link, 1024x1024 with labels, medians of ${REPETITIONS}:\n`);
  console.log('| Benchmark | Median |\n|---|---:|');
  for (const [what, value] of rows) console.log(`| ${what} | ${value} |`);
})().catch((e) => {
  console.error(`emberplus_peer_bench: ${e.message}`);
  process.exit(1);
});
