// Print page layout: paper sizes, the printed size of one photo per page and
// its effective resolution.

/** @typedef {{ id: string, label: string, widthCm: number, heightCm: number }} PaperSize */

/** The paper sizes in menu order; the first stands in for an unknown id. @type {PaperSize[]} */
export const PAPER_SIZES = [
  { id: 'a4', label: 'A4 (21.0 × 29.7 cm)', widthCm: 21, heightCm: 29.7 },
  { id: 'a3', label: 'A3 (29.7 × 42.0 cm)', widthCm: 29.7, heightCm: 42 },
  { id: 'letter', label: 'US Letter (21.6 × 27.9 cm)', widthCm: 21.6, heightCm: 27.9 },
  { id: '10x15', label: '4×6 in (10.2 × 15.2 cm)', widthCm: 10.2, heightCm: 15.2 },
  { id: '13x18', label: '5×7 in (12.7 × 17.8 cm)', widthCm: 12.7, heightCm: 17.8 },
];

/** @type {{ value: number, label: string }[]} */
export const MARGINS = [
  { value: 0, label: 'Borderless (0 cm)' },
  { value: 0.5, label: 'Narrow (0.5 cm)' },
  { value: 1, label: 'Standard (1.0 cm)' },
  { value: 1.5, label: 'Wide (1.5 cm)' },
];

/**
 * @param {string} id
 * @returns {PaperSize}
 */
export function paperById(id) {
  return PAPER_SIZES.find((p) => p.id === id) ?? PAPER_SIZES[0];
}

/**
 * @typedef {Object} PrintLayout
 * @property {PaperSize} paper
 * @property {number} pageW page width in cm, as the page is printed
 * @property {number} pageH
 * @property {number} printW printed photo width in cm
 * @property {number} printH
 * @property {number} ppi the shown resolution, rounded
 * @property {'ppi-good' | 'ppi-warn' | 'ppi-low'} ppiClass
 */

/**
 * @param {number} ppi
 * @returns {'ppi-good' | 'ppi-warn' | 'ppi-low'}
 */
export function ppiClass(ppi) {
  return ppi >= 240 ? 'ppi-good' : ppi >= 150 ? 'ppi-warn' : 'ppi-low';
}

/**
 * One photo on one page. Fill prints the whole available area and shows the
 * larger of the two side resolutions; fit keeps the photo's aspect and shows
 * the smaller.
 * @param {{ width: number, height: number }} photo pixels
 * @param {{ paperId: string, fitMode: 'fit' | 'fill', rotateToFit: boolean, marginCm: number }} settings
 * @returns {PrintLayout}
 */
export function computePrintLayout(photo, { paperId, fitMode, rotateToFit, marginCm }) {
  const paper = paperById(paperId);
  const w = Math.max(0, Number(photo.width) || 0);
  const h = Math.max(0, Number(photo.height) || 0);
  const landscape = rotateToFit && w >= h;
  const long = Math.max(paper.widthCm, paper.heightCm);
  const short = Math.min(paper.widthCm, paper.heightCm);
  const pageW = landscape ? long : short;
  const pageH = landscape ? short : long;
  const availW = Math.max(1, pageW - 2 * marginCm);
  const availH = Math.max(1, pageH - 2 * marginCm);
  let printW = availW;
  let printH = availH;
  if (fitMode !== 'fill') {
    const aspect = w / Math.max(1, h);
    if (aspect > availW / availH) printH = availW / aspect;
    else printW = availH * aspect;
  }
  const ppiW = w / (printW / 2.54);
  const ppiH = h / (printH / 2.54);
  const raw = fitMode === 'fill' ? Math.max(ppiW, ppiH) : Math.min(ppiW, ppiH);
  const ppi = Number.isFinite(raw) ? Math.round(raw) : 0;
  return { paper, pageW, pageH, printW, printH, ppi, ppiClass: ppiClass(ppi) };
}
