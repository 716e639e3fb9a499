// The crosspoint panel as panelhost serves it: drawn from the layout, kept current by the
// server's pushed state, operated through the server's small JSON API.
'use strict';

const maxLogEntries = 2000;

const view = {
  controls: new Map(),  // name -> { kind, root, element }
  crosspointRows: [],   // destination index -> row
  lastLog: 0,
  lastWarning: 0,
  sources: [],
  destinations: [],
  statesheets: {},      // name -> { background, color, border } from the layout
};

// Room above the placed controls for the captions of the top row.
const labelRoom = 16;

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

async function post(path, body) {
  try {
    const answer = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!answer.ok) {
      const reply = await answer.json().catch(() => ({ error: answer.statusText }));
      showError(reply.error || answer.statusText);
    }
  } catch (e) {
    showError('panelhost does not answer: ' + e.message);
  }
}

function nameOf(names, index) {
  const entry = names[index - 1];
  return entry === undefined ? '' : entry;
}

// ---- the panel ----------------------------------------------------------------------

function buildList(control, root) {
  const select = document.createElement('select');
  select.size = 12;
  select.id = 'list-' + control.name;
  select.setAttribute('aria-label', control.label || control.name);
  for (const [index, name] of control.items || []) {
    const option = document.createElement('option');
    option.value = String(index);
    option.textContent = index + '  ' + name;
    select.appendChild(option);
  }
  let changedAt = 0;
  select.addEventListener('change', () => {
    changedAt = Date.now();
    post('/api/choose', { control: control.name, value: Number(select.value) });
  });
  // Choosing the entry that is already chosen is a choice too (it restarts Take's flashing),
  // but the list reports no change for it.
  select.addEventListener('click', (e) => {
    const option = e.target.closest('option');
    if (!option || !option.selected || Date.now() - changedAt < 400) return;
    post('/api/choose', { control: control.name, value: Number(option.value) });
  });
  root.appendChild(select);
  return select;
}

function buildButton(control, root) {
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'button-' + control.name;
  button.textContent = control.label || control.name;
  button.addEventListener('click', () => post('/api/press', { control: control.name }));
  root.appendChild(button);
  return button;
}

function buildText(control, root) {
  const value = document.createElement('span');
  value.className = 'value';
  root.appendChild(value);
  return value;
}

function buildPanel(state) {
  const panel = byId('panel');
  panel.textContent = '';
  view.controls.clear();
  const placed = state.controls.length > 0 && state.controls.every((c) => c.geometry);
  panel.className = 'panel ' + (placed ? 'placed' : 'flow');
  // Layout units are scaled so that a small layout still makes a panel one can operate.
  let scale = 1;
  if (placed) {
    const width = (state.panel && state.panel.width) ||
      Math.max(...state.controls.map((c) => c.geometry.x + c.geometry.w));
    const height = (state.panel && state.panel.height) ||
      Math.max(...state.controls.map((c) => c.geometry.y + c.geometry.h));
    scale = width > 0 && width < 480 ? Math.max(1, Math.floor(640 / width)) : 1;
    panel.style.width = width * scale + 'px';
    panel.style.height = height * scale + labelRoom + 'px';
  } else {
    panel.style.width = '';
    panel.style.height = '';
  }
  for (const control of state.controls) {
    const root = document.createElement('div');
    root.className = 'ctl ctl-' + control.kind;
    root.id = 'ctl-' + control.name;
    root.dataset.control = control.name;
    if (placed) {
      const g = control.geometry;
      Object.assign(root.style, {
        left: g.x * scale + 'px',
        top: g.y * scale + labelRoom + 'px',
        width: g.w * scale + 'px',
        height: g.h * scale + 'px',
      });
    }
    if (control.kind !== 'button') {
      const label = document.createElement('span');
      label.className = 'ctl-label';
      label.textContent = control.label || control.name;
      root.appendChild(label);
    }
    let element;
    if (control.kind === 'list') element = buildList(control, root);
    else if (control.kind === 'button') element = buildButton(control, root);
    else element = buildText(control, root);
    panel.appendChild(root);
    view.controls.set(control.name, { kind: control.kind, root, element, select: null });
  }
}

function updateControl(control) {
  const shown = view.controls.get(control.name);
  if (!shown) return;
  const props = control.props || {};
  shown.root.classList.toggle('disabled', !control.enabled);
  shown.root.dataset.enabled = String(control.enabled);
  if (control.kind === 'list') {
    const select = shown.element;
    select.disabled = !control.enabled;
    // The host's "select" property says which entry the list shows as chosen.
    if (props.select !== undefined && props.select !== shown.select) {
      shown.select = props.select;
      select.value = props.select;
      if (select.value !== props.select) select.selectedIndex = -1;
    }
  } else if (control.kind === 'button') {
    const button = shown.element;
    button.disabled = !control.enabled;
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
  } else {
    const text = props.text === undefined ? '' : props.text;
    if (shown.element.textContent !== text) shown.element.textContent = text;
  }
}

