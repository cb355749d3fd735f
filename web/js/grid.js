// The crosspoint grid: one row per output, one column per input, and an "Off" column.
// Built once per port count from one HTML string of fixed markup (no outside text in
// it; captions go in as text afterwards); one listener on the grid serves every cell,
// and an update touches only the cells whose mark changed.

// Sizes of a cell by port count: the smallest a row may get (still easy to hit) and
// the largest either side may grow to where the window has room for it.
// base: the size where the rows need scrolling anyway.
function cellLimits(n) {
  if (n <= 8) return { minRow: 34, maxRow: 48, base: 48, maxCol: 96 };
  if (n <= 16) return { minRow: 28, maxRow: 44, base: 38, maxCol: 80 };
  if (n <= 40) return { minRow: 26, maxRow: 32, base: 30, maxCol: 48 };
  if (n <= 80) return { minRow: 24, maxRow: 26, base: 26, maxCol: 32 };
  return { minRow: 24, maxRow: 24, base: 24, maxCol: 24 };
}

const HEAD_MIN = 52;   // the column numbers, "Off" and the corner's two words
const HEAD_MAX = 132;  // longer captions are cut short with an ellipsis
const SCROLLBAR = 16;
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

let measure = null;
// Width of text in the font of node (a rotated caption's length).
function textWidth(text, node) {
  measure = measure || document.createElement('canvas').getContext('2d');
  const css = getComputedStyle(node);
  measure.font = `${css.fontWeight} ${css.fontSize} ${css.fontFamily}`;
  return measure.measureText(text).width;
}

function rowMarkup(o, n) {
  return `<div class="xrow" role="row" data-o="${o}"><div class="rh" role="rowheader"><span class="num">${o}</span><span class="cap"></span><span class="pendnote"></span></div><div class="c coff" role="gridcell"></div>${'<div class="c" role="gridcell"></div>'.repeat(n)}</div>`;
}

function headMarkup(n) {
  let html = '<div class="xrow xhead" role="row"><div class="corner" role="columnheader"><span>Outputs</span><span>Inputs</span></div><div class="ch choff" role="columnheader"><span class="num">Off</span></div>';
  for (let i = 1; i <= n; i += 1) {
    html += `<div class="ch" role="columnheader" data-i="${i}"><span class="num">${i}</span><span class="cap"></span></div>`;
  }
  return html + '</div>';
}

export class CrosspointGrid {
  // handlers: cell(output, input), inputHead(input), outputHead(output), describe(output, input)
  constructor(scroller, handlers) {
    this.scroller = scroller;
    this.handlers = handlers;
    this.n = 0;
    this.routes = [];
    this.pending = new Map();
    this.selected = 0;
    this.cursor = { o: 1, i: 1 };
    this.grid = document.createElement('div');
    this.grid.className = 'xgrid';
    this.grid.setAttribute('role', 'grid');
    this.grid.setAttribute('aria-label', 'Crosspoints: outputs by inputs');
    this.grid.setAttribute('aria-description',
      'Arrow keys move, Enter routes, S picks the column\'s input, T connects or disconnects the row\'s output with it, F2 renames.');
    this.grid.tabIndex = 0;
    this.colMark = document.createElement('div');
    this.colMark.className = 'hovercol';
    this.rowMark = document.createElement('div');
    this.rowMark.className = 'hoverrow';
    this.selMark = document.createElement('div');
    this.selMark.className = 'selcol';
    scroller.append(this.grid);
    this.grid.addEventListener('click', (e) => this.onClick(e));
    this.grid.addEventListener('pointerover', (e) => this.onHover(e));
    this.grid.addEventListener('pointerleave', () => this.hideHover());
    this.grid.addEventListener('keydown', (e) => this.onKey(e));
    this.grid.addEventListener('contextmenu', (e) => this.onContextMenu(e));
    // Only keyboard focus shows the cursor: moving it on a click's focus would scroll the
    // cell away between the press and the release.
    this.grid.addEventListener('focus', () => {
      if (this.grid.matches(':focus-visible')) this.showCursor();
    });
  }

