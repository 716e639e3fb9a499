// Operates the crosspoint panel in a real browser: panelhost run serves it, Chromium shows it.
//
//   PANELHOST=<build>/module/panelhost CHROMIUM=/usr/bin/chromium node --test panel.test.mjs
//   PANELHOST=<build>/module/panelhost.exe PANELHOST_RUNNER=wine node --test panel.test.mjs
//
// PANELHOST defaults to build/ci-debug/module/panelhost, CHROMIUM to chromium on PATH;
// PANELHOST_RUNNER is the command that runs the program, if any (tests/support).
// The screenshot of the armed panel goes to SCREENSHOT_DIR (default: the build folder).
// With BROWSER_TEST_SKIP_MISSING set (CTest does), a missing playwright-core or Chromium
// ends the run with the exit code 77, "skipped", instead of failing it.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  programPath, spawnProgram, askToStop, killProgram, nothingLeft,
} from '../support/panelhost_program.cjs';
import { startDelayProxy } from './delay_proxy.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const panelhost = process.env.PANELHOST || path.join(repo, 'build', 'ci-debug', 'module', 'panelhost');
const screenshotDir = process.env.SCREENSHOT_DIR || path.dirname(path.dirname(panelhost));
// The source buttons panel (panels/source_buttons), as the build tree of panelhost holds it,
// and a router whose sources 1-8 have long names of every kind, for the buttons to hold.
const sourceButtons = process.env.SOURCE_BUTTONS || path.join(path.dirname(path.dirname(panelhost)),
  'tests', 'source_buttons', 'panel', 'source_buttons' + (path.extname(panelhost) === '.exe' ? '.dll' : '.so'));
const sourceButtonsRouter = path.join(here, 'source_buttons_router.json');
// The crosspoint panel whose module thread stalls for n s on a route of source n (1-9) to
// destination 128 (fixtures/stalls.cpp), as the build tree of panelhost holds it.
const stallsModule = process.env.STALLS || path.join(path.dirname(path.dirname(panelhost)),
  'tests', 'browser', 'stalls', 'stalls' + (path.extname(panelhost) === '.exe' ? '.dll' : '.so'));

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

// Starts panelhost without its prompt (on a free port unless given one) and resolves with
// the page's address.
function startPanelhost(extra = [], port = 0) {
  return new Promise((resolve, reject) => {
    const child = spawnProgram(panelhost, ['run', '--no-prompt', '--port', String(port), ...extra], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    const timer = setTimeout(() => {
      killProgram(child);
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
let axePath;
try {
  ({ chromium } = await import('playwright-core'));
  axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
} catch {
  skipOrFail('playwright-core or axe-core is not installed (run npm ci in tests/browser)');
}
const browserPath = findChromium();
if (!existsSync(browserPath)) skipOrFail(`no Chromium at ${browserPath}`);

let host;  // replaced when a test restarts panelhost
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
    const code = await stopPanelhost(host);
    assert.equal(code, 0, 'panelhost did not stop cleanly when asked:\n' + host.output());
  }
});

async function state(url = host.url) {
  const answer = await fetch(url + 'api/state');
  assert.equal(answer.status, 200);
  return answer.json();
}

// Asks panelhost to stop (SIGTERM, Ctrl+C under Wine) and resolves with its exit code.
async function stopPanelhost(running) {
  const exited = new Promise((resolve) => running.child.once('exit', resolve));
  askToStop(running.child);
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('hung'), 5000))]);
  if (code === 'hung') killProgram(running.child);
  return code;
}

// Kills panelhost at once, as a crash would, and checks that nothing of it is left.
async function killPanelhost(running) {
  const exited = new Promise((resolve) => running.child.once('exit', resolve));
  killProgram(running.child);
  await exited;
  assert.ok(nothingLeft(running.child), 'a process of panelhost outlived it');
}

// Chromium keeps six connections to a host, and each open page holds one for its stream:
// every test closes its pages, also when it fails.
const openPages = new Set();
afterEach(async () => {
  for (const page of openPages) await page.close().catch(() => {});
  openPages.clear();
});

async function openPanel(url = host.url) {
  const page = await context.newPage();
  openPages.add(page);
  page.on('pageerror', (e) => { throw e; });
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.readyMs, null, { timeout: 10000 });
  return page;
}

// Clicks entry `index` of a list, scrolling it into the list's visible part first (the
// list holds only the entries that show).
async function pick(page, list, index) {
  await page.locator(`#list-${list}`).evaluate((box, i) => {
    const row = parseFloat(getComputedStyle(box).getPropertyValue('--row-height'));
    box.scrollTop = (i - 1) * row;
  }, index);
  await page.locator(`#list-${list} [data-index="${index}"]`).click();
}

const chosen = (page, list) =>
  page.locator(`#list-${list} [aria-selected="true"]`).evaluateAll((o) => o.map((e) => e.dataset.index));
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

async function axeViolations(page, what) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(() => window.axe.run(document));
  const summary = result.violations.map((v) =>
    `${v.id}: ${v.help}\n    ${v.nodes.map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '')).join('\n    ')}`);
  assert.deepEqual(summary, [], `axe-core on the ${what} panel`);
}

async function waitArmed(page) {
  await page.waitForFunction(() => !document.querySelector('#button-Take').disabled,
    null, { timeout: 3000 });
}

