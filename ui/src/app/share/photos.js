// Steps 1 and 2 of the share wizard: which photos go into the gallery, in
// which order, with which cover (filters, selection, drag reorder, removal,
// files added from elsewhere, an existing gallery as the destination), then
// the client, the gallery's name and language, the password and the studio.

import { cryptoBytes, galleryHost, gallerySlug, generateLocalPassword, isValidEmail } from '../../core/gallery.js';
import { GALLERY_LOCALES } from '../../core/gallery-locales.js';
import { pathKey } from '../../core/paths.js';
import { countText, escapeHtml, formatBytes } from '../../core/text.js';
import { thumbUrl } from '../../core/urls.js';
import { el } from '../../ui/dom.js';
import { trackDrag } from '../../ui/drag.js';
import { showContextMenu } from '../../ui/menu.js';
import { isInTopModal } from '../../ui/modals.js';

/** @typedef {import('../share-wizard.js').ShareWizard} ShareWizard */
/** @typedef {import('../../core/types.js').Photo} Photo */

const ADD_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'tif', 'tiff', 'nef', 'cr2', 'cr3', 'arw', 'dng', 'raf', 'orf', 'rw2',
  'pef', 'heic'];
const RATING_SEGMENTS = /** @type {[string, 'all' | 'unrated' | number][]} */ ([['All', 'all'], ['0★', 'unrated'],
  ['1★+', 1], ['2★+', 2], ['3★+', 3], ['4★+', 4], ['5★', 5]]);

const e = escapeHtml;

/**
 * The photos that go into the gallery, in gallery order.
 * @param {ShareWizard} w
 * @returns {Photo[]}
 */
