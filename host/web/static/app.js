// The crosspoint panel as panelhost serves it: drawn from the layout, kept current by the
// server's pushed state, operated through the server's small JSON API. Whatever the page
// shows is the host's state: while the stream is down the panel refuses input.
'use strict';

const maxLogEntries = 2000;
// A keyboard choice (arrows, typed name) goes out once the operator pauses.
const choosePauseMs = 600;
// Digits typed within this of each other make one number.
const numberPauseMs = 1000;
// The panel flashes Take this many ticks after the last choice, then disarms it.
const takeFlashes = 10;
// Takes from anywhere on the panel; Enter takes only with the focus on Take.
const takeKey = 'F2';
const reconnectMs = [250, 500, 1000, 2000];
// The host beats every second; this long without a beat and it is taken for gone.
const beatLostMs = 2000;

// A choice another page made is taken only once this page has shown it this long (the
// host holds a press to it; an operator needs about that to see a change).
const reactionMs = 1000;

const view = {
  live: false,
  // This page, to the host: its own choices are taken at once, others' after reactionMs.
  page: Math.random().toString(36).slice(2, 10) + Date.now().toString(36),
  beat: 0,              // the number of the last heartbeat heard; every action names it
  choiceShownAt: 0,     // when the lists' chosen entries last changed on this page
  takeRefused: '',      // shown beside Take until the next choice
  controls: new Map(),  // name -> { kind, root, element, list?, enabled, props }
  lists: [],            // the list controls, in layout order
  crosspoints: [],      // crosspoints[d - 1]: source on destination d
  crosspointRows: new Map(),  // destination -> row, for the rows in the document
  marks: new Map(),
  rowHeight: 0,
  chosenDest: 0,
  device: 0,
  lastLog: 0,
  lastWarning: 0,
  sources: [],
  destinations: [],
  statesheets: {},      // name -> { background, color, border } from the layout
  takes: [],            // routes the panel sent on a press, not yet seen on the router
  routeWord: 'take',    // what the panel routes with: 'take' (its Take button) or 'route'
  flashesLeft: null,    // while Take is armed
  takePressed: false,   // pressed, and the host has not answered with a state yet
  presses: 0,           // presses sent so far
  routedPress: 0,       // the press whose route the router showed last
  link: null,           // the router links ({device, state, target}), when the host has any
  tallied: null,        // [[first, last], ...] the panel registered; null: not known
  talliedChanged: false,
};

// Layout styles the page knows how to show, as CSS properties.
const sheetStyles = { background: 'background', color: 'color', border: 'border-color' };

function byId(id) { return document.getElementById(id); }

function showError(text) {
  const box = byId('error');
  box.textContent = text;
  box.hidden = false;
  clearTimeout(showError.timer);
  showError.timer = setTimeout(() => { box.hidden = true; }, 4000);
}

function announce(text) {
  const region = byId('announce');
  // The same words twice are still news.
  region.textContent = '';
  setTimeout(() => { region.textContent = text; }, 30);
}

// `quiet`: no message of its own; the caller says what went wrong. Gives the host's refusal,
// if any: `known` when the host says nothing was done (a 4xx, or 503: it never took it);
// otherwise (no answer, the reply lost, 504) the page cannot know what happened.
async function post(path, body, quiet = false) {
  if (!view.live) return null;
  try {
    const answer = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      // The host refuses an action whose beat is stale, so a press into a host that had
      // stopped is never carried out when it wakes.
      body: JSON.stringify({ ...body, beat: view.beat, page: view.page }),
    });
    if (!answer.ok) {
      const reply = await answer.json().catch(() => ({ error: answer.statusText }));
      const error = reply.error || answer.statusText;
      const known = answer.status < 500 || answer.status === 503;
      if (!quiet) showError(known ? error : 'no answer: check the router view');
      return { status: answer.status, error, known };
    }
  } catch (e) {
    if (!quiet) showError('no answer from panelhost: check the router view');
    return { status: 0, error: 'no answer from panelhost', known: false };
  }
  return null;
}

// What the panel shows chosen, as a press names it: the host runs the press only on that.
// A choice of this page still on its way counts as shown: its cursor is on it.
function shownChoice() {
  const shown = {};
  for (const list of view.lists) shown[list.name] = list.expected > 0 ? list.expected : list.selected;
  return { shown, shownMs: Math.max(0, Math.round(performance.now() - view.choiceShownAt)) };
}

function nameOf(names, index) {
  const entry = names[index - 1];
  return entry === undefined ? '' : entry;
}

function entryText(names, index) {
  return index > 0 ? index + ' ' + nameOf(names, index) : '';
}

// ---- lists: only the visible entries are in the document ---------------------------