const field = (page, name) => page.locator(`#ctl-${name} .value`);
const take = (page) => page.locator('#button-Take');
// The router view holds only the rows that show: a look at a row scrolls to it first.
const crosspoint = (page, dest) => ({
  async textContent() {
    await page.locator('#xpt-wrap').evaluate((wrap, d) => {
      const row = wrap.querySelector(`tr[data-dest="${d}"]`);
      const b = row?.getBoundingClientRect();
      const w = wrap.getBoundingClientRect();
      if (!row || b.top < w.top || b.bottom > w.bottom) {
        const h = parseFloat(getComputedStyle(wrap.firstElementChild).getPropertyValue('--xpt-row'));
        wrap.scrollTop = (d - 1) * h - 60;
      }
    }, dest);
    return page.locator(`#crosspoints tr[data-dest="${dest}"] td.src`).textContent({ timeout: 1000 });
  },
});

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
  // A fresh page draws every row that fits in the router view.
  assert.equal(await page.locator('#xpt-wrap').evaluate((wrap) => {
    const box = wrap.getBoundingClientRect();
    const bottom = Math.max(...[...wrap.querySelectorAll('tr[data-dest]')]
      .map((r) => r.getBoundingClientRect().bottom));
    return bottom >= box.bottom;
  }), true, 'rows down to the bottom of the router view');

  await axeViolations(page, 'idle');
  await pick(page, 'Sources', 12);
  await pick(page, 'Destinations', 34);
  await expect(field(page, 'New'), '12', 'New');
  await expect(field(page, 'NewSrcName'), sourceName(12), 'NewSrcName');
  await expect(field(page, 'Did'), '34', 'Did');
  await expect(field(page, 'DestName'), destName(34), 'DestName');
  await expect(field(page, 'Old'), String(current34), 'Old');
  await expect(field(page, 'OldSrcName'), current34 > 0 ? sourceName(current34) : '',
    'OldSrcName');

  await take(page).waitFor({ state: 'visible' });
  await waitArmed(page);
  assert.deepEqual(await chosen(page, 'Destinations'), ['34'], 'the list shows the host\'s choice');
  assert.equal(await page.locator('#crosspoints tr.chosen').getAttribute('data-dest'), '34',
    'the chosen destination\'s row is marked');
  // The mark wins over the rows' stripe, whichever row it is on.
  assert.equal(await page.locator('#crosspoints tr.chosen td').first().evaluate(
    (td) => getComputedStyle(td).backgroundColor), 'rgb(30, 53, 80)', 'the chosen row\'s colour');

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
  await axeViolations(page, 'armed');

  // A second press right after the first is ignored quietly (the button is off by then).
  await take(page).dblclick();
  await expect(crosspoint(page, 34), '12', 'crosspoint table on destination 34');
  await expectBlankDisplays(page);
  assert.equal(await take(page).isDisabled(), true, 'Take after the route');
  assert.equal((await state()).router.crosspoints[34 - 1], 12);
  await page.waitForFunction(() => /^Last take: 12 Camera 12 -> 34 Record 2 at \d\d:\d\d:\d\d$/
    .test(document.querySelector('#last-take').textContent), null, { timeout: 3000 });
  assert.equal(await page.locator('#error').isHidden(), true, 'no error for the second press');
  // Only the row that changed is marked, and the router view shows it.
  assert.deepEqual(await page.locator('#crosspoints tr.changed').evaluateAll(
    (rows) => rows.map((r) => r.dataset.dest)), ['34']);
  assert.equal(await page.locator('#xpt-wrap').evaluate((wrap) => {
    const row = wrap.querySelector('tr[data-dest="34"]').getBoundingClientRect();
    const box = wrap.getBoundingClientRect();
    return row.top >= box.top && row.bottom <= box.bottom;
  }), true, 'row 34 scrolled into the router view');
  await axeViolations(page, 'after-take');

  // A reload and a second page both show the panel as it is now.
  await page.reload();
  await expect(crosspoint(page, 34), '12', 'crosspoint after a reload');
  await expect(field(page, 'New'), '-', 'New after a reload');
  assert.equal(await page.locator('#crosspoints tr.changed').count(), 0, 'a load marks no row');
  await expect(page.locator('#last-take'), 'Last take: 12 Camera 12 -> 34 Record 2',
    'last take after a reload');
  const other = await openPanel();
  await expect(crosspoint(other, 34), '12', 'crosspoint on a second page');
  await other.close();
  await page.close();
});

test('Clear after a choice drops the selection', async () => {
  const page = await openPanel();
  await pick(page, 'Sources', 3);
  await pick(page, 'Destinations', 5);
  await expect(field(page, 'Did'), '5', 'Did');
  await page.waitForFunction(() => !document.querySelector('#button-Take').disabled,
    null, { timeout: 3000 });
  // Clicking the chosen entry again chooses it again: the panel looks its name up anew.
  const lookups = () => page.locator('#log li', { hasText: /^RN 7 1 5$/ }).count();
  const before = await lookups();
  await page.waitForTimeout(500);
  await pick(page, 'Destinations', 5);
  await page.waitForFunction((n) => [...document.querySelectorAll('#log li')]
    .filter((li) => li.textContent === 'RN 7 1 5').length > n, before, { timeout: 3000 });
  await page.locator('#button-Clear').click();
  await expectBlankDisplays(page);
  await page.waitForFunction(() => document.querySelector('#button-Take').disabled,
    null, { timeout: 3000 });
  assert.deepEqual(await chosen(page, 'Sources'), []);
  assert.deepEqual(await chosen(page, 'Destinations'), []);
  assert.equal(await focused(page), 'list-Sources', 'focus after Clear');
  await page.close();
});

