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
  clearTimeout(node.mxClear);
  if (text && kind !== 'error') {
    node.mxClear = setTimeout(() => {
      if (node.textContent === text) node.textContent = '';
    }, 6000);
  }
}

export function pad2(n) {
  return String(n).padStart(2, '0');
}
