// The photo tool cards: Contact Sheet (a sheet of fast previews copied as PNG
// or printed in pages), Related Photos (recorded copies and exports, link
// decisions) and Update Session (photos added to a delivered session), with
// the review of an update's paths.

import { CELL_H, cellAt, containScale, sheetPages, sheetSize } from '../core/contact-sheet.js';
import { baseName, pathKey } from '../core/paths.js';
import { previewUrl, thumbUrl } from '../core/urls.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { errorText } from '../ui/toasts.js';

/** @import { Api, Photo } from '../core/types.js' */

/** How long a printed sheet's pages stay in the page at most. */
export const PRINT_PAGES_MS = 120_000;

/**
 * A picture loaded for canvas use (the image origin answers CORS, so the
 * canvas stays readable).
 * @param {string} url
 * @returns {Promise<HTMLImageElement>}
 */
export function loadCanvasImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Preview could not be loaded'));
    img.src = url;
  });
}

/**
 * @param {HTMLCanvasElement} canvas
 * @returns {Promise<Blob | null>}
 */
export function canvasPng(canvas) {
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
}

/**
 * Puts the PNG that `make` produces on the clipboard as "image/png". The
 * write is asked for at once, inside the click that led here (WebKit lets a
 * page write the clipboard only there), and takes the picture once it is made.
 * @param {() => Promise<Blob | null>} make null when there is nothing to copy after all
 * @returns {Promise<boolean>} whether the picture is on the clipboard
 */
export async function copyPngWhenMade(make) {
  /** @type {(blob: Blob) => void} */
  let give = () => {};
  /** @type {(why: unknown) => void} */
  let refuse = () => {};
  /** @type {Promise<Blob>} */
  const png = new Promise((resolve, reject) => { give = resolve; refuse = reject; });
  // The outcome, settled however the write ends, so a refusal is never left unhandled.
  const written = navigator.clipboard.write([new ClipboardItem({ 'image/png': png })])
    .then(() => null, (e) => e ?? new Error('Copy failed'));
  /** @type {Blob | null} */
  let blob;
  try {
    blob = await make();
  } catch (e) {
    refuse(e);
    await written;
    throw e;
  }
  if (!blob) {
    refuse(new Error('Nothing to copy'));
    await written;
    return false;
  }
  give(blob);
  const failure = await written;
  if (failure) throw failure;
  return true;
}

/** @param {string} label @param {string} [extra] */
const button = (label, extra = '') => el('button', { type: 'button', class: `wiz-btn sp-btn${extra}`, text: label });

/**
 * The sheet of `photos` in `columns` columns, drawn from fast previews one
 * after another.
 * @param {Photo[]} photos
 * @param {{ columns: number, studio: string, logo: ImageBitmap | null, status: (text: string) => void,
 *   cancelled: () => boolean }} o
 * @returns {Promise<{ canvas: HTMLCanvasElement, header: number } | null>} null when cancelled
 */
export async function drawContactSheet(photos, { columns, studio, logo, status, cancelled }) {
  const { width, height, header } = sheetSize(photos.length, columns, !!(studio || logo));
  const canvas = el('canvas', { width, height });
  const g = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d', { colorSpace: 'srgb' }));
  g.fillStyle = '#fff';
  g.fillRect(0, 0, width, height);
  g.fillStyle = '#222';
  g.textAlign = 'center';
  if (logo) {
    const s = containScale(logo.width, logo.height, 160, 64);
    g.drawImage(logo, 16, 8, logo.width * s, logo.height * s);
  }
  if (studio) {
    g.font = '600 32px Segoe UI';
    g.fillText(studio, width / 2, 50, width - (logo ? 380 : 40));
  }
  for (let i = 0; i < photos.length; i++) {
    const p = photos[i];
    status(`Preparing ${p.fileName}`);
    const img = await loadCanvasImage(previewUrl(p.fileId, 'fast', p.versionKey));
    if (cancelled()) return null;
    const { cx, top } = cellAt(i, columns, header);
    const s = containScale(img.naturalWidth, img.naturalHeight, 380, 276);
    const w = img.naturalWidth * s;
    const h = img.naturalHeight * s;
    g.drawImage(img, cx - w / 2, top + 138 - h / 2, w, h);
    g.font = '22px Segoe UI';
    g.fillText(p.fileName, cx, top + 308, 380);
  }
  return { canvas, header };
}

/**
 * The printed pages of a sheet: each a copy of the header band over its rows.
 * @param {HTMLCanvasElement} sheet
 * @param {number} header
 * @param {number} count photos
 * @param {number} columns
 * @returns {HTMLCanvasElement[]}
 */
