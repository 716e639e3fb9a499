// Operates the crosspoint panel in a real browser: panelhost run serves it, Chromium shows it.
//
//   PANELHOST=<build>/module/panelhost CHROMIUM=/usr/bin/chromium node --test panel.test.mjs
//
// PANELHOST defaults to build/ci-debug/module/panelhost, CHROMIUM to chromium on PATH.
// The screenshot of the armed panel goes to SCREENSHOT_DIR (default: the build folder).
// With BROWSER_TEST_SKIP_MISSING set (CTest does), a missing playwright-core or Chromium
// ends the run with the exit code 77, "skipped", instead of failing it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const panelhost = process.env.PANELHOST || path.join(repo, 'build', 'ci-debug', 'module', 'panelhost');
const screenshotDir = process.env.SCREENSHOT_DIR || path.dirname(path.dirname(panelhost));

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not on PATH under this name
    }
  }
  return '/usr/bin/chromium';
}

// Starts panelhost without its prompt on a free port and resolves with the page's address.
function startPanelhost() {
  return new Promise((resolve, reject) => {
    const child = spawn(panelhost, ['run', '--no-prompt', '--port', '0'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('panelhost printed no address within 15 s:\n' + out));
    }, 15000);
    const look = (chunk) => {
      out += chunk;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[0], output: () => out });
      }
    };
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', look);
    child.stderr.on('data', (chunk) => { out += chunk; });
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`panelhost exited (${code}) before serving:\n${out}`));
    });
  });
}

function skipOrFail(why) {
  if (process.env.BROWSER_TEST_SKIP_MISSING) {
    console.log(`skipped: ${why}`);
    process.exit(77);
  }
  throw new Error(why);
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  skipOrFail('playwright-core is not installed (run npm ci in tests/browser)');
}
const browserPath = findChromium();
if (!existsSync(browserPath)) skipOrFail(`no Chromium at ${browserPath}`);

let host;
let context;
let profile;

before(async () => {
  assert.ok(existsSync(panelhost), `no panelhost at ${panelhost}`);
  host = await startPanelhost();
  profile = mkdtempSync(path.join(tmpdir(), 'vur-browser-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // A persistent context on a fresh folder is Chromium's --user-data-dir.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath,
    headless: true,
    args,
    viewport: { width: 1400, height: 900 },
  });
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
  if (host) {
    const exited = new Promise((resolve) => host.child.once('exit', resolve));
    host.child.kill('SIGTERM');
    const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('hung'), 5000))]);
    if (code === 'hung') host.child.kill('SIGKILL');
    assert.equal(code, 0, 'panelhost did not stop cleanly on SIGTERM:\n' + host.output());
  }
});

async function state() {
  const answer = await fetch(host.url + 'api/state');
  assert.equal(answer.status, 200);
  return answer.json();
}

async function openPanel() {
  const page = await context.newPage();
  page.on('pageerror', (e) => { throw e; });
  await page.goto(host.url);
  await page.locator('#list-Sources option').first().waitFor({ state: 'attached' });
  return page;
}

const field = (page, name) => page.locator(`#ctl-${name} .value`);
const take = (page) => page.locator('#button-Take');
const crosspoint = (page, dest) => page.locator(`#crosspoints tr[data-dest="${dest}"] td.src`);

async function expectBlankDisplays(page) {
  for (const [name, blank] of [['New', '-'], ['NewSrcName', '---'], ['Did', '-'],
    ['DestName', '---'], ['Old', '-'], ['OldSrcName', '---']]) {
    await expect(field(page, name), blank, `${name} after the selection reset`);
  }
}

