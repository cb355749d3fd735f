// Installer login and logout. With the operator login on, the whole page waits behind it.
import { send } from './api.js';
import { $, say } from './dom.js';
import { state, subscribe, installer, merge } from './store.js';
import { reconnect } from './live.js';

async function login(password, message) {
  try {
    await send('POST', '/api/login', { password });
    say(message, '');
    return true;
  } catch (e) {
    say(message, e.status === 401 ? 'Wrong password.' : e.message, 'error');
    return false;
  }
}

export function startLogin() {
  const dialog = $('#login');
  const form = $('#login-form');
  const password = $('#login-password');
  $('#login-open').addEventListener('click', () => {
    say($('#login-msg'), '');
    password.value = '';
    dialog.showModal();
  });
  $('#login-cancel').addEventListener('click', () => dialog.close());
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (await login(password.value, $('#login-msg'))) {
      password.value = '';
      dialog.close();
      reconnect();
    } else {
      password.select();
    }
  });

  const gateForm = $('#gate-form');
  gateForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    const field = $('#gate-password');
    if (await login(field.value, $('#gate-msg'))) {
      field.value = '';
      reconnect();
    } else {
      field.select();
    }
  });

  $('#logout').addEventListener('click', async () => {
    try {
      await send('POST', '/api/logout', {});
    } catch (e) {
      // the session is gone either way
    }
    merge({ session: { ...(state.session || {}), installer: false } });
    reconnect();
  });

  // A refused request means the session is gone (expired, or ended elsewhere).
  document.addEventListener('mx-unauthorized', () => {
    if (installer()) merge({ session: { ...(state.session || {}), installer: false } });
  });

  subscribe((changed) => {
    if (!changed.has('session') && !changed.has('link')) return;
    const gated = state.link === 'login';
    document.body.classList.toggle('gated', gated);
    $('#gate').hidden = !gated;
    if (gated) setTimeout(() => $('#gate-password').focus(), 0);
    $('#login-open').hidden = installer() || gated;
    $('#logout').hidden = !installer();
    $('#who').textContent = installer() ? 'Installer' : '';
  });
}
