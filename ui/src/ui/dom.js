/**
 * Element builder: attributes ("class" and "text" set className and
 * textContent; a non-string value of an element property is assigned to it),
 * then the children.
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, unknown>} [attrs]
 * @param {...(Node | string)} children
 * @returns {HTMLElementTagNameMap[K]}
 */
export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = String(v);
    else if (k === 'text') e.textContent = String(v);
    else if (k in e && typeof v !== 'string') /** @type {Record<string, unknown>} */ (/** @type {unknown} */ (e))[k] = v;
    else e.setAttribute(k, String(v));
  }
  e.append(...children);
  return e;
}

/**
 * The child indexes from `root` down to `node`.
 * @param {Element} root
 * @param {Element} node
 * @returns {number[]}
 */
export function childPath(root, node) {
  const path = [];
  for (let n = node; n && n !== root && n.parentElement; n = n.parentElement) {
    path.unshift([...n.parentElement.children].indexOf(n));
  }
  return path;
}

/**
 * The element at `path` under `root` when it has the tag and class it had.
 * @param {Element} root
 * @param {number[]} path
 * @param {string} tag
 * @param {string} cls
 * @returns {Element | null}
 */
export function atChildPath(root, path, tag, cls) {
  let n = root;
  for (const i of path) {
    n = n.children[i];
    if (!n) return null;
  }
  return n !== root && n.tagName === tag && n.className === cls ? n : null;
}

/**
 * A text field's selection end, or null where the control has none.
 * @param {HTMLInputElement} n
 * @param {'selectionStart' | 'selectionEnd'} k
 * @returns {number | null}
 */
export function safeSelection(n, k) {
  try {
    return typeof n[k] === 'number' ? n[k] : null;
  } catch {
    return null;
  }
}
