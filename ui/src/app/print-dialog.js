// The "Print" dialog: one photo per page on a chosen paper, a live sheet of
// the shown page with its printed size and resolution, and the native print.

import { computePrintLayout, MARGINS, PAPER_SIZES } from '../core/print-layout.js';
import { previewUrl } from '../core/urls.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { errorText } from '../ui/toasts.js';

/** @import { Api } from '../core/types.js' */

/**
 * @typedef {{ fileId: number, fileName: string, versionKey: string, width: number, height: number, isRaw: boolean }} PrintPhoto
 */

/** The sheet's longer side on screen, in CSS pixels. */
export const SHEET_PX = 340;

/**
 * @param {unknown} answer
 * @returns {PrintPhoto[]}
 */
function preparedList(answer) {
  if (!Array.isArray(answer)) return [];
  return answer.filter((p) => p && typeof p === 'object' && Number.isFinite(Number(p.fileId))).map((p) => ({
    fileId: Number(p.fileId), fileName: String(p.fileName ?? ''), versionKey: String(p.versionKey ?? ''),
    width: Number(p.width) || 0, height: Number(p.height) || 0, isRaw: p.isRaw === true }));
}

/**
 * @param {Api} api
 * @param {number[]} fileIds
 * @param {boolean} useFullRaw
 * @returns {Promise<PrintPhoto[]>} empty when the preparation failed
 */
async function prepare(api, fileIds, useFullRaw) {
  try {
    return preparedList(await api.preparePrintPhotos(fileIds, useFullRaw));
  } catch {
    return [];
  }
}

/**
 * @param {string} text
 * @param {[string, string][]} options
 * @param {string} value
 * @returns {{ row: HTMLLabelElement, select: HTMLSelectElement }}
 */
function choice(text, options, value) {
  const select = el('select', { class: 'wiz-select' });
  for (const [v, label] of options) select.append(el('option', { value: v, text: label }));
  select.value = value;
  return { row: el('label', { class: 'print-control' }, el('span', { text }), select), select };
}

/**
 * @param {string} text
 * @param {boolean} checked
 * @returns {{ row: HTMLLabelElement, box: HTMLInputElement }}
 */
function tick(text, checked) {
  const box = el('input', { type: 'checkbox', checked });
  return { row: el('label', { class: 'print-control print-check' }, box, el('span', { text })), box };
}

/**
 * Opens the dialog on `fileIds` once their print data is prepared.
 * @param {Api} api
 * @param {{ fileIds: number[], onToast: (text: string, isError: boolean) => void }} options
 * @returns {Promise<boolean>} whether the dialog opened
 */