  build(n) {
    this.n = n;
    this.routes = new Array(n).fill(-1);
    this.pending = new Map();
    this.selected = 0;
    this.grid.classList.toggle('dense', n > 40);
    let html = headMarkup(n);
    for (let o = 1; o <= n; o += 1) html += rowMarkup(o, n);
    // Where sideways scrolling may stop: at each input column's left edge (the
    // headings are sticky and the rows drawn only in sight, so neither can say).
    for (let i = 1; i <= n; i += 1) html += `<i class="snapx" style="--k:${i}"></i>`;
    this.grid.innerHTML = html;
    this.grid.append(this.selMark, this.colMark, this.rowMark);
    this.rows = [null, ...this.grid.querySelectorAll('.xrow:not(.xhead)')];
    this.heads = [this.grid.querySelector('.choff'), ...this.grid.querySelectorAll('.ch[data-i]')];
    this.cursor = { o: 1, i: 1 };
    this.headH = HEAD_MIN;
    this.sized = '';
    this.grid.style.padding = '0';
    this.pad = null;
    const { base } = cellLimits(n);
    this.size(base, base);
    // Fitted once its captions are in (setCaptions), which follow every build.
  }

  // Sizes the cells to the room the grid has: rows as tall as lets every output show
  // (within the port count's limits), columns as wide as fills the width, and the
  // heading only as tall as the longest input caption needs. Called again whenever
  // that room or the captions change.
  fit() {
    if (!this.n) return;
    const view = this.scroller.parentElement;
    if (!view || view.offsetParent === null) return;  // not shown: sized when it is
    const css = getComputedStyle(view);
    const gap = parseFloat(css.rowGap) || 0;
    let below = parseFloat(css.paddingBottom) || 0;
    for (let next = this.scroller.nextElementSibling; next; next = next.nextElementSibling) {
      if (!next.hidden) below += next.offsetHeight + gap;
    }
    const top = this.scroller.getBoundingClientRect().top - view.getBoundingClientRect().top;
    const border = 2;
    let roomH = view.clientHeight - top - below - border;
    let roomW = view.clientWidth - parseFloat(css.paddingLeft) - parseFloat(css.paddingRight) - border;
    const headW = this.rows[1].firstChild.offsetWidth;
    const { minRow, maxRow, base, maxCol } = cellLimits(this.n);
    const rowFor = (h) => {
      const fits = Math.floor((h - this.headH) / this.n);
      return fits >= minRow ? Math.min(fits, maxRow) : base;
    };
    let row = rowFor(roomH);
    if (row * this.n + this.headH > roomH) roomW -= SCROLLBAR;  // rows scroll: a bar takes width
    let col = clamp(Math.floor((roomW - headW) / (this.n + 1)), row, Math.max(row, maxCol));
    if (col * (this.n + 1) + headW > roomW) {
      // Columns scroll: their bar takes height.
      row = rowFor(roomH - SCROLLBAR);
      col = Math.max(col, row);
    }
    this.size(row, col);
    // A frame later, out of the first render's way: it measures the scroll range (a
    // layout of its own), and nothing of it shows until the grid is scrolled to its end.
    cancelAnimationFrame(this.padding);
    this.padding = requestAnimationFrame(() => this.padToWholeCells(row, col));
    if (this.selected) this.setSelectedInput(this.selected);
  }

  // Scrolled to its far end, the grid would stop part way into a column (or row) at
  // the start: room is added after the last one so that the scroll range is whole
  // cells and the first column and row in sight always show whole.
  padToWholeCells(row, col) {
    const s = this.scroller;
    this.grid.style.padding = '0';
    const rangeX = s.scrollWidth - s.clientWidth;
    const rangeY = s.scrollHeight - s.clientHeight;
    const right = rangeX > 0 ? (col - (rangeX % col)) % col : 0;
    const bottom = rangeY > 0 ? (row - (rangeY % row)) % row : 0;
    this.grid.style.padding = `0 ${right}px ${bottom}px 0`;
    this.pad = { right, bottom };
  }

  // The grid's cells without the room added after them.
  cellsWidth() {
    return this.grid.offsetWidth - (this.pad ? this.pad.right : 0);
  }

  cellsHeight() {
    return this.grid.offsetHeight - (this.pad ? this.pad.bottom : 0);
  }

  // Rows row px tall, columns col px wide (on the scroller, whose snapping uses them).
  size(row, col) {
    const key = `${this.n} ${row} ${col} ${this.headH}`;
    if (key === this.sized) return;
    this.sized = key;
    const style = this.scroller.style;
    style.setProperty('--cell', `${row}px`);
    style.setProperty('--cellw', `${col}px`);
    style.setProperty('--dot', `${Math.round(Math.min(row, col) * 0.56)}px`);
    style.setProperty('--headh', `${this.headH}px`);
    style.setProperty('--cols', `var(--headw) repeat(${this.n + 1}, var(--cellw))`);
    style.setProperty('--roww', `calc(var(--headw) + ${this.n + 1} * var(--cellw))`);
  }

  // Cell of output o (1-based) and input i (1-based; 0 = the Off column).
  cell(o, i) {
    return this.rows[o].children[i + 1];
  }

