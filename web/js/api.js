// Requests to mxweb's JSON API. Every change carries X-Mx-Request so that other sites
// cannot make one; errors come back as ApiError with the server's own reason.

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const REASONS = {
  401: 'Log in first.',
  403: 'Not allowed.',
  404: 'Not found.',
  413: 'Too large.',
  503: 'The switcher is not running.',
};

function sentence(text) {
  const first = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?]$/.test(first) ? first : `${first}.`;
}

async function reasonOf(response) {
  let text = '';
  try {
    text = await response.text();
    const body = JSON.parse(text);
    if (body && typeof body.error === 'string' && body.error) return sentence(body.error);
  } catch (e) {
    // not JSON: fall through to the plain text or the status
  }
  if (text && text.length < 300 && !text.trimStart().startsWith('<')) return text.trim();
  return REASONS[response.status] || `The unit answered ${response.status}.`;
}

async function request(method, path, body, contentType) {
  const headers = { 'X-Mx-Request': '1' };
  if (body !== undefined) headers['Content-Type'] = contentType;
  let response;
  try {
    response = await fetch(path, { method, headers, body, credentials: 'same-origin', cache: 'no-store' });
  } catch (e) {
    throw new ApiError(0, 'No connection to the unit.');
  }
  if (response.status === 401) document.dispatchEvent(new CustomEvent('mx-unauthorized'));
  if (!response.ok) throw new ApiError(response.status, await reasonOf(response));
  const type = response.headers.get('Content-Type') || '';
  if (type.includes('application/json')) return response.json();
  return response.text();
}

export function getJson(path) {
  return request('GET', path);
}

export function send(method, path, value = {}) {
  return request(method, path, JSON.stringify(value), 'application/json');
}

export function sendText(method, path, text) {
  return request(method, path, text, 'text/plain; charset=utf-8');
}
