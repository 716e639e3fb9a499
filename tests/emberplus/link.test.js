// panelhost's Ember+ link against an independent implementation (node-emberplus): the
// consumer on the peer's server, the provider under the peer's client. On loopback.
// PANELHOST names the program, PANELHOST_RUNNER the command that runs it, if any
// (`wine` for panelhost.exe; tests/support).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const program = require('../support/panelhost_program.cjs');
const { line_process, runPanelhost, freePort, within } = require('../support/peer_process.cjs');

let emberplus;
try {
  emberplus = require('node-emberplus');
} catch (e) {
  if (process.env.EMBERPLUS_TEST_SKIP_MISSING) {
    console.log('node-emberplus is not installed (scripts/emberplus-test installs it): skipped');
    process.exit(77);
  }
  throw e;
}
const { EmberClient } = emberplus;

const PANELHOST = process.env.PANELHOST;
assert.ok(PANELHOST, 'PANELHOST names the panelhost program');
const SIZE = 128; // the panel registers destinations 1 to 128


async function startPeer(port, connections) {
  const args = [path.join(__dirname, 'peer_tree.js'), String(port), String(SIZE), String(SIZE)];
  if (connections) args.push(JSON.stringify(connections));
  const peer = new line_process(process.execPath, args, { verbose: 'EMBERPLUS_TEST_VERBOSE' });
  await peer.waitFor(/^listening/);
  return peer;
}

async function peerClient(port) {
  const client = new EmberClient({ host: '127.0.0.1', port });
  client.on('error', () => {});
  await client.connectAsync();
  await client.getDirectoryAsync();
  const matrix = await client.getElementByPathAsync('0.1.0');
  return { client, matrix };
}

async function sourcesOn(port, target) {
  const { client, matrix } = await peerClient(port);
  const fresh = await client.getDirectoryAsync(matrix);
  const m = fresh && fresh.connections ? fresh : matrix;
  const sources = m.connections[target] ? m.connections[target].sources : undefined;
  await client.disconnectAsync();
  return sources;
}

// panelhost run with `args`.
function startPanel(args) {
  return runPanelhost(args, 'EMBERPLUS_TEST_VERBOSE');
}

function routerFile(size = SIZE) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'emberplus-')), 'router.json');
  fs.writeFileSync(file, JSON.stringify({
    devices: [{ name: 'VUR SDI Router', device: 7, sources: size, destinations: size }],
  }));
  return program.programPath(file);
}

// The Ember+ provider's port of `panel`, once it says it.
async function providerPort(panel) {
  const { match } = await panel.waitFor(/Ember\+ provider on 127\.0\.0\.1:(\d+)/);
  return Number(match[1]);
}

test('the panel on the peer\'s matrix: names, Take, another client\'s route, a lost peer', async (t) => {
  const port = await freePort();
  let peer = await startPeer(port);
  const panel = startPanel(['--config', routerFile(), '--port', '0',
    '--router-emberplus', `127.0.0.1:${port}`, '0.1.0']);
  t.after(async () => { await panel.stop(); await peer.stop(); });

  await panel.waitFor(/link of device 7 to .*: live/);
  // Names come from the matrix's labels.
  let at = panel.mark();
  panel.send('choose Sources 3');
  await panel.waitFor(/> RN 7 0 3 += "Input 3"/, { from: at });

  // Take is a connection request; the route shows on the peer and comes back as a revertive.
  panel.send('choose Destinations 2');
  panel.send('press Take');
  await panel.waitFor(/> RC 7 3 2 ',' 0/, { from: at });
  await panel.waitFor(/< revertive 7 2 3 "Input 3"/, { from: at });
  assert.deepStrictEqual(await sourcesOn(port, 1), [2]);

  // Another client of the peer routes: a revertive, and "Old" shows it.
  at = panel.mark();
  const other = await peerClient(port);
  await other.client.matrixConnectAsync(other.matrix, 5, [9]);
  await panel.waitFor(/< revertive 7 6 10 "Input 10"/, { from: at });
  panel.send('choose Destinations 6');
  await panel.waitFor(/> TP 'text=10' '1' 'Old'/, { from: at });
  await other.client.disconnectAsync();

  // The peer dies: the link is lost and RC changes nothing.
  at = panel.mark();
  await peer.stop();
  await panel.waitFor(/link to 127\.0\.0\.1:\d+ matrix 0\.1\.0 lost/, { from: at });
  panel.send('choose Sources 4');
  panel.send('choose Destinations 7');
  panel.send('press Take');
  await panel.waitFor(/RC refused: the Ember\+ link .* is not live/, { from: at });
  panel.send('show');
  await panel.waitFor(/router 7 link to .*: lost/, { from: at });

  // It comes back with a crosspoint changed meanwhile: that change is a revertive.
  at = panel.mark();
  peer = await startPeer(port, [{ target: 7, sources: [11] }]);
  await panel.waitFor(/link of device 7 to .*: live/, { from: at });
  await panel.waitFor(/< revertive 7 8 12 "Input 12"/, { from: at });
  panel.send('show');
  await panel.waitFor(/router 7 link to .*: live/, { from: at });
});

