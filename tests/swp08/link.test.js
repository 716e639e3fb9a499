// panelhost's SW-P-08 router side (`run --serve-swp08`) under an independent controller
// (npm probel-swp-08), on loopback. PANELHOST names the program, PANELHOST_RUNNER the
// command that runs it, if any (`wine` for panelhost.exe; tests/support).
//
// The controller always speaks the extended commands, numbers route() from 1 and
// interrogate() from 0, ACKs once per read, and doubles 0x10 in the data only: a count or
// checksum of 0x10 comes unstuffed, which the router reads (see docs/swp08.md).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { runPanelhost, within } = require('../support/peer_process.cjs');

let PeerController;
try {
  PeerController = require('probel-swp-08');
} catch (e) {
  if (process.env.SWP08_TEST_SKIP_MISSING) {
    console.log('probel-swp-08 is not installed (scripts/swp08-test installs it): skipped');
    process.exit(77);
  }
  throw e;
}

const PANELHOST = process.env.PANELHOST;
assert.ok(PANELHOST, 'PANELHOST names the panelhost program');
const SIZE = 128; // the simulated router's sources and destinations

function controller(port) {
  const p = new PeerController('127.0.0.1', {
    port, sources: SIZE, destinations: SIZE, levels: 1, matrix: 1, chars: 12, extended: true,
  });
  return p;
}

test('the controller reads the router, routes on it and hears of the panel\'s routes', async (t) => {
  const router = runPanelhost(['--port', '0', '--serve-swp08', '0'], 'SWP08_TEST_VERBOSE');
  t.after(async () => { await router.stop(); });
  const { match: [, port] } = await router.waitFor(/SW-P-08 provider on 127\.0\.0\.1:(\d+)/);

  // The panel routes source 12 to destination 3 before the controller comes.
  let at = router.mark();
  router.send('choose Sources 12');
  router.send('choose Destinations 3');
  router.send('press Take');
  await router.waitFor(/< revertive 7 3 12 "Camera 12"/, { from: at });

  const peer = controller(Number(port));
  t.after(() => peer.client.destroy());
  const heard = [];
  peer.on('crosspoint', (tally) => heard.push(tally));

  // Names in blocks, all of them, up to the highest.
  const sources = await within(5000, peer.getSourceNames(), 'source names');
  assert.strictEqual(sources[1], 'Camera 1');
  assert.strictEqual(sources[100], 'Line In 4');
  assert.strictEqual(sources[SIZE], 'Test Signal');  // "Test Signal 16" in 12 characters
  const destinations = await within(5000, peer.getDestinationNames(), 'destination names');
  assert.strictEqual(destinations[3], 'Monitor 3');
  assert.strictEqual(destinations[SIZE], 'Spare 16');

  // The routing as it is: interrogate (from 0) and the tally dump (destinations from 1).
  const tally = await within(5000, peer.interrogate(2, 0, 0), 'interrogate');
  assert.deepStrictEqual(tally, { 1: { 1: { 2: 11 } } });
  const state = await within(5000, peer.getState(), 'tally dump');
  assert.strictEqual(state[1][1][3], 11);
  assert.strictEqual(Object.keys(state[1][1]).length, SIZE);

  // Routes from the controller (from 1) reach the panel. Destination 5 <- source 100 has a
  // checksum of 0x10, which this controller sends once; 128 <- 128 is the highest of both.
  for (const [source, destination, name] of [[100, 5, 'Line In 4'], [40, 6, 'Graphics 8'],
    [SIZE, SIZE, 'Test Signal 16']]) {
    at = router.mark();
    await within(5000, peer.route(1, source, destination), `route ${source} to ${destination}`);
    await router.waitFor(new RegExp(`< revertive 7 ${destination} ${source} "${name}"`), { from: at });
  }

  // A route of the panel reaches the controller as connected (wire numbers, from 0).
  at = router.mark();
  router.send('choose Sources 77');
  router.send('choose Destinations 9');
  router.send('press Take');
  await router.waitFor(/< revertive 7 9 77/, { from: at });
  const deadline = Date.now() + 5000;
  while (!heard.some((h) => h[1] && h[1][1] && h[1][1][8] === 76) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.ok(heard.some((h) => h[1][1][8] === 76), `connected of 9 <- 77: ${JSON.stringify(heard)}`);
});
