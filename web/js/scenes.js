// Scenes: the list with captions, save the live routing into one, preview what a stored
// scene routes (beside the live routing), and recall it after a confirmation.
import { getJson, send } from './api.js';
import { el, $, say, sayFailed } from './dom.js';
import { state, subscribe, caption, ports, sceneCount, canChange } from './store.js';
import { CaptionField } from './captions.js';
import { confirmBox } from './dialog.js';

// 'scene 5 "News"', or 'scene 5' when it has no caption of its own.
const sceneName = (s) => (caption('scenes', s) === String(s) ? `scene ${s}` : `scene ${s} "${caption('scenes', s)}"`);

const inputName = (i) => (i ? (caption('inputs', i) === String(i) ? `${i}` : `${i} ${caption('inputs', i)}`) : 'off');

class ScenesView {
  constructor() {
    this.list = $('#scene-list');
    this.message = $('#scene-msg');
    this.shown = 0;
    this.stored = null;
    this.fields = [];
    subscribe((changed) => {
      if (changed.has('scenes') || changed.has('ports')) this.build();
      else if (changed.has('captions')) for (const f of this.fields) f.refresh();
      if (changed.has('running') || changed.has('link')) this.showLock();
      if (changed.has('routes') && this.stored) this.drawPreview();
    });
  }

  build() {
    this.fields = [];
    const rows = [];
    for (let s = 1; s <= sceneCount(); s += 1) {
      const field = new CaptionField('scenes', s, `Caption of scene ${s}`);
      this.fields.push(field);
      rows.push(
        el('li', { class: 'scene', 'data-scene': String(s) }, [
          el('span', { class: 'scnum', text: String(s) }),
          field.node,
          el('span', { class: 'scacts' }, [
            el('button', { type: 'button', class: 'ghost', text: 'Preview', onclick: () => this.preview(s) }),
            el('button', { type: 'button', class: 'act-save', text: 'Save', onclick: () => this.save(s) }),
            el('button', { type: 'button', class: 'primary act-recall', text: 'Recall', onclick: () => this.recall(s) }),
          ]),
        ]),
      );
    }
    this.list.replaceChildren(...rows);
    this.showLock();
  }

  showLock() {
    const locked = !canChange();
    for (const b of this.list.querySelectorAll('.act-save, .act-recall')) b.disabled = locked;
  }

  async fetchScene(s) {
    return getJson(`/api/scenes/${s}`);
  }

  async preview(s) {
    try {
      this.stored = await this.fetchScene(s);
      this.shown = s;
      for (const li of this.list.children) li.classList.toggle('shown', Number(li.dataset.scene) === s);
      this.drawPreview();
    } catch (e) {
      sayFailed(this.message, e);
    }
  }

  // Stored routing of the previewed scene beside the live one; differences stand out.
  drawPreview() {
    const s = this.shown;
    const routes = this.stored.routes || [];
    const changes = this.diff(routes);
    $('#preview-title').textContent = caption('scenes', s) === String(s) ? `Scene ${s}` : `Scene ${s}: ${caption('scenes', s)}`;
    $('#preview-sum').textContent = changes === 0
      ? 'Recalling it changes nothing: the live routing is the same.'
      : `Recalling it changes ${changes} of ${ports()} outputs (marked).`;
    const body = $('#preview-rows');
    const rows = [];
    for (let o = 1; o <= ports(); o += 1) {
      const want = Number(routes[o - 1]) || 0;
      const now = state.routes ? Number(state.routes[o - 1]) || 0 : 0;
      rows.push(el('tr', { class: want !== now ? 'diff' : '' }, [
        el('th', { scope: 'row', text: caption('outputs', o) === String(o) ? String(o) : `${o} ${caption('outputs', o)}` }),
        el('td', { text: inputName(want) }),
        el('td', { text: inputName(now) }),
      ]));
    }
    body.replaceChildren(...rows);
    const splice = this.stored.splice || {};
    $('#preview-splice').textContent = splice.text ? `Video wall: ${splice.text}` : '';
    $('#preview').hidden = false;
    $('#preview-recall').onclick = () => this.recall(s);
  }

  diff(routes) {
    let changes = 0;
    for (let o = 1; o <= ports(); o += 1) {
      const now = state.routes ? Number(state.routes[o - 1]) || 0 : 0;
      if ((Number(routes[o - 1]) || 0) !== now) changes += 1;
    }
    return changes;
  }

  async recall(s) {
    let detail = null;
    try {
      const stored = await this.fetchScene(s);
      const changes = this.diff(stored.routes || []);
      detail = el('p', { text: changes ? `${changes} of ${ports()} outputs change.` : 'The live routing already matches it.' });
    } catch (e) {
      // the recall itself reports what is wrong
    }
    if (!(await confirmBox(`Recall ${sceneName(s)} into the live routing?`, 'Recall', detail))) return;
    try {
      await send('POST', `/api/scenes/${s}/recall`, {});
      say(this.message, `Scene ${s} recalled.`, 'ok');
    } catch (e) {
      sayFailed(this.message, e);
    }
  }

  async save(s) {
    if (!(await confirmBox(`Store the live routing in ${sceneName(s)}? What it held is replaced.`, 'Save'))) return;
    try {
      await send('POST', `/api/scenes/${s}/save`, {});
      say(this.message, `The live routing is stored in scene ${s}.`, 'ok');
      if (this.shown === s) this.preview(s);
    } catch (e) {
      sayFailed(this.message, e);
    }
  }
}

export function startScenes() {
  return new ScenesView();
}