export function sheetPageCanvases(sheet, header, count, columns) {
  return sheetPages(count, columns, header > 16).map(({ first, end }) => {
    const rows = end - first;
    const page = el('canvas', { width: sheet.width, height: header + rows * CELL_H });
    const g = /** @type {CanvasRenderingContext2D} */ (page.getContext('2d', { colorSpace: 'srgb' }));
    g.drawImage(sheet, 0, 0, sheet.width, header, 0, 0, sheet.width, header);
    g.drawImage(sheet, 0, header + first * CELL_H, sheet.width, rows * CELL_H, 0, header, sheet.width, rows * CELL_H);
    return page;
  });
}

/**
 * Prints the pages through the web view: on screen the container is hidden,
 * in print only it shows. It is removed after printing, or after 120 s.
 * @param {HTMLCanvasElement[]} pages
 * @returns {void}
 */
export function printSheetPages(pages) {
  const box = el('div', { class: 'contact-pages' },
    el('style', { text: '.contact-pages{display:none}@media print{body>*:not(.contact-pages){display:none!important}'
      + '.contact-pages{display:block}.contact-pages canvas{display:block;width:100%;height:auto;break-after:page}'
      + '.contact-pages canvas:last-child{break-after:auto}}' }), ...pages);
  document.body.append(box);
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    box.remove();
    window.removeEventListener('afterprint', remove);
  };
  window.addEventListener('afterprint', remove);
  setTimeout(remove, PRINT_PAGES_MS);
  try {
    window.print();
  } finally {
    remove();
  }
}

/**
 * The Contact Sheet card for 1 to 60 photos.
 * @param {Photo[]} photos
 * @param {{ onToast: (text: string, isError: boolean) => void }} options
 * @returns {void}
 */
export function openContactSheet(photos, { onToast }) {
  let cancelled = false;
  let working = false;
  const columns = el('select', { class: 'wiz-select', 'aria-label': 'Columns' });
  for (const n of [3, 4, 5, 6]) columns.append(el('option', { value: String(n), text: String(n) }));
  columns.value = '4';
  const studio = el('input', { class: 'wiz-input', type: 'text', maxLength: 80, placeholder: 'Studio name (optional)',
    'aria-label': 'Studio name (optional)' });
  const logo = el('input', { type: 'file', accept: 'image/png,image/jpeg', class: 'contact-logo' });
  const status = el('div', { class: 'library-note contact-status', role: 'status' });
  const copy = button('Copy image', ' primary');
  const print = button('Print / PDF…');
  const cancel = button('Cancel');
  const body = el('div', { class: 'library-body' },
    el('div', { class: 'library-line', text: `${photos.length} photos · Ask your client to reply with file names.` }),
    el('div', { class: 'library-fields' },
      el('label', { class: 'contact-field' }, el('span', { text: 'Columns' }), columns), studio),
    el('label', { class: 'contact-field' }, el('span', { text: 'Logo (optional)' }), logo),
    status,
    el('div', { class: 'library-actions' }, cancel, copy, print));
  const dialog = openDialog({ className: 'filename-selection contact-sheet', title: 'Contact Sheet', content: body,
    defaultButton: copy, cancelButton: cancel, onClose: () => { cancelled = true; } });
  cancel.addEventListener('click', () => dialog.close());

  /**
   * The sheet with the current choices; null when the card was closed meanwhile.
   * @returns {Promise<{ canvas: HTMLCanvasElement, header: number } | null>}
   */
  const drawSheet = async () => {
    const file = logo.files?.[0];
    const bitmap = file ? await createImageBitmap(file) : null;
    const sheet = await drawContactSheet(photos, { columns: Number(columns.value) || 4, studio: studio.value.trim(),
      logo: bitmap, status: (t) => { status.textContent = t; }, cancelled: () => cancelled });
    return sheet && !cancelled ? sheet : null;
  };
  // One action at a time, both buttons disabled; a failure shows in the status
  // line and gives the buttons back. The action starts inside the click.
  /** @param {() => Promise<void>} work */
  const act = async (work) => {
    if (working) return;
    working = true;
    copy.disabled = true;
    print.disabled = true;
    try {
      await work();
    } catch (e) {
      if (cancelled) return;
      status.textContent = errorText(e);
      copy.disabled = false;
      print.disabled = false;
    } finally {
      working = false;
    }
  };
  copy.addEventListener('click', () => act(async () => {
    const copied = await copyPngWhenMade(async () => {
      const sheet = await drawSheet();
      if (!sheet) return null;
      const blob = await canvasPng(sheet.canvas);
      if (!blob) throw new Error('Cannot encode sheet');
      return blob;
    });
    if (!copied || cancelled) return;
    dialog.close();
    onToast('Contact sheet copied', false);
  }));
  print.addEventListener('click', () => act(async () => {
    const sheet = await drawSheet();
    if (!sheet) return;
    const pages = sheetPageCanvases(sheet.canvas, sheet.header, photos.length, Number(columns.value) || 4);
    dialog.close();
    printSheetPages(pages);
  }));
}

