// The one window-level keyboard handler of grid and viewer, installed in the
// capture phase after the input guard. It maps keys through the action table
// (actions.js): digit rows match the physical key (event.code), letter rows
// the produced character without case; Ctrl rows need Ctrl without Alt, and
// Meta never counts as Ctrl.

import { handleContextMenuKey } from '../ui/menu.js';
import { isModalOpen } from '../ui/modals.js';
import { isTextEntry } from '../ui/guard.js';
import { ACTIONS, keyMaps } from './actions.js';

/** @typedef {import('./context.js').AppContext} AppContext */

const SELECT_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', ' ', 'Spacebar', 'Escape']);
const ZOOM_IN_KEYS = new Set(['+', '=']);
const ZOOM_IN_CODES = new Set(['NumpadAdd', 'Equal']);
const ZOOM_OUT_KEYS = new Set(['-', '−']);
const ZOOM_OUT_CODES = new Set(['NumpadSubtract', 'Minus']);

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

const NAMED_KEYS = new Map([['Delete', 'Delete'], ['Enter', 'Enter'], [' ', 'Space'], ['Spacebar', 'Space'],
  ['Escape', 'Escape'], ['ArrowLeft', 'ArrowLeft'], ['ArrowRight', 'ArrowRight'], ['ArrowUp', 'ArrowUp'],
  ['ArrowDown', 'ArrowDown']]);

/**
 * A key without Ctrl, Alt or Meta as the action table names it: a named key,
 * a digit 0–5 by position, else the produced character in upper case.
 * @param {KeyboardEvent} e
 */
function plainKey(e) {
  const named = NAMED_KEYS.get(e.key);
  if (named) return named;
  const digit = digitOfCode(e.code);
  if (digit !== null && digit <= 5) return String(digit);
  return letterOf(e).toUpperCase();
}

/**
 * The chord of a key press as the action table writes it, or '' for one no
 * row can name (Alt, Meta without Ctrl). Zoom keys match by character or
 * position and never with Meta.
 * @param {KeyboardEvent} e
 * @returns {string}
 */
export function keyChord(e) {
  if (e.ctrlKey) {
    if (e.altKey) return '';
    if (!e.metaKey && (ZOOM_IN_KEYS.has(e.key) || ZOOM_IN_CODES.has(e.code))) return 'Ctrl+Plus';
    if (!e.metaKey && (ZOOM_OUT_KEYS.has(e.key) || ZOOM_OUT_CODES.has(e.code))) return 'Ctrl+Minus';
    const letter = letterOf(e).toUpperCase();
    return letter ? `Ctrl+${e.shiftKey ? 'Shift+' : ''}${letter}` : '';
  }
  if (e.altKey || e.metaKey) return '';
  const key = plainKey(e);
  return key && e.shiftKey ? `Shift+${key}` : key;
}

const KEYS = keyMaps(ACTIONS);

// Keys without Ctrl bound to act on every press (arrows, Shift+0 and Shift+1)
// are the page's in both views: where they do nothing they are still taken.
const TAKEN = new Set([...KEYS.grid, ...KEYS.viewer].filter(([chord, a]) => !a.once && !chord.startsWith('Ctrl+'))
  .map(([chord]) => chord));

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
  const chord = keyChord(e);
  if (!chord) return;
  const row = (state.inViewer ? KEYS.viewer : KEYS.grid).get(chord);
  const run = () => {
    e.preventDefault();
    row.run?.(c, { inViewer: state.inViewer, findOpen: state.findOpen, event: e });
  };
  if (chord.startsWith('Ctrl+') || (row && !row.once)) {
    if (row) run();
    return;
  }
  if (TAKEN.has(chord)) {
    e.preventDefault();
    return;
  }
  // A key of a once-only row is never repeated, in either view and with or without Shift.
  if (KEYS.once.has(chord.replace(/^Shift\+/, ''))) {
    if (e.repeat) e.preventDefault();
    else if (row) run();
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
