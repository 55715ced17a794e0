// The featured framed print: the photo's aspect class, the sizes offered for
// it, their outer sizes and labels, and the frame drawn to scale.

/** @typedef {import('./prices.js').ProductRow} ProductRow */

/**
 * @typedef {Object} Aspect
 * @property {boolean} square
 * @property {boolean} fourThree
 * @property {boolean} portrait
 */

/**
 * The aspect class of a photo's natural size; without one (the preview has
 * not loaded) a 3:2 portrait.
 * @param {{ width: number, height: number } | null | undefined} dims
 * @returns {Aspect}
 */
export function aspectOf(dims) {
  if (!dims || !(dims.width > 0) || !(dims.height > 0)) return { square: false, fourThree: false, portrait: true };
  const long = Math.max(dims.width, dims.height);
  const short = Math.min(dims.width, dims.height);
  const r = long / Math.max(1, short);
  const square = r < 1.1667;
  return { square, fourThree: !square && r < 1.4167, portrait: !square && dims.height > dims.width };
}

/**
 * @param {Aspect} a
 * @returns {string} "1:1 Square", "4:3 Portrait" …
 */
export function aspectText(a) {
  if (a.square) return '1:1 Square';
  return `${a.fourThree ? '4:3' : '3:2'} ${a.portrait ? 'Portrait' : 'Landscape'}`;
}

/**
 * The rows offered for the aspect: the square ones for a square photo, the
 * others otherwise; the first three when that leaves none.
 * @param {ProductRow[]} rows
 * @param {Aspect} a
 * @returns {ProductRow[]}
 */
export function featuredDisplayRows(rows, a) {
  const offered = rows.filter((r) => r.isSquare === a.square);
  return offered.length ? offered : rows.slice(0, 3);
}

/**
 * The outer size sold in the row's place: long side first.
 * @param {ProductRow} row
 * @param {boolean} fourThree
 * @returns {{ long: number, short: number }} centimetres
 */
export function outerCmForRow(row, fourThree) {
  const long = Math.max(row.widthCm, row.heightCm);
  const short = Math.min(row.widthCm, row.heightCm);
  if (row.isSquare) return { long, short: long };
  if (fourThree) {
    if (long >= 100) return { long: 106, short: 86 };
    if (long >= 70) return { long: 76, short: 62 };
    return { long: 54, short: 44 };
  }
  return { long, short };
}

/**
 * "76 × 56 cm", the short side first for a portrait photo.
 * @param {ProductRow} row
 * @param {boolean} portrait
 * @param {boolean} fourThree
 * @returns {string}
 */
export function formatOfferSizeLabel(row, portrait, fourThree) {
  const { long, short } = outerCmForRow(row, fourThree);
  return row.isSquare || !portrait ? `${long} × ${short} cm` : `${short} × ${long} cm`;
}

/**
 * The framed print's box and bands in pixels, drawn to scale.
 * @param {{ long: number, short: number }} outer centimetres
 * @param {Aspect} a
 * @returns {{ width: number, height: number, frame: number, mat: number, paper: number, matCm: number }}
 */
export function framedPrintBox(outer, a) {
  const z = a.portrait || a.square ? 2.45 : 2.85;
  const { long, short } = outer;
  const moulding = long < 65 ? 2 : 3;
  const matCm = long >= 100 ? 6 : (long >= 70 ? 5.5 : 5);
  return {
    width: Math.round((a.portrait ? short : long) * z),
    height: Math.round((a.portrait || a.square ? long : short) * z),
    frame: Math.round(Math.max(4, moulding * z)),
    mat: Math.round(Math.max(8, matCm * z)),
    paper: Math.round(Math.max(2, z)),
    matCm,
  };
}
