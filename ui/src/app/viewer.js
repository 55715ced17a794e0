// The photo viewer: one photo of the visible list at a time, the fast
// (embedded preview) image at once, neighbours preloaded in the direction of
// travel, an optional full RAW decode, hold/100 %/manual zoom with pan, wheel
// stepping, and the overlays (status pill, marks pill, inspector, footer).

import { previewUrl } from '../core/urls.js';
import { PreviewLoader, imageAnswerNote, imageFailureReason } from '../ui/loader.js';
import { showToast } from '../ui/toasts.js';
import { el } from '../ui/dom.js';
import { clamp, neighborCount, neighborIndices, renditionEdge, holdZoomPercent, marksText } from './viewer-frames.js';
import { onPointerDown, onPointerMove, onPointerUp, onWheel, showCursor, pokeCursor, dpr, stageSize, zoomRect, toggleLocked100, zoomBy } from './viewer-stage.js';

export { neighborCount, neighborIndices, renditionEdge, holdZoomPercent, marksText } from './viewer-frames.js';

const QUICK_STEP_MS = 140;
const NOTIFY_HOLD_MS = 90;
const NOTE_SETTLE_MS = 250;
const STALE_REPEAT_MS = 120;
const STALE_REPEAT_WAIT_MS = 30;
const DRAG_START_PX = 6;

/** @typedef {import('../core/types.js').Photo} Photo */

/**
 * What the viewer reports to its owner.
 * @typedef {Object} ViewerCallbacks
 * @property {(index: number) => void} [onIndexChanged]
 * @property {(shown: { photo: Photo, index: number, raw: boolean }) => void} [onShown] the stage went to another photo or frame
 * @property {() => void} [onInspectorShown] the inspector panel was pinned or hovered open
 * @property {() => void} [onExit]
 * @property {() => void} [onPrint]
 * @property {() => void} [onShare]
 * @property {() => void} [onShortcuts]
 * @property {(e: MouseEvent, photo: Photo) => void} [onContextMenu]
 * @property {(e: MouseEvent, photo: Photo) => void} [onMarksPillClick]
 * @property {(fileId: number) => void} [onNativeDragOut]
 */

/**
 * @typedef {Object} ViewerOptions
 * @property {ViewerCallbacks} [callbacks]
 * @property {import('../core/types.js').ZoomMode} [zoomMode]
 */

const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));

export class PhotoViewer {
  /**
   * @param {HTMLElement} layer the viewer's section
   * @param {ViewerOptions} [options]
   */
  constructor(layer, { callbacks = {}, zoomMode = 'auto' } = {}) {
    this.layer = layer;
    this.cb = callbacks;
    this.photos = [];
    this.activeIndex = 0;
    this.displayedPhoto = null;
    this.open = false;
    this.requestedIndex = 0;
    this.stepping = false;
    this.direction = 1;
    this.lastStepAt = 0;
    this.viewGeneration = 0;
    this.fullRawActive = false;
    this.shownRaw = false;
    this.shownRendition = false;
    this.fullImagePending = null;
    this.catalogPending = false;
    this.previews = new PreviewLoader();
    this.natW = 0;
    this.natH = 0;
    this.shownFileId = null;
    this.zoomMode = zoomMode;
    this.isHoldingZoom = false;
    this.lockedZoom = null;
    this.zoomScale = 1;
    this.zoomRelX = 0.5;
    this.zoomRelY = 0.5;
    this.zoomScreenX = 0;
    this.zoomScreenY = 0;
    this.holdPointerId = null;
    this.panLastX = 0;
    this.panLastY = 0;
    this.inspectorPinned = false;
    this.inspectorHovering = false;
    this.wheelCooldown = 0;
    this.wheelAccum = 0;
    this.wheelAccumAt = 0;
    this.isFullscreen = false;
    this.cursorHideTimer = null;
    this.statusTimer = null;
    this.notifyTimer = null;
    this.pendingNotify = null;
    this.altDrag = null;
    this.build();
  }