test('a route made on the router by another panel shows in Old', async () => {
  const page = await openPanel();
  const watcher = await openPanel();
  const router = (await state()).router;
  await pick(page, 'Destinations', 34);
  await expect(field(page, 'Did'), '34', 'Did');

  await page.fill('#route-source', '7');
  await page.fill('#route-dest', '34');
  // The form asks before it routes: Enter in a field routes nothing by itself.
  await page.locator('#route-dest').press('Enter');
  await expect(page.locator('#route-question'), 'Route 7 ' + router.sources[7 - 1] + ' to 34 ' +
    router.destinations[34 - 1] + ' as another panel?', 'the form asks first');
  await page.waitForTimeout(300);
  assert.equal((await state()).router.crosspoints[34 - 1] === 7, false, 'Enter alone routed');
  await page.locator('#route-confirm').click();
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

test('find entries by name, type-ahead by name, and a typed number chosen once', async () => {
  const page = await openPanel();
  // The filter keeps entries whose number starts with, or whose name holds, the text.
  await page.fill('#filter-Destinations', 'ReCoRd 2');
  const shown = await page.locator('#list-Destinations [role="option"]').evaluateAll(
    (o) => o.map((e) => e.textContent));
  assert.ok(shown.length >= 1 && shown.every((t) => /record 2/i.test(t)), shown.join(', '));
  await page.keyboard.press('Enter');
  await expect(field(page, 'Did'), '34', 'Did after Enter in the filter');
  await page.fill('#filter-Destinations', 'zzz');
  await expect(page.locator('#note-Destinations'), 'no match for \u201czzz\u201d', 'an empty filter');
  await page.fill('#filter-Destinations', '');

  // Type-ahead by name: "VT 3" is source 19.
  const before = Math.max(0, ...(await state()).log.map((c) => c.n));
  await page.locator('#list-Sources').focus();
  await page.keyboard.type('vt 3');
  await expect(field(page, 'New'), '19', 'New after typing a name');

  // "110" typed digit by digit is one choice, sent at the pause.
  await page.keyboard.type('110');
  await expect(field(page, 'New'), '110', 'New after typing a number');
  const sent = (await state()).log.filter((c) => c.n > before && /^TP 'text=\d+' '1' 'New'$/.test(c.text))
    .map((c) => c.text);
  assert.deepEqual(sent, ["TP 'text=19' '1' 'New'", "TP 'text=110' '1' 'New'"]);
  await page.keyboard.press('Escape');
  await expect(field(page, 'New'), '-', 'Escape clears');
  await page.close();
});

test('the keyboard alone: Tab, arrows, F2 takes, Escape clears', async () => {
  const page = await openPanel();
  await pick(page, 'Sources', 1);
  await pick(page, 'Destinations', 1);
  await waitArmed(page);
  await page.mouse.click(2, 2);  // Tab starts from the top of the page
  const road = [];
  for (let i = 0; i < 6; ++i) {
    await page.keyboard.press('Tab');
    road.push(await focused(page));
  }
  assert.deepEqual(road, ['filter-Sources', 'list-Sources', 'filter-Destinations',
    'list-Destinations', 'button-Take', 'button-Clear'], 'the Tab stops');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('#button-Take').disabled);

  await page.locator('#list-Sources').focus();
  await page.keyboard.type('5');
  await page.keyboard.press('Enter');
  await expect(field(page, 'New'), '5', 'New');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'list-Destinations');
  await page.keyboard.type('39');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(field(page, 'Did'), '40', 'Did after 39 and an arrow');
  await waitArmed(page);
  await page.keyboard.press('F2');
  await expect(crosspoint(page, 40), '5', 'F2 took');
  assert.equal(await focused(page), 'list-Sources', 'focus after Take');

  await page.keyboard.type('7');
  await page.keyboard.press('Enter');
  await expect(field(page, 'New'), '7', 'New');
  await page.keyboard.press('Escape');
  await expect(field(page, 'New'), '-', 'Escape cleared');
  assert.equal(await focused(page), 'list-Sources', 'focus after Clear');
  await page.close();
});

test('Enter chooses and never takes; a number the list lacks chooses nothing', async () => {
  const page = await openPanel();
  await pick(page, 'Sources', 4);
  await pick(page, 'Destinations', 6);
  await waitArmed(page);
  const before = (await state()).router.crosspoints[6 - 1];
  assert.notEqual(before, 4);
  // An empty filter, a filter of many matches ("Camera 1", "Camera 10" ...), and a list
  // whose choice went out at the pause: Enter in none of them takes or chooses.
  await page.locator('#filter-Sources').focus();
  await page.keyboard.press('Enter');
  await page.fill('#filter-Sources', 'Camera 1');
  await page.keyboard.press('Enter');
  await page.fill('#filter-Sources', '');
  await page.locator('#list-Destinations').focus();
  await page.keyboard.type('6');
  await page.waitForTimeout(1200);
  await page.keyboard.press('Enter');
  await page.waitForTimeout(300);
  assert.equal((await state()).router.crosspoints[6 - 1], before, 'Enter made no Take');
  await expect(field(page, 'New'), '4', 'the source is still 4');

  // 129 on a list of 128 is not 12.
  await page.keyboard.type('129');
  await expect(page.locator('#note-Destinations'), 'no entry 129', 'the list says why');
  await page.waitForTimeout(1200);
  await page.keyboard.press('Enter');
  await expect(field(page, 'Did'), '6', 'nothing chosen');
  await axeViolations(page, 'no-entry');
  await page.keyboard.press('Escape');
  await page.close();
});

