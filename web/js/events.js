// The event log: who changed what, from where, newest first. Read from /api/log after
// the last record seen while the view is shown: at once when the page's live state
// changes and every few seconds besides. An installer sees every
// record, an operator the routing and scene ones (the server filters).
import { getJson, send } from './api.js';
import { el, $, clear, say, sayFailed } from './dom.js';
import { subscribe, caption, canChange, ports } from './store.js';

const POLL_MS = 3000;
const KEEP = 2000;  // records kept on the page, newest
const WAYS = {
  unit: 'Unit', touch: 'Touch screen', panel: 'Front panel', remote: 'Remote', serial1: 'Control port 1',
  serial2: 'Control port 2', tcp: 'TCP 5000', udp: 'UDP', router: 'Router protocol', swp08: 'SW-P-08',
  web: 'Web page', local: 'Local',
};

function inputName(n) {
  return n === 0 ? 'off' : caption('inputs', n);
}

export function describe(e) {
  if (e.routes && e.routes.length) {
    return e.routes.map((r) => `${caption('outputs', r.output)}: ${inputName(r.before)} → ${inputName(r.after)}`).join(', ');
  }
  const parts = [];
  if (e.number !== null && e.number !== undefined) {
    parts.push(e.kind.startsWith('scene') || e.kind === 'splice' ? caption('scenes', e.number) : String(e.number));
  }
  if (e.text) parts.push(e.text);
  return parts.join(' ');
}

export function undoable(e) {
  return (e.kind === 'route' || e.kind === 'scene-recall') && e.routes && e.routes.length > 0;
}

class EventsView {
  constructor() {
    this.events = [];
    this.next = 0;
    this.busy = false;
    this.again = false;
    this.body = $('#ev-rows');
    this.message = $('#ev-msg');
    for (const id of ['#ev-kind', '#ev-way', '#ev-output']) $(id).addEventListener('change', () => this.show());
    $('#ev-csv').addEventListener('click', () => {
      location.href = '/api/log?format=csv';
    });
    subscribe((changed) => {
      // What one may see changes with the session: read it all again.
      if (changed.has('session')) this.reset();
      else if (changed.has('routes') || changed.has('captions') || changed.has('running')) this.poll();
      if (changed.has('ports') || changed.has('captions')) this.outputs();
    });
    // After the page has shown the view (its own hashchange listener runs later).
    window.addEventListener('hashchange', () => setTimeout(() => this.poll()));
    setInterval(() => this.poll(), POLL_MS);
  }

  reset() {
    this.events = [];
    this.next = 0;
    this.show();
    this.poll();
  }

  outputs() {
    const select = $('#ev-output');
    const keep = select.value;
    clear(select).append(el('option', { value: '', text: 'Every output' }));
    for (let o = 1; o <= ports(); o += 1) select.append(el('option', { value: String(o), text: caption('outputs', o) }));
    select.value = keep;
  }

  async poll() {
    // Read only while shown: a page left on another view costs the unit nothing.
    if ($('#view-events').hidden) return;
    if (this.busy) {
      this.again = true;
      return;
    }
    this.busy = true;
    try {
      let more = true;
      while (more) {
        const page = await getJson(`/api/log?since=${this.next}`);
        const known = new Set(this.events.map((e) => e.seq));
        for (const e of page.events) if (!known.has(e.seq)) this.events.push(e);
        // A log that starts again (numbers given again after a power cut) lower than
        // what the page saw is read from its start.
        more = page.next > this.next && page.next < page.last;
        this.next = page.last < this.next ? 0 : page.next;
      }
      if (this.events.length > KEEP) this.events.splice(0, this.events.length - KEEP);
      this.show();
    } catch (e) {
      if (e.status !== 401) sayFailed(this.message, e);
    } finally {
      this.busy = false;
      if (this.again) {
        this.again = false;
        this.poll();
      }
    }
  }

  show() {
    const kind = $('#ev-kind').value;
    const way = $('#ev-way').value;
    const output = Number($('#ev-output').value || 0);
    const rows = [];
    for (let i = this.events.length - 1; i >= 0; i -= 1) {
      const e = this.events[i];
      if (kind && e.kind !== kind) continue;
      if (way && e.way !== way) continue;
      if (output && !(e.routes || []).some((r) => r.output === output) && !(e.kind === 'lock' && e.number === output)) continue;
      rows.push(this.row(e));
    }
    clear(this.body).append(...rows);
    $('#ev-empty').hidden = rows.length > 0;
  }

  row(e) {
    const time = new Date(e.time);
    const when = Number.isNaN(time.getTime()) ? e.time : time.toLocaleString();
    const undo = undoable(e)
      ? el('button', { type: 'button', class: 'ghost small', text: 'Undo', disabled: !canChange(), onclick: () => this.undo(e) })
      : null;
    return el('tr', { 'data-seq': String(e.seq), 'data-kind': e.kind, 'data-way': e.way }, [
      el('td', { class: 'num', text: String(e.seq) }),
      el('td', { text: when, title: e.time }),
      el('td', { text: e.kind }),
      el('td', { text: WAYS[e.way] || e.way }),
      el('td', { text: e.peer || '' }),
      el('td', { text: describe(e) }),
      el('td', {}, undo),
    ]);
  }

  async undo(e) {
    try {
      const r = await send('POST', '/api/undo', { event: e.seq });
      say(this.message, r.event ? `Event ${e.seq} taken back (event ${r.event.seq}).` : `Event ${e.seq} taken back.`, 'ok');
      this.poll();
    } catch (error) {
      sayFailed(this.message, error);
    }
  }
}

export function startEvents() {
  return new EventsView();
}
