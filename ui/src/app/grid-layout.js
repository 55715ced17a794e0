// The grid's geometry as pure functions: tile and list-row sizes, the layout
// of n items in a viewport, an item's box, the ranges in view and the
// thumbnail rendition a layout asks for.

export const LIST_MODE_MAX_SIZE = 64;
export const TILE_GAP = 16;
export const GRID_INSET = 14;
export const CAPTION_HEIGHT = 26;
export const LIST_ROW_HEIGHT = 30;
export const LIST_COLUMN_WIDTH = 260;
export const LIST_COLUMN_GAP = 12;
// The border of .tile-frame and the size of .list-thumb (components.css): a
// tile's image is drawn inside them.
export const TILE_FRAME_BORDER = 2;
export const LIST_THUMB_SIZE = 24;

const LIST_PITCH = LIST_COLUMN_WIDTH + LIST_COLUMN_GAP;

/**
 * @typedef {Object} GridLayout
 * @property {boolean} isList
 * @property {number} cols
 * @property {number} rows
 * @property {number} rowsPerCol list mode: rows in a column
 * @property {number} cellW
 * @property {number} cellH
 * @property {number} totalW
 * @property {number} totalH
 * @property {number} W
 * @property {number} H
 */

/**
 * A thumbnail size within the grid's range.
 * @param {number} s
 * @returns {number}
 */
export function clampSize(s) {
  return Math.min(360, Math.max(48, s));
}

/**
 * Pure layout of n items in a viewport of client size w × h.
 * @param {number} n items
 * @param {number} thumbSize
 * @param {number} w client width
 * @param {number} h client height
 * @returns {GridLayout}
 */
export function computeLayout(n, thumbSize, w, h) {
  const W = Math.max(200, w);
  const H = Math.max(120, h);
  if (thumbSize <= LIST_MODE_MAX_SIZE) {
    const rowsPerCol = Math.max(1, Math.floor((H - 28) / LIST_ROW_HEIGHT));
    const cols = Math.ceil(n / rowsPerCol);
    return {
      isList: true, cols, rows: Math.min(n, rowsPerCol), rowsPerCol, cellW: LIST_COLUMN_WIDTH,
      cellH: LIST_ROW_HEIGHT - 2, totalW: Math.max(W, 28 + cols * LIST_PITCH), totalH: H - 1, W, H,
    };
  }
  const s = Math.round(thumbSize);
  const cols = Math.max(1, Math.floor((W - 28 + TILE_GAP) / (s + TILE_GAP)));
  const cellH = s + CAPTION_HEIGHT;
  const rows = Math.ceil(n / cols);
  return {
    isList: false, cols, rows, rowsPerCol: 0, cellW: s, cellH,
    totalW: W, totalH: Math.max(H, 28 + rows * (cellH + TILE_GAP)), W, H,
  };
}

/**
 * @param {GridLayout} layout
 * @param {number} i
 * @returns {{ x: number, y: number, w: number, h: number }}
 */
export function itemRect(layout, i) {
  if (layout.isList) {
    const col = Math.floor(i / layout.rowsPerCol);
    const row = i % layout.rowsPerCol;
    return { x: GRID_INSET + col * LIST_PITCH, y: GRID_INSET + row * LIST_ROW_HEIGHT, w: layout.cellW, h: layout.cellH };
  }
  const s = layout.cellW;
  const row = Math.floor(i / layout.cols);
  const col = i % layout.cols;
  const x0 = Math.max(0, Math.floor((layout.W - layout.cols * (s + TILE_GAP) + TILE_GAP) / 2));
  return { x: x0 + col * (s + TILE_GAP), y: GRID_INSET + row * (layout.cellH + TILE_GAP), w: s, h: layout.cellH };
}

/**
 * Visible and mounted index ranges for a scroll position.
 * @param {GridLayout} layout
 * @param {number} n
 * @param {number} scroll
 * @param {number} client
 * @returns {{ visibleStart: number, visibleEnd: number, mountStart: number, mountEnd: number }}
 */
export function computeRanges(layout, n, scroll, client) {
  if (n === 0) return { visibleStart: 0, visibleEnd: -1, mountStart: 0, mountEnd: -1 };
  if (layout.isList) {
    const a = Math.floor((scroll - GRID_INSET) / LIST_PITCH);
    const b = Math.ceil((scroll + client - GRID_INSET) / LIST_PITCH);
    const per = layout.rowsPerCol;
    const c0 = Math.max(0, a - 1);
    const c1 = Math.min(layout.cols - 1, b + 1);
    return {
      visibleStart: Math.max(0, a) * per, visibleEnd: Math.min(n - 1, b * per - 1),
      mountStart: c0 * per, mountEnd: Math.min(n - 1, (c1 + 1) * per - 1),
    };
  }
  const p = layout.cellH + TILE_GAP;
  const a = Math.floor((scroll - GRID_INSET) / p);
  const b = Math.ceil((scroll + client - GRID_INSET) / p);
  const r0 = Math.max(0, a - 2);
  const r1 = Math.min(layout.rows - 1, b + 2);
  return {
    visibleStart: Math.max(0, a) * layout.cols, visibleEnd: Math.min(n - 1, b * layout.cols - 1),
    mountStart: r0 * layout.cols, mountEnd: Math.min(n - 1, (r1 + 1) * layout.cols - 1),
  };
}

/**
 * The query piece that asks for a thumbnail at the size its tile draws it, in
 * device pixels, so that painting never scales it: covering the frame when the
 * tiles fill their square (and for list rows), fitting it otherwise.
 * @param {GridLayout} layout
 * @param {boolean} fillSquare
 * @param {number} dpr device pixels per CSS pixel
 * @returns {string}
 */
export function renditionQuery(layout, fillSquare, dpr) {
  const css = layout.isList ? LIST_THUMB_SIZE : layout.cellW - 2 * TILE_FRAME_BORDER;
  const px = Math.max(1, Math.ceil(css * (dpr > 0 ? dpr : 1) - 1e-6));
  return layout.isList || fillSquare ? `&fill=${px}` : `&size=${px}`;
}