test('with the router link lost, a banner warns and a refused Take says so beside Take', async () => {
  // Nothing listens on port 1: the link never comes up.
  const down = await startPanelhost(['--router-emberplus', '127.0.0.1:1', '0.1.0']);
  try {
    const page = await openPanel(down.url);
    await expect(page.locator('#link-banner'), 'Router link lost: Takes will be refused', 'the banner');
    assert.equal(await page.locator('#link-banner').isVisible(), true);
    await pick(page, 'Sources', 3);
    await page.fill('#filter-Destinations', 'Monitor');
    await pick(page, 'Destinations', 5);
    await waitArmed(page);
    await take(page).click();
    assert.equal(await page.inputValue('#filter-Destinations'), '', 'the filter cleared by Take');
    await expect(page.locator('#take-refused'), 'Take refused: the Ember+ link to 127.0.0.1:1 ' +
      'matrix 0.1.0 is not live. Nothing was routed.', 'the refusal');
    assert.match(await page.locator('#last-take').textContent(),
      /^Take refused at \d\d:\d\d:\d\d: 3 Camera 3 -> 5 Monitor 5, nothing routed$/);
    await axeViolations(page, 'link-lost');
    await page.close();
  } finally {
    await stopPanelhost(down);
  }
});

test('a module reloaded under --watch says so beside the status, and so does one that failed', async () => {
  // A module of its own to write over, beside its layout.
  const folder = mkdtempSync(path.join(tmpdir(), 'vur-reload-'));
  const name = path.extname(panelhost) === '.exe' ? 'vur_orvel.dll' : 'vur_orvel.so';
  const built = path.join(path.dirname(panelhost), name);
  const module = path.join(folder, name);
  copyFileSync(built, module);
  copyFileSync(path.join(path.dirname(panelhost), 'vur_orvel.vexa_ui'), path.join(folder, 'vur_orvel.vexa_ui'));
  const watched = await startPanelhost(['--watch', '--module', programPath(module)]);
  const note = async (page, pattern, what) => {
    await page.waitForFunction((p) => new RegExp(p).test(document.querySelector('#module-note').textContent),
      pattern.source, { timeout: 10000 }).catch(async () => {
      assert.match(await page.locator('#module-note').textContent(), pattern, what);
    });
  };
  try {
    const page = await openPanel(watched.url);
    assert.equal(await page.locator('#module-note').isVisible(), false, 'no note before a reload');
    writeFileSync(module, 'not a module\n');
    await note(page, /^Module not reloaded: cannot load /, 'the failed reload');
    await axeViolations(page, 'module-not-reloaded');
    copyFileSync(built, module);
    await note(page, /^Module reloaded: version \d/, 'the reload');
    await pick(page, 'Sources', 3);
    await expect(field(page, 'NewSrcName'), 'Camera 3', 'the reloaded panel');
    await axeViolations(page, 'module-reloaded');
    await page.close();
  } finally {
    await stopPanelhost(watched);
    rmSync(folder, { recursive: true, force: true });
  }
});

test('Take counts down its flashes, then says it timed out', async () => {
  const page = await openPanel();
  await pick(page, 'Sources', 2);
  await pick(page, 'Destinations', 3);
  await waitArmed(page);
  const left = page.locator('#take-left');
  await page.waitForFunction(() => /^[0-8] flash/.test(document.querySelector('#take-left').textContent),
    null, { timeout: 4000 });
  assert.match(await page.locator('#button-Take').evaluate(
    (b) => document.getElementById(b.getAttribute('aria-describedby').split(' ')[0]).textContent), /flash/);
  await page.waitForFunction(() => document.querySelector('#button-Take').disabled,
    null, { timeout: 14000 });
  await expect(page.locator('#take-note'), 'Take timed out: choose again', 'the timeout line');
  assert.equal(await page.locator('#take-note').isVisible(), true);
  assert.equal(await left.textContent(), 'Not armed');
  await pick(page, 'Destinations', 4);
  await waitArmed(page);
  assert.equal(await page.locator('#take-note').isHidden(), true, 'a new choice drops the line');
  await page.keyboard.press('Escape');
  await page.close();
});

