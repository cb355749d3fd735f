// Status and settings: counts, uptime, temperature and addresses for everyone; the
// buzzer, brightness, sleep time and the network addresses for the installer.
import { send } from './api.js';
import { el, $, say, pad2 } from './dom.js';
import { state, subscribe, installer, canChange } from './store.js';

const NET_KEYS = ['ip0', 'mask0', 'gate0', 'ip1', 'mask1', 'gate1'];
const DOTTED = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

export function formatUptime(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const days = Math.floor(s / 86400);
  const clock = `${pad2(Math.floor(s / 3600) % 24)}:${pad2(Math.floor(s / 60) % 60)}:${pad2(s % 60)}`;
  return days ? `${days} day${days === 1 ? '' : 's'} ${clock}` : clock;
}

// The SW-P-08 endpoint as the unit reports it: on or off, its clients, its control port.
export function formatSwp08(s) {
  if (!s) return '—';
  const clients = `${s.clients} client${s.clients === 1 ? '' : 's'} connected`;
  const tcp = s.listening ? `on, port ${s.port}, ${clients}` : 'off on the network';
  return s.serial && s.serial !== 'off' ? `${tcp}; control port ${s.serial}` : tcp;
}

class StatusView {
  constructor() {
    this.netEdited = false;
    this.setEdited = false;
    $('#settings-form').addEventListener('submit', (e) => {
      e.preventDefault();
      this.saveSettings();
    });
    $('#settings-form').addEventListener('change', () => {
      this.setEdited = true;
    });
    $('#net-form').addEventListener('submit', (e) => {
      e.preventDefault();
      this.saveNetwork();
    });
    for (const key of NET_KEYS) {
      $(`#net-${key}`).addEventListener('input', (e) => {
        this.netEdited = true;
        e.target.classList.toggle('bad', !DOTTED.test(e.target.value));
      });
    }
    $('#net-reset').addEventListener('click', () => {
      this.netEdited = false;
      this.showNetwork();
      say($('#net-msg'), '');
    });
    subscribe((changed) => this.onState(changed));
  }

  onState(changed) {
    if (changed.has('ports') || changed.has('scenes') || changed.has('name')) {
      $('#st-ports').textContent = state.ports ? `${state.ports} × ${state.ports}` : '—';
      $('#st-scenes').textContent = state.scenes || '—';
      $('#st-name').textContent = state.name || '—';
    }
    if (changed.has('status') || changed.has('running')) this.showStatus();
    if (changed.has('settings')) {
      this.showSettings();
      this.showNetwork();
    }
    if (changed.has('session') || changed.has('running') || changed.has('link')) this.showAccess();
  }

  showStatus() {
    const status = state.status || {};
    $('#st-running').textContent = state.running ? 'running' : 'not running';
    $('#st-running').dataset.kind = state.running ? 'ok' : 'error';
    $('#st-uptime').textContent = state.running && status.uptime !== undefined ? formatUptime(status.uptime) : '—';
    const t = status.temperature;
    $('#st-temp').textContent = t === undefined || t === null || t === '' ? '—' : `${t} °C`;
    $('#st-swp08').textContent = state.running ? formatSwp08(status.swp08) : '—';
    const baud = state.settings ? state.settings.baudrate : undefined;
    $('#st-baud').textContent = baud === undefined ? '—' : baud === -1 ? 'off' : `${baud} baud`;
  }

  showSettings() {
    const s = state.settings || {};
    this.showStatus();
    if (this.setEdited) return;
    for (const [name, value] of [['beep', s.beep ? 1 : 0], ['backlight', s.backlight], ['sleep', s.sleep]]) {
      for (const radio of document.querySelectorAll(`input[name="${name}"]`)) radio.checked = Number(radio.value) === value;
    }
  }

  showNetwork() {
    const net = (state.settings && state.settings.network) || {};
    for (const [k, id] of [['0', '#st-eth0'], ['1', '#st-eth1']]) {
      const dd = $(id);
      if (!net[`ip${k}`]) {
        dd.textContent = '—';
        continue;
      }
      dd.replaceChildren(
        `${net[`ip${k}`]} / ${net[`mask${k}`] || '?'}`,
        el('span', { class: 'sub', text: `gateway ${net[`gate${k}`] || '?'}` }),
      );
    }
    if (this.netEdited) return;
    for (const key of NET_KEYS) {
      const field = $(`#net-${key}`);
      field.value = net[key] || '';
      field.classList.remove('bad');
    }
  }

  showAccess() {
    const may = installer() && canChange();
    for (const node of document.querySelectorAll('#settings-form input, #settings-form button, #net-form input, #net-form button')) {
      node.disabled = !may;
    }
    for (const note of document.querySelectorAll('.needs-installer')) note.hidden = installer();
  }

  async saveSettings() {
    const pick = (name) => {
      const radio = document.querySelector(`input[name="${name}"]:checked`);
      return radio ? Number(radio.value) : undefined;
    };
    const body = { beep: pick('beep'), backlight: pick('backlight'), sleep: pick('sleep') };
    try {
      await send('PUT', '/api/settings', body);
      this.setEdited = false;
      say($('#settings-msg'), 'Saved.', 'ok');
    } catch (e) {
      say($('#settings-msg'), e.message, 'error');
    }
  }

  async saveNetwork() {
    const body = {};
    for (const key of NET_KEYS) {
      const value = $(`#net-${key}`).value.trim();
      if (!DOTTED.test(value)) {
        say($('#net-msg'), `${$(`#net-${key}`).getAttribute('aria-label')}: give a dotted address such as 192.168.0.80.`, 'error');
        $(`#net-${key}`).focus();
        return;
      }
      body[key] = value;
    }
    try {
      await send('PUT', '/api/network', body);
      this.netEdited = false;
      say($('#net-msg'), 'Saved. The unit uses the new addresses after its network is restarted.', 'ok');
    } catch (e) {
      say($('#net-msg'), e.message, 'error');
    }
  }
}

export function startStatus() {
  return new StatusView();
}
