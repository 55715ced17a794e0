// The viewer's arithmetic as pure functions: how many neighbours to preload,
// which, the rendition's edge, the hold-zoom percentage and the marks text.

/** @import { Photo } from '../core/types.js' */

const PRELOAD_BUDGET_BYTES = 200 * 1024 * 1024;
const RENDITION_MIN_EDGE = 2048;
const RENDITION_EDGE_STEP = 1024;

/**
 * Neighbours that fit in the preload budget at 4 bytes a pixel, 1 to 4.
 * @param {number} natW
 * @param {number} natH
 * @returns {number}
 */
export function neighborCount(natW, natH) {
  const px = natW * natH;
  if (!(px > 0)) return 1;
  return Math.max(1, Math.min(4, Math.floor(PRELOAD_BUDGET_BYTES / (4 * px))));
}

/**
 * Indices to preload from `index`, in order, within a list of `length`.
 * @param {number} index
 * @param {number} length
 * @param {number} direction 1 or -1
 * @param {number} count
 * @param {boolean} hasStepped
 * @returns {number[]}
 */
export function neighborIndices(index, length, direction, count, hasStepped) {
  const offsets = hasStepped ? [1, 2, 3, -1] : [1, -1, 2, -2];
  const out = [];
  for (const o of offsets) {
    if (out.length >= count) break;
    const i = index + o * direction;
    if (i >= 0 && i < length) out.push(i);
  }
  return out;
}

/**
 * The long edge of the screen-sized renditions that steps show first: the
 * screen's long edge in device pixels rounded up to a step of 1024 (so one size
 * serves every window on that screen), at least 2048.
 * @param {number} screenW
 * @param {number} screenH
 * @param {number} dpr
 * @returns {number}
 */
export function renditionEdge(screenW, screenH, dpr) {
  const edge = Math.max(Number(screenW) || 0, Number(screenH) || 0) * (dpr > 0 ? dpr : 1);
  return Math.max(RENDITION_MIN_EDGE, Math.ceil(edge / RENDITION_EDGE_STEP) * RENDITION_EDGE_STEP);
}

/**
 * Target percentage (of device pixels) of hold zoom.
 * @param {import('../core/types.js').ZoomMode} mode
 * @param {number} megapixels
 * @param {number} dpr
 * @returns {number}
 */
export function holdZoomPercent(mode, megapixels, dpr) {
  if (mode === 'pct50') return 50;
  if (mode === 'pct100') return 100;
  if (mode === 'pct200') return 200;
  if (dpr < 1.5) return 100;
  const m = megapixels;
  if (m <= 32) return 150;
  if (m < 60) return Math.round(150 - ((m - 32) / 28) * 25);
  if (m < 100) return Math.round(125 - ((m - 60) / 40) * 25);
  return 100;
}

/**
 * "✓" and the stars, joined by three spaces; empty without marks.
 * @param {Photo | null | undefined} photo
 * @returns {string}
 */
export function marksText(photo) {
  const parts = [];
  if (photo?.picked) parts.push('✓');
  const r = Math.max(0, Math.min(5, Number(photo?.rating) || 0));
  if (r) parts.push('★'.repeat(r));
  return parts.join('   ');
}

/**
 * @param {number} v
 * @param {number} lo
 * @param {number} hi
 * @returns {number} v within lo and hi
 */
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