test('phone and small screen: everything reachable without sideways panning', async () => {
  const page = await openPanel();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(100);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth),
    'no sideways panning on a phone');
  await pick(page, 'Sources', 9);
  await pick(page, 'Destinations', 10);
  await waitArmed(page);
  for (const id of ['#button-Take', '#button-Clear', '#list-Sources [data-index="9"]']) {
    const box = await page.locator(id).boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 390, `${id} within the width`);
    assert.ok(box.height >= 44, `${id} is ${box.height} px high`);
  }
  await take(page).click();
  await expect(crosspoint(page, 10), '9', 'a take on the phone');
  assert.equal(await focused(page), 'list-Sources', 'focus after Take');

  // 1024x600: the panel, its displays, Take and the last-take line on the first screen.
  await page.setViewportSize({ width: 1024, height: 600 });
  await page.evaluate(() => window.scrollTo(0, 0));
  for (const id of ['#panel', '#button-Take', '#ctl-OldSrcName', '#last-take']) {
    const box = await page.locator(id).boundingBox();
    assert.ok(box.y + box.height <= 600 && box.x + box.width <= 1024, `${id} on the first screen`);
  }
  // Captions are whole: none is cut to fit.
  const cut = await page.locator('.ctl-label').evaluateAll((labels) =>
    labels.filter((l) => l.scrollWidth > l.clientWidth + 1).map((l) => l.textContent));
  assert.deepEqual(cut, []);
  await page.close();
});

test('a panel of buttons: no list column, no X-Y wording, every name whole on a phone', async () => {
  assert.ok(existsSync(sourceButtons), `no source buttons panel at ${sourceButtons}`);
  const buttons = await startPanelhost(['--module', programPath(sourceButtons),
    '--config', programPath(sourceButtonsRouter)]);
  const names = ['Camera 1', 'VT 1', 'Graphics 1', 'Replay 1', 'Remote 1', 'Server 1',
    'Line In 1', 'Test Signal 1'];
  // Words of the crosspoint panel that have no place beside buttons alone.
  const xyWords = /F2|typed number|Last take|Enter chooses|Escape clears|\bTake\b|Current source|Sources|Destinations/;
  // Everything the page says about the panel (the log holds only the module's commands),
  // less the captions the panel's layout gives its controls ("Current source" among them).
  const panelWords = (page) => page.evaluate(() => {
    const captions = new Set([...document.querySelectorAll('#panel .ctl-label')].map((e) => e.innerText));
    return [...document.querySelectorAll('main > section, #untallied-legend')]
      .flatMap((e) => e.innerText.split('\n')).filter((line) => !captions.has(line)).join('\n');
  });
  const wholeButtons = (page, width) => page.locator('#panel button').evaluateAll((all, w) => all
    .filter((b) => {
      const box = b.getBoundingClientRect();
      return b.scrollWidth > b.clientWidth || b.scrollHeight > b.clientHeight ||
        box.left < 0 || box.right > w || box.height < 44;
    }).map((b) => b.textContent), width);
  try {
    const page = await openPanel(buttons.url);
    assert.equal(await page.locator('#panel .lists, #panel [role="listbox"]').count(), 0, 'no list column');
    assert.deepEqual(await page.locator('#panel button').allTextContents(), [...names, 'Lock']);
    assert.equal(await page.locator('#keys-help').textContent(),
      'Keys: Tab goes from button to button; Enter or Space presses the one with the focus.');
    assert.doesNotMatch(await panelWords(page), xyWords);
    assert.deepEqual(await wholeButtons(page, 1400), [], 'buttons cut at 1400 px');
    await axeViolations(page, 'button');

    // A press routes at once, the revertive lights it, and the router confirms the route.
    assert.ok(await page.locator('#button-Src1').evaluate((b) => b.classList.contains('sheet-SB_Lit')),
      'the source the destination carries at start-up is lit');
    await page.locator('#button-Src3').click();
    await expect(crosspoint(page, 34), '3', 'the press routed');
    await page.waitForFunction(() => document.querySelector('#button-Src3').classList.contains('sheet-SB_Lit') &&
      !document.querySelector('#button-Src1').classList.contains('sheet-SB_Lit'), null, { timeout: 3000 });
    assert.match(await page.locator('#last-take').textContent(),
      /^Last route: 3 Graphics 1 -> 34 Destination 34 at \d\d:\d\d:\d\d$/);

    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForTimeout(100);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth),
      'no sideways panning on a phone');
    assert.deepEqual(await wholeButtons(page, 390), [], 'buttons cut or out of reach at 390 px');
    const cut = await page.locator('.ctl-label, .ctl-text .value').evaluateAll((all) =>
      all.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
    assert.deepEqual(cut, [], 'captions and displays cut at 390 px');
    assert.doesNotMatch(await panelWords(page), xyWords);
    await axeViolations(page, 'button panel on a phone');
    await page.close();
  } finally {
    await stopPanelhost(buttons);
  }
});

