// The dialog shell over the modal stack: a card with an optional title, the
// caller's content, an action row with a default button (Enter) and a cancel
// button (Escape), the focus kept inside while it is the top layer, an error
// line, and a busy state with a progress bar and Cancel for long work.

import { el } from './dom.js';
import { isInTopModal, openModal } from './modals.js';

/**
 * A button of the action row. The default button answers Enter, the cancel
 * button Escape; without onClick a button closes the dialog.
 * @typedef {Object} DialogButton
 * @property {string} label
 * @property {string} [id]
 * @property {'default' | 'cancel'} [role]
 * @property {string} [className] "sp-btn primary" for the default button, else "sp-btn"
 * @property {(dialog: Dialog) => void} [onClick]
 */

/**
 * @typedef {Object} DialogOptions
 * @property {string} [className] more classes of the card
 * @property {string} [title] the heading; without one, `label` names the dialog
 * @property {string} [label]
 * @property {Node | string} [content] the body: nodes, or HTML the caller has escaped
 * @property {DialogButton[]} [buttons] the action row, in order
 * @property {string} [actionsClass] the action row's class, "dialog-actions" by default
 * @property {Node} [actionsLead] a node at the start of the action row
 * @property {HTMLButtonElement} [defaultButton] a button of the content that Enter presses
 * @property {HTMLButtonElement} [cancelButton] a button of the content that Escape presses
 * @property {boolean} [allowBackdropClose] a press on the backdrop counts as Escape (default true)
 * @property {boolean} [refuseEscape] Escape and a backdrop press do nothing: only the dialog's own
 *   buttons and close() remove it
 * @property {() => void} [onClose] once, after the dialog closed
 */

/**
 * @typedef {Object} BusyOptions
 * @property {string} [text] the line beside the bar, "Working…" by default
 * @property {number | null} [progress] 0 to 1; null for a bar without a known end
 * @property {() => void} [onCancel] Cancel, Escape or a backdrop press while busy
 */

/**
 * @typedef {Object} Busy
 * @property {(change: { text?: string, progress?: number | null }) => void} update
 * @property {() => void} done ends the busy state
 */

/**
 * @typedef {Object} Dialog
 * @property {HTMLElement} card
 * @property {() => void} close closes it (once), giving the focus back
 * @property {() => void} accept what Enter does: presses the default button
 * @property {() => void} cancel what Escape does: Cancel while busy, else the cancel button, else close
 * @property {(text: string) => void} showError shows the error line
 * @property {() => void} clearError
 * @property {(options?: BusyOptions) => Busy} busy starts the busy state, replacing one in force
 * @property {() => boolean} isBusy
 * @property {HTMLButtonElement | null} defaultButton
 * @property {HTMLButtonElement | null} cancelButton
 */

let titleSeq = 0;

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/**
 * The elements of `root` that take the focus by Tab, in document order.
 * @param {HTMLElement} root
 * @returns {HTMLElement[]}
 */
function focusables(root) {
  return [.../** @type {NodeListOf<HTMLElement>} */ (root.querySelectorAll(FOCUSABLE))]
    .filter((e) => !(/** @type {HTMLButtonElement} */ (e).disabled) && !e.hidden && e.getClientRects().length > 0);
}

/**
 * Keeps the focus inside `root` while it is on the top layer of the modal
 * stack: Tab and Shift+Tab go round its own controls, and a focus that lands
 * outside is brought back.
 * @param {HTMLElement} root
 * @returns {() => void} ends it
 */
export function keepFocusInside(root) {
  const onKey = (/** @type {KeyboardEvent} */ e) => {
    if (e.key !== 'Tab' || !isInTopModal(root)) return;
    const list = focusables(root);
    if (!list.length) {
      e.preventDefault();
      root.focus({ preventScroll: true });
      return;
    }
    const at = list.indexOf(/** @type {HTMLElement} */ (document.activeElement));
    const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at < 0 || at === list.length - 1 ? 0 : at + 1);
    e.preventDefault();
    list[next].focus();
  };
  const onFocus = (/** @type {FocusEvent} */ e) => {
    const t = e.target;
    if (!(t instanceof Node) || root.contains(t) || !isInTopModal(root)) return;
    (focusables(root)[0] ?? root).focus({ preventScroll: true });
  };
  root.addEventListener('keydown', onKey);
  document.addEventListener('focusin', onFocus, true);
  return () => {
    root.removeEventListener('keydown', onKey);
    document.removeEventListener('focusin', onFocus, true);
  };
}

/**
 * Opens a dialog on the modal stack. The focus goes to the default button, or
 * to the card when there is none (so that Enter presses nothing by accident).
 * @param {DialogOptions} [options]
 * @returns {Dialog}
 */
