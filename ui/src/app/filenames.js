// "Select by Filenames": a client's list of names or numbers, or a gallery
// selection link, turned into ticked rows of the visible photos. One
// generation counter orders the lookups; answers of older lookups and after
// closing are dropped.

import { pathKey } from '../core/paths.js';
import { thumbUrl } from '../core/urls.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { showToast } from '../ui/toasts.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @import { Api } from '../core/types.js' */

export const LOOKUP_DELAY_MS = 140;

/**
 * One reference with the indices it matches and whether its rows start ticked.
 * @typedef {{ ref: string, matches: number[], pretick: boolean }} Reference
 */

/**
 * A row to show: the index, its thumbnail, text and tick.
 * @typedef {{ index: number, thumb: string, text: string, checked: boolean }} ResultRow
 */

/**
 * One item of a selection link's answer.
 * @typedef {{ name?: string | null, linked?: string[] | null, rawFiles?: [string, number, string][] | null }} LinkItem
 */

/**
 * The rows of a lookup: one per matched index, made the first time it occurs;
 * a later reference of a text lookup matching it alone ticks it.
 * @param {Reference[]} refs
 * @param {boolean} fromLink ticks come only from `pretick`
 * @param {(index: number) => { name: string, thumb: string }} describe
 * @returns {{ rows: ResultRow[], missing: string[], ambiguous: number }}
 */
export function resultRows(refs, fromLink, describe) {
  /** @type {Map<number, ResultRow>} */
  const rows = new Map();
  const missing = [];
  let ambiguous = 0;
  for (const { ref, matches, pretick } of refs) {
    if (!matches.length) missing.push(ref);
    if (matches.length > 1) ambiguous += 1;
    const tick = fromLink ? pretick : matches.length === 1;
    for (const index of matches) {
      const existing = rows.get(index);
      if (existing) {
        if (!fromLink && matches.length === 1) existing.checked = true;
        continue;
      }
      const { name, thumb } = describe(index);
      rows.set(index, { index, thumb, text: `${ref}${matches.length > 1 ? ' · Choose → ' : ' → '}${name}`, checked: tick });
    }
  }
  return { rows: [...rows.values()], missing, ambiguous };
}

/**
 * The references of a selection link's items. In linked-RAW mode the indices
 * are positions in `candidates`, which gathers the distinct RAW files by id.
 * @param {LinkItem[]} items
 * @param {Photo[]} photos the visible photos
 * @param {boolean} linkedRaw
 * @param {[string, number, string][]} candidates filled in linked-RAW mode
 * @returns {Reference[]}
 */
export function linkReferences(items, photos, linkedRaw, candidates) {
  const byKey = new Map(photos.map((p, i) => [pathKey(p.displayPath), i]));
  return items.map((item, p) => {
    const name = typeof item?.name === 'string' && item.name ? item.name : null;
    const ref = name ?? `Unavailable #${p + 1}`;
    if (!name) return { ref, matches: [], pretick: false };
    if (linkedRaw) {
      const matches = [];
      for (const raw of Array.isArray(item.rawFiles) ? item.rawFiles : []) {
        let at = candidates.findIndex((c) => c[1] === raw[1]);
        if (at < 0) at = candidates.push(raw) - 1;
        if (!matches.includes(at)) matches.push(at);
      }
      return { ref, matches, pretick: matches.length === 1 };
    }
    if (Array.isArray(item.linked)) {
      let matches = [...new Set(item.linked.map((path) => byKey.get(pathKey(path))).filter((i) => i !== undefined))];
      const raws = matches.filter((i) => photos[i].isRaw);
      if (raws.length) matches = raws;
      return { ref, matches, pretick: matches.length === 1 };
    }
    const lower = name.toLowerCase();
    const matches = photos.map((ph, i) => (ph.fileName.toLowerCase() === lower ? i : -1)).filter((i) => i >= 0);
    return { ref, matches, pretick: false };
  });
}

/**
 * What the result callback gets: the ticked indices in row order, whether
 * "Edit in Lightroom Classic…" was pressed, and the linked RAW ids (empty
 * unless in linked-RAW mode).
 * @typedef {(indices: number[], lightroom: boolean, linkedIds: number[]) => void} FilenameResult
 */

/**
 * Opens the dialog over the visible photos.
 * @param {Photo[]} photos
 * @param {FilenameResult} onResult
 * @param {{ api: Pick<Api, 'selectionFiles' | 'resolveFilenames'> }} host
 * @returns {import('../ui/dialog.js').Dialog}
 */