test('a tap after a scroll chooses what was tapped', async () => {
  const page = await openPanel();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  // A touch screen's rows are taller: the page measures them as it loads.
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.readyMs, null, { timeout: 10000 });
  await page.locator('#list-Sources').evaluate((box) => {
    box.scrollTop = 59 * parseFloat(getComputedStyle(box).getPropertyValue('--row-height'));
  });
  const option = page.locator('#list-Sources [data-index="60"]');
  await option.waitFor();
  const b = await option.boundingBox();
  const at = [{ x: b.x + b.width / 2, y: b.y + b.height / 2 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await expect(field(page, 'New'), '60', 'the tapped source');
  assert.ok(await page.locator('#list-Sources').evaluate((box) => box.scrollTop > 0), 'the list stayed');
  await page.keyboard.press('Escape');
  await cdp.detach();
  await page.close();
});

test('ready time and bytes per flash tick, 128 and 4096 entries', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'vur-router-'));
  const config = path.join(dir, 'router.json');
  writeFileSync(config, JSON.stringify({ devices: [{ name: 'VUR SDI Router', device: 7,
    sources: 4096, destinations: 4096 }] }));
  const big = await startPanelhost(['--config', programPath(config)]);
  try {
    for (const [entries, url] of [[128, host.url], [4096, big.url]]) {
      const times = [];
      let nodes = 0;
      for (let i = 0; i < 3; ++i) {
        const page = await openPanel(url);
        times.push(Number(await page.evaluate(() => document.body.dataset.readyMs)));
        nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
        await page.close();
      }
      // The stream while Take flashes: every message after the first is one change.
      const controller = new AbortController();
      const stream = await fetch(url + 'api/events', { signal: controller.signal });
      const reader = stream.body.getReader();
      const ticks = [];
      const post = (what, body) => fetch(url + 'api/' + what, { method: 'POST',
        headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      await post('choose', { control: 'Sources', value: 12 });
      await post('choose', { control: 'Destinations', value: 34 });
      let text = '';
      let first = true;  // the whole state
      const until = Date.now() + 3500;
      while (Date.now() < until && ticks.length < 2) {
        const { value } = await reader.read();
        text += Buffer.from(value).toString('utf8');
        let end;
        while ((end = text.indexOf('\n\n')) >= 0) {
          const frame = text.slice(0, end);
          text = text.slice(end + 2);
          const data = frame.split('\n').find((l) => l.startsWith('data: '));
          if (!data) continue;
          if (!first && data.includes('"cause":"tick 1"')) ticks.push(Buffer.byteLength(frame) + 2);
          first = false;
        }
      }
      controller.abort();
      await post('press', { control: 'Clear' });
      times.sort((a, b) => a - b);
      console.log(`measure: ${entries} entries: page ready in ${times[1]} ms (median of 3), ` +
        `${nodes} elements, ${ticks[0]} bytes pushed per flash tick`);
      assert.ok(ticks.length >= 1, 'a flash tick came');
    }
    // The panel tallies destinations 1 to 128: the router view says which it does not.
    const page = await openPanel(big.url);
    assert.equal(await page.locator('#untallied-legend').isVisible(), true, 'the legend');
    await crosspoint(page, 200).textContent();
    assert.equal(await page.locator('tr[data-dest="200"]').evaluate((r) => r.classList.contains('untallied')), true);
    await crosspoint(page, 100).textContent();
    assert.equal(await page.locator('tr[data-dest="100"]').evaluate((r) => r.classList.contains('untallied')), false);
    await page.close();
  } finally {
    await stopPanelhost(big);
    rmSync(dir, { recursive: true, force: true });
  }
});

// The routes the panel has sent (RC commands of a press) in the host's log, and the text
// beside Take.
const routesSent = async (url = host.url) =>
  (await state(url)).log.filter((e) => e.text.startsWith('RC ')).length;
const takeNote = (page) => page.locator('#take-refused').textContent();

test('a stalled module thread: the page covers as for a frozen host, and a Take pressed into it is never made', async () => {
  assert.ok(existsSync(stallsModule), `no stalling panel at ${stallsModule}`);
  const stalling = await startPanelhost(['--module', programPath(stallsModule)]);
  try {
    const page = await openPanel(stalling.url);
    for (const seconds of [3, 6]) {
      await pick(page, 'Sources', 12);
      await pick(page, 'Destinations', 34);
      await waitArmed(page);
      const before = await routesSent(stalling.url);
      // Another panel routes source n to 128: the module thread blocks for n s.
      const stall = fetch(stalling.url + 'api/route', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ source: seconds, dest: 128 }),
      }).catch(() => {});
      await page.waitForTimeout(300);
      await take(page).click();
      await expect(page.locator('#take-refused'),
        'Take refused: too late: the panel was busy for too long. Nothing was routed.',
        `the Take into a ${seconds} s stall`, 2500);
      if (seconds >= 3) {
        await page.waitForFunction(() => document.querySelector('#panel-wrap').classList.contains('lost'),
          null, { timeout: 3000 });
        await expect(page.locator('#lost-text'), 'No answer from panelhost', 'the cover');
        await axeViolations(page, `covered (${seconds} s stall)`);
      }
      await stall;
      await page.waitForFunction(() => !document.querySelector('#panel-wrap').classList.contains('lost'),
        null, { timeout: 8000 });
      await page.waitForTimeout(500);
      const after = await state(stalling.url);
      assert.equal(await routesSent(stalling.url), before, `no route after a ${seconds} s stall`);
      assert.equal(after.router.crosspoints[34 - 1], 34, 'destination 34 as it was');
      assert.match(await page.locator('#last-take').textContent(), /^Last take: none yet/);
      await page.keyboard.press('Escape');
    }
    await page.close();
  } finally {
    await stopPanelhost(stalling);
  }
});

