// The modal stack. Only the top layer reacts to Escape and Enter; key
// listeners are on the window in the capture phase.

const modalStack = [];

function zIndexForDepth(depth) {
  return 1000 + 20 * depth;
}

function restoreFocus(el) {
  if (el && el.isConnected && typeof el.focus === 'function') el.focus({ preventScroll: true });
}

function pushLayer(backdrop, requestClose, keyHandler) {
  const layer = { backdrop, requestClose, focused: document.activeElement, keyHandler };
  backdrop.style.zIndex = String(zIndexForDepth(modalStack.length));
  modalStack.push(layer);
  window.addEventListener('keydown', keyHandler, true);
  return layer;
}

function popLayer(layer) {
  window.removeEventListener('keydown', layer.keyHandler, true);
  const i = modalStack.indexOf(layer);
  if (i >= 0) modalStack.splice(i, 1);
  restoreFocus(layer.focused);
}

const isTop = (layer) => modalStack[modalStack.length - 1] === layer;

export function openModal(card, { onClose, onEnter, allowBackdropClose = true } = {}) {
  const backdrop = document.createElement('div');
  backdrop.className = 'modal-backdrop';
  let closed = false;
  let layer = null;
  const close = () => {
    if (closed) return;
    closed = true;
    backdrop.remove();
    popLayer(layer);
    onClose?.();
  };
  const onKey = (e) => {
    if (!isTop(layer) || e.repeat) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'Enter' && onEnter) {
      e.preventDefault();
      e.stopPropagation();
      onEnter();
    }
  };
  backdrop.addEventListener('mousedown', (e) => {
    if (e.target === backdrop && allowBackdropClose !== false) close();
  });
  layer = pushLayer(backdrop, close, onKey);
  backdrop.appendChild(card);
  document.body.appendChild(backdrop);
  return close;
}

export function registerModal(backdrop, onClose, { canClose, allowBackdropClose = true } = {}) {
  let done = false;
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
  const onKey = (e) => {
    if (!isTop(layer) || e.repeat || e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    request();
  };
  function onPress(e) {
    if (e.target === backdrop && allowBackdropClose !== false) request();
  }
  backdrop.addEventListener('mousedown', onPress);
  layer = pushLayer(backdrop, request, onKey);
  return () => { unregister(); };
}

export function isModalOpen() {
  return modalStack.length > 0 || document.querySelector('.wizard-backdrop, .modal-backdrop') !== null;
}

export function modalDepth() {
  return modalStack.length;
}