  setCaptions(inputs, outputs) {
    let longest = 0;
    for (let i = 1; i <= this.n; i += 1) {
      const text = inputs(i);
      const shown = text === String(i) ? '' : text;
      this.heads[i].lastChild.textContent = shown;
      this.heads[i].title = `Input ${i}: ${text}. Click to pick it for the outputs; right-click to rename.`;
      if (shown) longest = Math.max(longest, textWidth(shown, this.heads[i].lastChild));
    }
    // The rotated captions' room: the number above them and the paddings, 30 px.
    this.headH = longest ? clamp(Math.ceil(longest) + 34, HEAD_MIN, HEAD_MAX) : HEAD_MIN;
    this.fit();
    for (let o = 1; o <= this.n; o += 1) {
      const text = outputs(o);
      const head = this.rows[o].firstChild;
      head.children[1].textContent = text === String(o) ? '' : text;
      head.title = `Output ${o}: ${text}. Right-click to rename.`;
    }
  }

  // routes: one 1-based input per output, 0 = none. Only changed rows are touched.
  setRoutes(routes) {
    for (let o = 1; o <= this.n; o += 1) {
      const now = Number(routes[o - 1]) || 0;
      const was = this.routes[o - 1];
      if (now === was) continue;
      if (was >= 0 && was <= this.n) this.cell(o, was).classList.remove('on');
      if (now >= 0 && now <= this.n) this.cell(o, now).classList.add('on');
      this.routes[o - 1] = now;
      this.updatePendingNote(o);
    }
  }

  // pending: Map output -> input (0 = off), the prepared changes not yet taken.
  setPending(pending) {
    for (const [o, i] of this.pending) {
      if (pending.get(o) !== i) {
        this.cell(o, i).classList.remove('pend');
        this.rows[o].classList.remove('pending');
      }
    }
    for (const [o, i] of pending) {
      this.cell(o, i).classList.add('pend');
      this.rows[o].classList.add('pending');
    }
    const touched = new Set([...this.pending.keys(), ...pending.keys()]);
    this.pending = new Map(pending);
    for (const o of touched) this.updatePendingNote(o);
  }

  // The end of a row heading names the input that feeds it, or the prepared one, so
  // that the routing of a wide grid reads without scrolling sideways.
  updatePendingNote(o) {
    const note = this.rows[o].firstChild.lastChild;
    const i = this.pending.get(o);
    const now = this.routes[o - 1];
    if (i !== undefined) note.textContent = i === 0 ? '→ off' : `→ ${i}`;
    else note.textContent = now > 0 ? `← ${now}` : now === 0 ? 'off' : '';
    note.classList.toggle('is-pending', i !== undefined);
  }

  setSelectedInput(i) {
    if (this.selected) this.heads[this.selected].classList.remove('sel');
    this.selected = i;
    if (i) this.heads[i].classList.add('sel');
    this.grid.classList.toggle('has-sel', Boolean(i));
    if (i) {
      const at = this.place(this.cell(1, i));
      this.selMark.style.cssText = `display:block;left:${at.left}px;width:${at.width}px;height:${this.cellsHeight()}px`;
    } else {
      this.selMark.style.display = 'none';
    }
  }

  // Marks the matching headers; match = { inputs: Set, outputs: Set }.
  setMatches(match) {
    for (let i = 1; i <= this.n; i += 1) this.heads[i].classList.toggle('match', match.inputs.has(i));
    for (let o = 1; o <= this.n; o += 1) this.rows[o].firstChild.classList.toggle('match', match.outputs.has(o));
  }

  // Where node lies in the grid's own coordinates (rows may be skipped by the browser
  // while out of sight, so this goes by boxes rather than offsets).
  place(node) {
    const box = node.getBoundingClientRect();
    const grid = this.grid.getBoundingClientRect();
    return { left: box.left - grid.left, top: box.top - grid.top, width: box.width, height: box.height };
  }

  // Scrolls so that output o's row and input i's column show beside the sticky headers.
  reveal(o, i) {
    const s = this.scroller;
    const headW = this.rows[1].firstChild.offsetWidth + this.cell(1, 0).offsetWidth;
    const headH = this.heads[0].offsetHeight;
    if (i) {
      const col = this.cell(1, i);
      const x = this.place(col).left;
      if (x < s.scrollLeft + headW || x + col.offsetWidth > s.scrollLeft + s.clientWidth) {
        s.scrollLeft = Math.max(0, x - headW - 3 * col.offsetWidth);
      }
    }
    if (o) {
      const y = this.place(this.rows[o]).top;
      const h = this.rows[o].offsetHeight;
      if (y < s.scrollTop + headH || y + h > s.scrollTop + s.clientHeight) {
        s.scrollTop = Math.max(0, y - headH - 3 * h);
      }
    }
  }

