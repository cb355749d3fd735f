// The page: header, views chosen by the address's #fragment, the banner that says when
// the switcher or the connection is down, and the one live connection.
import { $, say } from './dom.js';
import { state, subscribe, canChange } from './store.js';
import { connect } from './live.js';
import { startRouting } from './routing.js';
import { startScenes } from './scenes.js';
import { startCaptions } from './captions.js';
import { startWall } from './wall.js';
import { startBackup } from './backup.js';
import { startStatus } from './status.js';
import { startLogin } from './login.js';
import { startEvents } from './events.js';

const VIEWS = ['routing', 'scenes', 'captions', 'wall', 'events', 'backup', 'status'];

function showView() {
  const wanted = location.hash.replace('#', '');
  const view = VIEWS.includes(wanted) ? wanted : 'routing';
  for (const name of VIEWS) {
    $(`#view-${name}`).hidden = name !== view;
    const tab = $(`#tab-${name}`);
    if (name === view) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
  }
  document.body.dataset.view = view;
}

function showBanner() {
  const banner = $('#banner');
  let text = '';
  if (state.link === 'down') text = 'No connection to the unit. Reconnecting…';
  else if (state.link === 'up' && state.running === false) {
    text = 'The switcher is not running. Changes are off; the page catches up when it is back.';
  }
  banner.textContent = text;
  banner.hidden = !text;
  document.body.classList.toggle('offline', Boolean(text));
  const dot = $('#link');
  dot.dataset.kind = state.link === 'up' ? (state.running ? 'ok' : 'error') : 'warn';
  dot.title = state.link === 'up' ? (state.running ? 'Live' : 'The switcher is not running') : 'Not connected';
  $('#link-text').textContent = state.link === 'up' ? (state.running ? 'Live' : 'Not running') : 'Offline';
}

function showName() {
  const name = state.name ? String(state.name) : '';
  $('#unit-name').textContent = name;
  const size = state.ports ? `${state.ports}×${state.ports}` : '';
  $('#unit-size').textContent = size;
  document.title = name ? `${name} – Matrix switcher` : 'Matrix switcher';
}

// Messages that said the switcher was down go once it is back.
function clearDownMessages() {
  if (!canChange()) return;
  for (const node of document.querySelectorAll('[data-down]')) say(node, '');
}

subscribe((changed) => {
  if (changed.has('link') || changed.has('running')) {
    showBanner();
    clearDownMessages();
  }
  if (changed.has('name') || changed.has('ports')) showName();
});

startRouting();
startScenes();
startCaptions();
startWall();
startBackup();
startStatus();
startLogin();
startEvents();
window.addEventListener('hashchange', showView);
showView();
connect();