class entry_list {
  constructor(control, root) {
    this.name = control.name;
    this.items = control.items || [];  // [index, name]
    this.shown = this.items.map((_, i) => i);  // positions in items that pass the filter
    this.selected = -1;   // the host's choice
    this.active = -1;     // the entry the keyboard is on (an index)
    this.typed = '';
    this.pauseTimer = 0;
    this.pending = false;  // the keyboard moved; the choice goes out at the pause
    this.expected = -1;    // a choice sent and not yet shown by the host
    this.answered = false; // ... and the host has answered it
    this.rendered = new Map();

    const caption = document.createElement('span');
    caption.className = 'ctl-label';
    caption.id = 'label-' + control.name;
    caption.textContent = control.label || control.name;

    this.filter = document.createElement('input');
    this.filter.type = 'search';
    this.filter.className = 'filter';
    this.filter.id = 'filter-' + control.name;
    this.filter.placeholder = 'Find\u2026';
    this.filter.setAttribute('aria-label', 'Find in ' + caption.textContent);
    this.filter.addEventListener('input', () => this.applyFilter());
    this.filter.addEventListener('keydown', (e) => this.filterKey(e));

    this.box = document.createElement('div');
    this.box.className = 'listbox';
    this.box.id = 'list-' + control.name;
    this.box.tabIndex = 0;
    this.box.setAttribute('role', 'listbox');
    this.box.setAttribute('aria-labelledby', caption.id);
    this.spacer = document.createElement('div');
    this.spacer.className = 'spacer';
    this.spacer.setAttribute('role', 'presentation');
    this.box.appendChild(this.spacer);
    this.box.addEventListener('scroll', () => this.render());
    this.box.addEventListener('keydown', (e) => this.key(e));
    // Focus by the keyboard puts it on an entry; focus by a click leaves that to the click.
    // A tap focuses the list after its pointerup (the mouse events come last), so a pointer
    // counts for a moment longer: else the focus would scroll the list away under the tap.
    this.box.addEventListener('pointerdown', () => { this.pointedAt = performance.now(); });
    this.box.addEventListener('focus', () => {
      if (this.active < 1 && performance.now() - (this.pointedAt || -1e9) > 1000) {
        this.moveTo(this.selected > 0 ? this.selected : this.firstShown(), false);
      }
    });
    this.box.addEventListener('blur', () => this.commit());
    this.box.addEventListener('click', (e) => {
      const option = e.target.closest('[role="option"]');
      if (!option) return;
      this.cancelPause();
      this.active = Number(option.dataset.index);
      this.send(this.active);
    });
    this.note = document.createElement('p');
    this.note.className = 'list-note';
    this.note.id = 'note-' + control.name;
    this.note.setAttribute('role', 'status');
    this.note.hidden = true;
    root.append(caption, this.filter, this.box, this.note);
    const largest = this.items.length ? this.items[this.items.length - 1][0] : 0;
    this.box.style.setProperty('--num-digits', String(Math.max(3, String(largest).length)));
    this.rowHeight = 0;
  }

  firstShown() { return this.shown.length ? this.items[this.shown[0]][0] : -1; }
  positionOf(index) {
    // Items are in index order, so a binary search finds an entry among the shown ones.
    let lo = 0;
    let hi = this.shown.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const at = this.items[this.shown[mid]][0];
      if (at === index) return mid;
      if (at < index) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
  }

  measure() {
    this.rowHeight = parseFloat(getComputedStyle(this.box).getPropertyValue('--row-height')) || 28;
    this.spacer.style.height = this.shown.length * this.rowHeight + 'px';
  }

  render() {
    if (!this.rowHeight) this.measure();
    const h = this.rowHeight;
    const first = Math.max(0, Math.floor(this.box.scrollTop / h) - 4);
    const last = Math.min(this.shown.length, Math.ceil((this.box.scrollTop + this.box.clientHeight) / h) + 4);
    const keep = new Set();
    for (let pos = first; pos < last; ++pos) keep.add(pos);
    const activePos = this.positionOf(this.active);
    if (activePos >= 0) keep.add(activePos);  // aria-activedescendant must exist
    for (const [pos, option] of this.rendered) {
      if (!keep.has(pos)) { option.remove(); this.rendered.delete(pos); }
    }
    for (const pos of keep) {
      let option = this.rendered.get(pos);
      const [index, name] = this.items[this.shown[pos]];
      if (!option || option.dataset.index !== String(index)) {
        option?.remove();
        option = document.createElement('div');
        option.setAttribute('role', 'option');
        option.id = 'opt-' + this.name + '-' + index;
        option.dataset.index = String(index);
        option.className = 'option';
        option.title = index + ' ' + name;
        option.style.top = pos * h + 'px';
        option.setAttribute('aria-posinset', String(pos + 1));
        option.setAttribute('aria-setsize', String(this.shown.length));
        const number = document.createElement('span');
        number.className = 'num';
        number.textContent = String(index);
        const text = document.createElement('span');
        text.className = 'name';
        text.textContent = name;
        option.append(number, text);
        this.spacer.appendChild(option);
        this.rendered.set(pos, option);
      }
      option.setAttribute('aria-selected', String(index === this.selected));
      option.classList.toggle('active', index === this.active);
    }
    if (activePos >= 0) this.box.setAttribute('aria-activedescendant', 'opt-' + this.name + '-' + this.active);
    else this.box.removeAttribute('aria-activedescendant');
  }

  clearRendered() {
    for (const option of this.rendered.values()) option.remove();
    this.rendered.clear();
  }

  applyFilter() {
    const query = this.filter.value.trim().toLowerCase();
    this.shown = [];
    this.items.forEach(([index, name], i) => {
      if (!query || String(index).startsWith(query) || name.toLowerCase().includes(query)) {
        this.shown.push(i);
      }
    });
    this.clearRendered();
    this.measure();
    this.box.scrollTop = 0;
    if (this.positionOf(this.active) < 0) this.active = -1;
    this.say(query && !this.shown.length ? 'no match for \u201c' + this.filter.value.trim() + '\u201d' : '');
    this.render();
  }

  scrollTo(index) {
    const pos = this.positionOf(index);
    if (pos < 0) return;
    const top = pos * this.rowHeight;
    if (top < this.box.scrollTop) this.box.scrollTop = top;
    else if (top + this.rowHeight > this.box.scrollTop + this.box.clientHeight) {
      this.box.scrollTop = top + this.rowHeight - this.box.clientHeight;
    }
  }

  // Moves the keyboard to entry `index`; with `choose`, it is chosen at the pause.
  moveTo(index, choose) {
    if (index < 1) return;
    this.say('');
    this.active = index;
    this.scrollTo(index);
    this.render();
    if (choose) {
      this.pending = true;
      this.restartPause();
    }
  }

  restartPause(ms = choosePauseMs) {
    clearTimeout(this.pauseTimer);
    this.pauseTimer = setTimeout(() => this.commit(), ms);
  }

  cancelPause() {
    clearTimeout(this.pauseTimer);
    this.pending = false;
    this.typed = '';
  }

