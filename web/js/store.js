// The page's copy of the unit's state: the keys of /api/state, merged as the server
// pushes them. Views subscribe and are told which keys changed.

const listeners = [];
export const state = { running: false };

export function subscribe(listener) {
  listeners.push(listener);
}

// Merges a (partial) state; a nested object replaces the old one whole.
export function merge(part) {
  const changed = new Set();
  const previous = {};
  for (const [key, value] of Object.entries(part)) {
    if (key === 'type') continue;
    previous[key] = state[key];
    state[key] = value;
    changed.add(key);
  }
  if (changed.size === 0) return;
  for (const listener of listeners) listener(changed, previous);
  document.dispatchEvent(new CustomEvent('mx-state', { detail: [...changed] }));
}

export const ports = () => state.ports || 0;
export const sceneCount = () => state.scenes || 0;

function captionList(kind) {
  return (state.captions && state.captions[kind]) || [];
}

// Caption of input/output/scene n (1-based); the number when none is stored.
export function caption(kind, n) {
  const text = captionList(kind)[n - 1];
  return text === undefined || text === null || text === '' ? String(n) : text;
}

export const installer = () => Boolean(state.session && state.session.installer);
export const canChange = () => state.running === true && live.connected;

// Connection of this page to mxweb (set by live.js).
export const live = { connected: false };