  // ---- layer ----
  build() {
    const photo = el('img', { id: 'viewer-photo', class: 'viewer-photo', alt: '', draggable: 'false' });
    photo.style.visibility = 'hidden';
    const status = el('div', { id: 'viewer-status-pill', class: 'viewer-status-pill' });
    const marks = el('button', { id: 'viewer-marks-pill', class: 'viewer-marks-pill', type: 'button' });
    marks.hidden = true;
    const hotzone = el('div', { id: 'inspector-hotzone', class: 'inspector-hotzone' });
    const panel = el('aside', { id: 'inspector-panel', class: 'inspector-panel' });
    const failure = el('div', { id: 'viewer-failure', class: 'viewer-failure' },
      el('div', { class: 'viewer-failure-icon', text: '!' }), el('div', { class: 'viewer-failure-title' }),
      el('div', { class: 'viewer-failure-reason' }));
    failure.hidden = true;
    const stage = el('div', { id: 'viewer-stage', class: 'viewer-stage' }, photo, failure, status, marks, hotzone, panel);
    const key = (k, cls, label) => el('span', { class: 'viewer-key' }, el('span', { class: `keycap ${cls}`, text: k }),
      el('span', { class: 'viewer-key-label', text: label }));
    const dest = el('span', { id: 'viewer-dest-path', class: 'viewer-dest' });
    const dot = el('span', { id: 'viewer-copied-dot', class: 'viewer-copied-dot' });
    dot.hidden = true;
    const name = el('span', { id: 'viewer-filename', class: 'viewer-filename' });
    const stats = el('span', { id: 'viewer-stats', class: 'viewer-stats' });
    const file = el('div', { id: 'viewer-file-drag', class: 'viewer-file-drag',
      title: 'Drag filename out to Explorer, Lightroom, Photoshop, or Mail (or Alt+drag photo)' }, dot, name, stats);
    const button = (id, text) => el('button', { id, class: 'sp-btn', type: 'button', text });
    const footer = el('footer', { class: 'viewer-footer' },
      key('C', 'key-c', 'Copy'), key('V', 'key-v', 'Folder'), key('Z', 'key-z', 'Undo copy'), dest, file,
      el('span', { class: 'viewer-footer-buttons' }, button('viewer-btn-print', 'Print'),
        button('viewer-btn-share', 'Share'), button('viewer-btn-shortcuts', 'Shortcuts')));
    this.layer.replaceChildren(stage, footer);
    this.el = { stage, photo, failure, status, marks, hotzone, panel, dest, dot, name, stats, file, footer };
    this.setCopyDestinationText('Copy to: not chosen · C or V to choose folder');
    this.wire();
  }

