// Toast pills in a fixed column; plain text only. The shared toasts live
// here too: an error's text.

/** @type {HTMLDivElement | null} */
let container = null;

function toastContainer() {
  if (!container || !container.isConnected) {
    container = document.createElement('div');
    container.className = 'toast-container';
    document.body.appendChild(container);
  }
  return container;
}

/** @typedef {'ok' | 'err' | 'info'} ToastKind */

const ICONS = { ok: '✓', err: '!' };

/**
 * Shows a toast for `durationMs`, then fades it out.
 * @param {unknown} message
 * @param {ToastKind} [kind]
 * @param {number} [durationMs]
 * @returns {HTMLDivElement}
 */
export function showToast(message, kind = 'info', durationMs = 2000) {
  const pill = document.createElement('div');
  pill.className = 'toast-pill';
  const icon = document.createElement('span');
  icon.className = `toast-icon ${kind}`;
  icon.textContent = ICONS[/** @type {'ok' | 'err'} */ (kind)] ?? 'i';
  const text = document.createElement('span');
  text.textContent = String(message ?? '');
  pill.append(icon, text);
  toastContainer().appendChild(pill);
  setTimeout(() => {
    pill.style.transition = 'opacity 220ms ease';
    pill.style.opacity = '0';
    setTimeout(() => pill.remove(), 240);
  }, durationMs);
  return pill;
}

/**
 * One toast for each warning the program has not shown yet (`startup_warnings`:
 * the start-up problems, then those of operations that finished with one).
 * @param {{ startupWarnings: () => Promise<string[]> }} api
 * @param {ToastKind} kind
 * @returns {void}
 */
export function showUnshownWarnings(api, kind) {
  Promise.resolve().then(() => api.startupWarnings()).then((list) => {
    for (const text of Array.isArray(list) ? list : []) showToast(String(text), kind, 12000);
  }).catch(() => {});
}

/**
 * The text of a rejection: an Error's message, else the value itself.
 * @param {unknown} e
 * @returns {string}
 */
export function errorText(e) {
  return String(/** @type {{ message?: unknown } | null | undefined} */ (e)?.message ?? e);
}

/**
 * An error toast: `prefix` then the error's text.
 * @param {unknown} e
 * @param {string} [prefix]
 * @param {number} [durationMs]
 * @returns {HTMLDivElement}
 */
export function showError(e, prefix = '', durationMs = 2000) {
  return showToast(`${prefix}${errorText(e)}`, 'err', durationMs);
}
