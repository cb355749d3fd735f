// Small DOM helpers. Text from the unit or the operator always goes in as text, never as HTML.

export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'text') node.textContent = value;
    else if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key in node && typeof value !== 'string') node[key] = value;
    else node.setAttribute(key, value === true ? '' : value);
  }
  for (const child of [].concat(children)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === 'string' || typeof child === 'number' ? String(child) : child);
  }
  return node;
}

export function $(selector, root = document) {
  return root.querySelector(selector);
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

// Shows a short message in a status element; kind is 'ok', 'error' or '' (neutral).
// Errors stay until the next message; the others fade after a few seconds.
export function say(node, text, kind = '') {
  node.textContent = text;
  node.dataset.kind = kind;
  delete node.dataset.down;
  clearTimeout(node.mxClear);
  if (text && kind !== 'error') {
    node.mxClear = setTimeout(() => {
      if (node.textContent === text) node.textContent = '';
    }, 6000);
  }
}

// An error that holds only while the switcher is down or the page is cut off from
// it: it goes by itself once the page can change things again (app.js).
export function sayDown(node, text) {
  say(node, text, 'error');
  node.dataset.down = '1';
}

// The error of a failed request: one that says the switcher is down (503) or out of
// reach (no answer) goes when it is back; any other stays until the next message.
export function sayFailed(node, error) {
  if (error && (error.status === 503 || error.status === 0)) sayDown(node, error.message);
  else say(node, error ? error.message : '', 'error');
}

export function pad2(n) {
  return String(n).padStart(2, '0');
}
