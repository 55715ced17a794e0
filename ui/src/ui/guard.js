// Window-level input guard: keeps the browser's own reload, zoom, find and
// developer keys, its context menu, back/forward buttons and drags away.

const TEXT_TYPES = new Set(['text', 'email', 'password', 'search', 'number', 'url', 'tel',
  'date', 'time', 'datetime-local', 'month', 'week']);

/**
 * @param {EventTarget | Element | null} [el]
 * @returns {boolean} a text field or editable element has it
 */
export function isTextEntry(el = document.activeElement) {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag !== 'INPUT') return false;
  const type = (el.getAttribute('type') || 'text').toLowerCase();
  return TEXT_TYPES.has(type);
}

const CTRL_LETTERS = new Set(['f', 'g', 'h', 'j', 'l', 'n', 'p', 's', 't', 'u', 'w']);
const ZOOM_KEYS = new Set(['+', '=', '-', '0']);
const ZOOM_CODES = new Set(['NumpadAdd', 'NumpadSubtract', 'Numpad0']);

/**
 * @param {KeyboardEvent} e
 * @returns {boolean} a key of the browser itself
 */
export function isGuardedKey(e) {
  const key = e.key || '';
  const lower = key.length === 1 ? key.toLowerCase() : key;
  const ctrl = e.ctrlKey || e.metaKey;
  if (key === 'F5' || key === 'F3' || key === 'F7' || key === 'F12') return true;
  if (ctrl && lower === 'r') return true;
  if (ctrl && e.shiftKey && (lower === 'i' || lower === 'j' || lower === 'c')) return true;
  if (ctrl && !e.altKey && CTRL_LETTERS.has(lower)) return true;
  if (ctrl && (ZOOM_KEYS.has(key) || ZOOM_CODES.has(e.code))) return true;
  if (e.altKey && (key === 'ArrowLeft' || key === 'ArrowRight' || key === 'Home')) return true;
  return false;
}

let installed = false;

/**
 * @returns {void}
 */
export function installInputGuard() {
  if (installed) return;
  installed = true;
  const opts = { capture: true };
  window.addEventListener('contextmenu', (e) => {
    if (!isTextEntry(e.target)) e.preventDefault();
  }, opts);
  window.addEventListener('dragstart', (e) => {
    const t = e.target;
    const allowed = t instanceof Element && t.closest('[data-allow-drag="true"]');
    if (!allowed) e.preventDefault();
  }, opts);
  window.addEventListener('keydown', (e) => {
    if (isGuardedKey(e)) e.preventDefault();
  }, opts);
  const stopNav = (/** @type {Event} */ e) => {
    const button = /** @type {MouseEvent} */ (e).button;
    if (button === 3 || button === 4) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  for (const type of ['mousedown', 'mouseup', 'auxclick']) window.addEventListener(type, stopNav, opts);
  window.addEventListener('wheel', (e) => {
    if (e.ctrlKey) e.preventDefault();
  }, { capture: true, passive: false });
}
