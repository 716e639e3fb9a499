// panelhost's Videohub consumer in front of an independent router side of the protocol (npm's
// videohub-server), on loopback. PANELHOST names the program, PANELHOST_RUNNER the command
// that runs it, if any (`wine` for panelhost.exe; tests/support).
//
// The peer, once a client is connected, connects back to that client's address on port 9991
// (a control panel's configuration port) and drops the client when nothing answers there.
// A fixed port on a shared machine would tie every run of this test to whoever holds 9991, so
// the test answers that connection itself: the peer runs in this process, and its connection
// to port 9991 is sent to a port of the test's own choosing.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const program = require('../support/panelhost_program.cjs');
const { runPanelhost, freePort } = require('../support/peer_process.cjs');

let VideohubServer;
try {
  VideohubServer = require('videohub-server');
} catch (e) {
  if (process.env.VIDEOHUB_TEST_SKIP_MISSING) {
    console.log('videohub-server is not installed (scripts/videohub-test installs it): skipped');
    process.exit(77);
  }
  throw e;
}

const PANELHOST = process.env.PANELHOST;
assert.ok(PANELHOST, 'PANELHOST names the panelhost program');
// The peer's router: 41 inputs, 10 outputs, every output on the last input.
const INPUTS = 41;
const OUTPUTS = 10;

// The configuration port the peer connects back to, answered here.
let configurePort = 0;
const configure = net.createServer((socket) => {
  socket.on('error', () => {});
  socket.write('SMART DEVICE:\nModel: test panel\nLabel: panelhost test\nUnique ID: 1\n' +
    'Input count: 0\nInputs across: 0\nInputs down: 0\n\n');
});
const connect = net.connect;
net.connect = function redirected(port, host, ...rest) {
  return connect.call(net, port === 9991 ? configurePort : port, host, ...rest);
};

function listening(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// The peer on 127.0.0.1:`port`, with every route a client sends kept as [output, input].
function startPeer(port) {
  const peer = new VideohubServer();
  peer.presses = [];
  peer.on('press', (client, output, input) => peer.presses.push([output, input]));
  peer.on('error', () => {});
  peer.start('127.0.0.1', port);
  return peer;
}

function routerFile() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'videohub-')), 'router.json');
  fs.writeFileSync(file, JSON.stringify({
    devices: [{ name: 'VUR SDI Router', device: 7, sources: INPUTS, destinations: OUTPUTS }],
  }));
  return program.programPath(file);
}

test('the panel on the peer\'s router: its routing and labels, a Take 0-based, a lost peer', async (t) => {
  configurePort = await listening(configure);
  const port = await freePort();
  let peer = startPeer(port);
  const panel = runPanelhost(['--config', routerFile(), '--port', '0',
    '--router-videohub', `127.0.0.1:${port}`]);
  t.after(async () => {
    await panel.stop();
    peer.destroy();
    configure.close();
  });

  await panel.waitFor(/Videohub link of device 7 to 127\.0\.0\.1:\d+: live/);
  // The peer's device block runs two lines together: the sizes come from its tables.
  await panel.waitFor(/gives no count of its inputs and outputs in digits: 41 inputs and 10 outputs/);
  // Every output carries the last input (40 on the wire, 41 on the panel); the labels are
  // the peer's.
  let at = panel.mark();
  panel.send('show');
  await panel.waitFor(/router 7 link to 127\.0\.0\.1:\d+: live/, { from: at });
  await panel.waitFor(/ 1 <- 41 "no label" .* 10 <- 41 "no label"/, { from: at });

  // A Take: source 12 to destination 3 reaches the peer as input 11 on output 2. The peer
  // ACKs and reports nothing, nor when asked: the route is taken as made on its ACK.
  at = panel.mark();
  panel.send('choose Sources 12');
  panel.send('choose Destinations 3');
  panel.send('press Take');
  await panel.waitFor(/RC 7 12 3 /, { from: at });
  await panel.waitFor(/acknowledges routes but reports no routing after them/, { from: at });
  assert.deepStrictEqual(peer.presses, [[2, 11]]);
  at = panel.mark();
  panel.send('show');
  await panel.waitFor(/ 3 <- 12 "no label"/, { from: at });

  // The peer goes away: lost; back on the same port: live again.
  at = panel.mark();
  peer.destroy();
  await panel.waitFor(/link to 127\.0\.0\.1:\d+ lost: /, { from: at });
  peer = startPeer(port);
  await panel.waitFor(/Videohub link of device 7 to 127\.0\.0\.1:\d+: live/, { from: at });
});