export function openDialog(options = {}) {
  const { className = '', title = '', label = '', content = null, buttons = [], actionsClass = 'dialog-actions',
    actionsLead = null, allowBackdropClose = true, refuseEscape = false, onClose } = options;
  const card = el('div', { class: ['modal-card', 'dialog-card', className].filter(Boolean).join(' '),
    role: 'dialog', 'aria-modal': 'true', tabindex: '-1' });
  if (title) {
    const heading = el('div', { class: 'dialog-title', id: `dialog-title-${++titleSeq}`, text: title });
    card.append(heading);
    card.setAttribute('aria-labelledby', heading.id);
  } else if (label) {
    card.setAttribute('aria-label', label);
  }
  if (typeof content === 'string') card.insertAdjacentHTML('beforeend', content);
  else if (content) card.append(content);

  /** @type {HTMLDivElement | null} */
  let actions = null;
  /** @type {HTMLButtonElement | null} */
  let defaultButton = options.defaultButton ?? null;
  /** @type {HTMLButtonElement | null} */
  let cancelButton = options.cancelButton ?? null;
  if (buttons.length) {
    actions = el('div', { class: actionsClass });
    if (actionsLead) actions.append(actionsLead);
    for (const b of buttons) {
      const node = el('button', { type: 'button', class: b.className ?? (b.role === 'default' ? 'sp-btn primary' : 'sp-btn'),
        text: b.label });
      if (b.id) node.id = b.id;
      node.addEventListener('click', () => (b.onClick ? b.onClick(dialog) : dialog.close()));
      if (b.role === 'default') defaultButton = node;
      if (b.role === 'cancel') cancelButton = node;
      actions.append(node);
    }
    card.append(actions);
  }

  // The error line and the busy row, made when first needed, above the actions.
  /** @param {HTMLElement} node */
  const place = (node) => {
    if (actions) card.insertBefore(node, actions);
    else card.append(node);
  };
  /** @type {HTMLDivElement | null} */
  let errorLine = null;
  /** @type {{ row: HTMLDivElement, text: HTMLSpanElement, bar: HTMLProgressElement, cancel: HTMLButtonElement } | null} */
  let busyParts = null;
  /** @type {(BusyOptions & { defaultWasDisabled: boolean, token: object }) | null} */
  let busyState = null;
  let closed = false;

  const endBusy = () => {
    if (!busyState) return;
    if (defaultButton) defaultButton.disabled = busyState.defaultWasDisabled;
    busyState = null;
    if (busyParts) busyParts.row.hidden = true;
    card.classList.remove('busy');
  };

  const cancelBusy = () => {
    if (!busyState || !busyParts || busyParts.cancel.disabled) return;
    busyParts.cancel.disabled = true;
    busyState.onCancel?.();
  };

  /** @type {Dialog} */
  const dialog = {
    card,
    defaultButton,
    cancelButton,
    close() {
      if (closed) return;
      endBusy();
      closed = true;
      closeModal();
    },
    accept() {
      if (busyState || !defaultButton || defaultButton.disabled) return;
      defaultButton.click();
    },
    cancel() {
      if (busyState) cancelBusy();
      else if (cancelButton) cancelButton.click();
      else dialog.close();
    },
    showError(text) {
      if (!errorLine) {
        errorLine = el('div', { class: 'dialog-error', role: 'alert' });
        place(errorLine);
      }
      errorLine.textContent = String(text);
      errorLine.hidden = false;
    },
    clearError() {
      if (errorLine) {
        errorLine.textContent = '';
        errorLine.hidden = true;
      }
    },
    busy({ text = 'Working…', progress = null, onCancel } = {}) {
      if (!busyParts) {
        const cancel = el('button', { type: 'button', class: 'sp-btn dialog-busy-cancel', text: 'Cancel' });
        cancel.addEventListener('click', cancelBusy);
        busyParts = { text: el('span', { class: 'dialog-busy-text' }), bar: el('progress', { class: 'dialog-progress' }), cancel,
          row: el('div', { class: 'dialog-busy' }) };
        busyParts.row.append(busyParts.text, busyParts.bar, cancel);
        place(busyParts.row);
      }
      const parts = busyParts;
      const defaultWasDisabled = busyState ? busyState.defaultWasDisabled : !!defaultButton?.disabled;
      const token = {};
      busyState = { text, progress, onCancel, defaultWasDisabled, token };
      if (defaultButton) defaultButton.disabled = true;
      card.classList.add('busy');
      parts.row.hidden = false;
      parts.cancel.disabled = !onCancel;
      /** @param {{ text?: string, progress?: number | null }} change */
      const paint = ({ text: t, progress: p }) => {
        if (t !== undefined) parts.text.textContent = t;
        if (p === null) parts.bar.removeAttribute('value');
        else if (p !== undefined) parts.bar.value = Math.max(0, Math.min(1, Number(p) || 0));
      };
      parts.bar.max = 1;
      paint({ text, progress });
      if (document.activeElement === defaultButton) parts.cancel.focus({ preventScroll: true });
      const mine = () => busyState?.token === token;
      return {
        update: (change) => { if (mine()) paint(change); },
        done: () => { if (mine()) endBusy(); },
      };
    },
    isBusy: () => busyState !== null,
  };

  const releaseFocus = keepFocusInside(card);

  const closeModal = openModal(card, {
    allowBackdropClose,
    onEnter: defaultButton ? () => dialog.accept() : undefined,
    onEscape: () => { if (!refuseEscape) dialog.cancel(); },
    onClose: () => {
      closed = true;
      releaseFocus();
      onClose?.();
    },
  });
  (defaultButton && !defaultButton.disabled ? defaultButton : card).focus({ preventScroll: true });
  return dialog;
}