// Waits (up to `ms`) for a locator's text to become `want`.
async function expect(locator, want, what, ms = 3000) {
  const end = Date.now() + ms;
  let got;
  for (;;) {
    got = await locator.textContent();
    if (got === want) return;
    if (Date.now() > end) break;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.equal(got, want, what);
}

test('choose 12 and 34, watch Take flash, take, and see the router change', async () => {
  const page = await openPanel();
  const router = (await state()).router;
  const sourceName = (i) => router.sources[i - 1];
  const destName = (i) => router.destinations[i - 1];
  const current34 = router.crosspoints[34 - 1];

  assert.equal(await take(page).isDisabled(), true, 'Take is disabled before a choice');

  await page.selectOption('#list-Sources', '12');
  await page.selectOption('#list-Destinations', '34');
  await expect(field(page, 'New'), '12', 'New');
  await expect(field(page, 'NewSrcName'), sourceName(12), 'NewSrcName');
  await expect(field(page, 'Did'), '34', 'Did');
  await expect(field(page, 'DestName'), destName(34), 'DestName');
  await expect(field(page, 'Old'), String(current34), 'Old');
  await expect(field(page, 'OldSrcName'), current34 > 0 ? sourceName(current34) : '',
    'OldSrcName');

  await take(page).waitFor({ state: 'visible' });
  await page.waitForFunction(() => !document.querySelector('#button-Take').disabled,
    null, { timeout: 3000 });

  // Ticks of the flash timer switch Take between its two statesheets, which look different.
  const looks = new Map();
  const until = Date.now() + 3500;
  while (looks.size < 2 && Date.now() < until) {
    const look = await take(page).evaluate((b) => ({
      sheet: b.dataset.statesheet,
      background: getComputedStyle(b).backgroundColor,
      disabled: b.disabled,
    }));
    assert.equal(look.disabled, false, 'Take stays enabled while it flashes');
    if (look.sheet === 'ZQ_TakeHigh' || look.sheet === 'ZQ_TakeLow') looks.set(look.sheet, look);
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepEqual([...looks.keys()].sort(), ['ZQ_TakeHigh', 'ZQ_TakeLow'],
    'Take showed both statesheets within three ticks');
  assert.notEqual(looks.get('ZQ_TakeHigh').background, looks.get('ZQ_TakeLow').background,
    'the two statesheets look alike');

  // The screenshot shows Take lit.
  await page.waitForFunction(() =>
    document.querySelector('#button-Take').dataset.statesheet === 'ZQ_TakeHigh',
  null, { timeout: 1500 });
  mkdirSync(screenshotDir, { recursive: true });
  await page.locator('#panel').screenshot({ path: path.join(screenshotDir, 'armed-panel.png') });

  await take(page).click();
  await expect(crosspoint(page, 34), '12', 'crosspoint table on destination 34');
  await expectBlankDisplays(page);
  assert.equal(await take(page).isDisabled(), true, 'Take after the route');
  assert.equal((await state()).router.crosspoints[34 - 1], 12);

  // A reload and a second page both show the panel as it is now.
  await page.reload();
  await expect(crosspoint(page, 34), '12', 'crosspoint after a reload');
  await expect(field(page, 'New'), '-', 'New after a reload');
  const other = await openPanel();
  await expect(crosspoint(other, 34), '12', 'crosspoint on a second page');
  await other.close();
  await page.close();
});

test('Clear after a choice drops the selection', async () => {
  const page = await openPanel();
  await page.selectOption('#list-Sources', '3');
  await page.selectOption('#list-Destinations', '5');
  await expect(field(page, 'Did'), '5', 'Did');
  await page.waitForFunction(() => !document.querySelector('#button-Take').disabled,
    null, { timeout: 3000 });
  // Clicking the chosen entry again chooses it again: the panel looks its name up anew.
  const lookups = () => page.locator('#log li', { hasText: /^RN 7 1 5$/ }).count();
  const before = await lookups();
  await page.waitForTimeout(500);
  await page.locator('#list-Destinations option[value="5"]').click();
  await page.waitForFunction((n) => [...document.querySelectorAll('#log li')]
    .filter((li) => li.textContent === 'RN 7 1 5').length > n, before, { timeout: 3000 });
  await page.locator('#button-Clear').click();
  await expectBlankDisplays(page);
  await page.waitForFunction(() => document.querySelector('#button-Take').disabled,
    null, { timeout: 3000 });
  assert.equal(await page.locator('#list-Sources').evaluate((s) => s.selectedIndex), -1);
  assert.equal(await page.locator('#list-Destinations').evaluate((s) => s.selectedIndex), -1);
  await page.close();
});

test('a route made on the router by another panel shows in Old', async () => {
  const page = await openPanel();
  const watcher = await openPanel();
  const router = (await state()).router;
  await page.selectOption('#list-Destinations', '34');
  await expect(field(page, 'Did'), '34', 'Did');

  await page.selectOption('#route-source', '7');
  await page.selectOption('#route-dest', '34');
  await page.locator('#route-button').click();
  await expect(field(page, 'Old'), '7', 'Old after the revertive');
  await expect(field(page, 'OldSrcName'), router.sources[7 - 1], 'OldSrcName after the revertive');
  await expect(crosspoint(page, 34), '7', 'crosspoint table');
  // Every open page is told, not only the one that acted.
  await expect(field(watcher, 'Old'), '7', 'Old on a second page');

  const commands = await page.locator('#log li').allTextContents();
  assert.ok(commands.includes("TP 'text=7' '1' 'Old'"), 'the log shows the panel\'s commands');
  await watcher.close();
  await page.close();
});
