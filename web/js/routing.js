// The routing view: the crosspoint grid with its toolbar (find, input-then-outputs,
// prepare and take, whole-matrix actions) and the line that names the hovered point.
import { send } from './api.js';
import { CrosspointGrid } from './grid.js';
import { el, $, say, sayDown, sayFailed } from './dom.js';
import { state, subscribe, caption, ports, canChange } from './store.js';
import { confirmBox } from './dialog.js';
import { CaptionField } from './captions.js';

// "5 Camera 2", or "5" when the port has no caption of its own.
const name = (kind, n) => {
  const text = caption(kind, n);
  return text === String(n) ? String(n) : `${n} ${text}`;
};

class RoutingView {
  constructor() {
    this.prepare = false;
    this.pending = new Map();
    this.matches = [];
    this.matchAt = -1;
    this.message = $('#route-msg');
    this.grid = new CrosspointGrid($('#xscroll'), {
      cell: (o, i) => this.route([[o, i]]),
      inputHead: (i) => this.select(this.grid.selected === i ? 0 : i),
      outputHead: (o) => this.toggleOutput(o),
      describe: (o, i) => this.describe(o, i),
      rename: (kind, n, node) => this.rename(kind, n, node),
      label: (o, i) => this.label(o, i),
    });
    $('#prepare').addEventListener('change', (e) => this.setPrepare(e.target.checked));
    $('#take').addEventListener('click', () => this.take());
    $('#cancel').addEventListener('click', () => this.cancel());
    $('#sel-all').addEventListener('click', () => this.selectedToAll());
    $('#sel-none').addEventListener('click', () => this.selectedToNone());
    $('#sel-clear').addEventListener('click', () => this.select(0));
    $('#all-one').addEventListener('click', () => this.allToAll());
    $('#all-off').addEventListener('click', () => this.allOff());
    const find = $('#find');
    find.addEventListener('input', () => this.find(find.value));
    find.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        this.nextMatch(e.shiftKey ? -1 : 1);
      } else if (e.key === 'Escape') {
        find.value = '';
        this.find('');
      }
    });
    $('#find-next').addEventListener('click', () => this.nextMatch(1));
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.grid.selected && !e.target.closest('input, textarea, dialog')) this.select(0);
    });
    // The grid takes the room the view leaves it: sized again when the window, the
    // toolbar (it wraps) or the prepare bar change that room.
    this.fitting = new ResizeObserver(() => this.grid.fit());
    for (const node of [$('#view-routing'), $('.routing .toolbar'), $('#salvo')]) this.fitting.observe(node);
    subscribe((changed) => this.onState(changed));
  }

  onState(changed) {
    if (changed.has('ports') && ports() !== this.grid.n) {
      this.grid.build(ports());
      this.pending.clear();
      this.captions();
      this.showSelection();
      this.showPending();
    }
    if (!this.grid.n) return;
    if (changed.has('captions') || changed.has('ports')) {
      this.captions();
      if ($('#find').value) this.find($('#find').value);
    }
    if (changed.has('routes') && Array.isArray(state.routes)) {
      this.grid.setRoutes(state.routes);
      this.dropTakenPending();
    }
    if (changed.has('running') || changed.has('link')) this.showLock();
    if (changed.has('routes') && !performance.getEntriesByName('mx-grid-ready').length) {
      // Marks for the page benchmark: the first routing in the grid, and after its paint.
      performance.mark('mx-grid-ready');
      requestAnimationFrame(() => setTimeout(() => performance.mark('mx-grid-painted'), 0));
    }
  }

  // Renames a port where it stands: a caption field over its heading.
  rename(kind, n, node) {
    this.closeRename();
    const word = kind === 'inputs' ? 'input' : 'output';
    const box = el('div', { class: 'renamebox', role: 'dialog', 'aria-label': `Rename ${word} ${n}` });
    const field = new CaptionField(kind, n, `Caption of ${word} ${n}`, () => this.closeRename());
    box.append(el('span', { class: 'renametitle', text: `Rename ${word} ${n}` }), field.node);
    const at = node.getBoundingClientRect();
    box.style.left = `${Math.max(8, Math.min(at.left, window.innerWidth - 340))}px`;
    box.style.top = `${Math.min(at.bottom + 4, window.innerHeight - 90)}px`;
    document.body.append(box);
    this.renaming = box;
    field.input.focus();
    field.input.select();
    this.outside = (e) => {
      if (!box.contains(e.target)) this.closeRename();
    };
    setTimeout(() => document.addEventListener('pointerdown', this.outside), 0);
  }

  closeRename() {
    if (!this.renaming) return;
    this.renaming.remove();
    this.renaming = null;
    document.removeEventListener('pointerdown', this.outside);
  }

  captions() {
    this.grid.setCaptions((i) => caption('inputs', i), (o) => caption('outputs', o));
  }

  showLock() {
    const locked = !canChange();
    this.grid.grid.classList.toggle('locked', locked);
    for (const id of ['take', 'sel-all', 'sel-none', 'all-one', 'all-off']) $(`#${id}`).disabled = locked;
    this.showPending();
  }

  current(o) {
    return state.routes ? Number(state.routes[o - 1]) || 0 : 0;
  }

  // changes: [[output, input], ...] with input 0 = off.
  async route(changes) {
    if (!canChange()) {
      sayDown(this.message, 'The switcher is not running: changes are off until it is back.');
      return;
    }
    if (this.prepare) {
      for (const [o, i] of changes) {
        if (this.current(o) === i) this.pending.delete(o);
        else this.pending.set(o, i);
      }
      this.showPending();
      return;
    }
    const routes = changes.filter(([o, i]) => this.current(o) !== i).map(([output, input]) => ({ output, input }));
    if (!routes.length) return;
    try {
      await send('PUT', '/api/routes', { routes });
      say(this.message, '');
    } catch (e) {
      sayFailed(this.message, e);
    }
  }

  select(i) {
    this.grid.setSelectedInput(i);
    this.showSelection();
  }

  showSelection() {
    const i = this.grid.selected;
    $('#sel-box').hidden = !i;
    $('#sel-hint').hidden = Boolean(i);
    if (i) $('#sel-name').textContent = name('inputs', i);
    $('#sel-box').setAttribute('aria-label', i ? `Input ${name('inputs', i)} selected` : '');
  }

  // Input-then-outputs: an output fed by the selected input goes off, any other takes it.
  toggleOutput(o) {
    const i = this.grid.selected;
    if (!i) {
      say(this.message, 'Pick an input first: click its number at the top of the grid.', '');
      return;
    }
    const target = this.effective(o) === i ? 0 : i;
    this.route([[o, target]]);
  }

  // The route an output will have: the prepared one in prepare mode, else the live one.
  effective(o) {
    if (this.prepare && this.pending.has(o)) return this.pending.get(o);
    return this.current(o);
  }

  selectedToAll() {
    const i = this.grid.selected;
    if (!i) return;
    this.route(Array.from({ length: ports() }, (_, k) => [k + 1, i]));
  }

  selectedToNone() {
    const i = this.grid.selected;
    if (!i) return;
    const changes = [];
    for (let o = 1; o <= ports(); o += 1) if (this.effective(o) === i) changes.push([o, 0]);
    this.route(changes);
  }

  async allToAll() {
    if (!this.prepare && !(await confirmBox('Route every input to the output of the same number?', 'Route 1:1'))) return;
    this.route(Array.from({ length: ports() }, (_, k) => [k + 1, k + 1]));
  }

  async allOff() {
    if (!this.prepare && !(await confirmBox('Disconnect every output?', 'All off'))) return;
    this.route(Array.from({ length: ports() }, (_, k) => [k + 1, 0]));
  }

  setPrepare(on) {
    this.prepare = on;
    if (!on) this.pending.clear();
    document.body.classList.toggle('preparing', on);
    this.showPending();
  }

  // Changes that the live routing already holds are no longer pending.
  dropTakenPending() {
    let dropped = false;
    for (const [o, i] of this.pending) {
      if (this.current(o) === i) {
        this.pending.delete(o);
        dropped = true;
      }
    }
    if (dropped) this.showPending();
  }

  showPending() {
    if (!this.grid.n) return;
    this.grid.setPending(this.pending);
    const count = this.pending.size;
    $('#salvo').hidden = !this.prepare;
    $('#pending-count').textContent = count === 1 ? '1 change prepared' : `${count} changes prepared`;
    $('#take').disabled = !count || !canChange();
    $('#cancel').disabled = !count;
  }

  async take() {
    const routes = [...this.pending].sort((a, b) => a[0] - b[0]).map(([output, input]) => ({ output, input }));
    if (!routes.length) return;
    $('#take').disabled = true;
    try {
      await send('PUT', '/api/routes', { routes });
      this.pending.clear();
      say(this.message, routes.length === 1 ? 'Took 1 change.' : `Took ${routes.length} changes in one step.`, 'ok');
    } catch (e) {
      sayFailed(this.message, e);
    }
    this.showPending();
  }

  cancel() {
    this.pending.clear();
    this.showPending();
    say(this.message, 'Prepared changes dropped.', '');
  }

  // Find by number or caption: marks the matching headings and jumps to the first.
  find(text) {
    const query = text.trim().toLowerCase();
    const inputs = new Set();
    const outputs = new Set();
    this.matches = [];
    if (query) {
      const number = /^\d+$/.test(query) ? Number(query) : 0;
      const hits = (kind, n) => n === number || (!number && caption(kind, n).toLowerCase().includes(query));
      if (number >= 1 && number <= ports()) {
        // A number names both an input and an output: show the crosspoint of the two.
        inputs.add(number);
        outputs.add(number);
        this.matches.push([number, number]);
      }
      for (let n = 1; n <= ports() && !number; n += 1) {
        if (hits('inputs', n)) {
          inputs.add(n);
          this.matches.push([0, n]);
        }
        if (hits('outputs', n)) {
          outputs.add(n);
          this.matches.push([n, 0]);
        }
      }
    }
    this.grid.setMatches({ inputs, outputs });
    const found = $('#find-count');
    if (!query) found.textContent = '';
    else if (!this.matches.length) found.textContent = 'no match';
    else found.textContent = `${inputs.size} in, ${outputs.size} out`;
    $('#find-next').disabled = this.matches.length < 2;
    this.matchAt = -1;
    if (this.matches.length) this.nextMatch(1);
  }

  nextMatch(step) {
    if (!this.matches.length) return;
    this.matchAt = (this.matchAt + step + this.matches.length) % this.matches.length;
    const [o, i] = this.matches[this.matchAt];
    this.grid.reveal(o, i);
    if (o && i) this.grid.showHover(o, i);
  }

  label(o, i) {
    const now = this.current(o);
    const target = i ? `input ${name('inputs', i)}` : 'off';
    return `Output ${name('outputs', o)}, ${target}${now === i ? ', routed' : ''}`;
  }

  describe(o, i) {
    const line = $('#hover');
    if (!o) {
      line.textContent = '';
      return;
    }
    const now = this.current(o);
    const nowText = now ? `from input ${name('inputs', now)}` : 'off';
    const target = i ? `input ${name('inputs', i)}` : 'off';
    const action = !canChange() ? 'changes are off' : this.prepare ? `click prepares: ${target}` : `click: ${target}`;
    line.textContent = `Output ${name('outputs', o)} (now ${nowText}) — ${action}`;
  }
}

export function startRouting() {
  return new RoutingView();
}