test('the peer\'s client on the simulated router: browse, labels, connect, the panel\'s Take, a rename', async (t) => {
  const panel = startPanel(['--port', '0', '--serve-emberplus', '0']);
  t.after(() => panel.stop());
  const port = await providerPort(panel);

  const client = new EmberClient({ host: '127.0.0.1', port });
  client.on('error', () => {});
  t.after(() => client.disconnectAsync().catch(() => {}));
  await client.connectAsync();
  await client.getDirectoryAsync();
  const matrix = await client.getElementByPathAsync('1.7.1');
  assert.strictEqual(matrix.contents.targetCount, 128);
  assert.strictEqual(matrix.contents.sourceCount, 128);
  assert.strictEqual(matrix.contents.labels[0].basePath, '1.7.1.1');
  const sources = await client.getElementByPathAsync('1.7.1.1.2');
  const names = sources.getChildren().map((p) => p.contents.value);
  assert.strictEqual(names[11], 'Camera 12');
  const targets = await client.getElementByPathAsync('1.7.1.1.1');
  assert.strictEqual(targets.getChildren()[33].contents.value, 'Record 2');

  // A connection set by the client is a route by another panel.
  let at = panel.mark();
  await client.matrixConnectAsync(matrix, 33, [11]);
  await panel.waitFor(/< revertive 7 34 12 "Camera 12"/, { from: at });
  // Asked again for the source it has: answered with the target's state.
  const again = await within(5000, client.matrixConnectAsync(matrix, 33, [11]),
    'the connection request for the current source');
  assert.deepStrictEqual(again.connections[33].sources, [11]);

  // The panel's own Take reaches the subscribed client as a connection change.
  at = panel.mark();
  panel.send('choose Sources 5');
  panel.send('choose Destinations 10');
  panel.send('press Take');
  await panel.waitFor(/< revertive 7 10 5/, { from: at });
  const deadline = Date.now() + 10000;
  while (!(matrix.connections[9] && String(matrix.connections[9].sources) === '4')) {
    assert.ok(Date.now() < deadline, `target 9 shows ${JSON.stringify(matrix.connections[9])}`);
    await new Promise((r) => setTimeout(r, 50));
  }

  // A label renamed on the simulated router reaches the client that read its list.
  panel.send('name 7 1 34 "Renamed 34"');
  const renamedBy = Date.now() + 10000;
  while (targets.getChildren()[33].contents.value !== 'Renamed 34') {
    assert.ok(Date.now() < renamedBy,
      `target 33 is named ${JSON.stringify(targets.getChildren()[33].contents.value)}`);
    await new Promise((r) => setTimeout(r, 50));
  }

  // A generic browser on the same client (it builds its tree anew).
  await within(10000, client.expandAsync(), 'expandAsync() of the whole tree');
  assert.strictEqual(client.root.getElementByPath('1.7.1.1.2').getChildren().length, 128);
  // A path that is not there has an answer too, not silence.
  await within(5000, client.getDirectoryAsync(new emberplus.EmberLib.QualifiedNode('1.99')),
    'GetDirectory on 1.99');
});

