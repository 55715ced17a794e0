// The one window-level keyboard handler of grid and viewer, installed in the
// capture phase after the input guard. Digit and keypad rows match the
// physical key (event.code); letter rows match the produced character
// without case. Ctrl rows need Ctrl without Alt; Meta never counts as Ctrl.

import { handleContextMenuKey } from '../ui/menu.js';
import { isModalOpen } from '../ui/modals.js';
import { isTextEntry } from '../ui/guard.js';
import * as flows from './flows.js';

/** @typedef {import('./context.js').AppContext} AppContext */

const SELECT_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', ' ', 'Spacebar', 'Escape']);
const ZOOM_IN_KEYS = new Set(['+', '=']);
const ZOOM_IN_CODES = new Set(['NumpadAdd', 'Equal']);
const ZOOM_OUT_KEYS = new Set(['-', '−']);
const ZOOM_OUT_CODES = new Set(['NumpadSubtract', 'Minus']);
const ZOOM_STEP = 1.25;

/**
 * 0–5 by key position: "Digit3" and "Numpad3" both give 3.
 * @param {string | undefined} code
 * @returns {number | null}
 */
export function digitOfCode(code) {
  const m = /^(?:Digit|Numpad)([0-9])$/.exec(String(code ?? ''));
  return m ? Number(m[1]) : null;
}

/** @param {KeyboardEvent} e */
const letterOf = (e) => (typeof e.key === 'string' && e.key.length === 1 ? e.key.toLowerCase() : '');

/**
 * What the keys act on, kept from the view and find-bar events.
 * @typedef {{ inViewer: boolean, findOpen: boolean }} KeyState
 */

/**
 * @param {AppContext} c
 * @returns {[number | undefined, number | undefined]}
 */
function pointer(c) {
  return [c.lastPointerX, c.lastPointerY];
}

// Keys left to the element that has them: selects, the batch tray, favourite rows.
/** @param {KeyboardEvent} e */
function leftToElement(e) {
  const focus = document.activeElement;
  const target = e.target instanceof Element ? e.target : null;
  const isSelect = (/** @type {Element | null} */ el) => el?.tagName === 'SELECT';
  if ((isSelect(focus) || isSelect(target)) && SELECT_KEYS.has(e.key)) return true;
  const inside = (/** @type {string} */ sel) => !!(focus?.closest?.(sel) || target?.closest?.(sel));
  const inTray = inside('#batch-tray, .batch-tray');
  if ((e.key === 'Delete' || e.key === 'Backspace') && (inTray || inside('.fav-row'))) {
    if (e.shiftKey) {
      e.preventDefault();
      e.stopPropagation();
    }
    return true;
  }
  if (inTray && e.ctrlKey && !e.altKey && letterOf(e) === 'a') return true;
  return false;
}

// Ctrl rows. Returns true when a row acted.
/**
 * @param {AppContext} c
 * @param {KeyboardEvent} e
 * @param {boolean} inViewer
 */
function ctrlRow(c, e, inViewer) {
  const key = e.key;
  const letter = letterOf(e);
  if (!e.metaKey && (ZOOM_IN_KEYS.has(key) || ZOOM_IN_CODES.has(e.code))) {
    if (!inViewer) return false;
    c.viewer.zoomBy(ZOOM_STEP, ...pointer(c));
    return true;
  }
  if (!e.metaKey && (ZOOM_OUT_KEYS.has(key) || ZOOM_OUT_CODES.has(e.code))) {
    if (!inViewer) return false;
    c.viewer.zoomBy(1 / ZOOM_STEP, ...pointer(c));
    return true;
  }
  if (letter === 'f') {
    if (inViewer) return false;
    if (e.shiftKey) flows.filenameSelection(c);
    else c.find.open();
    return true;
  }
  if (letter === 'v') {
    flows.handleClipboardPaste(c, e.shiftKey);
    return true;
  }
  if (e.shiftKey) return false;
  switch (letter) {
    case 'p': flows.openPrintSelected(c); return true;
    case 'o': flows.openFolderChooser(c); return true;
    case 'a':
      if (inViewer) return false;
      c.grid.selectAll();
      return true;
    case 'c': flows.handleClipboardCopyCut(c, false); return true;
    case 'x': flows.handleClipboardCopyCut(c, true); return true;
    case 'z': flows.triggerUndoCopyZ(c); return true;
    case 'q': flows.closeWindow(c); return true;
    default: return false;
  }
}

/** @param {AppContext} c */
function activeGridPhoto(c) {
  return c.visiblePhotos[c.grid.getActiveIndex()] ?? null;
}