test('two pages: a Take routes only a choice its page has shown for a second; two Takes route once', async () => {
  const a = await openPanel();
  const b = await openPanel();
  await pick(a, 'Sources', 12);
  await pick(a, 'Destinations', 34);
  await waitArmed(a);
  await a.waitForTimeout(1500);
  for (const [list, index] of [['Sources', 8], ['Destinations', 5]]) {
    const before = await routesSent();
    await pick(b, list, index);
    await expect(field(a, list === 'Sources' ? 'New' : 'Did'), String(index), 'page A redrew');
    // Pressed at once: Playwright's own click waits for frames, which a page in the
    // background draws about once a second.
    await a.waitForTimeout(150);
    await take(a).evaluate((button) => button.click());
    await expect(a.locator('#take-refused'),
      'Take refused: the choice changed on another page a moment ago. Nothing was routed.',
      `A's Take after B chose ${list} ${index}`);
    assert.equal(await routesSent(), before, `nothing routed after B chose ${list} ${index}`);
    await waitArmed(a);
  }
  // Shown for over a second now: A's Take routes what A sees, 8 -> 5; B pressing at the same
  // moment routes nothing more.
  await a.waitForTimeout(1100);
  const before = await routesSent();
  await Promise.all([a, b].map((p) => take(p).evaluate((button) => button.click())));
  await a.waitForFunction(() => /^Last take: 8 .* -> 5 /.test(document.querySelector('#last-take').textContent),
    null, { timeout: 3000 });
  await a.waitForTimeout(300);
  assert.equal(await routesSent(), before + 1, 'two Takes together route once');
  assert.equal((await state()).router.crosspoints[5 - 1], 8);
  assert.equal(await takeNote(a), '', 'the earlier refusal went with the route');
  await a.close();
  await b.close();
});

test('F2 with a keyboard choice still waiting: the choice goes out, the Take waits for the next press', async () => {
  const page = await openPanel();
  await pick(page, 'Sources', 12);
  await pick(page, 'Destinations', 34);
  await waitArmed(page);
  const before = await routesSent();
  // The arrow and F2 at once, well within the pause, however busy the machine.
  await page.locator('#list-Destinations').evaluate((box) => {
    box.focus();
    for (const key of ['ArrowDown', 'F2']) {
      box.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    }
  });
  await expect(page.locator('#take-refused'),
    'Take not done: 35 was still to be chosen and is chosen now. Press Take again.', 'F2 on 35');
  await expect(field(page, 'Did'), '35', 'the cursor\'s destination chosen');
  assert.equal(await routesSent(), before, 'nothing routed by the first F2');
  await waitArmed(page);
  await page.keyboard.press('F2');
  await page.waitForFunction(() => /^Last take: 12 .* -> 35 /.test(document.querySelector('#last-take').textContent),
    null, { timeout: 3000 });
  assert.equal((await state()).router.crosspoints[35 - 1], 12);
  // A display holds two lines whatever it shows: a long name does not move Take.
  const takeTop = () => take(page).evaluate((b) => b.getBoundingClientRect().top);
  const top = await takeTop();
  await field(page, 'NewSrcName').evaluate((e) => { e.textContent = 'A very long source name '.repeat(6); });
  assert.equal(await takeTop(), top, 'Take moved under a long name');
  await page.close();
});

test('a slow network: no choice or Take refused at 100 and 300 ms round trip', async () => {
  for (const [roundTrip, takes] of [[100, 16], [300, 50]]) {
    const proxy = await startDelayProxy({ target: host.url, delayMs: roundTrip / 2 });
    try {
      const page = await openPanel(proxy.url);
      let refused = 0;
      for (let i = 0; i < takes; ++i) {
        const source = 1 + (i % 20);
        const dest = 60 + (i % 30);
        await pick(page, 'Sources', source);
        await pick(page, 'Destinations', dest);
        await page.waitForFunction(([s, d]) => document.querySelector('#ctl-New .value').textContent === String(s) &&
          document.querySelector('#ctl-Did .value').textContent === String(d) &&
          !document.querySelector('#button-Take').disabled, [source, dest], { timeout: 5000 });
        await take(page).click();
        await page.waitForFunction(([s, d]) => document.querySelector('#last-take').textContent.startsWith('Last take: ' + s + ' ') &&
          document.querySelector('#last-take').textContent.includes('-> ' + d + ' ') ||
          document.querySelector('#take-refused').textContent !== '', [source, dest], { timeout: 5000 });
        const notes = await page.evaluate(() => [...document.querySelectorAll('#take-refused, .list-note')]
          .map((e) => e.textContent).filter(Boolean));
        if (notes.length) {
          refused += 1;
          console.log(`at ${roundTrip} ms, take ${i + 1}: ${notes.join(' / ')}`);
        }
      }
      assert.equal(refused, 0, `refused at ${roundTrip} ms round trip, of ${takes} Takes`);
      await page.close();
    } finally {
      await proxy.close();
    }
  }
});

test('a lost answer: the page says it cannot know, then shows what the router did', async () => {
  const proxy = await startDelayProxy({ target: host.url, delayMs: 20 });
  try {
    const page = await openPanel(proxy.url);
    await pick(page, 'Sources', 5);
    await pick(page, 'Destinations', 40);
    await waitArmed(page);
    // Every text beside Take from now on: none may say nothing was routed.
    await page.evaluate(() => {
      window.takeNotes = [];
      new MutationObserver(() => window.takeNotes.push(document.querySelector('#take-refused').textContent))
        .observe(document.querySelector('#panel'), { subtree: true, childList: true, characterData: true });
    });
    proxy.loseNextAnswer('POST /api/press');
    await take(page).click();
    await page.waitForFunction(() => /^Last take: 5 .* -> 40 /.test(document.querySelector('#last-take').textContent),
      null, { timeout: 3000 });
    await page.waitForTimeout(300);
    assert.equal((await state()).router.crosspoints[40 - 1], 5, 'the host routed');
    const notes = await page.evaluate(() => window.takeNotes);
    assert.ok(notes.every((n) => !/Nothing was routed/.test(n)), notes.join(' / '));
    assert.ok(notes.includes('Take: no answer: check the router view.') ||
      (await takeNote(page)) === '', notes.join(' / '));
    // Another panel routes 7 there: the last-take line follows the router.
    await fetch(host.url + 'api/route', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"source":7,"dest":40}',
    });
    await page.waitForFunction(() => / 40 now carries 7 /.test(document.querySelector('#last-take').textContent),
      null, { timeout: 3000 });
    await page.close();
  } finally {
    await proxy.close();
  }
});