  locate(target) {
    const cell = target.closest('.c, .ch, .rh');
    if (!cell || !this.grid.contains(cell)) return null;
    if (cell.classList.contains('ch')) {
      return { kind: 'input', i: cell.dataset.i ? Number(cell.dataset.i) : 0 };
    }
    const row = cell.parentElement;
    const o = Number(row.dataset.o);
    if (cell.classList.contains('rh')) return { kind: 'output', o };
    const i = Array.prototype.indexOf.call(row.children, cell) - 1;
    return { kind: 'cell', o, i, node: cell };
  }

  onClick(event) {
    const hit = this.locate(event.target);
    if (!hit) return;
    if (hit.kind === 'cell') {
      this.moveCursor(hit.o, hit.i, false);
      this.handlers.cell(hit.o, hit.i);
    } else if (hit.kind === 'input') {
      if (hit.i) this.handlers.inputHead(hit.i);
    } else {
      this.handlers.outputHead(hit.o);
    }
  }

  // A right click (or a long press) on a heading renames that port.
  onContextMenu(event) {
    const hit = this.locate(event.target);
    if (!hit || hit.kind === 'cell' || (hit.kind === 'input' && !hit.i)) return;
    event.preventDefault();
    const node = event.target.closest('.ch, .rh');
    if (hit.kind === 'input') this.handlers.rename('inputs', hit.i, node);
    else this.handlers.rename('outputs', hit.o, node);
  }

  onHover(event) {
    const hit = this.locate(event.target);
    if (!hit || hit.kind !== 'cell') {
      this.hideHover();
      return;
    }
    this.showHover(hit.o, hit.i);
  }

  showHover(o, i) {
    const at = this.place(this.cell(o, i));
    this.colMark.style.cssText = `display:block;left:${at.left}px;width:${at.width}px;height:${this.cellsHeight()}px`;
    this.rowMark.style.cssText = `display:block;top:${at.top}px;height:${at.height}px;width:${this.cellsWidth()}px`;
    this.handlers.describe(o, i);
  }

  hideHover() {
    this.colMark.style.display = 'none';
    this.rowMark.style.display = 'none';
    this.handlers.describe(0, 0);
  }

  moveCursor(o, i, reveal = true) {
    const old = this.grid.querySelector('#xcur');
    if (old) {
      old.removeAttribute('id');
      old.removeAttribute('aria-label');
      old.classList.remove('cur');
    }
    this.cursor = { o, i };
    const cell = this.cell(o, i);
    cell.id = 'xcur';
    cell.classList.add('cur');
    cell.setAttribute('aria-label', this.handlers.label(o, i));
    cell.setAttribute('aria-selected', String(this.routes[o - 1] === i));
    this.grid.setAttribute('aria-activedescendant', 'xcur');
    if (reveal) {
      this.reveal(o, i);
      this.showHover(o, i);
    }
  }

  showCursor() {
    if (this.n) this.moveCursor(this.cursor.o, this.cursor.i);
  }

  onKey(event) {
    if (!this.n) return;
    let { o, i } = this.cursor;
    const page = 10;
    switch (event.key) {
      case 'ArrowUp': o = Math.max(1, o - 1); break;
      case 'ArrowDown': o = Math.min(this.n, o + 1); break;
      case 'ArrowLeft': i = Math.max(0, i - 1); break;
      case 'ArrowRight': i = Math.min(this.n, i + 1); break;
      case 'PageUp': o = Math.max(1, o - page); break;
      case 'PageDown': o = Math.min(this.n, o + page); break;
      case 'Home':
        i = 0;
        if (event.ctrlKey) o = 1;
        break;
      case 'End':
        i = this.n;
        if (event.ctrlKey) o = this.n;
        break;
      case 's': // pick the column's input, as a click on its heading
      case 'S':
        event.preventDefault();
        if (i) this.handlers.inputHead(i);
        return;
      case 't': // the row's output to the picked input or off, as a click on its heading
      case 'T':
        event.preventDefault();
        this.handlers.outputHead(o);
        return;
      case 'F2': // the row's output; with Shift the column's input
        event.preventDefault();
        if (event.shiftKey && i) this.handlers.rename('inputs', i, this.heads[i]);
        else if (!event.shiftKey) this.handlers.rename('outputs', o, this.rows[o].firstChild);
        return;
      case 'Enter':
      case ' ':
        event.preventDefault();
        this.handlers.cell(o, i);
        this.moveCursor(o, i);
        return;
      default:
        return;
    }
    event.preventDefault();
    this.moveCursor(o, i);
  }
}