export function includedEntries(w) {
  const byPath = new Map(w.allPool.map((p) => [p.displayPath, p]));
  const out = [];
  for (const path of w.orderedPaths) {
    const p = byPath.get(path);
    if (!p || w.removedPaths.has(path)) continue;
    if (w.filterPickedOnly && !p.picked) continue;
    const stars = p.rating ?? 0;
    if (w.filterRating === 'unrated' ? stars !== 0 : (typeof w.filterRating === 'number' && stars < w.filterRating)) continue;
    out.push(p);
  }
  return out;
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
function resumeBanner(w) {
  const offer = w.resumableDraft;
  if (!offer || w.isAppendMode()) return '';
  const d = offer.draft;
  const name = d.title || d.clientName || 'Untitled gallery';
  const n = Array.isArray(d.photoPaths) ? d.photoPaths.length : 0;
  const resume = offer.publication?.galleryId ? ' · upload can resume' : '';
  return `<div class="sw-banner sw-resume"><span>Saved draft found: ${e(name)} (${e(`${n} photos`)}${resume})</span>`
    + '<span class="sw-spacer"></span><button type="button" class="sp-btn primary" id="sw-resume">Resume draft</button>'
    + '<button type="button" class="sp-btn" id="sw-discard">Discard</button></div>';
}

/**
 * @param {ShareWizard} w
 * @param {Photo} p
 * @returns {string} an image whose picture loads once it is scrolled into view
 */
function lazyThumb(w, p) {
  const url = thumbUrl(p.fileId, p.versionKey);
  return w.seenThumbs.has(url) ? `<img alt="" draggable="false" src="${e(url)}">` : `<img alt="" draggable="false" data-src="${e(url)}">`;
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
export function renderStep1Photos(w) {
  const included = w.includedEntries();
  const remaining = w.allPool.filter((p) => !w.removedPaths.has(p.displayPath)).length;
  const cover = w.allPool.find((p) => p.displayPath === w.coverPath) ?? included[0];
  const count = included.length === remaining ? `All ${countText(included.length, 'photo')} included`
    : `${included.length} of ${remaining} photos included`;
  const filtered = w.filterPickedOnly || w.filterRating !== 'all';
  const sel = w.step1Selection.size;
  const size = included.reduce((s, p) => s + (p.sizeBytes || 0), 0);
  const segs = RATING_SEGMENTS.map(([label, v]) => `<button type="button" class="sw-seg-btn${w.filterRating === v ? ' active' : ''}" `
    + `data-rating="${v}">${e(label)}</button>`).join('');
  const tiles = included.length ? included.map((p, i) => {
    const marks = [p.picked ? '✓' : '', '★'.repeat(Math.max(0, Math.min(5, p.rating ?? 0)))].filter(Boolean).join(' ');
    const cls = ['sw-tile', w.step1Selection.has(p.displayPath) ? 'selected' : '', p.displayPath === w.coverPath ? 'cover' : '']
      .filter(Boolean).join(' ');
    return `<div class="${cls}" data-idx="${i}" title="${e(`${p.fileName} (double-click to set as Cover · right-click for actions)`)}">`
      + `<div class="sw-tile-thumb">${lazyThumb(w, p)}</div>`
      + (p.displayPath === w.coverPath ? '<span class="sw-cover-badge">Cover</span>' : '')
      + (marks ? `<span class="sw-marks">${e(marks)}</span>` : '')
      + `<div class="sw-tile-name">${e(p.fileName)}</div></div>`;
  }).join('') : '<div class="sw-empty"><div>No photos match this filter.</div>'
    + '<button type="button" class="sp-btn" id="sw-show-all">Show All Photos</button></div>';
  const append = !!w.opts.appendOnly;
  // A preset target shows by its id until the account's list names it.
  const listed = w.existingGalleries.some((g) => g.id === w.targetGalleryId);
  const options = [`<option value="">${append ? 'Choose an existing gallery…' : 'New gallery'}</option>`,
    ...(w.targetGalleryId && !listed ? [`<option value="${e(w.targetGalleryId)}" selected>${e(w.targetGalleryId)}</option>`] : []),
    ...w.existingGalleries.map((g) => `<option value="${e(g.id)}"${g.id === w.targetGalleryId ? ' selected' : ''}>`
      + `${e(`${g.title} (${g.photoCount} photos)`)}</option>`)].join('');
  let destNote = '';
  if (w.targetGalleryId) destNote = '<span class="sw-dest-note">New photos will be added to this existing gallery (duplicates skipped).</span>';
  else if (w.folderMapping?.galleryId) {
    destNote = `<span class="sw-dest-note amber">${e(`Folder already shared as “${w.folderMapping.galleryTitle}” — pick it to add new photos.`)}</span>`;
  }
  return resumeBanner(w)
    + '<div class="sw-card sw-top"><div class="sw-cover-box">'
    + `<div class="sw-cover-thumb">${cover ? `<img alt="" src="${e(thumbUrl(cover.fileId, cover.versionKey))}">` : ''}</div>`
    + `<div><div class="sw-cover-label">Cover</div><div class="sw-cover-name">${e(cover?.fileName ?? 'None')}</div></div></div>`
    + `<div class="sw-filter-box"><div class="sw-filter-head"><span class="sw-filter-title">Filter photos</span>`
    + `<span class="sw-filter-count" id="sw-filter-count">${e(count)}</span></div><div class="sw-filter-row">`
    + `<button type="button" class="sw-pill${w.filterPickedOnly ? ' active' : ''}" id="sw-f-picked">✓ Picked</button>`
    + `<span class="sw-seg">${segs}</span>`
    + `<button type="button" class="sw-pill" id="sw-f-reset"${filtered ? '' : ' disabled'}>Reset</button></div></div></div>`
    + '<div class="sw-actions">'
    + `<button type="button" class="sp-btn" id="sw-set-cover"${sel === 1 ? '' : ' disabled'}>Set as Cover</button>`
    + `<button type="button" class="sp-btn" id="sw-remove"${sel ? '' : ' disabled'}>Remove</button>`
    + `<span class="sw-hint">${e(sel ? `${sel} selected` : 'Click to select · Ctrl/Shift for several')}</span>`
    + `<span class="sw-spacer"></span><span class="sw-total">${e(`${countText(included.length, 'photo')} · ${formatBytes(size)}`)}</span>`
    + '<button type="button" class="sp-btn" id="sw-add-photos">+ Add Photos…</button></div>'
    + `<div class="sw-grid" id="sw-grid" data-keep-scroll="grid" data-step="1">${tiles}</div>`
    + `<div class="sw-dest"><span class="sw-dest-label">Destination:</span><select class="sp-input" id="sw-dest">${options}</select>${destNote}</div>`
    + '<div class="sw-note">RAW photos are uploaded as full-resolution JPEGs. Original files on your PC stay unchanged.</div>';
}

/**
 * @param {ShareWizard} w
 * @param {string[]} paths
 */
function removePaths(w, paths) {
  for (const p of paths) w.removedPaths.add(p);
  w.step1Selection.clear();
  w.render();
}

/**
 * @param {ShareWizard} w
 * @param {string} path
 */
function setCover(w, path) {
  w.coverPath = path;
  w.featuredPath = path;
  w.curatedOfferUrl = null;
  w.render();
}

/**
 * Delete and Backspace on step 1 remove the selected photos (not while typing).
 * @param {ShareWizard} w
 * @param {KeyboardEvent} ev
 * @returns {void}
 */
export function onStep1Key(w, ev) {
  if (ev.key !== 'Delete' && ev.key !== 'Backspace') return;
  if (!w.overlay || w.currentStep !== 1 || w.uploading || !w.step1Selection.size || !isInTopModal(w.overlay)) return;
  const t = /** @type {HTMLElement | null} */ (ev.target instanceof HTMLElement ? ev.target : null);
  if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
  ev.preventDefault();
  ev.stopPropagation();
  removePaths(w, [...w.step1Selection]);
}

/**
 * @param {ShareWizard} w
 * @param {HTMLElement} tile
 * @param {MouseEvent} ev
 */
function clickTile(w, tile, ev) {
  const included = w.includedEntries();
  const i = Number(tile.dataset.idx);
  const path = included[i]?.displayPath;
  if (!path) return;
  const ctrl = ev.ctrlKey || ev.metaKey;
  if (ev.shiftKey && w.step1LastIdx >= 0 && w.step1LastIdx < included.length) {
    const [a, b] = [Math.min(w.step1LastIdx, i), Math.max(w.step1LastIdx, i)];
    const range = included.slice(a, b + 1).map((p) => p.displayPath);
    if (!ctrl) w.step1Selection.clear();
    for (const p of range) w.step1Selection.add(p);
  } else if (ctrl) {
    if (w.step1Selection.has(path)) w.step1Selection.delete(path);
    else w.step1Selection.add(path);
    w.step1LastIdx = i;
  } else {
    w.step1Selection = new Set([path]);
    w.step1LastIdx = i;
  }
  showSelection(w, included);
}

/**
 * The selection's marks, hint and buttons, in place: the tiles stay as they
 * are, so a double click lands on the tile it began on.
 * @param {ShareWizard} w
 * @param {Photo[]} included
 */
function showSelection(w, included) {
  const body = w.overlay?.querySelector('#sw-body');
  if (!body) return;
  for (const t of /** @type {NodeListOf<HTMLElement>} */ (body.querySelectorAll('.sw-tile'))) {
    t.classList.toggle('selected', w.step1Selection.has(included[Number(t.dataset.idx)]?.displayPath));
  }
  const k = w.step1Selection.size;
  /** @type {HTMLButtonElement} */ (body.querySelector('#sw-set-cover')).disabled = k !== 1;
  /** @type {HTMLButtonElement} */ (body.querySelector('#sw-remove')).disabled = k === 0;
  body.querySelector('.sw-hint').textContent = k ? `${k} selected` : 'Click to select · Ctrl/Shift for several';
}

/**
 * Press and drag a tile to move it before or after another; the order is
 * that of the whole pool, so hidden photos keep their places.
 * @param {ShareWizard} w
 * @param {HTMLElement} grid
 * @param {HTMLElement} tile
 * @param {MouseEvent} down
 */
function beginReorder(w, grid, tile, down) {
  const included = w.includedEntries();
  const moved = included[Number(tile.dataset.idx)];
  if (!moved || included.length < 2) return;
  down.preventDefault();
  /** @type {HTMLElement | null} */
  let ghost = null;
  /** @type {{ path: string, after: boolean } | null} */
  let drop = null;
  const clear = () => {
    for (const t of grid.querySelectorAll('.batch-reorder-before, .batch-reorder-after')) {
      t.classList.remove('batch-reorder-before', 'batch-reorder-after');
    }
  };
  trackDrag(down, {
    onStart: () => {
      ghost = el('div', { class: 'batch-drag-ghost sw-drag-ghost', text: `↔ ${moved.fileName}` });
      document.body.append(ghost);
    },
    onMove: (m) => {
      ghost.style.left = `${m.clientX + 12}px`;
      ghost.style.top = `${m.clientY + 12}px`;
      clear();
      drop = null;
      const over = /** @type {HTMLElement | null} */ (document.elementFromPoint(m.clientX, m.clientY)?.closest('.sw-tile') ?? null);
      const target = over && grid.contains(over) ? included[Number(over.dataset.idx)] : null;
      if (over && target && target !== moved) {
        const r = over.getBoundingClientRect();
        const after = m.clientX > r.left + r.width / 2;
        over.classList.add(after ? 'batch-reorder-after' : 'batch-reorder-before');
        drop = { path: target.displayPath, after };
      }
      ghost.classList.toggle('over-target', !!drop);
    },
    onDrop: () => {
      w.suppressTileClick = true;
      setTimeout(() => { w.suppressTileClick = false; }, 0);
      if (!drop) return;
      const rest = w.orderedPaths.filter((p) => p !== moved.displayPath);
      const at = rest.indexOf(drop.path);
      rest.splice(drop.after ? at + 1 : at, 0, moved.displayPath);
      w.orderedPaths = rest;
      w.render();
    },
    onCancel: (started) => {
      if (!started) return;
      w.suppressTileClick = true;
      window.addEventListener('mouseup', () => setTimeout(() => { w.suppressTileClick = false; }, 0), { once: true, capture: true });
    },
    onEnd: () => {
      ghost?.remove();
      clear();
    },
  });
}

/**
 * "+ Add Photos…": files from the dialog join the pool; a removed one comes back at its place.
 * @param {ShareWizard} w
 */
async function addPhotos(w) {
  let answer;
  try {
    answer = await w.bridge.host('dialog.open', { multiple: true, title: 'Add Photos to Gallery',
      filters: [{ name: 'Photos', extensions: ADD_EXTENSIONS }] });
  } catch {
    return;
  }
  const paths = (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === 'string' && p);
  let added = 0;
  let readOther = false;
  const seq = w.openSeq;
  for (const path of paths) {
    const key = pathKey(path);
    const known = w.allPool.find((p) => pathKey(p.displayPath) === key);
    if (known) {
      w.removedPaths.delete(known.displayPath);
      continue;
    }
    let catalog;
    try {
      catalog = await w.api.openCatalog(path);
    } catch {
      continue;
    } finally {
      readOther = true;
    }
    if (seq !== w.openSeq) return;
    const photos = catalog?.photos ?? [];
    const photo = photos.find((p) => pathKey(p.displayPath) === key) ?? photos[catalog?.selectedIndex ?? -1];
    if (!photo || w.allPool.some((p) => pathKey(p.displayPath) === pathKey(photo.displayPath))) continue;
    w.allPool.push(photo);
    w.orderedPaths.push(photo.displayPath);
    added++;
  }
  if (readOther) await w.opts.onForeignFolderRead?.();
  if (seq !== w.openSeq) return;
  if (added) w.toast(`Added ${countText(added, 'photo')}`);
  w.render();
}

/**
 * @param {ShareWizard} w
 * @param {HTMLElement} body
 * @returns {void}
 */
export function bindStep1(w, body) {
  const on = (/** @type {string} */ sel, /** @type {(ev: Event) => void} */ fn) => body.querySelector(sel)?.addEventListener('click', fn);
  on('#sw-resume', () => w.applyResumedDraft());
  on('#sw-discard', () => w.discardResumable());
  on('#sw-f-picked', () => {
    w.filterPickedOnly = !w.filterPickedOnly;
    w.render();
  });
  for (const b of body.querySelectorAll('.sw-seg-btn')) {
    b.addEventListener('click', () => {
      const v = /** @type {HTMLElement} */ (b).dataset.rating;
      w.filterRating = v === 'all' || v === 'unrated' ? v : Number(v);
      w.render();
    });
  }
  const clearFilters = () => {
    w.filterPickedOnly = false;
    w.filterRating = 'all';
    w.render();
  };
  on('#sw-f-reset', clearFilters);
  on('#sw-show-all', clearFilters);
  on('#sw-set-cover', () => {
    if (w.step1Selection.size === 1) setCover(w, [...w.step1Selection][0]);
  });
  on('#sw-remove', () => removePaths(w, [...w.step1Selection]));
  on('#sw-add-photos', () => addPhotos(w));
  body.querySelector('#sw-dest')?.addEventListener('change', (ev) => {
    w.setTarget(/** @type {HTMLSelectElement} */ (ev.target).value || null);
    w.render();
  });

  const grid = /** @type {HTMLElement | null} */ (body.querySelector('#sw-grid'));
  if (!grid) return;
  const tileOf = (/** @type {Event} */ ev) => /** @type {HTMLElement | null} */ (
    /** @type {HTMLElement} */ (ev.target).closest?.('.sw-tile') ?? null);
  grid.addEventListener('click', (ev) => {
    const tile = tileOf(ev);
    if (!tile || w.suppressTileClick) return;
    clickTile(w, tile, /** @type {MouseEvent} */ (ev));
  });
  grid.addEventListener('dblclick', (ev) => {
    const tile = tileOf(ev);
    const p = tile ? w.includedEntries()[Number(tile.dataset.idx)] : null;
    if (p) setCover(w, p.displayPath);
  });
  grid.addEventListener('mousedown', (ev) => {
    const tile = tileOf(ev);
    if (tile && ev.button === 0) beginReorder(w, grid, tile, ev);
  });
  grid.addEventListener('contextmenu', (ev) => {
    const tile = tileOf(ev);
    if (!tile) return;
    ev.preventDefault();
    const i = Number(tile.dataset.idx);
    const p = w.includedEntries()[i];
    if (!p) return;
    if (!w.step1Selection.has(p.displayPath)) {
      w.step1Selection = new Set([p.displayPath]);
      w.step1LastIdx = i;
      showSelection(w, w.includedEntries());
    }
    const k = w.step1Selection.size;
    showContextMenu(ev.clientX, ev.clientY, [
      { label: 'Set as Cover', disabled: k !== 1, onClick: () => setCover(w, [...w.step1Selection][0]) },
      { separator: true },
      { label: k > 1 ? `Remove ${k} Photos from Gallery` : 'Remove from Gallery', shortcut: 'Del',
        onClick: () => removePaths(w, [...w.step1Selection]) },
    ]);
  });
  observeThumbs(w, grid);
}

/**
 * Sets each thumbnail's picture once its tile is inside the grid's view.
 * @param {ShareWizard} w
 * @param {HTMLElement} grid
 */
function observeThumbs(w, grid) {
  w.thumbObserver?.disconnect();
  const pending = grid.querySelectorAll('img[data-src]');
  if (!pending.length) return;
  w.thumbObserver = new IntersectionObserver((entries, obs) => {
    for (const en of entries) {
      if (!en.isIntersecting) continue;
      const img = /** @type {HTMLImageElement} */ (en.target);
      const url = img.dataset.src;
      img.removeAttribute('data-src');
      img.src = url;
      w.seenThumbs.add(url);
      obs.unobserve(img);
    }
  }, { root: grid });
  for (const img of pending) w.thumbObserver.observe(img);
}

// ---- step 2 ----

/**
 * @param {string} title
 * @returns {string}
 */
function linkHelp(title) {
  return title ? `Link: ${galleryHost()}/g/${gallerySlug(title)}` : 'Filled from the client name. Change it if you like.';
}

/**
 * @param {ShareWizard} w
 * @returns {{ cls: string, text: string }}
 */
function accessBanner(w) {
  const pw = w.password.trim();
  if (pw && pw.length < 8) return { cls: 'warn', text: '⚠ Password must be at least 8 characters — or click Clear for an open link.' };
  if (pw) return { cls: 'locked', text: '🔒 Password protected. Clients enter this password to open the gallery.' };
  return { cls: 'open', text: '🔗 Open link. Anyone with the link can view and download the photos.' };
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
export function renderStep2ClientAccess(w) {
  const nameEmpty = !w.clientName.trim();
  const emailBad = !!w.clientEmail.trim() && !isValidEmail(w.clientEmail);
  const banner = accessBanner(w);
  const hasPw = !!w.password.trim();
  const locales = GALLERY_LOCALES.map((l) => `<option value="${l.code}"${l.code === w.locale ? ' selected' : ''}>${e(l.label)}</option>`).join('');
  return '<div class="sw-card"><div class="sw-card-title">Client</div>'
    + '<label class="sw-label" for="sw-client-name">Client name</label>'
    + `<input class="sp-input" id="sw-client-name" type="text" placeholder="Anna" value="${e(w.clientName)}">`
    + `<div class="sw-help-line${nameEmpty ? ' warn' : ''}" id="sw-name-help">${e(nameEmpty
      ? 'Required — enter your client’s name to continue.' : 'Used in the gallery title and client greeting.')}</div>`
    + '<label class="sw-label" for="sw-client-email">Client email (optional)</label>'
    + `<input class="sp-input" id="sw-client-email" type="email" placeholder="anna@example.com" value="${e(w.clientEmail)}">`
    + `<div class="sw-help-line${emailBad ? ' error' : ''}">${e(emailBad ? 'This doesn’t look like an email address.'
      : 'Only fills in the last step. Nothing is sent automatically.')}</div></div>`
    + '<div class="sw-card"><div class="sw-card-title">Gallery</div>'
    + '<label class="sw-label" for="sw-gallery-title">Gallery name</label>'
    + `<input class="sp-input" id="sw-gallery-title" type="text" placeholder="Filled from the client name" value="${e(w.galleryTitle)}">`
    + `<div class="sw-help-line" id="sw-link-help">${e(linkHelp(w.galleryTitle.trim() || w.clientName.trim()))}</div>`
    + '<label class="sw-label" for="sw-locale">Gallery language</label>'
    + `<select class="sp-input" id="sw-locale">${locales}</select>`
    + '<div class="sw-help-line">Used in the gallery and as the default message language.</div></div>'
    + '<div class="sw-card"><div class="sw-card-title">Access</div>'
    + '<label class="sw-label" for="sw-password">Gallery password (leave empty for no password)</label>'
    + '<div class="sw-pw-row">'
    + `<input class="sp-input sw-mono" id="sw-password" type="text" placeholder="No password" autocomplete="off" value="${e(w.password)}">`
    + (hasPw ? '<button type="button" class="sp-btn" id="sw-pw-clear">Clear</button>' : '')
    + '<button type="button" class="sp-btn" id="sw-pw-generate">Generate</button>'
    + `<button type="button" class="sp-btn" id="sw-pw-copy"${hasPw ? '' : ' disabled'}>Copy</button></div>`
    + `<div class="sw-access ${banner.cls}" id="sw-access-banner">${e(banner.text)}</div></div>`
    + '<div class="sw-card"><div class="sw-card-title">Photographer / Studio</div>'
    + `<input class="sp-input" id="sw-author" type="text" placeholder="Northlight Studio" value="${e(w.authorName)}">`
    + '<div class="sw-help-line">Pre-filled from your Zelnor Dorazer account. Edit to customize for this gallery.</div></div>';
}

/**
 * The title bar, the rail summary of step 2 and the access banner, in place.
 * @param {ShareWizard} w
 * @returns {void}
 */
export function updateStep2LiveChrome(w) {
  const o = w.overlay;
  if (!o) return;
  const title = w.titleText();
  const t = o.querySelector('#sw-title');
  if (t) t.textContent = title ? `Share with Client — ${title}` : 'Share with Client';
  const sum = o.querySelector('#sw-sum-2');
  if (sum) sum.textContent = w.stepSummary(2);
  const banner = o.querySelector('#sw-access-banner');
  if (banner) {
    const b = accessBanner(w);
    banner.className = `sw-access ${b.cls}`;
    banner.textContent = b.text;
  }
  w.scheduleDraftAutosave();
}

/**
 * @param {ShareWizard} w
 * @param {HTMLElement} body
 * @returns {void}
 */
export function bindStep2(w, body) {
  const input = (/** @type {string} */ sel, /** @type {(v: string) => void} */ fn) => body.querySelector(sel)
    ?.addEventListener('input', (ev) => fn(/** @type {HTMLInputElement} */ (ev.target).value));
  const help = /** @type {HTMLElement} */ (body.querySelector('#sw-link-help'));
  const titleField = /** @type {HTMLInputElement} */ (body.querySelector('#sw-gallery-title'));
  input('#sw-client-name', (v) => {
    w.clientName = v;
    if (!w.titleTouched) {
      w.galleryTitle = v;
      titleField.value = v;
    }
    help.textContent = linkHelp(w.galleryTitle.trim() || w.clientName.trim());
    updateStep2LiveChrome(w);
  });
  input('#sw-gallery-title', (v) => {
    w.titleTouched = true;
    w.galleryTitle = v;
    help.textContent = linkHelp(v.trim());
    updateStep2LiveChrome(w);
  });
  input('#sw-client-email', (v) => {
    w.clientEmail = v;
    w.scheduleDraftAutosave();
  });
  input('#sw-author', (v) => {
    w.authorName = v;
    w.scheduleDraftAutosave();
  });
  body.querySelector('#sw-locale')?.addEventListener('change', (ev) => {
    w.locale = /** @type {HTMLSelectElement} */ (ev.target).value;
  });
  input('#sw-password', (v) => {
    const was = !!w.password.trim();
    w.password = v;
    if (was !== !!v.trim()) w.render();
    else updateStep2LiveChrome(w);
  });
  const click = (/** @type {string} */ sel, /** @type {() => void} */ fn) => body.querySelector(sel)?.addEventListener('click', fn);
  click('#sw-pw-generate', async () => {
    let pw = '';
    try {
      const answer = await w.api.galleryGeneratePassword();
      pw = typeof answer === 'string' ? answer : '';
    } catch {
      pw = '';
    }
    if (!pw) {
      try {
        pw = generateLocalPassword(cryptoBytes);
      } catch {
        return;
      }
    }
    if (!w.overlay) return;
    w.password = pw;
    await w.copyText(pw);
    w.footerNotice = 'New password generated and copied.';
    w.render();
  });
  click('#sw-pw-copy', async () => {
    const pw = w.password.trim();
    if (!pw) return;
    await w.copyText(pw);
    w.toast('Password copied');
  });
  click('#sw-pw-clear', () => {
    w.password = '';
    w.footerNotice = null;
    w.render();
  });
}
