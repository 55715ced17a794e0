// The compare dialog: 2 to 4 photos side by side in panes with a shared zoom,
// click-to-centre (optionally linked), marks on the focused pane and cycling
// of the right-hand photo.

import { previewUrl } from '../core/urls.js';
import { openDialog } from '../ui/dialog.js';
import { showError, showToast } from '../ui/toasts.js';
import { el } from '../ui/dom.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('./context.js').AppContext} AppContext */

const ZOOMS = [['1', 'Fit'], ['2', '2×'], ['4', '4×'], ['8', '8×']];

/**
 * The pane button's text: name, three spaces, the stars, then the pick.
 * @param {Photo | null | undefined} photo
 * @returns {string}
 */
export function compareButtonText(photo) {
  const r = Math.max(0, Math.min(5, Number(photo?.rating) || 0));
  return `${photo?.fileName ?? ''}   ${'★'.repeat(r)}${photo?.picked ? '   ✓ Picked' : '   Pick'}`;
}

/**
 * The next photo for the right pane: walks `cycle` from the position of
 * `current` in direction `dir`, wrapping, and takes the first one whose id
 * is not in `shownIds`; null when there is none.
 * @param {Photo[]} cycle
 * @param {Photo | null | undefined} current
 * @param {Set<number>} shownIds
 * @param {number} dir 1 or -1
 * @returns {Photo | null}
 */
export function nextRightPhoto(cycle, current, shownIds, dir) {
  const n = cycle.length;
  if (!n) return null;
  let at = cycle.findIndex((p) => p.fileId === current?.fileId);
  if (at < 0) at = dir > 0 ? -1 : 0;
  for (let k = 1; k <= n; k++) {
    const p = cycle[(((at + dir * k) % n) + n) % n];
    if (!shownIds.has(p.fileId)) return p;
  }
  return null;
}

/**
 * The compare dialog; its pane buttons follow "marks-changed".
 * @param {AppContext} controller
 * @param {Photo[]} photos 2 to 4
 * @param {boolean} [fixedPair] cycle only between the two given
 * @returns {(() => void) | null} closes it; null when the count is wrong
 */