// ---- related photos ----

/**
 * @typedef {Object} RelatedDeps
 * @property {Api} api
 * @property {() => Photo[]} visiblePhotos
 * @property {(a: Photo, b: Photo) => void} compare
 * @property {(fileId: number) => void} print
 * @property {(path: string) => void} open
 * @property {(text: string, isError: boolean) => void} onToast
 */

/**
 * One entry of `related_versions`: path, label, present, thumbnail, reason.
 * @typedef {[string, string, boolean, [number, string] | null, string]} RelatedEntry
 */

/**
 * The line text of an entry and its decision token for a candidate.
 * @param {RelatedEntry} entry
 * @returns {{ text: string, token: string | null }}
 */
export function relatedLine(entry) {
  const [path, label, present, , reason] = entry;
  const candidate = String(label).startsWith('Candidate:');
  const token = candidate ? String(label).slice(10) : null;
  const head = candidate ? `Possible match · ${reason}` : String(label);
  return { text: `${head} · ${path}${present ? ' ' : ' (missing or changed)'}`, token };
}

/**
 * The Related Photos card of `photo`.
 * @param {RelatedDeps} deps
 * @param {Photo} photo
 * @returns {Promise<void>}
 */
export async function openRelatedPhotos(deps, photo) {
  const results = el('div', { class: 'filename-results related-results' },
    el('div', { class: 'filename-empty', text: 'Looking up versions…' }));
  const close = button('Close');
  const dialog = openDialog({ className: 'filename-selection related-photos', title: 'Related Photos', cancelButton: close,
    defaultButton: close,
    content: el('div', { class: 'library-body' }, el('div', { class: 'library-line', text: photo.fileName }), results,
      el('div', { class: 'library-actions' }, close)) });
  close.addEventListener('click', () => dialog.close());
  /** @type {RelatedEntry[]} */
  let entries;
  try {
    const answer = await deps.api.relatedVersions(photo.fileId);
    entries = Array.isArray(answer) ? /** @type {RelatedEntry[]} */ (answer) : [];
  } catch {
    results.replaceChildren(el('div', { class: 'filename-empty', text: 'Could not read the recorded versions.' }));
    return;
  }
  if (!entries.length) {
    results.replaceChildren(el('div', { class: 'filename-empty', text: 'No recorded copies or exports for this file yet.' }));
    return;
  }
  results.replaceChildren(...entries.map((entry) => relatedRow(deps, photo, entry, dialog)));
}

/**
 * @param {RelatedDeps} deps
 * @param {Photo} photo
 * @param {RelatedEntry} entry
 * @param {import('../ui/dialog.js').Dialog} dialog
 * @returns {HTMLElement}
 */
function relatedRow(deps, photo, entry, dialog) {
  const [path, , present, thumb] = entry;
  const { text, token } = relatedLine(entry);
  const row = el('div', { class: 'related-row' });
  const buttons = el('div', { class: 'related-buttons' });
  /** @param {string} label @param {() => void} onClick */
  const add = (label, onClick) => {
    const b = button(label);
    b.addEventListener('click', onClick);
    buttons.append(b);
  };
  if (present && thumb) {
    const [otherId, version] = thumb;
    row.append(el('img', { class: 'related-thumb', loading: 'lazy', alt: '', width: 88, height: 68,
      src: thumbUrl(otherId, version) }));
    const other = () => deps.visiblePhotos().find((p) => p.fileId === otherId) ?? /** @type {Photo} */ ({
      fileId: otherId, versionKey: version, fileName: baseName(path), displayPath: path, sizeBytes: 0, mtimeSecs: 0,
      isRaw: false, rating: 0, picked: false, copied: false });
    add('Compare', () => { dialog.close(); deps.compare(photo, other()); });
    add('Print…', () => { dialog.close(); deps.print(otherId); });
    if (token !== null) {
      /** @param {boolean} accept */
      const decide = async (accept) => {
        for (const b of buttons.querySelectorAll('button')) /** @type {HTMLButtonElement} */ (b).disabled = true;
        let saved = false;
        try {
          saved = (await deps.api.decideVersion(photo.fileId, otherId, token, accept)) === true;
        } catch {
          saved = false;
        }
        if (!dialog.card.isConnected) return;
        if (!saved) deps.onToast('Link not saved. Review the files again.', true);
        dialog.close();
        void openRelatedPhotos(deps, photo);
      };
      add('Confirm link', () => { void decide(true); });
      add('Ignore', () => { void decide(false); });
    }
  }
  if (present) {
    add('Open', () => { dialog.close(); deps.open(path); });
    add('Show in File Manager', async () => {
      try {
        await deps.api.showInExplorer(path);
      } catch (e) {
        deps.onToast(errorText(e), true);
      }
    });
  }
  row.append(el('span', { class: 'related-text', text }), buttons);
  return row;
}