test('a generic browser expands the whole tree of a 1024x1024 router with labels', async (t) => {
  // GetDirectory on every node, the matrix, its label nodes and each label parameter, one
  // request at a time, as tree browsers do.
  const size = 1024;
  const panel = startPanel(['--config', routerFile(size), '--port', '0', '--serve-emberplus', '0']);
  t.after(() => panel.stop());
  const client = new EmberClient({ host: '127.0.0.1', port: await providerPort(panel) });
  client.on('error', () => {});
  t.after(() => client.disconnectAsync().catch(() => {}));
  await client.connectAsync();
  // Only a guard against a browse that never ends; its speed is a benchmark's figure.
  await within(60000, client.expandAsync(), 'expandAsync() of the whole tree');

  const matrix = client.root.getElementByPath('1.7.1');
  assert.ok(matrix && matrix.isMatrix(), 'the matrix at 1.7.1');
  assert.strictEqual(matrix.contents.targetCount, size);
  assert.strictEqual(matrix.contents.sourceCount, size);
  assert.strictEqual(Object.keys(matrix.connections).length, size);
  const base = matrix.contents.labels[0].basePath;
  for (const [list, first] of [['1', 'Destination 1'], ['2', 'Source 1']]) {
    const parameters = client.root.getElementByPath(`${base}.${list}`).getChildren();
    assert.strictEqual(parameters.length, size, `labels under ${base}.${list}`);
    assert.ok(parameters.every((p) => p.isParameter() && typeof p.contents.value === 'string'));
    assert.strictEqual(parameters[0].contents.value, first);
  }
});

test('garbage and truncated frames from a consumer leave the provider serving', async (t) => {
  const panel = startPanel(['--port', '0', '--serve-emberplus', '0']);
  t.after(() => panel.stop());
  const port = await providerPort(panel);
  const bad = [
    Buffer.from('fe000e0001c001021f02600a6b08a006620480fffe', 'hex'), // cut short by a new BOF
    Buffer.from('fe000e0001c001021f0260ff6b0e1234abcdff', 'hex'),   // wrong CRC
    Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) & 0xff)),
  ];
  for (const bytes of bad) {
    await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(bytes); });
      s.on('close', resolve);
      s.on('error', resolve);
      s.resume();
    });
  }
  await panel.waitFor(/Ember\+ consumer .* dropped: malformed/);
  const client = new EmberClient({ host: '127.0.0.1', port });
  client.on('error', () => {});
  await client.connectAsync();
  await client.getDirectoryAsync();
  const matrix = await client.getElementByPathAsync('1.7.1');
  assert.strictEqual(matrix.contents.targetCount, 128);
  await client.disconnectAsync();
});

test('keep-alives: the peer answers them, so a quiet link outlives their deadline both ways', async (t) => {
  // The panel on the peer's matrix and serving its own, the peer's client on it; then nothing
  // is said for longer than a keep-alive and its answer time (5 s + 5 s).
  const port = await freePort();
  const peer = await startPeer(port);
  const panel = startPanel(['--config', routerFile(), '--port', '0',
    '--router-emberplus', `127.0.0.1:${port}`, '0.1.0', '--serve-emberplus', '0']);
  t.after(async () => { await panel.stop(); await peer.stop(); });
  await panel.waitFor(/link of device 7 to .*: live/);
  const client = new EmberClient({ host: '127.0.0.1', port: await providerPort(panel) });
  client.on('error', () => {});
  t.after(() => client.disconnectAsync().catch(() => {}));
  await client.connectAsync();
  await client.getDirectoryAsync();
  const at = panel.mark();
  await new Promise((r) => setTimeout(r, 11000));
  const dropped = panel.lines.slice(at).filter((l) => /dropped|lost/.test(l));
  assert.deepStrictEqual(dropped, []);
  const top = await client.getDirectoryAsync();
  assert.ok(top, 'the client is still served on its first connection');
});