// Rows marked once: never on an auto-repeated press.
/**
 * @param {AppContext} c
 * @param {KeyboardEvent} e
 * @param {KeyState} state
 */
function onceRow(c, e, { inViewer, findOpen }) {
  const letter = letterOf(e);
  const digit = digitOfCode(e.code);
  if (e.key === 'Delete') {
    flows.handleDelete(c, e.shiftKey);
    return true;
  }
  if (e.shiftKey) {
    if (e.key === '?') {
      flows.toggleShortcutsCard();
      return true;
    }
    return false;
  }
  if (digit !== null && digit <= 5) {
    c.culling.applyRating(digit);
    return true;
  }
  switch (letter) {
    case 'c': flows.triggerCopyC(c); return true;
    case 'v': flows.promptChooseCopyFolder(c); return true;
    case 'z': flows.triggerUndoCopyZ(c); return true;
    case 'p': c.culling.applyPicked(true); return true;
    case 'u': c.culling.applyPicked(false); return true;
    case '?': case 'h': case '/': flows.toggleShortcutsCard(); return true;
    case 'f': c.handleToggleFullscreen(); return true;
    case 'i':
      if (inViewer) c.viewer.toggleInspectorPin();
      else flows.showPhotoInfo(c, activeGridPhoto(c));
      return true;
    case 'r':
      if (!inViewer) return false;
      c.viewer.toggleFullRaw();
      return true;
    default: break;
  }
  if (e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar') {
    if (inViewer) c.closePhotoViewer();
    else if (c.visiblePhotos.length) flows.openPhotoViewer(c, c.grid.getActiveIndex());
    return true;
  }
  if (e.key === 'Escape') {
    if (inViewer) c.closePhotoViewer();
    else if (findOpen) c.find.close();
    else flows.minimizeWindow(c);
    return true;
  }
  return false;
}

const ONCE_KEYS = new Set(['Delete', 'Enter', ' ', 'Spacebar', 'Escape', '?', 'c', 'v', 'z', 'p', 'u', 'h', '/', 'f', 'i', 'r']);

/** @param {KeyboardEvent} e */
function isOnceKey(e) {
  if (ONCE_KEYS.has(e.key) || ONCE_KEYS.has(letterOf(e))) return true;
  const d = digitOfCode(e.code);
  return d !== null && d <= 5;
}

/**
 * The window's key handler of grid and viewer.
 * @param {AppContext} c
 * @param {KeyboardEvent} e
 * @param {KeyState} state
 * @returns {void}
 */
export function handleGlobalKey(c, e, state) {
  if (handleContextMenuKey(e)) return;
  if (isModalOpen()) return;
  if (isTextEntry(document.activeElement) || isTextEntry(e.target)) return;
  if (leftToElement(e)) return;
  const { inViewer } = state;
  const act = () => e.preventDefault();

  if (e.ctrlKey) {
    if (!e.altKey && ctrlRow(c, e, inViewer)) act();
    return;
  }
  if (e.altKey || e.metaKey) return;

  // Shift+0 and Shift+1 by position: viewer zoom; swallowed in the grid.
  const digit = digitOfCode(e.code);
  if (e.shiftKey && (digit === 0 || digit === 1)) {
    act();
    if (!inViewer) return;
    if (digit === 0) c.viewer.setFitZoom();
    else c.viewer.toggleLocked100(...pointer(c));
    return;
  }

  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'ArrowUp' || e.key === 'ArrowDown') {
    act();
    if (inViewer) {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') c.viewer.step(e.key === 'ArrowRight' ? 1 : -1, e);
    } else {
      c.grid.navigateByArrow(e.key, e.shiftKey);
    }
    return;
  }

  if (isOnceKey(e)) {
    if (e.repeat) {
      act();
      return;
    }
    if (onceRow(c, e, state)) act();
  }
}

let installed = false;

/**
 * Installs the handler once (a second call is ignored); it follows the view
 * and find-bar events for what the keys act on.
 * @param {AppContext} c
 * @returns {void}
 */
export function installKeyboard(c) {
  if (installed) return;
  installed = true;
  /** @type {KeyState} */
  const state = { inViewer: c.isViewerOpen(), findOpen: c.find.isOpen() };
  c.events.on('view-mode-changed', ({ viewer }) => { state.inViewer = viewer; });
  c.events.on('find-bar-changed', ({ open }) => { state.findOpen = open; });
  window.addEventListener('keydown', (e) => handleGlobalKey(c, e, state), true);
}
