// One WebSocket per page to /api/events: the first message is the whole state, later
// ones only the keys that changed. Reconnects by itself; when the server asks for a
// login the page shows the login and connects again after it.
import { merge, live } from './store.js';

const RETRY_MS = [250, 500, 1000, 2000, 3000];
let socket = null;
let retries = 0;
let timer = null;

function eventsUrl() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/api/events`;
}

function setLink(link) {
  live.connected = link === 'up';
  merge({ link });
}

async function loginNeeded() {
  try {
    const response = await fetch('/api/state', { credentials: 'same-origin', cache: 'no-store' });
    return response.status === 401;
  } catch (e) {
    return false;
  }
}

function scheduleRetry() {
  clearTimeout(timer);
  const delay = RETRY_MS[Math.min(retries, RETRY_MS.length - 1)];
  retries += 1;
  timer = setTimeout(connect, delay);
}

export function connect() {
  clearTimeout(timer);
  if (socket) {
    socket.onclose = null;
    socket.close();
  }
  const ws = new WebSocket(eventsUrl());
  socket = ws;
  ws.onopen = () => {
    retries = 0;
  };
  ws.onmessage = (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (!message || message.type !== 'state') return;
    if (!performance.getEntriesByName('mx-first-state').length) performance.mark('mx-first-state');
    if (!live.connected) {
      live.connected = true;
      message.link = 'up';
    }
    merge(message);
  };
  ws.onclose = async () => {
    if (socket !== ws) return;
    socket = null;
    if (await loginNeeded()) {
      setLink('login');
      return;
    }
    setLink('down');
    scheduleRetry();
  };
}

// After a login or logout the session changed: start over with a fresh socket.
export function reconnect() {
  retries = 0;
  connect();
}
