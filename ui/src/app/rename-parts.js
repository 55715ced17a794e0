// The rename wizard's shared parts: its layout constants, templates and
// missing-date modes, small element builders and the camera colours.

import { el } from '../ui/dom.js';

/** @import { RenamePlanItem } from '../core/types.js' */

export const CAMERA_COLORS = ['#0a84ff', '#30d158', '#ff9f0a', '#bf5af2', '#ff375f', '#64d2ff'];

export const CARD_H = 188;
export const CARD_MIN_W = 158;
export const GAP = 10;
export const ROW_PITCH = 198;
export const TYPE_DELAY_MS = 40;
export const UNDATED_ROWS = 40;
export const CHANGES_ROWS = 2000;
export const LANE_H = 58;
export const RULER_H = 30;
export const RULER_FONT = "10px 'Cascadia Mono', Consolas, monospace";

export const TEMPLATES = [
  ['exactName', 'Single photo · keep extensions'],
  ['insert', 'Insert by Capture Time (042a)'],
  ['renumber', 'Renumber undelivered set'],
  ['textNumber', 'Text + number (Wedding_001)'],
  ['dateTime', 'Date + time (20261017_142536)'],
  ['textDateTime', 'Text + date + time (Wedding_20261017_142536)'],
];
export const EXAMPLE_TEMPLATES = new Set(['exactName', 'insert', 'renumber']);
export const SEQUENCE_NOTE = 'Select existing and new photos together. Enter e.g. Wedding_042. For manual insertion select only the anchor and new photos and enter =Wedding_042. Renaming may break Lightroom links.';
/** @type {Record<string, { label: string | null, separator: boolean, note: string }>} */
export const TEMPLATE_FIELDS = {
  exactName: { label: 'New name without extension', separator: false,
    note: 'Check linked files before renaming. Lightroom links may break.' },
  insert: { label: 'Example name without extension (blank = auto)', separator: false, note: SEQUENCE_NOTE },
  renumber: { label: 'Example name without extension (blank = auto)', separator: false, note: SEQUENCE_NOTE },
  textNumber: { label: 'Text / Prefix', separator: true, note: '' },
  dateTime: { label: null, separator: false, note: '' },
  textDateTime: { label: 'Text / Prefix', separator: true, note: '' },
};
export const MISSING_MODES = [
  ['mtime', 'Fallback to file modified time', 'Use mtime'],
  ['noDate', 'Use NO_DATE placeholder (sort last)', 'NO_DATE'],
  ['skip', 'Skip renaming undated photos', 'Skip'],
];

/**
 * @param {string} tag
 * @param {string} cls
 * @param {string} [text]
 * @returns {HTMLElement}
 */
export const part = (tag, cls, text) => el(/** @type {'div'} */ (tag), text === undefined ? { class: cls } : { class: cls, text });

/**
 * @param {string} label
 * @param {string} [cls]
 * @param {string} [title]
 * @returns {HTMLButtonElement}
 */
export function button(label, cls = 'sp-btn', title = '') {
  const b = el('button', { type: 'button', class: cls, text: label });
  if (title) b.title = title;
  return b;
}

/**
 * @param {[string, string][]} options value, text
 * @param {string} value
 * @returns {HTMLSelectElement}
 */
export function select(options, value) {
  const s = el('select', { class: 'sp-select' });
  for (const [v, t] of options) s.append(el('option', { value: v, text: t }));
  s.value = value;
  return s;
}

/**
 * The camera colour of a context entry.
 * @param {number} colorIndex
 * @returns {string}
 */
export function cameraColor(colorIndex) {
  return CAMERA_COLORS[((Math.trunc(Number(colorIndex)) % 6) + 6) % 6] ?? CAMERA_COLORS[0];
}

/**
 * The [from, to] pairs of every operation of a plan, in the plan's order:
 * what the native side compares with its own fresh plan.
 * @param {RenamePlanItem[]} items
 * @returns {[string, string][]}
 */
export function reviewedPairs(items) {
  /** @type {[string, string][]} */
  const out = [];
  for (const item of items ?? []) for (const op of item.operations ?? []) out.push([op.from, op.to]);
  return out;
}