  // Under the list: why nothing was chosen (empty: nothing to say).
  say(text) {
    this.note.textContent = text;
    this.note.hidden = !text;
  }

  commit() {
    const wanted = this.pending;
    this.cancelPause();
    if (wanted && this.active > 0) this.send(this.active);
  }

  send(index) {
    showTakeRefused('');
    this.say('');
    this.expected = index;
    this.answered = false;
    post('/api/choose', { control: this.name, value: index }, true).then((r) => {
      if (this.expected !== index) return;
      this.answered = true;
      if (!r) return;
      this.expected = -1;
      if (!r.known) {
        this.say('No answer for ' + index + ': check the router view.');
        return;
      }
      // Said where the operator looks, until the next choice: the cursor goes back to the
      // host's choice, which is what a Take would route.
      this.say('Choice of ' + index + ' refused: ' + r.error.replace(/[.:]?\s*nothing was done$/, '') +
        '. Still chosen: ' + (this.selected > 0 ? this.selected : 'none') + '.');
      if (this.selected > 0) this.active = this.selected;
      this.render();
    });
  }

  step(by) {
    if (!this.shown.length) return;
    let pos = this.positionOf(this.active);
    pos = pos < 0 ? (by > 0 ? 0 : this.shown.length - 1) : pos + by;
    pos = Math.max(0, Math.min(this.shown.length - 1, pos));
    this.moveTo(this.items[this.shown[pos]][0], true);
  }

  // Type-ahead: a number goes to that entry and only to it, anything else to the first
  // name that starts with what was typed (else holds it).
  typeAhead(char) {
    this.typed += char.toLowerCase();
    const typed = this.typed;
    let found = -1;
    this.say('');
    if (/^\d+$/.test(typed)) {
      const wanted = Number(typed);
      if (this.positionOf(wanted) >= 0) {
        this.moveTo(wanted, true);
        this.restartPause(numberPauseMs);
      } else {
        // 129 on a list of 128 is not 12: nothing goes out, and the list says why.
        this.say('no entry ' + typed);
        this.pending = false;
        clearTimeout(this.pauseTimer);
        this.pauseTimer = setTimeout(() => { this.typed = ''; }, numberPauseMs);
      }
      return;
    }
    if (found < 0) {
      let i = this.shown.find((s) => this.items[s][1].toLowerCase().startsWith(typed));
      if (i === undefined) i = this.shown.find((s) => this.items[s][1].toLowerCase().includes(typed));
      if (i !== undefined) found = this.items[i][0];
    }
    if (found > 0) this.moveTo(found, true);
    else this.restartPause();
  }