export function openCompareDialog(controller, photos, fixedPair = false) {
  const list = Array.isArray(photos) ? photos.filter(Boolean) : [];
  if (list.length < 2 || list.length > 4) {
    showToast('Select 2–4 photos.', 'info');
    return null;
  }
  const cycle = fixedPair ? list.slice() : controller.visiblePhotos.slice();
  const link = el('input', { type: 'checkbox', class: 'compare-link' });
  link.checked = true;
  const zoomSel = el('select', { class: 'sp-select compare-zoom', 'aria-label': 'Zoom' },
    ...ZOOMS.map(([v, t]) => el('option', { value: v, text: t })));
  const closeBtn = el('button', { type: 'button', class: 'sp-btn compare-close', text: 'Close' });
  const prevBtn = el('button', { type: 'button', class: 'sp-btn compare-prev', text: '← Previous right' });
  const nextBtn = el('button', { type: 'button', class: 'sp-btn compare-next', text: 'Next right →' });
  const grid = el('div', { class: 'compare-grid' });
  const header = el('div', { class: 'compare-header' },
    el('span', { class: 'compare-title', text: 'Compare · Click to center · P / U · 0–5' }),
    el('label', { class: 'toolbar-check' }, link, ' Link positions'),
    zoomSel, closeBtn, prevBtn, nextBtn);

  let focused = 0;
  let closed = false;
  const panes = list.map((photo) => ({ photo, cx: 0.5, cy: 0.5, img: null, pane: null, button: null, failed: false }));

  const zoom = () => Number(zoomSel.value) || 1;

  const layout = (p) => {
    const img = p.img;
    if (!img || p.failed || !img.naturalWidth) return;
    const pw = p.pane.clientWidth;
    const ph = p.pane.clientHeight;
    const nw = img.naturalWidth;
    const nh = img.naturalHeight;
    const z = zoom();
    const s = z * Math.min(pw / nw, ph / nh);
    const w = nw * s;
    const h = nh * s;
    const cx = z === 1 ? 0.5 : p.cx;
    const cy = z === 1 ? 0.5 : p.cy;
    img.style.width = `${w}px`;
    img.style.height = `${h}px`;
    img.style.transform = `translate(${pw / 2 - cx * w}px, ${ph / 2 - cy * h}px)`;
  };
  const redraw = () => panes.forEach(layout);

  const paintFocus = () => panes.forEach((p, i) => p.pane.classList.toggle('focused', i === focused));
  const paintButton = (p) => { p.button.textContent = compareButtonText(p.photo); };
  const paintCycling = () => {
    const stuck = cycle.length <= panes.length;
    prevBtn.disabled = stuck;
    nextBtn.disabled = stuck;
  };

  const loadImage = (p) => {
    const img = new Image();
    img.alt = '';
    img.draggable = false;
    img.decoding = 'async';
    img.addEventListener('load', () => layout(p));
    img.addEventListener('error', () => {
      p.failed = true;
      img.replaceWith(el('div', { class: 'compare-unavailable', text: 'Preview unavailable' }));
    });
    img.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const r = img.getBoundingClientRect();
      const x = r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0.5;
      const y = r.height > 0 ? Math.min(1, Math.max(0, (e.clientY - r.top) / r.height)) : 0.5;
      focused = panes.indexOf(p);
      for (const q of link.checked ? panes : [p]) {
        q.cx = x;
        q.cy = y;
      }
      if (zoom() === 1) zoomSel.value = '2';
      paintFocus();
      redraw();
    });
    img.src = previewUrl(p.photo.fileId, 'fast', p.photo.versionKey);
    p.failed = false;
    p.img = img;
    p.pane.replaceChildren(img);
  };

  const mark = async (p, change) => {
    const id = p.photo.fileId;
    try {
      if ('picked' in change) await controller.api.setPicked([id], change.picked);
      else await controller.api.setRating([id], change.rating);
    } catch (e) {
      showError(e);
      return;
    }
    Object.assign(p.photo, change);
    if (!closed) paintButton(p);
  };
  const releaseList = controller.culling.holdList();
  const offMarks = controller.events.on('marks-changed', ({ fileIds }) => {
    for (const p of panes) if (fileIds.includes(p.photo.fileId)) paintButton(p);
  });

  panes.forEach((p, i) => {
    p.pane = el('div', { class: 'compare-pane' });
    p.button = el('button', { type: 'button', class: 'sp-btn compare-pane-button' });
    p.button.addEventListener('click', () => {
      focused = panes.indexOf(p);
      paintFocus();
      mark(p, { picked: !p.photo.picked });
    });
    grid.append(el('div', { class: 'compare-cell' }, p.pane, p.button));
    loadImage(p);
    paintButton(p);
    void i;
  });

  const replaceRight = (dir) => {
    if (cycle.length <= panes.length) return;
    const right = panes[1];
    const next = nextRightPhoto(cycle, right.photo, new Set(panes.map((p) => p.photo.fileId)), dir);
    if (!next) return;
    right.photo = next;
    right.cx = 0.5;
    right.cy = 0.5;
    loadImage(right);
    paintButton(right);
    focused = 1;
    paintFocus();
  };

  prevBtn.addEventListener('click', () => replaceRight(-1));
  nextBtn.addEventListener('click', () => replaceRight(1));
  zoomSel.addEventListener('change', redraw);

  const backdropOf = () => card.parentElement;
  const isTop = () => {
    const all = document.querySelectorAll('.modal-backdrop');
    return all.length > 0 && all[all.length - 1] === backdropOf();
  };
  const onKey = (e) => {
    if (closed || !isTop() || e.ctrlKey || e.altKey || e.metaKey) return;
    const k = typeof e.key === 'string' ? e.key.toLowerCase() : '';
    const digit = /^(?:Digit|Numpad)([0-5])$/.exec(e.code ?? '')?.[1] ?? (/^[0-5]$/.test(k) ? k : null);
    const p = panes[focused];
    if (k === 'p' || k === 'u') {
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat) mark(p, { picked: k === 'p' });
    } else if (digit !== null && !e.shiftKey) {
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat) mark(p, { rating: Number(digit) });
    } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && document.activeElement !== zoomSel) {
      e.preventDefault();
      e.stopPropagation();
      replaceRight(e.key === 'ArrowRight' ? 1 : -1);
    }
  };

  const observer = new ResizeObserver(redraw);
  const content = document.createDocumentFragment();
  content.append(header, grid);
  const dialog = openDialog({
    className: 'compare-card', label: 'Compare', content, cancelButton: closeBtn,
    onClose: () => {
      closed = true;
      observer.disconnect();
      window.removeEventListener('keydown', onKey, true);
      offMarks();
      releaseList();
    },
  });
  const card = dialog.card;
  const close = dialog.close;
  closeBtn.addEventListener('click', () => close());
  window.addEventListener('keydown', onKey, true);
  for (const p of panes) observer.observe(p.pane);
  paintFocus();
  paintCycling();
  return close;
}