  wire() {
    const { stage, marks, hotzone, panel, file } = this.el;
    this.arrowUpAt = -Infinity;
    window.addEventListener('keyup', (e) => {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') this.arrowUpAt = e.timeStamp;
    }, true);
    stage.addEventListener('pointerdown', (e) => onPointerDown(this, e));
    stage.addEventListener('pointermove', (e) => onPointerMove(this, e));
    stage.addEventListener('pointerup', (e) => onPointerUp(this, e));
    stage.addEventListener('pointercancel', (e) => onPointerUp(this, e));
    stage.addEventListener('lostpointercapture', (e) => onPointerUp(this, e));
    stage.addEventListener('wheel', (e) => onWheel(this, e), { passive: false });
    stage.addEventListener('dblclick', (e) => {
      if (e.button !== 0 || e.altKey || !this.lockedZoom) return;
      const t = /** @type {Node} */ (e.target);
      if (panel.contains(t) || marks.contains(t)) return;
      this.setFitZoom();
    });
    stage.addEventListener('contextmenu', (e) => {
      if (panel.contains(/** @type {Node} */ (e.target))) return;
      e.preventDefault();
      if (this.displayedPhoto) this.cb.onContextMenu?.(e, this.displayedPhoto);
    });
    marks.addEventListener('pointerdown', (e) => e.stopPropagation());
    marks.addEventListener('click', (e) => {
      e.stopPropagation();
      if (this.displayedPhoto) this.cb.onMarksPillClick?.(e, this.displayedPhoto);
    });
    for (const ev of ['pointerdown', 'wheel', 'dblclick']) {
      panel.addEventListener(ev, (e) => e.stopPropagation(), ev === 'wheel' ? { passive: true } : undefined);
    }
    const enter = () => {
      if (!this.inspectorHovering) {
        this.inspectorHovering = true;
        this.cb.onInspectorShown?.();
      }
      this.updateInspector();
    };
    const leave = (e) => {
      const to = e.relatedTarget;
      if (to && (hotzone.contains(to) || panel.contains(to))) return;
      this.inspectorHovering = false;
      this.updateInspector();
    };
    hotzone.addEventListener('pointerenter', enter);
    panel.addEventListener('pointerenter', () => { this.inspectorHovering = true; this.updateInspector(); });
    hotzone.addEventListener('pointerleave', leave);
    panel.addEventListener('pointerleave', leave);
    file.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.stopPropagation();
      this.trackDragOut(e);
    });
    this.layer.querySelector('#viewer-btn-print').addEventListener('click', () => this.cb.onPrint?.());
    this.layer.querySelector('#viewer-btn-share').addEventListener('click', () => this.cb.onShare?.());
    this.layer.querySelector('#viewer-btn-shortcuts').addEventListener('click', () => this.cb.onShortcuts?.());
    this.resizeObserver = new ResizeObserver(() => {
      if (this.open) {
        this.applyTransform();
        this.updateStats();
      }
    });
    this.resizeObserver.observe(stage);
  }

  // Starts a native drag-out once the pointer has moved 6 px.
  trackDragOut(down) {
    const x0 = down.clientX;
    const y0 = down.clientY;
    const move = (m) => {
      if (Math.hypot(m.clientX - x0, m.clientY - y0) < DRAG_START_PX) return;
      done();
      if (this.displayedPhoto) this.cb.onNativeDragOut?.(this.displayedPhoto.fileId);
    };
    const done = () => {
      window.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', done, true);
      window.removeEventListener('pointercancel', done, true);
    };
    window.addEventListener('pointermove', move, true);
    window.addEventListener('pointerup', done, true);
    window.addEventListener('pointercancel', done, true);
  }

  // ---- state ----
  isOpen() { return this.open; }
  getDisplayedPhoto() { return this.displayedPhoto; }
  shownPhoto() { return this.displayedPhoto; }
  getActiveIndex() { return this.activeIndex; }
  // The photo the last step went to: shown, or on its way while its frame loads.
  // Marks act on it, so a key typed right after an arrow never lands on the photo before.
  getRequestedPhoto() { return (this.open && this.photos[this.requestedIndex]) || this.displayedPhoto; }
  isZoomed() { return this.isHoldingZoom || this.lockedZoom !== null; }

  // ---- opening and closing ----
  openAt(photos, index, catalogPending = false) {
    if (!photos?.length) return Promise.resolve(false);
    this.photos = photos;
    this.activeIndex = clamp(Math.trunc(Number(index) || 0), 0, photos.length - 1);
    this.open = true;
    this.catalogPending = !!catalogPending;
    this.fullRawActive = false;
    this.leaveZoom();
    this.resetNavigation();
    clearTimeout(this.notifyTimer);
    this.notifyTimer = null;
    this.pendingNotify = null;
    this.direction = this.activeIndex === photos.length - 1 ? -1 : 1;
    this.lastStepAt = 0;
    this.forgetImage();
    this.layer.classList.add('active');
    if (this.isFullscreen) pokeCursor(this);
    this.displayedPhoto = photos[this.activeIndex];
    this.updateFooterName();
    this.syncMarksAndCopied();
    this.updateStats();
    this.updateInspector();
    this.announceShown();
    return this.loadFullFrameForGen(this.activeIndex, false, this.viewGeneration, false, true);
  }

  close() {
    if (!this.open) return;
    clearTimeout(this.noteTimer);
    this.hideStatus();
    clearTimeout(this.cursorHideTimer);
    this.cursorHideTimer = null;
    this.el.stage.classList.remove('cursor-hidden');
    this.flushNotify();
    this.resetNavigation();
    this.leaveZoom();
    this.inspectorHovering = false;
    this.open = false;
    this.updateInspector();
    this.forgetImage();
    this.displayedPhoto = null;
    this.fullRawActive = false;
    this.layer.classList.remove('zooming', 'active');
    this.el.stage.classList.remove('zooming');
    this.cb.onExit?.();
  }

  resetNavigation() {
    this.viewGeneration += 1;
    this.stepping = false;
    this.requestedIndex = this.activeIndex;
    this.previews.retain([]);
  }

  forgetImage() {
    this.shownRaw = false;
    this.shownRendition = false;
    this.natW = 0;
    this.natH = 0;
    this.shownFileId = null;
    this.failedFileId = null;
    this.el.failure.hidden = true;
    const p = this.el.photo;
    p.removeAttribute('src');
    p.style.visibility = 'hidden';
  }

  current(gen) {
    return this.open && gen === this.viewGeneration;
  }

  // ---- frames ----
  // The fast image of a step is a screen-sized rendition unless zoom needs the
  // full one (held, or 100 % kept across steps).
  renditionSize() {
    if (this.isHoldingZoom || this.lockedZoom === 'actual') return 0;
    const s = window.screen;
    return renditionEdge(s?.width, s?.height, dpr(this));
  }

  frameUrl(photo, raw, full) {
    if (raw) return previewUrl(photo.fileId, 'raw', photo.versionKey);
    return previewUrl(photo.fileId, 'fast', photo.versionKey, full ? 0 : this.renditionSize());
  }

  // `full`: the full-size fast image (opening, back from raw), not a rendition.
  async loadFullFrameForGen(index, raw, gen, quick, full = false) {
    if (raw) this.showStatus('Decoding full RAW sensor…');
    else this.hideStatus();
    const photo = this.photos[index];
    if (!photo) return false;
    const url = this.frameUrl(photo, raw, full);
    let img;
    try {
      img = await this.previews.take(url);
    } catch {
      if (this.current(gen)) this.frameFailed(photo, raw, quick, url);
      return false;
    }
    if (!this.current(gen)) return false;
    if (this.shownFileId !== null) {
      await nextFrame();
      if (!this.current(gen)) return false;
    }
    let idx = index;
    if (this.photos[idx]?.fileId !== photo.fileId) {
      idx = this.photos.findIndex((p) => p.fileId === photo.fileId);
      if (idx < 0) return false;
    }
    const now = this.photos[idx];
    if (now.versionKey !== photo.versionKey) return false;
    const before = this.activeIndex;
    const samePhoto = this.shownFileId === now.fileId;
    const fullW = Number(img.dataset.fullWidth) || img.naturalWidth;
    const fullH = Number(img.dataset.fullHeight) || img.naturalHeight;
    this.activeIndex = idx;
    this.fullRawActive = raw;
    this.shownRaw = raw;
    if (this.lockedZoom === 'manual') {
      if (!samePhoto) this.leaveZoom();
      else if (fullW > 0) this.zoomScale *= this.natW / fullW;
    }
    // The size of the photo's full image, also while a rendition stands for it.
    this.natW = fullW;
    this.natH = fullH;
    this.shownRendition = img.naturalWidth < fullW;
    img.id = 'viewer-photo';
    img.className = 'viewer-photo';
    img.alt = '';
    img.draggable = false;
    img.style.visibility = 'hidden';
    this.el.photo.replaceWith(img);
    this.el.photo = img;
    this.failedFileId = null;
    this.el.failure.hidden = true;
    this.shownFileId = now.fileId;
    this.displayedPhoto = now;
    this.updateFooterName();
    if (this.isHoldingZoom) this.zoomScale = this.holdTargetScale();
    else if (this.lockedZoom === 'actual') this.zoomScale = 1 / dpr(this);
    this.applyTransform();
    img.style.visibility = 'visible';
    this.syncMarksAndCopied();
    this.updateStats();
    if (raw) this.showStatus('Full RAW', 1400);
    if (idx !== before) this.notifyIndex(quick);
    this.prepareNeighbors();
    this.announceShown();
    if (!raw && !now.isRaw) this.noteCutShort(now, url);
    if (this.isZoomed()) this.ensureFullImage();
    return true;
  }

  // Zooming into a rendition: the photo's full-size fast image replaces it once
  // decoded, while the photo is still the one shown and still zoomed. The
  // element keeps its placement; the size of the full image was known already.
  // Not while a step loads: that active request would supersede the step's (the
  // step's frame asks again when it is still zoomed).
  ensureFullImage() {
    const photo = this.displayedPhoto;
    if (!this.open || this.stepping || !this.shownRendition || this.shownRaw || !photo) return;
    if (this.fullImagePending?.photo === photo) return;
    const pending = { photo, promise: null };
    this.fullImagePending = pending;
    pending.promise = this.swapInFullImage(photo).finally(() => {
      if (this.fullImagePending === pending) this.fullImagePending = null;
    });
  }

  async swapInFullImage(photo) {
    const url = previewUrl(photo.fileId, 'fast', photo.versionKey);
    let img = null;
    try {
      img = await this.previews.take(url);
    } catch {
      // the rendition stays; the next zoom asks again
    }
    if (!img || !this.open || !this.shownRendition || this.shownRaw || !this.isZoomed()) return;
    const now = this.displayedPhoto;
    if (this.shownFileId !== photo.fileId || now?.fileId !== photo.fileId || now.versionKey !== photo.versionKey) return;
    const old = this.el.photo;
    img.id = old.id;
    img.className = old.className;
    img.alt = '';
    img.draggable = false;
    img.style.cssText = old.style.cssText;
    old.replaceWith(img);
    this.el.photo = img;
    this.shownRendition = false;
  }

  // Once stepping has settled on a JPEG, its answer's note tells whether the
  // file is cut short (the picture shown is then only what could be decoded).
  noteCutShort(photo, url) {
    clearTimeout(this.noteTimer);
    this.noteTimer = setTimeout(async () => {
      if (this.stepping || this.shownFileId !== photo.fileId) return;
      const note = await imageAnswerNote(url);
      if (note === 'cut short' && this.open && this.shownFileId === photo.fileId) {
        this.showStatus(`${photo.fileName} is cut short: showing what could be decoded`, 3200);
      }
    }, NOTE_SETTLE_MS);
  }

  // A failed fast frame becomes the current photo: the stage shows the failure
  // placeholder, and footer, marks, inspector and the keys act on that photo.
  frameFailed(photo, raw, quick = false, url = '') {
    const name = photo.fileName;
    if (raw) {
      this.fullRawActive = false;
      this.showStatus(`Full RAW decode unavailable for ${name}`, 2400);
      this.updateStats();
      return;
    }
    const idx = this.photos.findIndex((p) => p.fileId === photo.fileId);
    if (idx < 0) return;
    const before = this.activeIndex;
    if (this.lockedZoom === 'manual') this.leaveZoom();
    this.forgetImage();
    this.activeIndex = idx;
    this.displayedPhoto = this.photos[idx];
    this.failedFileId = photo.fileId;
    const text = photo.isRaw ? `No readable embedded JPEG in ${name}` : `Unable to preview ${name}`;
    const f = this.el.failure;
    f.querySelector('.viewer-failure-title').textContent = text;
    f.querySelector('.viewer-failure-reason').textContent = '';
    f.hidden = false;
    this.updateFooterName();
    this.syncMarksAndCopied();
    this.updateStats();
    this.showStatus(text, 2400);
    if (idx !== before) this.notifyIndex(quick);
    this.announceShown();
    console.warn('viewer: preview failed for', name);
    imageFailureReason(url, photo).then((reason) => {
      if (!reason || this.failedFileId !== photo.fileId || !this.open) return;
      f.querySelector('.viewer-failure-reason').textContent = reason;
      this.showStatus(`${text}: ${reason}`, 2400);
    });
  }

  // ---- stepping ----
  /**
   * Moves by `delta` photos; a repeated key press (or its event) steps quick.
   * @param {number} delta
   * @param {boolean | { repeat: boolean, timeStamp?: number } | null} [repeat]
   */
  step(delta, repeat = false) {
    const ev = typeof repeat === 'object' && repeat !== null ? repeat : null;
    const isRepeat = ev ? !!ev.repeat : !!repeat;
    // A key repeat that waited while the page was busy (a large frame being
    // swapped in) may have been overtaken by the key's release, queued behind
    // it: it acts a moment later, and only when the key was not let go since.
    if (isRepeat && typeof ev?.timeStamp === 'number' && performance.now() - ev.timeStamp > STALE_REPEAT_MS) {
      const made = ev.timeStamp;
      setTimeout(() => {
        if (this.arrowUpAt < made) this.step(delta, true);
      }, STALE_REPEAT_WAIT_MS);
      return;
    }
    const n = this.photos.length;
    const d = Math.trunc(Number(delta) || 0);
    if (!this.open || !n || !d) return;
    const dir = d > 0 ? 1 : -1;
    if (this.stepping) {
      if (dir !== this.direction) this.resetNavigation();
      else if (isRepeat) return;
    }
    const target = clamp(this.requestedIndex + d, 0, n - 1);
    if (target === this.requestedIndex) {
      if (!isRepeat) this.showStatus(dir > 0 ? 'Last photograph' : 'First photograph', 950);
      return;
    }
    const now = performance.now();
    const quick = isRepeat || (this.lastStepAt > 0 && now - this.lastStepAt < QUICK_STEP_MS);
    this.lastStepAt = now;
    this.direction = dir;
    this.requestedIndex = target;
    if (!this.stepping) this.advance(quick);
  }

  async advance(quick) {
    const gen = ++this.viewGeneration;
    this.stepping = true;
    const idx = this.requestedIndex;
    await this.loadFullFrameForGen(idx, false, gen, quick);
    if (gen !== this.viewGeneration) return;
    this.stepping = false;
    if (this.open && this.requestedIndex !== idx) this.advance(true);
    else if (this.isZoomed()) this.ensureFullImage();
  }

  // ---- index notification ----
  notifyIndex(quick) {
    clearTimeout(this.notifyTimer);
    this.notifyTimer = null;
    this.pendingNotify = null;
    if (!quick) {
      this.cb.onIndexChanged?.(this.activeIndex);
      return;
    }
    this.pendingNotify = true;
    this.notifyTimer = setTimeout(() => {
      this.notifyTimer = null;
      this.pendingNotify = null;
      this.cb.onIndexChanged?.(this.activeIndex);
    }, NOTIFY_HOLD_MS);
  }

  flushNotify() {
    if (!this.pendingNotify) return;
    clearTimeout(this.notifyTimer);
    this.notifyTimer = null;
    this.pendingNotify = null;
    this.cb.onIndexChanged?.(this.activeIndex);
  }

  // ---- fast and raw ----
  toggleFullRaw() {
    if (!this.open || !this.displayedPhoto) return;
    if (!this.displayedPhoto.isRaw) {
      showToast('Current photo is not a RAW file', 'info', 1500);
      return;
    }
    this.resetNavigation();
    const raw = !this.fullRawActive;
    this.fullRawActive = raw;
    this.loadFullFrameForGen(this.activeIndex, raw, this.viewGeneration, false, true);
  }

  // ---- neighbours ----
  prepareNeighbors() {
    if (!this.open || !this.natW || !this.natH) return;
    const count = neighborCount(this.natW, this.natH);
    const list = neighborIndices(this.activeIndex, this.photos.length, this.direction, count, this.lastStepAt > 0);
    this.previews.retain(list.map((i) => this.frameUrl(this.photos[i], false, false)));
  }

  // ---- list updates ----
  updatePhotoList(photos, index) {
    this.catalogPending = false;
    // The photo a step still on its way goes to: a new list (a sort as dates arrive,
    // a filter, a reload) must not swallow the keys that asked for it.
    const wanted = this.open && this.requestedIndex !== this.activeIndex ? this.photos[this.requestedIndex] ?? null : null;
    this.photos = photos ?? [];
    if (!this.open) return;
    if (!this.photos.length) {
      this.close();
      return;
    }
    const n = this.photos.length;
    let idx = -1;
    if (index !== undefined && index !== null) idx = clamp(Math.trunc(Number(index) || 0), 0, n - 1);
    else if (this.displayedPhoto) idx = this.photos.findIndex((p) => p.fileId === this.displayedPhoto.fileId);
    if (idx < 0) idx = clamp(this.activeIndex, 0, n - 1);
    const p = this.photos[idx];
    const shown = this.displayedPhoto;
    if (shown && p.fileId === shown.fileId && p.versionKey === shown.versionKey) {
      if (this.stepping) this.resetNavigation();
      this.activeIndex = idx;
      this.requestedIndex = idx;
      this.displayedPhoto = p;
      this.syncMarksAndCopied();
      this.updateStats();
      this.prepareNeighbors();
      const to = wanted ? this.photos.findIndex((q) => q.fileId === wanted.fileId) : -1;
      if (to >= 0 && to !== idx) {
        this.direction = to > idx ? 1 : -1;
        this.requestedIndex = to;
        this.advance(true);
      }
      return;
    }
    this.activeIndex = idx;
    this.resetNavigation();
    this.fullRawActive = false;
    this.displayedPhoto = p;
    this.updateFooterName();
    this.syncMarksAndCopied();
    this.updateStats();
    this.loadFullFrameForGen(idx, false, this.viewGeneration, false);
    this.announceShown();
    this.cb.onIndexChanged?.(idx);
  }

  // ---- footer and overlays ----
  updateFooterName() {
    const p = this.displayedPhoto;
    this.el.name.textContent = p?.fileName ?? '';
    this.el.name.title = p?.displayPath ?? '';
  }

  syncMarksAndCopied() {
    const p = this.displayedPhoto;
    const text = marksText(p);
    this.el.marks.textContent = text;
    this.el.marks.hidden = !text;
    this.el.dot.hidden = !p?.copied;
  }

  zoomText() {
    if (!this.isZoomed()) return 'Fit';
    return `${Math.max(1, Math.round(this.zoomScale * dpr(this) * 100))}%`;
  }

  updateStats() {
    const parts = [];
    if (this.natW && this.natH) parts.push(`${this.natW} × ${this.natH}`);
    parts.push(`${this.shownRaw && this.natW ? 'RAW · ' : ''}${this.zoomText()}`);
    if (!this.catalogPending && this.photos.length) parts.push(`${this.activeIndex + 1} / ${this.photos.length}`);
    this.el.stats.textContent = parts.filter(Boolean).join(' · ');
  }

  setCopyDestinationText(text) {
    this.el.dest.textContent = text;
    this.el.dest.title = text;
  }

  showStatus(text, timeoutMs) {
    clearTimeout(this.statusTimer);
    this.statusTimer = null;
    const s = this.el.status;
    s.textContent = text;
    s.classList.add('visible');
    if (timeoutMs) {
      this.statusTimer = setTimeout(() => {
        this.statusTimer = null;
        s.classList.remove('visible');
      }, timeoutMs);
    }
  }

  hideStatus() {
    clearTimeout(this.statusTimer);
    this.statusTimer = null;
    this.el.status.classList.remove('visible');
  }

  // ---- inspector ----
  inspectorShown() {
    return this.open && !this.isHoldingZoom && (this.inspectorPinned || this.inspectorHovering);
  }

  updateInspector() {
    this.el.panel.classList.toggle('open', this.inspectorShown());
  }

  toggleInspectorPin() {
    this.inspectorPinned = !this.inspectorPinned;
    this.updateInspector();
    if (this.inspectorShown()) this.cb.onInspectorShown?.();
    if (this.inspectorPinned) showCursor(this);
  }

  // The photo on the stage (and whether its frame is the full RAW) went to
  // another photo or frame; the inspector follows it from this.
  announceShown() {
    const p = this.displayedPhoto;
    if (!this.open || !p) return;
    this.cb.onShown?.({ photo: p, index: this.activeIndex, raw: this.shownRaw });
  }

  fitScale() {
    const { W, H } = stageSize(this);
    if (!this.natW || !this.natH) return 1;
    return Math.min(W / this.natW, H / this.natH);
  }

  applyTransform() {
    const img = this.el.photo;
    if (!this.isZoomed() || !this.natW) {
      img.style.width = '100%';
      img.style.height = '100%';
      img.style.transform = '';
      return;
    }
    const { W, H } = stageSize(this);
    const r = zoomRect(this);
    img.style.width = `${r.w}px`;
    img.style.height = `${r.h}px`;
    img.style.transform = `translate(${r.x}px, ${r.y}px)`;
    this.zoomRelX = r.w > 0 ? (W / 2 - r.x) / r.w : 0.5;
    this.zoomRelY = r.h > 0 ? (H / 2 - r.y) / r.h : 0.5;
    this.zoomScreenX = W / 2;
    this.zoomScreenY = H / 2;
  }

  holdTargetScale() {
    const pct = holdZoomPercent(this.zoomMode, (this.natW * this.natH) / 1e6, dpr(this));
    return pct / 100 / dpr(this);
  }

  leaveZoom() {
    this.isHoldingZoom = false;
    this.lockedZoom = null;
    this.holdPointerId = null;
    this.el.stage.classList.remove('zooming');
    this.applyTransform();
  }

  setZoomMode(mode) {
    this.zoomMode = mode;
    if (this.isHoldingZoom && this.natW) {
      this.zoomScale = this.holdTargetScale();
      this.applyTransform();
      this.updateStats();
    }
  }

  setFitZoom() {
    this.leaveZoom();
    this.updateInspector();
    this.updateStats();
  }

  fitToWindow() {
    this.setFitZoom();
  }

  toggleLocked100(clientX, clientY) { toggleLocked100(this, clientX, clientY); }

  zoomBy(factor, clientX, clientY) { zoomBy(this, factor, clientX, clientY); }

  // ---- full screen ----
  setFullscreenChrome(on) {
    this.isFullscreen = !!on;
    this.layer.classList.toggle('fullscreen-no-menubar', this.isFullscreen);
    if (this.isFullscreen && this.open) pokeCursor(this);
    else showCursor(this);
  }

  destroy() {
    clearTimeout(this.cursorHideTimer);
    clearTimeout(this.statusTimer);
    clearTimeout(this.notifyTimer);
    this.viewGeneration += 1;
    this.previews.retain([]);
    this.resizeObserver?.disconnect();
  }
}