test('phone: a double tap on Take takes once and the page stays where it was', async () => {
  const page = await openPanel();
  await page.setViewportSize({ width: 390, height: 664 });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.readyMs, null, { timeout: 10000 });
  await pick(page, 'Sources', 14);
  await pick(page, 'Destinations', 44);
  await waitArmed(page);
  // Take near the top of the screen, the lists above it scrolled away.
  await page.evaluate(() => {
    const b = document.querySelector('#button-Take').getBoundingClientRect();
    window.scrollBy(0, b.top - 40);
  });
  const scrolled = await page.evaluate(() => window.scrollY);
  const before = await routesSent();
  const b = await take(page).boundingBox();
  const at = [{ x: b.x + b.width / 2, y: b.y + b.height / 2 }];
  for (let i = 0; i < 2; ++i) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await page.waitForTimeout(120);
  }
  await page.waitForTimeout(500);
  assert.equal(await routesSent(), before + 1, 'one route');
  assert.equal(await page.evaluate(() => window.scrollY), scrolled, 'the page did not move');
  assert.equal((await state()).router.crosspoints[44 - 1], 14);
  assert.deepEqual(await chosen(page, 'Sources'), [], 'no source chosen by the second tap');
  await cdp.detach();
  await page.close();
});

test('a host that stops answering is covered, and a Take pressed into it is never made', async () => {
  const page = await openPanel();
  await pick(page, 'Sources', 6);
  await pick(page, 'Destinations', 8);
  await waitArmed(page);
  const before = (await state()).router.crosspoints[8 - 1];
  // Stopped, the host keeps its connections open: only its silence shows. Under a runner
  // the program is a process group's (tests/support).
  const signal = (name) => process.kill(process.env.PANELHOST_RUNNER ? -host.child.pid : host.child.pid, name);
  signal('SIGSTOP');
  try {
    await take(page).click();
    await page.waitForFunction(() => document.querySelector('#panel-wrap').classList.contains('lost'),
      null, { timeout: 3000 });
    await expect(page.locator('#lost-text'), 'No answer from panelhost', 'the cover');
    // Frozen, with a destination chosen: the greyed router view still reads.
    await axeViolations(page, 'frozen');
  } finally {
    signal('SIGCONT');
  }
  await expect(page.locator('#take-refused'),
    'Take refused: too late. Nothing was routed.', 'the late Take', 5000);
  await page.waitForFunction(() => !document.querySelector('#panel-wrap').classList.contains('lost'),
    null, { timeout: 5000 });
  await page.waitForTimeout(300);
  assert.equal((await state()).router.crosspoints[8 - 1], before, 'no route after the host woke');
  await axeViolations(page, 'refused-take');
  await pick(page, 'Sources', 6);
  await page.waitForFunction(() => document.querySelector('#take-refused').hidden, null,
    { timeout: 3000 });
  await page.keyboard.press('Escape');
  await page.close();
});

test('a lost connection greys the panel and refuses input until panelhost is back', async () => {
  const page = await openPanel();
  const port = new URL(host.url).port;
  await killPanelhost(host);
  host = null;
  await page.waitForFunction(() => document.querySelector('#panel-wrap').classList.contains('lost'),
    null, { timeout: 5000 });
  await expect(page.locator('#lost-text'), 'Connection lost, reconnecting', 'the cover');
  await expect(page.locator('#link'), 'Connection lost, reconnecting', 'the status');
  assert.equal(await page.evaluate(() => document.body.classList.contains('offline')), true,
    'the router view and the log greyed too');
  const lastTake = await page.locator('#last-take').textContent();
  assert.notEqual(lastTake, 'Last take: none yet', 'the old host made takes');
  // A click meanwhile neither reaches anyone nor shows as a choice.
  await page.locator('#list-Sources [data-index="3"]').click({ force: true });
  assert.deepEqual(await chosen(page, 'Sources'), []);
  assert.equal(await page.locator('#panel-wrap').evaluate((w) => w.inert), true);

  host = await startPanelhost([], Number(port));
  await page.waitForFunction(() => !document.querySelector('#panel-wrap').classList.contains('lost'),
    null, { timeout: 5000 });
  await expect(page.locator('#link'), 'Live', 'live again');
  // The new host's state: its router starts with destination d on source d.
  await expect(crosspoint(page, 34), '34', 'the restarted host\'s crosspoint');
  await expect(page.locator('#last-take'), 'Last take: none yet', 'the old host\'s take is gone');
  assert.deepEqual(await chosen(page, 'Sources'), []);
  await pick(page, 'Sources', 3);
  await expect(field(page, 'New'), '3', 'operable again');
  await page.close();
});