// ---- update session ----

export const UPDATE_KEY_PREFIX = 'zs-update:';

/**
 * @param {string} folder
 * @returns {string}
 */
export const updateKey = (folder) => `${UPDATE_KEY_PREFIX}${pathKey(folder)}`;

/**
 * @typedef {Object} UpdateDeps
 * @property {string} folder the open folder
 * @property {() => Photo[]} allPhotos
 * @property {(ids: number[]) => void} insertByTime the batch rename wizard in update-session mode
 * @property {(ids: number[], key: string) => void} share the share wizard: restricted, append only, with the key
 * @property {(text: string, isError: boolean) => void} onToast
 * @property {Storage} [storage]
 */

/**
 * @param {Storage} storage
 * @param {string} key
 * @returns {string[]}
 */
function pendingList(storage, key) {
  try {
    const list = JSON.parse(storage.getItem(key) ?? '[]');
    return Array.isArray(list) ? list.filter((p) => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

/**
 * Reviews an update: every path must be a photo of the open folder; they are
 * stored under the folder's key and go to the share wizard.
 * @param {UpdateDeps} deps
 * @param {string} folder
 * @param {string[]} paths
 * @returns {boolean} whether the wizard was opened
 */
export function reviewUpdate(deps, folder, paths) {
  const byKey = new Map(deps.allPhotos().map((p) => [pathKey(p.displayPath), p.fileId]));
  const ids = paths.map((p) => byKey.get(pathKey(p)));
  if (!paths.length || !folder || pathKey(folder) !== pathKey(deps.folder) || ids.some((id) => id === undefined)) {
    deps.onToast('Some update files are missing. Review the folder and reselect the photos.', true);
    return false;
  }
  const key = updateKey(folder);
  try {
    (deps.storage ?? localStorage).setItem(key, JSON.stringify(paths));
  } catch (e) {
    deps.onToast(errorText(e), true);
    return false;
  }
  deps.share(/** @type {number[]} */ (ids), key);
  return true;
}

/**
 * The Update Session card for the selected photos of the open folder.
 * @param {UpdateDeps} deps
 * @param {Photo[]} photos
 * @returns {void}
 */
export function openUpdateSession(deps, photos) {
  const storage = deps.storage ?? localStorage;
  const key = updateKey(deps.folder);
  const pending = pendingList(storage, key);
  const published = storage.getItem(`${key}:published`);
  const close = button('Close');
  const insert = button('Insert by time…');
  const add = button('Add selected…', ' primary');
  const body = el('div', { class: 'library-body' },
    el('div', { class: 'library-line update-line',
      text: `${deps.folder} · ${photos.length} selected${published ? ` · Last update ${published}` : ''}` }));
  if (pending.length) {
    const resume = button(`Resume gallery review · ${pending.length} files`);
    resume.addEventListener('click', () => { dialog.close(); reviewUpdate(deps, deps.folder, pending); });
    body.append(el('div', { class: 'library-actions' }, resume));
  }
  body.append(
    el('div', { class: 'library-line update-names', text: photos.map((p) => p.fileName).join(', ') }),
    el('div', { class: 'library-note', text: 'For insertion, include the numbered neighbours. Only renamed photos will '
      + 'continue to gallery review. To skip renaming, select just the new photos. Client email is optional after publication.' }),
    el('div', { class: 'library-actions' }, close, insert, add));
  const dialog = openDialog({ className: 'filename-selection update-session', title: 'Update Session', content: body,
    defaultButton: add, cancelButton: close });
  close.addEventListener('click', () => dialog.close());
  insert.addEventListener('click', () => { dialog.close(); deps.insertByTime(photos.map((p) => p.fileId)); });
  add.addEventListener('click', () => { dialog.close(); reviewUpdate(deps, deps.folder, photos.map((p) => p.displayPath)); });
}
