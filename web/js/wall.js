// Video wall: the splice list (4 bytes per output, in hex) and the splice text. An
// installer edits them; Send hands both to the unit, which sends the list to the
// matrix board and stores it with the next scene save.
import { send } from './api.js';
import { el, $, say } from './dom.js';
import { state, subscribe, caption, ports, installer, canChange } from './store.js';

const HEX8 = /^[0-9a-fA-F]{8}$/;

class WallView {
  constructor() {
    this.fields = [];
    this.edited = false;
    this.message = $('#wall-msg');
    this.text = $('#wall-text');
    this.text.addEventListener('input', () => this.markEdited());
    $('#wall-form').addEventListener('submit', (e) => {
      e.preventDefault();
      this.send();
    });
    $('#wall-reset').addEventListener('click', () => {
      this.edited = false;
      this.fill();
      say(this.message, '');
    });
    subscribe((changed) => {
      if (changed.has('ports')) this.build();
      else if (changed.has('captions')) this.captions();
      if (changed.has('splice') || changed.has('ports')) this.fill();
      if (changed.has('session') || changed.has('running') || changed.has('link')) this.showAccess();
    });
  }

  build() {
    this.fields = [];
    const rows = [];
    for (let o = 1; o <= ports(); o += 1) {
      const input = el('input', {
        type: 'text', class: 'hex', maxlength: '8', spellcheck: 'false', autocomplete: 'off',
        pattern: '[0-9A-Fa-f]{8}', 'aria-label': `Splice bytes of output ${o}`,
      });
      input.addEventListener('input', () => {
        input.classList.toggle('bad', !HEX8.test(input.value));
        this.markEdited();
      });
      this.fields.push(input);
      rows.push(el('tr', {}, [
        el('th', { scope: 'row', text: String(o) }),
        el('td', { class: 'muted' }),
        el('td', {}, input),
      ]));
    }
    $('#wall-rows').replaceChildren(...rows);
    this.captions();
    this.showAccess();
  }

  captions() {
    const rows = $('#wall-rows').children;
    for (let o = 1; o <= rows.length; o += 1) {
      const name = caption('outputs', o);
      rows[o - 1].children[1].textContent = name === String(o) ? '' : name;
    }
  }

  markEdited() {
    this.edited = true;
    $('#wall-edited').hidden = false;
  }

  // Puts the unit's list and text in the fields unless the installer is editing them.
  fill() {
    if (this.edited) return;
    const splice = state.splice || {};
    const list = String(splice.list || '');
    this.fields.forEach((input, k) => {
      input.value = list.substr(8 * k, 8).toUpperCase().padEnd(8, '0');
      input.classList.remove('bad');
    });
    this.text.value = splice.text || '';
    $('#wall-edited').hidden = true;
  }

  showAccess() {
    const may = installer() && canChange();
    for (const f of [...this.fields, this.text]) f.readOnly = !may;
    $('#wall-send').disabled = !may;
    $('#wall-reset').disabled = !may;
    $('#wall-login').hidden = installer();
  }

  async send() {
    const bad = this.fields.findIndex((f) => !HEX8.test(f.value));
    if (bad >= 0) {
      say(this.message, `Output ${bad + 1}: give 8 hexadecimal digits (4 bytes).`, 'error');
      this.fields[bad].focus();
      return;
    }
    const list = this.fields.map((f) => f.value.toUpperCase()).join('');
    try {
      await send('PUT', '/api/splice', { list, text: this.text.value });
      this.edited = false;
      this.fill();
      say(this.message, 'Sent to the matrix board. It is stored with the next scene save.', 'ok');
    } catch (e) {
      say(this.message, e.message, 'error');
    }
  }
}

export function startWall() {
  return new WallView();
}
