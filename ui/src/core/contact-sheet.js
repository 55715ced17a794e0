// Contact sheet geometry: the canvas, the cell of each photo and the pages
// the sheet is cut into for printing.

export const CELL_W = 400;
export const CELL_H = 336;
export const MAX_PHOTOS = 60;

/**
 * @param {number} count photos
 * @param {number} columns
 * @param {boolean} withHeader a studio name or a logo is given
 * @returns {{ width: number, height: number, header: number, rows: number }}
 */
export function sheetSize(count, columns, withHeader) {
  const header = withHeader ? 80 : 16;
  const rows = Math.ceil(count / columns);
  return { width: columns * CELL_W, height: header + rows * CELL_H, header, rows };
}

/**
 * The cell of photo `i`: its centre x and top.
 * @param {number} i
 * @param {number} columns
 * @param {number} header
 * @returns {{ cx: number, top: number }}
 */
export function cellAt(i, columns, header) {
  return { cx: (i % columns) * CELL_W + CELL_W / 2, top: header + Math.floor(i / columns) * CELL_H };
}

/**
 * Rows of cells per printed page, under a copy of the header band.
 * @param {number} width sheet width
 * @param {number} header
 * @returns {number}
 */
export function rowsPerPage(width, header) {
  return Math.max(1, Math.floor((width * 1.28 - header) / CELL_H));
}

/**
 * The printed pages as row ranges [first, end).
 * @param {number} count
 * @param {number} columns
 * @param {boolean} withHeader
 * @returns {{ first: number, end: number }[]}
 */
export function sheetPages(count, columns, withHeader) {
  const { width, header, rows } = sheetSize(count, columns, withHeader);
  const per = rowsPerPage(width, header);
  const pages = [];
  for (let r = 0; r < rows; r += per) pages.push({ first: r, end: Math.min(rows, r + per) });
  return pages;
}

/**
 * How a picture of w × h fits in a box: the scale factor of "contain".
 * @param {number} w
 * @param {number} h
 * @param {number} boxW
 * @param {number} boxH
 * @returns {number}
 */
export function containScale(w, h, boxW, boxH) {
  return Math.min(boxW / Math.max(1, w), boxH / Math.max(1, h));
}
