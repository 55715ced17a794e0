// The modal stack. Only the top layer reacts to Escape and Enter; key
// listeners are on the window in the capture phase. Closing a layer gives the
// focus back to what had it, or to the photo grid when that is gone.

/**
 * @typedef {Object} ModalLayer
 * @property {HTMLElement} backdrop
 * @property {() => void} requestClose
 * @property {Element | null} focused what had the focus before the layer opened
 * @property {(e: KeyboardEvent) => void} keyHandler
 */

/** @type {ModalLayer[]} */
const modalStack = [];

/** @param {number} depth */
function zIndexForDepth(depth) {
  return 1000 + 20 * depth;
}

/** @param {Element | null} el */
function restoreFocus(el) {
  const back = (el instanceof HTMLElement || el instanceof SVGElement) && el.isConnected && el !== document.body
    ? el : document.getElementById('grid-viewport');
  back?.focus({ preventScroll: true });
}

/**
 * @param {HTMLElement} backdrop
 * @param {() => void} requestClose
 * @param {(e: KeyboardEvent) => void} keyHandler
 * @returns {ModalLayer}
 */
function pushLayer(backdrop, requestClose, keyHandler) {
  const layer = { backdrop, requestClose, focused: document.activeElement, keyHandler };
  backdrop.style.zIndex = String(zIndexForDepth(modalStack.length));
  modalStack.push(layer);
  window.addEventListener('keydown', keyHandler, true);
  return layer;
}

/** @param {ModalLayer} layer */
function popLayer(layer) {
  window.removeEventListener('keydown', layer.keyHandler, true);
  const i = modalStack.indexOf(layer);
  if (i >= 0) modalStack.splice(i, 1);
  restoreFocus(layer.focused);
}

const isTop = (/** @type {ModalLayer} */ layer) => modalStack[modalStack.length - 1] === layer;

/**
 * @typedef {Object} ModalOptions
 * @property {() => void} [onClose] after the layer closed, whichever way
 * @property {() => void} [onEnter] Enter on the top layer
 * @property {() => void} [onEscape] Escape and a backdrop press, instead of closing
 * @property {boolean} [allowBackdropClose]
 */

/**
 * @param {HTMLElement} card
 * @param {ModalOptions} [options] Escape and a backdrop press close unless onEscape is given
 * @returns {() => void} closes the layer (once), giving the focus back
 */
export function openModal(card, { onClose, onEnter, onEscape, allowBackdropClose = true } = {}) {
  const backdrop = document.createElement('div');
  backdrop.className = 'modal-backdrop';
  let closed = false;
  /** @type {ModalLayer} */
  let layer = null;
  const close = () => {
    if (closed) return;
    closed = true;
    backdrop.remove();
    popLayer(layer);
    onClose?.();
  };
  const onKey = (/** @type {KeyboardEvent} */ e) => {
    if (!isTop(layer) || e.repeat) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      (onEscape ?? close)();
    } else if (e.key === 'Enter' && onEnter) {
      e.preventDefault();
      e.stopPropagation();
      onEnter();
    }
  };
  backdrop.addEventListener('mousedown', (e) => {
    if (e.target === backdrop && allowBackdropClose !== false) (onEscape ?? close)();
  });
  layer = pushLayer(backdrop, close, onKey);
  backdrop.appendChild(card);
  document.body.appendChild(backdrop);
  return close;
}

/**
 * @param {HTMLElement} backdrop a layer the caller builds and shows
 * @param {() => void} onClose
 * @param {{ canClose?: () => boolean, allowBackdropClose?: boolean }} [options]
 * @returns {() => void} unregisters without calling onClose
 */
export function registerModal(backdrop, onClose, { canClose, allowBackdropClose = true } = {}) {
  let done = false;
  /** @type {ModalLayer} */
  let layer = null;
  const unregister = () => {
    if (done) return false;
    done = true;
    backdrop.removeEventListener('mousedown', onPress);
    popLayer(layer);
    return true;
  };
  const request = () => {
    if (done || (canClose && !canClose())) return;
    if (unregister()) onClose?.();
  };
  const onKey = (/** @type {KeyboardEvent} */ e) => {
    if (!isTop(layer) || e.repeat || e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    request();
  };
  /** @param {MouseEvent} e */
  function onPress(e) {
    if (e.target === backdrop && allowBackdropClose !== false) request();
  }
  backdrop.addEventListener('mousedown', onPress);
  layer = pushLayer(backdrop, request, onKey);
  return () => { unregister(); };
}

/**
 * @returns {boolean}
 */
export function isModalOpen() {
  return modalStack.length > 0 || document.querySelector('.wizard-backdrop, .modal-backdrop') !== null;
}

/**
 * @returns {number} open layers
 */
export function modalDepth() {
  return modalStack.length;
}

/**
 * Whether `el` is inside the top layer.
 * @param {Element} el
 * @returns {boolean}
 */
export function isInTopModal(el) {
  const top = modalStack[modalStack.length - 1];
  return !!top && top.backdrop.contains(el);
}