export function openFilenameSelection(photos, onResult, { api }) {
  const names = photos.map((p) => p.fileName);
  const area = el('textarea', { id: 'reference-list', class: 'wiz-input', rows: '3', placeholder: '0045, 0091, IMG_4901.jpg',
    'aria-label': 'References' });
  const linkedBox = el('input', { type: 'checkbox' });
  const linkedWrap = el('label', { id: 'linked-choice', class: 'filename-linked' }, linkedBox, ' Linked RAW only · all folders · Lightroom');
  linkedWrap.hidden = true;
  const review = el('button', { type: 'button', class: 'sp-btn', text: 'Review gallery selection' });
  review.hidden = true;
  const status = el('div', { class: 'filename-status', role: 'status' });
  const results = el('div', { class: 'filename-results' });
  const content = el('div', { class: 'library-body' },
    el('div', { class: 'filename-label',
      text: 'Paste filenames, a message or a Zelnor Dorazer selection link. Only visible photos are searched.' }),
    area, el('div', { class: 'library-actions' }, linkedWrap, review), status, results);
  let closed = false;
  let generation = 0;
  /** @type {ReturnType<typeof setTimeout> | null} */
  let timer = null;
  /** @type {[string, number, string][]} */
  let candidates = [];
  let linkedMode = false;

  const ticked = () => [.../** @type {NodeListOf<HTMLInputElement>} */ (results.querySelectorAll('input[type="checkbox"]:checked'))]
    .map((b) => Number(b.value));
  const finish = (/** @type {import('../ui/dialog.js').Dialog} */ dialog, lightroom) => {
    const indices = ticked();
    const ids = linkedMode ? indices.map((i) => candidates[i]?.[1]).filter((id) => id !== undefined) : [];
    dialog.close();
    if (indices.length) onResult(indices, lightroom, ids);
  };
  const d = openDialog({ className: 'filename-selection filename-dialog', title: 'Select by Filenames', content,
    buttons: [
      { label: 'Cancel', role: 'cancel', className: 'wiz-btn sp-btn' },
      { label: 'Edit in Lightroom Classic…', className: 'wiz-btn sp-btn', onClick: (dialog) => finish(dialog, true) },
      { label: 'Select', className: 'wiz-btn sp-btn primary', onClick: (dialog) => finish(dialog, false) },
    ],
    onClose: () => {
      closed = true;
      clearTimeout(timer);
    } });
  const [lightroomButton, selectButton] = [...d.card.querySelectorAll('.dialog-actions button')].slice(1);
  const buttons = () => {
    const n = ticked().length;
    /** @type {HTMLButtonElement} */ (lightroomButton).disabled = n === 0;
    const select = /** @type {HTMLButtonElement} */ (selectButton);
    select.textContent = n ? `Select (${n})` : 'Select';
    select.disabled = n === 0 || linkedBox.checked;
    select.hidden = linkedBox.checked;
  };
  results.addEventListener('change', buttons);

  /**
   * @param {Reference[]} refs
   * @param {boolean} fromLink
   * @param {string} summary
   */
  const show = (refs, fromLink, summary) => {
    const describe = (/** @type {number} */ i) => {
      if (linkedMode) return { name: candidates[i][0], thumb: thumbUrl(candidates[i][1], candidates[i][2]) };
      return { name: photos[i].fileName, thumb: thumbUrl(photos[i].fileId, photos[i].versionKey) };
    };
    const { rows, missing, ambiguous } = resultRows(refs, fromLink, describe);
    status.textContent = refs.length ? `${summary} · ${ambiguous} ambiguous · ${missing.length} missing` : 'No references found';
    const nodes = [];
    if (missing.length) nodes.push(el('div', { class: 'filename-missing', text: `Not found: ${missing.join(', ')}` }));
    for (const r of rows) {
      const box = el('input', { type: 'checkbox', value: String(r.index) });
      box.checked = r.checked;
      const img = el('img', { loading: 'lazy', alt: '', draggable: 'false' });
      img.src = r.thumb;
      nodes.push(el('label', { class: 'filename-row' }, box, img, el('span', { text: r.text })));
    }
    results.replaceChildren(...nodes);
    buttons();
  };

  const lookup = (asReview = false) => {
    const gen = ++generation;
    clearTimeout(timer);
    timer = null;
    results.replaceChildren();
    const text = area.value.trim();
    const isLink = /^https?:\/\//i.test(text);
    linkedWrap.hidden = !isLink;
    if (!isLink) linkedBox.checked = false;
    candidates = [];
    linkedMode = isLink && linkedBox.checked;
    review.hidden = !isLink || asReview;
    buttons();
    if (isLink && !asReview) {
      status.textContent = 'Requires the photographer account that owns this gallery.';
      return;
    }
    if (!text) {
      status.textContent = '';
      return;
    }
    status.textContent = 'Checking…';
    timer = setTimeout(async () => {
      timer = null;
      /** @type {any} */
      let answer;
      try {
        answer = isLink ? await api.selectionFiles(text) : await api.resolveFilenames(names, text);
      } catch {
        if (gen !== generation || closed) return;
        const msg = isLink ? 'Check the link, account and gallery server version.' : 'Could not check the filenames.';
        status.textContent = msg;
        showToast(msg, 'err');
        if (isLink) review.hidden = false;
        return;
      }
      if (gen !== generation || closed) return;
      if (isLink) {
        const items = Array.isArray(answer?.items) ? answer.items : [];
        const refs = linkReferences(items, photos, linkedMode, candidates);
        show(refs, true, `${answer?.title ?? ''} · ${items.length} photos · Linked files checked, review name matches`);
        return;
      }
      /** @type {Reference[]} */
      const refs = (Array.isArray(answer) ? answer : []).map(([ref, matches]) => ({ ref: String(ref),
        matches: (Array.isArray(matches) ? matches : []).filter((i) => Number.isInteger(i) && i >= 0 && i < photos.length),
        pretick: false }));
      show(refs, false, 'Review matches');
    }, LOOKUP_DELAY_MS);
  };

  area.addEventListener('input', () => lookup(false));
  linkedBox.addEventListener('change', () => lookup(false));
  review.addEventListener('click', () => lookup(true));
  buttons();
  area.focus();
  return d;
}
