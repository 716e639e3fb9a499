// The tree the peer's server serves in these tests: a router node holding a one-to-N
// matrix with its labels, plus one parameter beside it.
'use strict';

function labels(prefix, names) {
  return names.map((value, i) => ({ identifier: `${prefix}-${i}`, value }));
}

function routerTree(targets, sources, { connections = [] } = {}) {
  const targetNames = Array.from({ length: targets }, (_, i) => `Target ${i + 1}`);
  const sourceNames = Array.from({ length: sources }, (_, i) => `Input ${i + 1}`);
  const initial = Array.from({ length: targets }, (_, t) => {
    const c = connections.find((x) => x.target === t);
    return c ? { target: `${t}`, sources: c.sources } : { target: `${t}`, sources: [t % sources] };
  });
  return {
    targetNames,
    sourceNames,
    json: [
      {
        identifier: 'device',
        children: [
          { identifier: 'name', value: 'Peer router', access: 'read' },
          {
            identifier: 'router',
            children: [
              {
                identifier: 'matrix',
                type: 'oneToN',
                mode: 'linear',
                targetCount: targets,
                sourceCount: sources,
                connections: initial,
                labels: [{ basePath: '0.1.1000', description: 'primary' }],
              },
              {
                identifier: 'labels',
                number: 1000,
                children: [
                  { identifier: 'targets', number: 1, children: labels('t', targetNames) },
                  { identifier: 'sources', number: 2, children: labels('s', sourceNames) },
                ],
              },
            ],
          },
        ],
      },
    ],
  };
}

// A port free on loopback now, for the peer's server to be started on.
const { freePort } = require('../support/peer_process.cjs');

module.exports = { routerTree, freePort };

// Run as a program: serves the tree on 127.0.0.1:PORT and says "listening" once it does.
//   node peer_tree.js PORT TARGETS SOURCES ['[{"target":7,"sources":[11]}]']
if (require.main === module) {
  const { EmberServer } = require('node-emberplus');
  const [port, targets, sources, connections] = process.argv.slice(2);
  const tree = routerTree(Number(targets), Number(sources), {
    connections: connections ? JSON.parse(connections) : [],
  });
  const server = new EmberServer({
    host: '127.0.0.1',
    port: Number(port),
    tree: EmberServer.createTreeFromJSON(tree.json),
  });
  server.on('error', (e) => console.error(`peer: ${e}`));
  server.listen().then(() => console.log('listening'));
}
