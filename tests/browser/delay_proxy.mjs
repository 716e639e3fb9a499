// A loopback TCP proxy that delays every chunk it carries, each way, by `delayMs` (a round
// trip of twice that), keeping their order: a slow network as the host sees it (the
// browser's own throttling does not delay what reaches the host). It can also lose the
// answer to a request: the connection is cut as the host's answer starts, after the host
// has acted.
//
//   const proxy = await startDelayProxy({ target: 'http://127.0.0.1:8080/', delayMs: 150 });
//   proxy.url ... proxy.loseNextAnswer('POST /api/press') ... await proxy.close();
//
// Bounded: at most 64 connections (more are closed at once), and each direction holds at most
// 1 MiB in flight, reading is paused beyond it. When one side closes or fails, so does the
// other.
import net from 'node:net';

const maxConnections = 64;
const maxInFlight = 1 << 20;

export function startDelayProxy({ target, delayMs }) {
  const to = new URL(target);
  const sockets = new Set();
  let lose = null;  // the start of a request whose answer is to be lost

  // Sends what `from` reads to `into`, each chunk `delayMs` later; `watch` sees each chunk.
  const pipe = (from, into, watch) => {
    let inFlight = 0;
    from.on('data', (chunk) => {
      watch?.(chunk);
      inFlight += chunk.length;
      if (inFlight > maxInFlight) from.pause();
      setTimeout(() => {
        inFlight -= chunk.length;
        if (!into.destroyed) into.write(chunk);
        if (inFlight <= maxInFlight && from.isPaused()) from.resume();
      }, delayMs);
    });
    from.on('end', () => setTimeout(() => into.end(), delayMs));
  };

  const server = net.createServer((client) => {
    if (sockets.size >= 2 * maxConnections) {
      client.destroy();
      return;
    }
    const upstream = net.connect(Number(to.port), to.hostname);
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('close', () => {
        sockets.delete(s);
        client.destroy();
        upstream.destroy();
      });
      s.on('error', () => {});
    }
    let cutAtAnswer = false;
    pipe(client, upstream, (chunk) => {
      if (lose && chunk.toString('latin1').startsWith(lose)) {
        lose = null;
        cutAtAnswer = true;
      }
    });
    // The answer's first bytes go out, then the connection is cut: a browser retries a
    // request whose connection closed before any answer, which would be a second request.
    upstream.on('data', (chunk) => {
      if (!cutAtAnswer) return;
      cutAtAnswer = false;
      client.write(chunk.subarray(0, 12), () => client.destroy());
    });
    pipe(upstream, client);
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        port,
        url: `http://127.0.0.1:${port}/`,
        loseNextAnswer(requestStart) { lose = requestStart; },
        close() {
          for (const s of sockets) s.destroy();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}
