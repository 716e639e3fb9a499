// The panelhost under test, as the browser and Ember+ peer tests start it. PANELHOST names
// the program; PANELHOST_RUNNER, when set, the command that runs it (`wine` for
// panelhost.exe).
'use strict';

const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const runner = process.env.PANELHOST_RUNNER || '';
const underWine = /^wine/.test(path.basename(runner));

// A file name as the program reads it: under Wine, the Unix root is drive Z:.
function programPath(file) {
  return underWine ? `Z:${path.resolve(file)}` : file;
}

// The programs started under a runner that have not exited: their own process groups are
// not ended with this one, so they are killed when it exits or is interrupted.
const running = new Set();
if (runner) {
  process.on('exit', () => {
    for (const child of running) killProgram(child);
  });
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
  }
}

// Starts `program` with `args`. Under a runner it leads a process group of its own, so that
// killing it ends whatever the runner started with it.
function spawnProgram(program, args, options) {
  if (!runner) return spawn(program, args, options);
  const child = spawn(runner, [program, ...args], { ...options, detached: true });
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

// Asks the program to stop as its operator would. Wine ends a Windows process on SIGTERM
// without running its handlers, and gives it SIGINT as Ctrl+C.
function askToStop(child) {
  child.kill(underWine ? 'SIGINT' : 'SIGTERM');
}

// Ends the program at once, with every process of its group under a runner.
function killProgram(child) {
  if (!runner) {
    child.kill('SIGKILL');
    return;
  }
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // the group is gone already
  }
}

// True when nothing of the program's process group is left (once it has exited).
function nothingLeft(child) {
  if (!runner) return true;
  try {
    process.kill(-child.pid, 0);
    return false;
  } catch {
    return true;
  }
}

module.exports = { programPath, spawnProgram, askToStop, killProgram, nothingLeft };