  key(e) {
    const page = Math.max(1, Math.floor(this.box.clientHeight / this.rowHeight) - 1);
    switch (e.key) {
      case 'ArrowDown': this.step(1); break;
      case 'ArrowUp': this.step(-1); break;
      case 'PageDown': this.step(page); break;
      case 'PageUp': this.step(-page); break;
      case 'Home': this.step(-this.shown.length); break;
      case 'End': this.step(this.shown.length); break;
      case ' ':
        if (this.typed) { this.typeAhead(' '); break; }
        this.cancelPause();
        if (this.active > 0) this.send(this.active);
        break;
      case 'Enter':
        // Enter chooses and never takes: a choice still waiting goes out now.
        this.commit();
        break;
      default:
        if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
          this.typeAhead(e.key);
          break;
        }
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  filterKey(e) {
    if (e.key === 'Escape' && this.filter.value) {
      this.clearFilter();
    } else if (e.key === 'ArrowDown') {
      this.box.focus();
    } else if (e.key === 'Enter') {
      // Only a match that cannot be the wrong one is chosen.
      if (this.filter.value.trim() && this.shown.length === 1) {
        this.active = this.items[this.shown[0]][0];
        this.send(this.active);
        this.box.focus();
      }
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  setSelected(index) {
    // The host showed this page's choice, or (answered already) someone else's after it.
    if (index === this.expected || this.answered) this.expected = -1;
    if (index === this.selected) return;
    this.selected = index;
    view.choiceShownAt = performance.now();
    // The keyboard follows the host's choice unless the operator is on the way elsewhere.
    if (!this.pending && index > 0) {
      this.active = index;
      this.scrollTo(index);
    }
    this.render();
  }

  setEnabled(enabled) {
    this.box.setAttribute('aria-disabled', String(!enabled));
    this.filter.disabled = !enabled;
  }

  // The connection went: nothing typed meanwhile may reach the host later.
  drop() { this.cancelPause(); }

  clearFilter() {
    if (!this.filter.value) return;
    this.filter.value = '';
    this.applyFilter();
  }
}

// ---- the panel ----------------------------------------------------------------------

function buildButton(control, root) {
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'button-' + control.name;
  button.textContent = control.label || control.name;
  button.addEventListener('click', () => press(control.name));
  root.appendChild(button);
  if (control.name === 'Take') {
    const left = document.createElement('span');
    left.id = 'take-left';
    left.className = 'take-left';
    const refused = document.createElement('span');
    refused.id = 'take-refused';
    refused.className = 'take-refused';
    refused.hidden = true;
    root.append(left, refused);
    button.setAttribute('aria-describedby', left.id + ' ' + refused.id);
  }
  return button;
}

function buildText(control, root) {
  const caption = document.createElement('span');
  caption.className = 'ctl-label';
  caption.id = 'label-' + control.name;
  caption.textContent = control.label || control.name;
  const value = document.createElement('output');
  value.className = 'value';
  value.id = 'value-' + control.name;
  value.setAttribute('aria-labelledby', caption.id);
  // Changes worth hearing go through the page's one live region.
  value.setAttribute('aria-live', 'off');
  root.append(caption, value);
  return value;
}

// The layout's places become a grid: each distinct left edge a column, each distinct top
// edge a row, so that controls keep their arrangement but rows grow with their captions and
// the panel can reflow. A row of buttons alone (one top edge) is a band across the grid
// whose buttons wrap onto more lines when the panel is narrow, so that none is squeezed
// below its name.
function placeOnGrid(controls) {
  const placed = controls.filter((c) => c.geometry);
  const grid = { columns: '1fr 1fr', cells: new Map(), bands: [] };
  if (placed.length !== controls.length || !placed.length) return grid;
  const rows = new Map();  // top edge -> its controls
  for (const c of placed) rows.set(c.geometry.y, [...(rows.get(c.geometry.y) || []), c]);
  const ys = [...rows.keys()].sort((a, b) => a - b);
  const rowSpan = (top, bottom) => `${ys.indexOf(top) + 1} / ${ys.filter((y) => y < bottom).length + 1}`;
  const banded = new Set();
  for (const y of ys) {
    const row = rows.get(y);
    if (!row.every((c) => c.kind === 'button')) continue;
    row.sort((a, b) => a.geometry.x - b.geometry.x);
    const [rowStart, rowEnd] = rowSpan(y, y + Math.max(...row.map((c) => c.geometry.h))).split(' / ');
    grid.bands.push({ area: `${rowStart} / 1 / ${rowEnd} / -1`, names: row.map((c) => c.name) });
    for (const c of row) banded.add(c.name);
  }
  const gridded = placed.filter((c) => !banded.has(c.name));
  if (!gridded.length) {
    grid.columns = 'minmax(0, 1fr)';
    return grid;
  }
  const xs = [...new Set(gridded.map((c) => c.geometry.x))].sort((a, b) => a - b);
  const right = Math.max(...gridded.map((c) => c.geometry.x + c.geometry.w));
  grid.columns = xs.map((x, i) => `minmax(0, ${(xs[i + 1] ?? right) - x}fr)`).join(' ');
  for (const c of gridded) {
    const g = c.geometry;
    const col = xs.indexOf(g.x) + 1;
    const colEnd = xs.filter((x) => x < g.x + g.w).length + 1;
    const [row, rowEnd] = rowSpan(g.y, g.y + g.h).split(' / ');
    grid.cells.set(c.name, `${row} / ${col} / ${rowEnd} / ${colEnd}`);
  }
  return grid;
}

// The keys the help line names: only those of the controls this panel has.
function keysHelp(state) {
  const has = (name, kind) => state.controls.some((c) => c.name === name && c.kind === kind);
  const lists = state.controls.some((c) => c.kind === 'list');
  const keys = [];
  if (lists) keys.push('Enter chooses');
  if (has('Take', 'button')) keys.push('F2 takes (or Enter with the focus on Take)');
  if (has('Clear', 'button')) keys.push('Escape clears');
  if (lists) keys.push('a typed number chooses that entry');
  const others = state.controls.some((c) => c.kind === 'button' && c.name !== 'Take' && c.name !== 'Clear');
  if (others) keys.push('Tab goes from button to button; Enter or Space presses the one with the focus');
  return keys.length ? 'Keys: ' + keys.join('; ') + '.' : '';
}

function buildPanel(state) {
  const panel = byId('panel');
  panel.textContent = '';
  view.controls.clear();
  view.lists = [];
  const lists = document.createElement('div');
  lists.className = 'lists';
  const board = document.createElement('div');
  board.className = 'board';
  const others = state.controls.filter((c) => c.kind !== 'list');
  const grid = placeOnGrid(others);
  board.style.gridTemplateColumns = grid.columns;
  const bandOf = new Map();  // control name -> the band it sits in
  for (const band of grid.bands) {
    const row = document.createElement('div');
    row.className = 'band';
    row.style.gridArea = band.area;
    board.appendChild(row);
    for (const name of band.names) bandOf.set(name, row);
  }
  for (const control of state.controls) {
    const root = document.createElement('div');
    root.className = 'ctl ctl-' + control.kind;
    root.id = 'ctl-' + control.name;
    root.dataset.control = control.name;
    const shown = { kind: control.kind, root, element: null, enabled: true, props: {} };
    if (control.kind === 'list') {
      if (control.geometry) root.style.setProperty('--layout-width', control.geometry.w);
      shown.list = new entry_list(control, root);
      shown.element = shown.list.box;
      view.lists.push(shown.list);
      lists.appendChild(root);
    } else {
      if (grid.cells.has(control.name)) root.style.gridArea = grid.cells.get(control.name);
      if (control.geometry) root.style.setProperty('--layout-width', control.geometry.w);
      shown.element = control.kind === 'button' ? buildButton(control, root) : buildText(control, root);
      (bandOf.get(control.name) || board).appendChild(root);
    }
    view.controls.set(control.name, shown);
  }
  // A panel without lists has no list column: its board takes the panel.
  panel.classList.toggle('no-lists', !view.lists.length);
  if (view.lists.length) panel.append(lists);
  panel.append(board);
  view.routeWord = view.controls.get('Take')?.kind === 'button' ? 'take' : 'route';
  const help = byId('keys-help');
  help.textContent = keysHelp(state);
  help.hidden = !help.textContent;
  for (const list of view.lists) list.measure();
  for (const list of view.lists) list.render();
}

function sourcesList() { return view.lists[0]; }

function press(name) {
  const shown = view.controls.get(name);
  if (!view.live || !shown || !shown.enabled) return;
  if (name === 'Take') {
    if (view.takePressed) return;
    // The cursor is on an entry still waiting for its pause: that goes out, and Take waits
    // for the operator to see it chosen.
    const waiting = view.lists.filter((l) => l.pending && l.active > 0);
    if (waiting.length) {
      for (const list of waiting) list.commit();
      showTakeRefused('', routeWord() + ' not done: ' + waiting.map((l) => l.active).join(' and ') +
        ' was still to be chosen and is chosen now. Press ' + routeWord() + ' again.', true);
      return;
    }
    // Until the host answers, a second press would only be refused.
    view.takePressed = true;
    shown.element.disabled = true;
  }
  for (const list of view.lists) list.drop();
  if (name === 'Take') {
    // The next choice starts from the whole list.
    for (const list of view.lists) list.clearFilter();
  }
  // Every press but Clear names the choice it was made on.
  const body = name === 'Clear' ? { control: name } : { control: name, ...shownChoice() };
  const serial = ++view.presses;
  view.pressShown = body.shown || null;
  const refused = post('/api/press', body, true);
  refused.then((r) => {
    // The router showed this press's route already: whatever the answer says (a browser may
    // send a request again whose answer it lost, and the host refuses that one), it routed.
    if (!r || view.routedPress === serial) return;
    if (!r.known) {
      // The reply is lost or the panel did not finish: the router view and the last-take
      // line say what happened, as soon as the host's state comes.
      showTakeRefused('', routeWord() + ': no answer: check the router view.');
    } else if (r.status !== 409 || /^too late|^the choice changed/.test(r.error)) {
      // A press on a Take that went off meanwhile is no news; a stale one is.
      showTakeRefused(r.error);
    }
  });
  // Without scrolling: a second tap must land where the first did, not on what moved there.
  if (name === 'Take' || name === 'Clear') sourcesList()?.box.focus({ preventScroll: true });
}

// Beside Take, until the next choice or the next route: a refused Take must not read as a
// route. `text`, when given, is said as it is.
function showTakeRefused(why, text = '', kept = false) {
  view.takeNoteKept = kept;
  view.takeRefused = text || (why ? routeWord() + ' refused: ' +
    why.replace(/[.:]?\s*nothing was (done|routed)$/, '').replace(/[.:]\s*$/, '') + '. Nothing was routed.' : '');
  drawTakeRefused();
  if (view.takeRefused) announce(view.takeRefused);
}

// The panel is built anew on every whole state; the refusal outlives that.
function drawTakeRefused() {
  const line = byId('take-refused');
  if (!line) return;
  line.textContent = view.takeRefused;
  line.hidden = !view.takeRefused;
}

function takeArmed() {
  const take = view.controls.get('Take');
  return view.live && take && take.enabled && !view.takePressed;
}

function updateControl(control) {
  const shown = view.controls.get(control.name);
  if (!shown) return;
  const props = control.props || {};
  const wasEnabled = shown.enabled;
  shown.enabled = control.enabled;
  shown.props = props;
  shown.root.classList.toggle('disabled', !control.enabled);
  shown.root.dataset.enabled = String(control.enabled);
  if (control.kind === 'list') {
    shown.list.setEnabled(control.enabled);
    if (props.select !== undefined) shown.list.setSelected(Number(props.select));
  } else if (control.kind === 'button') {
    const button = shown.element;
    const hadFocus = document.activeElement === button;
    button.disabled = !control.enabled || (control.name === 'Take' && view.takePressed);
    // A button that disables under the keyboard hands it back to the start of the road.
    if (hadFocus && button.disabled) sourcesList()?.box.focus({ preventScroll: true });
    const sheet = props.statesheet || '';
    if (button.dataset.statesheet !== sheet) {
      for (const c of [...button.classList]) {
        if (c.startsWith('sheet-')) button.classList.remove(c);
      }
      if (sheet) button.classList.add('sheet-' + sheet);
      button.dataset.statesheet = sheet;
      // The layout's own look for the statesheet, when it gives one.
      const style = view.statesheets[sheet] || {};
      for (const [key, css] of Object.entries(sheetStyles)) {
        button.style.setProperty(css, style[key] || '');
      }
    }
    if (props.text !== undefined && props.text !== '') button.textContent = props.text;
    if (control.name === 'Take' && wasEnabled !== control.enabled && !control.enabled) {
      view.flashesLeft = null;
    }
  } else {
    const text = props.text === undefined ? '' : props.text;
    if (shown.element.textContent !== text) {
      shown.element.textContent = text;
      shown.element.title = text;
    }
  }
}

function showTakeState() {
  const take = view.controls.get('Take');
  const left = byId('take-left');
  if (!take || !left) return;
  const armed = take.enabled && view.flashesLeft !== null;
  take.root.dataset.armed = String(armed);
  left.textContent = armed
    ? view.flashesLeft + (view.flashesLeft === 1 ? ' flash left' : ' flashes left')
    : take.enabled ? 'Armed' : 'Not armed';
}

// Current source and Take's state, in words, once a change has settled.
function announceChanges(before) {
  const old = view.controls.get('Old');
  const oldName = view.controls.get('OldSrcName');
  const take = view.controls.get('Take');
  const words = [];
  if (old && oldName) {
    const now = (old.props.text || '') + ' ' + (oldName.props.text || '');
    if (now !== before.current && old.props.text && old.props.text !== '-') {
      words.push('Current source ' + now.trim() + '.');
    }
  }
  if (take && take.enabled !== before.takeEnabled) {
    words.push(take.enabled ? 'Take armed, ' + takeFlashes + ' flashes.' : 'Take off.');
  }
  if (words.length) announce(words.join(' '));
}

// ---- the router ---------------------------------------------------------------------

// The router view holds only the rows that show, between two spacer rows, so that a router
// of 4096 destinations costs no more than one of 128.
function buildCrosspoints() {
  const body = byId('crosspoints').tBodies[0];
  body.textContent = '';
  view.crosspointRows = new Map();
  view.marks = new Map();  // destination -> when its mark ends
  view.rowHeight = 0;
  byId('crosspoints').setAttribute('aria-rowcount', String(view.crosspoints.length + 1));
  renderCrosspoints();
}

function crosspointRowHeight() {
  if (!view.rowHeight) {
    view.rowHeight = parseFloat(getComputedStyle(byId('crosspoints')).getPropertyValue('--xpt-row')) || 24;
  }
  return view.rowHeight;
}

function spacerRow(height) {
  const row = document.createElement('tr');
  row.className = 'pad';
  row.setAttribute('aria-hidden', 'true');
  row.style.height = height + 'px';
  return row;
}

function fillRow(row, dest) {
  const source = view.crosspoints[dest - 1];
  row.cells[2].textContent = source > 0 ? String(source) : '';
  row.cells[3].textContent = source > 0 ? nameOf(view.sources, source) : '';
  row.classList.toggle('changed', (view.marks.get(dest) || 0) > Date.now());
  row.classList.toggle('chosen', dest === view.chosenDest);
  const untallied = view.tallied !== null && !view.tallied.some(([a, b]) => dest >= a && dest <= b);
  row.classList.toggle('untallied', untallied);
  row.cells[0].title = untallied ? 'not tallied by the panel' + untalliedShows() : '';
}

function renderCrosspoints() {
  const wrap = byId('xpt-wrap');
  const body = byId('crosspoints').tBodies[0];
  const h = crosspointRowHeight();
  const count = view.crosspoints.length;
  const first = Math.max(0, Math.floor(wrap.scrollTop / h) - 8);
  const last = Math.min(count, Math.ceil((wrap.scrollTop + (wrap.clientHeight || 400)) / h) + 8);
  const rows = new Map();
  const fragment = document.createDocumentFragment();
  fragment.appendChild(spacerRow(first * h));
  for (let dest = first + 1; dest <= last; ++dest) {
    let row = view.crosspointRows.get(dest);
    if (!row) {
      row = document.createElement('tr');
      row.dataset.dest = String(dest);
      row.setAttribute('aria-rowindex', String(dest + 1));
      for (const c of ['', '', 'src', 'src-name']) row.insertCell().className = c;
      row.cells[0].textContent = String(dest);
      row.cells[1].textContent = nameOf(view.destinations, dest);
    }
    fillRow(row, dest);
    rows.set(dest, row);
    fragment.appendChild(row);
  }
  fragment.appendChild(spacerRow((count - last) * h));
  body.replaceChildren(fragment);
  view.crosspointRows = rows;
}

function setCrosspoint(dest, source, mark) {
  view.crosspoints[dest - 1] = source;
  if (mark) {
    view.marks.set(dest, Date.now() + 2500);
    setTimeout(() => {
      if ((view.marks.get(dest) || 0) <= Date.now()) view.marks.delete(dest);
      const row = view.crosspointRows.get(dest);
      if (row) fillRow(row, dest);
    }, 2600);
  }
  const row = view.crosspointRows.get(dest);
  if (row) fillRow(row, dest);
}

// Scrolls the router view, not the page, so that the panel stays where it is.
function showRow(dest) {
  const wrap = byId('xpt-wrap');
  const h = crosspointRowHeight();
  const head = byId('crosspoints').tHead.offsetHeight;
  const top = (dest - 1) * h;
  if (top < wrap.scrollTop || top + h + head > wrap.scrollTop + wrap.clientHeight) {
    wrap.scrollTop = Math.max(0, top - wrap.clientHeight / 2);
  }
  renderCrosspoints();
}

function markChosenDestination() {
  const dest = view.controls.get('Destinations');
  const index = dest ? Number(dest.props.select) : -1;
  const chosen = index > 0 ? index : 0;
  if (chosen === view.chosenDest) return;
  const was = view.crosspointRows.get(view.chosenDest);
  view.chosenDest = chosen;
  if (was) fillRow(was, Number(was.dataset.dest));
  if (chosen) showRow(chosen);
}

// What the panel routes with: its Take, or (a panel without one) a press of its own.
function routeWord() {
  return view.routeWord === 'take' ? 'Take' : 'Route';
}

// What an untallied row means on this panel: a display captioned as the current source (the
// crosspoint panel's "Old") shows "-" for it; a panel without one is only told nothing.
function untalliedShows() {
  const current = view.controls.get('Old');
  if (!current || current.kind !== 'text') return ': it is not told when they change';
  const caption = byId('label-Old')?.textContent || 'Old';
  return ': for them its ' + caption + ' shows -';
}

function takeText(t) {
  return entryText(view.sources, t.source) + ' -> ' + entryText(view.destinations, t.dest);
}

// When the page heard of it: the host's reports carry no time of their own.
function clockTime() {
  return new Date().toLocaleTimeString('en-GB', { hour12: false });
}

// A take is confirmed by the router, not by the click: the line appears once the crosspoint
// carries what the panel routed.
function confirmTakes(mark) {
  view.takes = view.takes.filter((t) => {
    if (view.crosspoints[t.dest - 1] !== t.source) return true;
    const line = 'Last ' + view.routeWord + ': ' + takeText(t) + (mark ? ' at ' + clockTime() : '');
    view.lastTake = { ...t, line };
    if (t.press) view.routedPress = t.press;
    byId('last-take').textContent = line;
    // A route that went through ends what was said about an earlier one; one replayed from
    // the log when the page reconnects is older than what was said.
    if (view.takeRefused && t.live) showTakeRefused('');
    if (mark) {
      showRow(t.dest);
      announce(line.replace('->', 'to'));
    }
    return false;
  });
  // Only the latest take can still be on its way.
  if (view.takes.length > 1) view.takes = view.takes.slice(-1);
  // The line follows the router: a destination routed over since says what it carries now.
  const last = view.lastTake;
  if (last) {
    const now = view.crosspoints[last.dest - 1];
    byId('last-take').textContent = now === last.source ? last.line
      : last.line + '; ' + last.dest + ' now carries ' + (now > 0 ? entryText(view.sources, now) : 'nothing');
  }
}

// ---- the log ------------------------------------------------------------------------

function appendLog(text, warning, cause, number) {
  const log = byId('log');
  const follow = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const item = document.createElement('li');
  item.textContent = text;
  if (warning) item.className = 'warning';
  if (cause) item.title = cause;
  if (number) item.dataset.n = String(number);
  log.appendChild(item);
  while (log.childElementCount > maxLogEntries) log.firstElementChild.remove();
  if (follow) log.scrollTop = log.scrollHeight;
}

// What the panel's commands say about Take: armed (its timer started), each flash, and
// whether it went off by itself.
function followCommand(e) {
  const cause = e.cause || '';
  let m;
  if ((m = /^ET (\d+) (\d+)$/.exec(e.text)) && Number(m[2]) > 0) {
    view.flashesLeft = takeFlashes;
    byId('take-note').hidden = true;
  } else if (/^TP 'statesheet=[^']*' '[^']*' 'Take'$/.test(e.text) && cause.startsWith('tick ')) {
    if (view.flashesLeft !== null) view.flashesLeft = Math.max(0, view.flashesLeft - 1);
  } else if (/^CD '[^']*' 'Take'$/.test(e.text)) {
    view.flashesLeft = null;
    const timedOut = cause.startsWith('tick ');
    byId('take-note').hidden = !timedOut;
    if (timedOut && e.live) announce('Take timed out: choose again');
  } else if ((m = /^RR (\d+) (\d+) (\d+)( 'ADD')?$/.exec(e.text)) && Number(m[1]) === view.device) {
    // The destinations the panel follows; beyond them its "Current source" knows nothing.
    if (!m[4] || !view.tallied) view.tallied = [];
    view.tallied.push([Number(m[2]), Number(m[3])]);
    view.talliedChanged = true;
  } else if ((m = /^RC (\d+) (\d+) (\d+) /.exec(e.text)) && cause.startsWith('press ')) {
    // A route heard live after this page pressed, of the choice the press named, is that
    // press's route; routes replayed from the log (a whole state) belong to no press.
    const t = { source: Number(m[2]), dest: Number(m[3]), press: 0, live: e.live };
    const shown = view.pressShown;
    if (e.live && (!shown || ((shown.Sources ?? t.source) === t.source &&
        (shown.Destinations ?? t.dest) === t.dest))) t.press = view.presses;
    if (Number(m[1]) === view.device) view.takes.push(t);
  } else if (/^select=/.test(e.text) || cause.startsWith('choose ')) {
    byId('take-note').hidden = true;
    // A choice clears a refusal, but not the note that asks for Take again after the choice
    // it sent itself: that stays until the operator chooses or takes.
    if (e.live && !view.takeNoteKept) showTakeRefused('');
  }
}

// The host refuses a route it cannot carry out (its router link is not live, say): the
// Take that sent it routed nothing.
function followWarning(w) {
  const m = w.source === 'host' && /^RC refused: (.*)$/.exec(w.text);
  if (!m || !view.takes.length) return;
  const refused = view.takes[view.takes.length - 1];
  view.takes = [];
  view.lastTake = null;
  byId('last-take').textContent = routeWord() + ' refused at ' + clockTime() + ': ' + takeText(refused) +
    ', nothing routed';
  showTakeRefused(m[1].replace(/;\s*nothing was routed$/, ''));
}

function updateLog(state) {
  // Commands and warnings arrive numbered; a page that reconnects gets only what it missed.
  const entries = [];
  for (const e of state.log || []) if (e.n > view.lastLog) entries.push(e);
  for (const w of state.warnings || []) if (w.n > view.lastWarning) entries.push(w);
  entries.sort((a, b) => (a.at - b.at) || (a.warning ? 1 : 0) - (b.warning ? 1 : 0));
  for (const e of entries) {
    if (e.warning) {
      view.lastWarning = e.n;
      if (!state.reset) followWarning(e);
      appendLog('[' + e.source + '] ' + e.text, true);
    } else {
      view.lastLog = e.n;
      e.live = !state.reset;
      followCommand(e);
      appendLog(e.text, false, e.cause, e.n);
    }
  }
}

// ---- state from the server ----------------------------------------------------------

function showLink() {
  const link = byId('link');
  link.textContent = view.live ? 'Live' : view.lostWhy;
  link.className = 'link ' + (view.live ? 'up' : 'down');
  const router = byId('router-link');
  const links = Array.isArray(view.link) ? view.link : [];
  router.hidden = links.length === 0;
  if (links.length > 0) {
    router.textContent = 'Router link: ' + links.map((l) => l.state +
      (links.length > 1 ? ' (device ' + l.device + ')' : '')).join(', ');
    router.title = links.map((l) => 'device ' + l.device + ': ' + l.target).join('\n');
    router.className = 'link ' + (links.every((l) => l.state === 'live') ? 'up' : 'down');
  }
  byId('link-banner').hidden = links.every((l) => l.state === 'live');
}

// The module's latest reload (panelhost run --watch, or reload at its prompt).
function showModule(module) {
  const note = byId('module-note');
  note.hidden = !module || !module.reloads;
  if (note.hidden) return;
  note.textContent = module.loaded ? 'Module reloaded: ' + module.version
    : 'Module not reloaded: ' + module.error;
  note.title = note.textContent;
  note.className = 'link ' + (module.loaded ? 'up' : 'down');
}

function setLive(live, why = 'Connection lost, reconnecting') {
  view.live = live;
  view.lostWhy = why;
  const wrap = byId('panel-wrap');
  wrap.classList.toggle('lost', !live);
  wrap.inert = !live;
  document.body.classList.toggle('offline', !live);
  byId('route-form').inert = !live;
  if (!live) {
    for (const list of view.lists) list.drop();
    byId('lost-text').textContent = why;
  }
  showLink();
}

function apply(state) {
  const before = {
    current: ['Old', 'OldSrcName'].map((n) => view.controls.get(n)?.props.text || '').join(' '),
    takeEnabled: view.controls.get('Take')?.enabled,
  };
  if (state.reset) {
    view.tallied = null;
    view.talliedChanged = true;
    byId('log').textContent = '';
    view.lastLog = 0;
    view.lastWarning = 0;
    view.takes = [];
    view.lastTake = null;
    view.choiceShownAt = performance.now();
    view.flashesLeft = null;
    view.link = null;
    byId('take-note').hidden = true;
    const router = state.router || {};
    view.sources = router.sources || [];
    view.destinations = router.destinations || [];
    view.device = router.device || 0;
    view.crosspoints = router.crosspoints || [];
    view.statesheets = state.statesheets || {};
    byId('router-name').textContent = router.name
      ? '\u201c' + router.name + '\u201d (device ' + router.device + ')' : '';
    byId('route-source').max = String(view.sources.length);
    byId('route-dest').max = String(view.destinations.length);
    if (state.panel && state.panel.title) {
      byId('title').textContent = state.panel.title;
      document.title = state.panel.title;
    }
    buildPanel(state);
    // Only what this host's log and router still show is confirmed again.
    byId('last-take').textContent = 'Last ' + view.routeWord + ': none yet';
    drawTakeRefused();
    buildCrosspoints();
  }
  if ('link' in state) view.link = state.link;
  if ('module' in state) showModule(state.module);
  view.takePressed = false;
  for (const control of state.controls || []) updateControl(control);
  updateLog(state);
  // Only a change the router reports is marked; a whole state marks nothing.
  for (const [dest, source] of (state.router && state.router.changes) || []) {
    setCrosspoint(dest, source, true);
  }
  if (view.talliedChanged) {
    view.talliedChanged = false;
    const legend = byId('untallied-legend');
    legend.textContent = 'Rows marked * are not tallied by the panel' + untalliedShows() + '.';
    legend.hidden = view.tallied === null ||
      view.tallied.every(([a, b]) => a <= 1 && b >= view.crosspoints.length);
    for (const [dest, row] of view.crosspointRows) fillRow(row, dest);
  }
  confirmTakes(!state.reset);
  // What the log replayed and the router no longer carries is history, not on its way.
  if (state.reset) view.takes = [];
  markChosenDestination();
  showTakeState();
  if (!state.reset) announceChanges(before);
  showLink();
  document.body.dataset.seq = String(state.seq);
}

function connect(attempt = 0) {
  const events = new EventSource('/api/events');
  let opened = false;
  let watchdog = 0;
  const retry = (next) => {
    setTimeout(() => connect(next), reconnectMs[Math.min(next, reconnectMs.length - 1)]);
  };
  // A host that stops (paused, swamped, its module thread stuck) keeps its connection
  // open: only its silence tells. The host beats only while its module thread answers.
  const watch = () => {
    clearTimeout(watchdog);
    watchdog = setTimeout(() => {
      events.close();
      setLive(false, 'No answer from panelhost');
      retry(0);
    }, beatLostMs);
  };
  events.addEventListener('beat', (message) => {
    view.beat = Number(message.data) || 0;
    watch();
    // Live once the state is shown and the module thread has answered.
    if (opened && !view.live) setLive(true);
  });
  events.addEventListener('state', (message) => {
    let state;
    try {
      state = JSON.parse(message.data);
    } catch (e) {
      showError('bad state from panelhost: ' + e.message);
      return;
    }
    // A stream starts whole; the page is live once it shows the host's state.
    if (!opened && !state.reset) return;
    apply(state);
    if (!opened) {
      opened = true;
      view.beat = 0;
      watch();
      if (!document.body.dataset.readyMs) {
        requestAnimationFrame(() => { document.body.dataset.readyMs = String(Math.round(performance.now())); });
      }
    }
  });
  events.addEventListener('error', () => {
    // Our own retry: soon at first, then less often, and always from a whole state.
    events.close();
    clearTimeout(watchdog);
    setLive(false);
    retry(opened ? 0 : attempt + 1);
  });
}

function init() {
  // The router view's form routes as another panel would, beside the panel: it asks first,
  // naming what it would route, so that Enter in a field never routes by itself.
  const ask = byId('route-ask');
  const hideAsk = () => { ask.hidden = true; delete ask.dataset.source; delete ask.dataset.dest; };
  byId('route-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const source = Number(byId('route-source').value);
    const dest = Number(byId('route-dest').value);
    ask.dataset.source = String(source);
    ask.dataset.dest = String(dest);
    byId('route-question').textContent = 'Route ' + entryText(view.sources, source) + ' to ' +
      entryText(view.destinations, dest) + ' as another panel?';
    ask.hidden = false;
    byId('route-confirm').focus();
  });
  byId('route-confirm').addEventListener('click', () => {
    const source = Number(ask.dataset.source);
    const dest = Number(ask.dataset.dest);
    hideAsk();
    if (source > 0 && dest > 0) post('/api/route', { source, dest });
  });
  byId('route-cancel').addEventListener('click', () => { hideAsk(); byId('route-source').focus(); });
  for (const id of ['route-source', 'route-dest']) byId(id).addEventListener('input', hideAsk);
  document.addEventListener('keydown', (e) => {
    if (!view.live || e.defaultPrevented) return;
    const target = e.target;
    if (target.closest && target.closest('aside')) return;  // the router view's own keys
    if (e.key === 'Escape') {
      e.preventDefault();
      press('Clear');
    } else if (e.key === takeKey && takeArmed()) {
      // Enter takes only on Take itself (the button's own click); from anywhere, this key.
      e.preventDefault();
      press('Take');
    }
  });
  let pending = false;
  byId('xpt-wrap').addEventListener('scroll', () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => { pending = false; renderCrosspoints(); });
  });
  // The router view's height settles after the first layout: draw every row that fits.
  new ResizeObserver(() => renderCrosspoints()).observe(byId('xpt-wrap'));
  window.addEventListener('resize', () => {
    view.rowHeight = 0;
    renderCrosspoints();
    for (const list of view.lists) { list.measure(); list.clearRendered(); list.render(); }
  });
  connect();
}

document.addEventListener('DOMContentLoaded', init);
