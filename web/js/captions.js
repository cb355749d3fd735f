// Captions renamed in place: one text field per input, output or scene. A field saves
// on Enter or when it loses focus; the unit's refusal is shown beside it and the field
// keeps what was typed, so nothing is silently changed.
import { send } from './api.js';
import { el, $ } from './dom.js';
import { state, subscribe, caption, ports, sceneCount, canChange } from './store.js';

const KIND = { inputs: 'input', outputs: 'output', scenes: 'scene' };
const LIMIT = 31;

function storedText(kind, n) {
  const list = (state.captions && state.captions[kind]) || [];
  return list[n - 1] || '';
}

// One caption field; kind is 'inputs', 'outputs' or 'scenes'.
export class CaptionField {
  // done(saved) is called after a save that the unit took (true) or on Escape (false).
  constructor(kind, n, label, done = null) {
    this.kind = kind;
    this.n = n;
    this.done = done;
    this.input = el('input', {
      type: 'text',
      class: 'capfield',
      spellcheck: 'false',
      autocomplete: 'off',
      'aria-label': label,
      'data-kind': kind,
      'data-n': String(n),
    });
    this.note = el('span', { class: 'capnote', 'aria-live': 'polite' });
    this.node = el('span', { class: 'capedit' }, [this.input, this.note]);
    this.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        this.save();
      } else if (e.key === 'Escape') {
        this.reset();
        if (this.done) this.done(false);
      }
    });
    this.input.addEventListener('change', () => this.save());
    this.input.addEventListener('input', () => {
      this.tried = null;
      this.count();
    });
    this.refresh();
  }

  dirty() {
    return this.input.value !== storedText(this.kind, this.n);
  }

  // Takes the stored text unless the operator is typing in this field.
  refresh() {
    if (document.activeElement === this.input || this.node.dataset.kind === 'error') return;
    this.input.value = storedText(this.kind, this.n);
    this.input.placeholder = String(this.n);
  }

  reset() {
    this.node.dataset.kind = '';
    this.note.textContent = '';
    this.input.value = storedText(this.kind, this.n);
  }

  count() {
    const long = this.input.value.length > LIMIT;
    this.note.textContent = long ? `${this.input.value.length}/${LIMIT}` : '';
    this.node.dataset.kind = long ? 'warn' : '';
  }

  // Enter and the change that follows it ask once; a refused text is not sent again
  // until it is edited.
  async save() {
    if (this.busy || this.input.value === this.tried) return;
    if (!this.dirty()) {
      this.reset();
      return;
    }
    if (!canChange()) {
      this.fail('The switcher is not running.');
      return;
    }
    const text = this.input.value;
    this.tried = text;
    this.busy = true;
    try {
      await send('PUT', '/api/captions', { kind: KIND[this.kind], number: this.n, text });
      this.tried = null;
      this.node.dataset.kind = 'ok';
      this.note.textContent = 'saved';
      if (this.done) this.done(true);
      setTimeout(() => {
        if (this.node.dataset.kind === 'ok') {
          this.node.dataset.kind = '';
          this.note.textContent = '';
        }
      }, 1500);
    } catch (e) {
      this.fail(e.message);
    } finally {
      this.busy = false;
    }
  }

  fail(message) {
    this.node.dataset.kind = 'error';
    this.note.textContent = message;
    this.input.setAttribute('aria-invalid', 'true');
    this.input.addEventListener('input', () => this.input.removeAttribute('aria-invalid'), { once: true });
  }
}

// The captions page: inputs, outputs and scenes as lists of fields.
class CaptionsView {
  constructor() {
    this.fields = { inputs: [], outputs: [], scenes: [] };
    this.tab = 'inputs';
    for (const button of document.querySelectorAll('#cap-tabs button')) {
      button.addEventListener('click', () => this.show(button.dataset.tab));
    }
    subscribe((changed) => {
      if (changed.has('ports') || changed.has('scenes')) this.build();
      else if (changed.has('captions')) for (const list of Object.values(this.fields)) for (const f of list) f.refresh();
      if (changed.has('running') || changed.has('link')) $('#cap-list').classList.toggle('locked', !canChange());
    });
  }

  build() {
    const counts = { inputs: ports(), outputs: ports(), scenes: sceneCount() };
    for (const kind of Object.keys(this.fields)) {
      const word = { inputs: 'Input', outputs: 'Output', scenes: 'Scene' }[kind];
      this.fields[kind] = Array.from({ length: counts[kind] }, (_, k) => new CaptionField(kind, k + 1, `${word} ${k + 1}`));
    }
    this.show(this.tab);
  }

  show(tab) {
    this.tab = tab;
    for (const button of document.querySelectorAll('#cap-tabs button')) {
      button.setAttribute('aria-selected', String(button.dataset.tab === tab));
    }
    const list = $('#cap-list');
    list.replaceChildren(
      ...this.fields[tab].map((f) => el('label', { class: 'capitem' }, [el('span', { class: 'capnum', text: String(f.n) }), f.node])),
    );
  }
}

export function startCaptions() {
  return new CaptionsView();
}

export { caption };