export async function openPrintDialog(api, { fileIds, onToast }) {
  if (!fileIds.length) {
    onToast('Select at least one photo to print.', true);
    return false;
  }
  let photos = await prepare(api, fileIds, false);
  if (!photos.length) {
    onToast('Could not prepare photos for printing.', true);
    return false;
  }
  const state = { useFullRaw: false, paperId: 'a4', fitMode: /** @type {'fit' | 'fill'} */ ('fit'), rotateToFit: true,
    marginCm: 1, page: 0, printing: false, preparing: false };

  const close = el('button', { type: 'button', class: 'dialog-x', 'aria-label': 'Close', text: '✕' });
  const heading = el('div', { class: 'dialog-title print-title' });
  const img = el('img', { class: 'print-photo', alt: '', decoding: 'async' });
  const area = el('div', { class: 'print-area' }, img);
  const sheet = el('div', { class: 'print-sheet' }, area);
  const stage = el('div', { class: 'print-stage' }, sheet);
  const nameLine = el('div', { class: 'print-name' });
  const sizeLine = el('span', { class: 'print-size' });
  const badge = el('span', { class: 'ppi-badge' });
  const prev = el('button', { type: 'button', class: 'sp-btn print-prev', text: '← Prev' });
  const pageLine = el('span', { class: 'print-page' });
  const next = el('button', { type: 'button', class: 'sp-btn print-next', text: 'Next →' });
  const pager = el('div', { class: 'print-pager' }, prev, pageLine, next);
  const paper = choice('Paper size', PAPER_SIZES.map((p) => [p.id, p.label]), state.paperId);
  const scaling = choice('Scaling', [['fit', 'Fit Entire Photo'], ['fill', 'Fill Page']], state.fitMode);
  const margin = choice('Page margin', MARGINS.map((m) => [String(m.value), m.label]), String(state.marginCm));
  const rotate = tick('Auto-rotate paper to match photo orientation', state.rotateToFit);
  const raw = tick('Decode full RAW sensor for print', false);
  const controls = el('div', { class: 'print-controls' }, paper.row, scaling.row, margin.row, rotate.row, raw.row);
  const body = el('div', { class: 'print-body' },
    el('div', { class: 'print-head' }, heading, close), stage,
    el('div', { class: 'print-info' }, nameLine, el('div', { class: 'print-measure' }, sizeLine, badge)), pager, controls);

  const render = () => {
    const n = photos.length;
    state.page = Math.min(state.page, n - 1);
    heading.textContent = `Print (${n} ${n === 1 ? 'page' : 'pages'} · 1 photo per page)`;
    const photo = photos[state.page];
    const l = computePrintLayout(photo, state);
    const scale = SHEET_PX / Math.max(l.pageW, l.pageH);
    sheet.style.width = `${Math.round(l.pageW * scale)}px`;
    sheet.style.height = `${Math.round(l.pageH * scale)}px`;
    area.style.padding = `${((state.marginCm / l.pageW) * 100).toFixed(2)}%`;
    sheet.classList.toggle('fill', state.fitMode === 'fill');
    const src = previewUrl(photo.fileId, photo.isRaw && state.useFullRaw ? 'raw' : 'fast', photo.versionKey);
    if (img.getAttribute('src') !== src) img.src = src;
    nameLine.textContent = `${photo.fileName} (${photo.width} × ${photo.height} px)`;
    sizeLine.textContent = `Print: ${l.printW.toFixed(1)} × ${l.printH.toFixed(1)} cm`;
    badge.textContent = `${l.ppi} PPI`;
    badge.className = `ppi-badge ${l.ppiClass}`;
    pager.hidden = n < 2;
    prev.disabled = state.page === 0;
    next.disabled = state.page >= n - 1;
    pageLine.textContent = `Page ${state.page + 1} of ${n}`;
    raw.row.hidden = !photos.some((p) => p.isRaw);
    raw.box.disabled = state.preparing;
  };

  const dialog = openDialog({
    className: 'print-dialog',
    label: 'Print',
    content: body,
    buttons: [
      { label: 'Cancel', role: 'cancel' },
      { label: 'Print…', role: 'default', id: 'print-go', onClick: () => { void print(); } },
    ],
  });
  const go = /** @type {HTMLButtonElement} */ (dialog.defaultButton);
  close.addEventListener('click', () => dialog.close());

  async function print() {
    if (state.printing || state.preparing) return;
    state.printing = true;
    go.disabled = true;
    go.textContent = 'Opening printer…';
    let answer;
    try {
      answer = /** @type {{ printedPages?: number, cancelled?: boolean } | null} */ (await api.printPhotosNative({
        fileIds: photos.map((p) => p.fileId), paperId: state.paperId, fitMode: state.fitMode,
        rotateToFit: state.rotateToFit, marginCm: state.marginCm, useFullRaw: state.useFullRaw }));
    } catch (e) {
      state.printing = false;
      go.disabled = false;
      go.textContent = 'Print…';
      onToast(`Printing failed: ${errorText(e)}`, true);
      return;
    }
    state.printing = false;
    go.textContent = 'Print…';
    go.disabled = false;
    if (answer?.cancelled) return;
    const pages = Number(answer?.printedPages) || 0;
    dialog.close();
    onToast(`Sent ${pages} ${pages === 1 ? 'page' : 'pages'} to printer.`, false);
  }

  paper.select.addEventListener('change', () => { state.paperId = paper.select.value; render(); });
  scaling.select.addEventListener('change', () => { state.fitMode = scaling.select.value === 'fill' ? 'fill' : 'fit'; render(); });
  margin.select.addEventListener('change', () => { state.marginCm = Number(margin.select.value) || 0; render(); });
  rotate.box.addEventListener('change', () => { state.rotateToFit = rotate.box.checked; render(); });
  prev.addEventListener('click', () => { if (state.page > 0) { state.page--; render(); } });
  next.addEventListener('click', () => { if (state.page < photos.length - 1) { state.page++; render(); } });
  raw.box.addEventListener('change', async () => {
    const wanted = raw.box.checked;
    state.preparing = true;
    go.disabled = true;
    render();
    const again = await prepare(api, fileIds, wanted);
    state.preparing = false;
    go.disabled = state.printing;
    if (again.length) {
      photos = again;
      state.useFullRaw = wanted;
    } else {
      raw.box.checked = state.useFullRaw;
    }
    render();
  });
  render();
  return true;
}