// ---- the router ---------------------------------------------------------------------

function fillRouteForm() {
  const fill = (select, names) => {
    const keep = select.value;
    select.textContent = '';
    names.forEach((name, i) => {
      const option = document.createElement('option');
      option.value = String(i + 1);
      option.textContent = (i + 1) + '  ' + name;
      select.appendChild(option);
    });
    if (keep) select.value = keep;
  };
  fill(byId('route-source'), view.sources);
  fill(byId('route-dest'), view.destinations);
}

function buildCrosspoints(count) {
  const body = byId('crosspoints').tBodies[0];
  body.textContent = '';
  view.crosspointRows = [];
  for (let dest = 1; dest <= count; ++dest) {
    const row = body.insertRow();
    row.dataset.dest = String(dest);
    row.insertCell().textContent = String(dest);
    row.insertCell().textContent = nameOf(view.destinations, dest);
    const source = row.insertCell();
    source.className = 'src';
    const name = row.insertCell();
    name.className = 'src-name';
    row.dataset.source = '';
    view.crosspointRows[dest] = row;
  }
}

function updateCrosspoints(crosspoints) {
  if (view.crosspointRows.length !== crosspoints.length + 1) {
    buildCrosspoints(crosspoints.length);
  }
  crosspoints.forEach((source, i) => {
    const row = view.crosspointRows[i + 1];
    const text = source > 0 ? String(source) : '';
    if (row.dataset.source === text) return;
    const first = row.dataset.source === undefined || row.dataset.source === '' && !text;
    row.dataset.source = text;
    row.cells[2].textContent = text;
    row.cells[3].textContent = source > 0 ? nameOf(view.sources, source) : '';
    if (!first) {
      row.classList.add('changed');
      setTimeout(() => row.classList.remove('changed'), 1500);
    }
  });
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

function updateLog(state) {
  // Commands and warnings arrive numbered; a page that reconnects gets only what it missed.
  const entries = [];
  for (const e of state.log || []) if (e.n > view.lastLog) entries.push(e);
  for (const w of state.warnings || []) if (w.n > view.lastWarning) entries.push(w);
  entries.sort((a, b) => (a.at - b.at) || (a.warning ? 1 : 0) - (b.warning ? 1 : 0));
  for (const e of entries) {
    if (e.warning) {
      view.lastWarning = e.n;
      appendLog('[' + e.source + '] ' + e.text, true);
    } else {
      view.lastLog = e.n;
      appendLog(e.text, false, e.cause, e.n);
    }
  }
}

// ---- state from the server ----------------------------------------------------------

function apply(state) {
  if (state.reset) {
    byId('log').textContent = '';
    view.lastLog = 0;
    view.lastWarning = 0;
  }
  if (state.router) {
    if (state.router.sources || state.router.destinations) {
      view.sources = state.router.sources || view.sources;
      view.destinations = state.router.destinations || view.destinations;
      byId('router-name').textContent =
        '\u201c' + state.router.name + '\u201d (device ' + state.router.device + ')';
      fillRouteForm();
      view.crosspointRows = [];
    }
  }
  if (state.statesheets) view.statesheets = state.statesheets;
  if (state.panel && state.panel.title) {
    byId('title').textContent = state.panel.title;
    document.title = state.panel.title;
  }
  if (state.controls) {
    // A stream starts with the whole layout, list entries included; later states carry
    // only what can change.
    if (state.reset) buildPanel(state);
    for (const control of state.controls) updateControl(control);
  }
  if (state.router && state.router.crosspoints) updateCrosspoints(state.router.crosspoints);
  updateLog(state);
  document.body.dataset.seq = String(state.seq);
}

function connect() {
  const link = byId('link');
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => {
    link.textContent = 'live';
    link.className = 'link up';
  });
  events.addEventListener('state', (message) => {
    try {
      apply(JSON.parse(message.data));
    } catch (e) {
      showError('bad state from panelhost: ' + e.message);
    }
  });
  events.addEventListener('error', () => {
    // EventSource reconnects by itself; the server starts each stream with the full state.
    link.textContent = 'reconnecting';
    link.className = 'link down';
  });
}

function init() {
  byId('route-form').addEventListener('submit', (e) => {
    e.preventDefault();
    post('/api/route', {
      source: Number(byId('route-source').value),
      dest: Number(byId('route-dest').value),
    });
  });
  connect();
}

document.addEventListener('DOMContentLoaded', init);
