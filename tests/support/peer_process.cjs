// What the peer tests share: a child process whose output lines can be waited for (the
// panelhost under test, started as tests/support/panelhost_program.cjs starts it, or a peer
// program), a port free on loopback, and a promise bounded in time.
'use strict';

const { spawn } = require('node:child_process');
const net = require('node:net');
const program = require('./panelhost_program.cjs');

// With `underTest` the program is the panelhost under test: it runs under PANELHOST_RUNNER
// when one is set, and stop() ends its whole process group. Each line is echoed when the
// environment variable `verbose` names is set.
class line_process {
  constructor(command, args, { underTest = false, verbose = '' } = {}) {
    this.lines = [];
    this.waiters = [];
    this.underTest = underTest;
    const options = { stdio: ['pipe', 'pipe', 'pipe'] };
    this.proc = underTest ? program.spawnProgram(command, args, options)
      : spawn(command, args, options);
    let pending = '';
    const take = (chunk) => {
      pending += chunk.toString();
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        this.lines.push(line);
        if (verbose && process.env[verbose]) console.log(`  | ${line}`);
        this.waiters = this.waiters.filter((w) => !w.check());
      }
    };
    this.proc.stdout.on('data', take);
    this.proc.stderr.on('data', take);
  }
  // The first line from `from` on matching `pattern`; its index is where the next wait may start.
  waitFor(pattern, { from = 0, ms = 15000 } = {}) {
    return new Promise((resolve, reject) => {
      const w = {
        check: () => {
          for (let i = from; i < this.lines.length; i++) {
            const m = this.lines[i].match(pattern);
            if (m) {
              clearTimeout(w.timer);
              resolve({ index: i + 1, match: m, line: this.lines[i] });
              return true;
            }
          }
          return false;
        },
      };
      if (w.check()) return;
      w.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        reject(new Error(`no line matching ${pattern} within ${ms} ms; last lines:\n` +
          this.lines.slice(-25).join('\n')));
      }, ms);
      this.waiters.push(w);
    });
  }
  send(line) {
    this.proc.stdin.write(`${line}\n`);
  }
  mark() {
    return this.lines.length;
  }
  stop() {
    return new Promise((resolve) => {
      if (this.proc.exitCode !== null || this.proc.signalCode !== null) return resolve();
      this.proc.once('exit', () => resolve());
      if (this.underTest) program.killProgram(this.proc);
      else this.proc.kill('SIGKILL');
    });
  }
}

// `panelhost run` with `args`, as the program under test.
function runPanelhost(args, verbose) {
  const panelhost = process.env.PANELHOST;
  if (!panelhost) throw new Error('PANELHOST names the panelhost program');
  return new line_process(panelhost, ['run', ...args], { underTest: true, verbose });
}

// A port free on loopback now, for a server to be started on.
function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// `promise`, or a failure naming `what` after `ms`.
function within(ms, promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

module.exports = { line_process, runPanelhost, freePort, within };
