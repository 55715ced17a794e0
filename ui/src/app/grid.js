// The photo grid: virtualised square tiles (or list rows at small sizes),
// selection, thumbnail size, and the interest/warm-up stream to the image
// service. Only the rows near the viewport exist in the document.

import { thumbUrl } from '../core/urls.js';
import { el } from '../ui/dom.js';
import { imageFailureReason } from '../ui/loader.js';
import { onMouseDown } from './grid-pointer.js';
import { TILE_GAP, GRID_INSET, clampSize, computeLayout, itemRect, computeRanges, renditionQuery } from './grid-layout.js';

export {
  LIST_MODE_MAX_SIZE, TILE_GAP, GRID_INSET, CAPTION_HEIGHT, LIST_ROW_HEIGHT, LIST_COLUMN_WIDTH, LIST_COLUMN_GAP,
  TILE_FRAME_BORDER, LIST_THUMB_SIZE, computeLayout, itemRect, computeRanges, renditionQuery,
} from './grid-layout.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @import { Api } from '../core/types.js' */
/** @typedef {import('./grid-layout.js').GridLayout} GridLayout */

/**
 * What the grid reports to its owner.
 * @typedef {Object} GridCallbacks
 * @property {(ids: Set<number>, activeIndex: number) => void} [onSelectionChange]
 * @property {(index: number) => void} [onOpenPhoto]
 * @property {(e: MouseEvent, index: number) => void} [onContextMenu]
 * @property {(size: number) => void} [onZoomChange]
 * @property {(fileIds: number[]) => void} [onNativeDragOut]
 * @property {(path: string) => void} [onFolderDrop]
 */

/**
 * A mounted tile or list row and its parts.
 * @typedef {HTMLDivElement & { _img?: HTMLImageElement, _state?: string, _dot?: HTMLElement, _marks?: HTMLElement, _low?: boolean, _rendition?: string }} TileNode
 */

const WARM_BATCH = 12;

/** @param {Photo} p */
function tileKey(p) {
  return `${p.fileId}\n${p.versionKey ?? ''}`;
}

/**
 * Resolves when the loaded image is decoded (at once where decode() is missing
 * or fails: the image is then decoded when painted).
 * @param {HTMLImageElement} img
 * @returns {Promise<void>}
 */
function decoded(img) {
  return typeof img.decode === 'function' ? img.decode().catch(() => {}) : Promise.resolve();
}


/**
 * @param {Photo} photo
 * @returns {string} the badge text
 */
export function marksText(photo) {
  const parts = [];
  if (photo.picked) parts.push('✓');
  if (photo.rating > 0) parts.push('★'.repeat(photo.rating));
  return parts.join(' ');
}

export class PhotoGrid {
  /**
   * @param {HTMLElement} viewport the scroll box
   * @param {Pick<Api, 'setGridInterest' | 'warmThumbnails'>} api the commands of the thumbnail interest
   * @param {GridCallbacks} [callbacks]
   */
  constructor(viewport, api, callbacks = {}) {
    this.viewport = viewport;
    this.api = api;
    this.cb = callbacks;
    /** @type {Photo[]} */
    this.photos = [];
    this.selectedIds = new Set();
    this.explicitSelection = false;
    this.activeIndex = 0;
    this.shiftAnchor = 0;
    this.thumbSize = 180;
    this.fillSquare = true;
    this.mountedNodes = new Map();
    this.mountedCleanups = new Map();
    this.layout = computeLayout(0, 180, 0, 0);
    this.visibleStart = 0;
    this.visibleEnd = -1;
    this.rangeKey = '';
    this.revision = Date.now() * 1000;
    this.idleIndex = 0;
    this.idleTimer = null;
    this.firstRowAnchor = 0;
    this.lastHoveredIndex = -1;
    this.suspended = false;
    this.rafPending = false;
    /** @type {Map<string, { node: TileNode, cleanup: (() => void) | undefined }> | null} */
    this.recycled = null;
    this.renditionTimer = null;

    viewport.tabIndex = 0;
    this.spacer = document.createElement('div');
    this.spacer.className = 'grid-spacer';
    this.spacer.style.position = 'relative';
    // Set by the list's owner: the folder has photos, the search or filter hides them.
    this.filteredOut = false;
    this.empty = document.createElement('div');
    this.empty.className = 'grid-empty';
    this.marquee = document.createElement('div');
    this.marquee.className = 'marquee-box';
    this.marquee.style.display = 'none';
    viewport.append(this.spacer, this.empty, this.marquee);
    if (getComputedStyle(viewport).position === 'static') viewport.style.position = 'relative';

    viewport.addEventListener('scroll', () => this.scheduleRender(), { passive: true });
    viewport.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    viewport.addEventListener('mousedown', (e) => onMouseDown(this, e));
    viewport.addEventListener('dblclick', (e) => {
      const i = this.indexFromEvent(e);
      if (i >= 0) this.cb.onOpenPhoto?.(i);
    });
    viewport.addEventListener('contextmenu', (e) => {
      const i = this.indexFromEvent(e);
      if (i < 0) return;
      e.preventDefault();
      if (!this.selectedIds.has(this.photos[i].fileId)) this.selectIndex(i, false);
      this.cb.onContextMenu?.(e, i);
    });
    viewport.addEventListener('mouseover', (e) => {
      const i = this.indexFromEvent(e);
      if (i >= 0) this.lastHoveredIndex = i;
    });
    this.lastClient = { w: viewport.clientWidth, h: viewport.clientHeight };
    this.resizeObserver = new ResizeObserver(() => this.onResize());
    this.resizeObserver.observe(viewport);
  }

  // ---- queries ----
  getSelectedIds() { return new Set(this.selectedIds); }
  getSelectedPhotos() { return this.photos.filter((p) => this.selectedIds.has(p.fileId)); }
  getActiveIndex() { return this.activeIndex; }
  getThumbnailSize() { return this.thumbSize; }
  isListMode() { return this.layout.isList; }
  explicitSelectionCount() { return this.explicitSelection ? this.selectedIds.size : 0; }

  // ---- list ----
  setPhotos(photos, activeIndex = 0, keepIds = null) {
    this.empty.replaceChildren();
    const previous = this.photos;
    this.photos = photos;
    this.firstRowAnchor = 0;
    this.idleIndex = 0;
    this.recycled = this.takeLoadedTiles(previous);
    this.unmountAll();
    const n = photos.length;
    if (n === 0) {
      this.selectedIds = new Set();
      this.explicitSelection = false;
      this.activeIndex = 0;
      this.shiftAnchor = 0;
    } else {
      this.activeIndex = Math.min(Math.max(0, activeIndex | 0), n - 1);
      const kept = keepIds && keepIds.size ? photos.filter((p) => keepIds.has(p.fileId)).map((p) => p.fileId) : null;
      if (kept && kept.length) {
        this.selectedIds = new Set(kept);
      } else {
        this.selectedIds = new Set([photos[this.activeIndex].fileId]);
        this.explicitSelection = false;
      }
      this.shiftAnchor = this.activeIndex;
    }
    this.relayout();
    this.renderVisible(true);
    this.dropRecycled();
    this.report();
  }

  // Loaded tiles of the old list by photo and version: the new list takes them
  // over as they are, so a filter or sort never blanks a painted thumbnail.
  takeLoadedTiles(previous) {
    /** @type {Map<string, { node: TileNode, cleanup: (() => void) | undefined }>} */
    const pool = new Map();
    for (const [i, node] of [...this.mountedNodes]) {
      const p = previous[i];
      if (!p || node._state !== 'done') continue;
      pool.set(tileKey(p), { node, cleanup: this.mountedCleanups.get(i) });
      this.mountedNodes.delete(i);
      this.mountedCleanups.delete(i);
    }
    return pool;
  }

  /** @returns {TileNode | null} the loaded tile of photo i kept from the old list */
  reuseTile(i) {
    const kept = this.recycled?.get(tileKey(this.photos[i]));
    const wantList = this.layout.isList;
    if (!kept || kept.node.classList.contains('list-row') !== wantList) return null;
    this.recycled.delete(tileKey(this.photos[i]));
    const { node } = kept;
    node.dataset.index = String(i);
    this.mountedNodes.set(i, node);
    if (kept.cleanup) this.mountedCleanups.set(i, kept.cleanup);
    this.decorate(node, this.photos[i]);
    return node;
  }

  dropRecycled() {
    for (const { node, cleanup } of this.recycled?.values() ?? []) {
      cleanup?.();
      node._img.removeAttribute('src');
      node.remove();
    }
    this.recycled = null;
  }

  // ---- layout and rendering ----
  relayout() {
    const vp = this.viewport;
    // A scroll bar that the new spacer brings or takes away changes the client
    // box; one more pass lays out for the box as it then is.
    for (let pass = 0; pass < 2; pass++) {
      const w = vp.clientWidth;
      const h = vp.clientHeight;
      this.layout = computeLayout(this.photos.length, this.thumbSize, w, h);
      this.applyLayout();
      if (vp.clientWidth === w && vp.clientHeight === h) break;
    }
    this.lastClient = { w: vp.clientWidth, h: vp.clientHeight };
    if (this.photos.length === 0) {
      this.empty.style.display = 'flex';
      if (!this.empty.firstChild) {
        const a = document.createElement('div');
        a.textContent = this.filteredOut ? 'No photographs match' : 'No photographs in this folder';
        a.style.fontSize = '14px';
        a.style.color = 'var(--ink-2, #aaa)';
        const b = document.createElement('div');
        b.textContent = this.filteredOut ? 'Change the search or the filter to see the folder\'s photographs'
          : 'Choose another folder from the sidebar or press Ctrl+O';
        b.style.fontSize = '12px';
        this.empty.append(a, b);
      }
    } else {
      this.empty.style.display = 'none';
    }
  }

  applyLayout() {
    const vp = this.viewport;
    const L = this.layout;
    if (L.isList) {
      this.spacer.style.width = `${L.totalW}px`;
      this.spacer.style.height = `${L.totalH}px`;
      vp.style.overflowX = 'auto';
      vp.style.overflowY = 'hidden';
    } else {
      this.spacer.style.width = '100%';
      this.spacer.style.height = `${L.totalH}px`;
      // Nothing to scroll without photos (the folder cards scroll themselves).
      vp.style.overflowY = this.photos.length ? 'auto' : 'hidden';
      vp.style.overflowX = L.W < L.cellW ? 'auto' : 'hidden';
      if (L.W < L.cellW) this.spacer.style.width = `${L.cellW + 2 * GRID_INSET}px`;
    }
  }

  scheduleRender() {
    if (this.rafPending) return;
    this.rafPending = true;
    requestAnimationFrame(() => {
      this.rafPending = false;
      this.renderVisible(false);
    });
  }

  renderVisible(force) {
    if (this.suspended) return;
    const n = this.photos.length;
    if (n === 0) {
      this.unmountAll();
      return;
    }
    const vp = this.viewport;
    const L = this.layout;
    const r = L.isList
      ? computeRanges(L, n, vp.scrollLeft, vp.clientWidth)
      : computeRanges(L, n, vp.scrollTop, vp.clientHeight);
    for (const i of [...this.mountedNodes.keys()]) {
      if (i < r.mountStart || i > r.mountEnd) this.unmount(i);
    }
    this.visibleStart = r.visibleStart;
    this.visibleEnd = r.visibleEnd;
    const key = [r.mountStart, r.mountEnd, r.visibleStart, r.visibleEnd].join('/');
    if (key !== this.rangeKey) {
      this.rangeKey = key;
      const ids = [];
      for (let i = r.mountStart; i <= r.mountEnd; i++) ids.push(this.photos[i].fileId);
      this.setInterest(ids);
    }
    const order = [];
    for (let i = Math.max(r.mountStart, r.visibleStart); i <= Math.min(r.mountEnd, r.visibleEnd); i++) order.push(i);
    for (let i = r.mountStart; i <= r.mountEnd; i++) if (i < r.visibleStart || i > r.visibleEnd) order.push(i);
    for (const i of order) {
      let node = this.mountedNodes.get(i);
      const fresh = !node;
      if (fresh) {
        node = this.reuseTile(i);
        if (!node) {
          node = this.createTile(i);
          this.spacer.appendChild(node);
        }
      } else if (this.isVisibleIndex(i) && node._img && node._state === 'loading' && node._low) {
        this.requestTile(node, i);
      }
      if (fresh || force) {
        const rect = itemRect(L, i);
        Object.assign(node.style, {
          position: 'absolute', left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.w}px`, height: `${rect.h}px`,
        });
      }
    }
  }

  isVisibleIndex(i) {
    return i >= this.visibleStart && i <= this.visibleEnd;
  }

  requestTile(node, i) {
    const img = node._img;
    const p = this.photos[i];
    const visible = this.isVisibleIndex(i);
    node._low = !visible;
    node._rendition = this.rendition();
    img.fetchPriority = visible ? 'high' : 'low';
    img.src = `${thumbUrl(p.fileId, p.versionKey)}&grid=${this.revision}${visible ? '' : '&near=1'}${node._rendition}`;
  }

  rendition() {
    return renditionQuery(this.layout, this.fillSquare, window.devicePixelRatio || 1);
  }

  // After the drawn size changed (zoom, fill or fit, screen density), the
  // mounted tiles ask again at the new size once it has settled; a loaded tile
  // keeps its picture until the new one has loaded.
  scheduleRenditionRefresh() {
    clearTimeout(this.renditionTimer);
    this.renditionTimer = setTimeout(() => {
      this.renditionTimer = null;
      const want = this.rendition();
      for (const [i, node] of this.mountedNodes) {
        if (node._rendition !== want && node._state !== 'failed') this.requestTile(node, i);
      }
    }, 250);
  }

  createTile(i) {
    const p = this.photos[i];
    const node = /** @type {TileNode} */ (document.createElement('div'));
    node.dataset.index = String(i);
    const img = document.createElement('img');
    img.decoding = 'async';
    img.draggable = false;
    img.alt = p.fileName;
    node._img = img;
    node._state = 'loading';
    let timer = null;
    if (this.layout.isList) {
      node.className = 'list-row';
      img.className = 'list-thumb';
      const dot = document.createElement('span');
      dot.className = 'copied-dot';
      const name = document.createElement('span');
      name.className = 'list-name';
      name.textContent = p.fileName;
      name.title = p.displayPath ?? '';
      const marks = document.createElement('span');
      marks.className = 'list-marks';
      node.append(img, dot, name, marks);
      node._dot = dot;
      node._marks = marks;
      img.addEventListener('load', () => { node._state = 'done'; });
      img.addEventListener('error', () => { node._state = 'failed'; img.style.visibility = 'hidden'; });
    } else {
      node.className = 'grid-tile';
      const frame = document.createElement('div');
      frame.className = 'tile-frame';
      img.className = this.fillSquare ? 'mode-fill' : 'mode-fit';
      img.style.visibility = 'hidden';
      const dots = document.createElement('div');
      dots.className = 'tile-loading-dots';
      const badge = document.createElement('div');
      badge.className = 'tile-badge';
      frame.append(img, dots, badge);
      const cap = document.createElement('div');
      cap.className = 'tile-caption';
      const dot = document.createElement('span');
      dot.className = 'copied-dot';
      const name = document.createElement('span');
      name.className = 'tile-filename';
      name.textContent = p.fileName;
      name.title = p.displayPath ?? '';
      cap.append(dot, name);
      node.append(frame, cap);
      node._dot = dot;
      node._marks = badge;
      timer = setTimeout(() => { if (node._state === 'loading') dots.textContent = '…'; }, 300);
      // The image is shown once decoded, so painting a frame never decodes.
      img.addEventListener('load', () => {
        const src = img.getAttribute('src');
        node._low = false;
        decoded(img).then(() => {
          if (img.getAttribute('src') !== src) return;
          node._state = 'done';
          img.style.visibility = 'visible';
          dots.textContent = '';
          dots.style.display = 'none';
        });
      });
      img.addEventListener('error', () => {
        if (!img.getAttribute('src')) return;
        node._state = 'failed';
        img.style.visibility = 'hidden';
        dots.style.display = '';
        dots.textContent = '!';
        dots.title = p.sizeBytes === 0 ? `Unable to preview ${p.fileName}: the file is empty (0 bytes)`
          : `Unable to preview ${p.fileName}`;
        // The answer's reason is asked for when the pointer first rests on the
        // mark, so a failed tile is not requested again by itself.
        dots.addEventListener('pointerenter', () => {
          imageFailureReason(thumbUrl(p.fileId, p.versionKey), p).then((reason) => {
            if (reason && node.isConnected) dots.title = `Unable to preview ${p.fileName}: ${reason}`;
          });
        }, { once: true });
      });
    }
    this.mountedNodes.set(i, node);
    this.mountedCleanups.set(i, () => clearTimeout(timer));
    this.decorate(node, p);
    this.requestTile(node, i);
    return node;
  }

  decorate(node, p) {
    node.classList.toggle('selected', this.selectedIds.has(p.fileId));
    node.classList.toggle('cut-dimmed', !!p.cutDimmed);
    node._dot.style.display = p.copied ? '' : 'none';
    const marks = marksText(p);
    const parts = [];
    if (p.picked) parts.push(el('span', { class: 'mark-pick', text: '✓' }));
    if (p.rating > 0) parts.push(el('span', { class: 'mark-stars', text: '★'.repeat(p.rating) }));
    node._marks.replaceChildren(...parts.flatMap((part, k) => (k ? [' ', part] : [part])));
    node._marks.classList.toggle('empty', !marks);
  }

  refreshBadgesAndStates() {
    for (const [i, node] of this.mountedNodes) this.decorate(node, this.photos[i]);
  }

  unmount(i) {
    const node = this.mountedNodes.get(i);
    if (!node) return;
    this.mountedCleanups.get(i)?.();
    this.mountedCleanups.delete(i);
    node._img.removeAttribute('src');
    node.remove();
    this.mountedNodes.delete(i);
  }

  unmountAll() {
    for (const i of [...this.mountedNodes.keys()]) this.unmount(i);
    if (this.rangeKey !== 'empty') {
      this.rangeKey = 'empty';
      this.setInterest([]);
    }
  }

  // ---- interest and warm-up ----
  setInterest(ids) {
    this.revision += 1;
    const rev = this.revision;
    Promise.resolve(this.api.setGridInterest(rev, ids))
      .catch((e) => console.warn('set_grid_interest failed', e));
    clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => this.warmStep(rev), this.suspended ? 1200 : 550);
  }

  async warmStep(rev) {
    this.idleTimer = null;
    if (rev !== this.revision || this.idleIndex >= this.photos.length) return;
    /** @type {[number, string][]} */
    const batch = this.photos.slice(this.idleIndex, this.idleIndex + WARM_BATCH).map((p) => [p.fileId, p.versionKey]);
    let count = 0;
    try {
      count = Number(await this.api.warmThumbnails(rev, batch)) || 0;
    } catch {
      count = 0;
    }
    if (rev !== this.revision || count <= 0) return;
    this.idleIndex += count;
    this.idleTimer = setTimeout(() => this.warmStep(rev), 15);
  }

  // ---- selection ----
  report() {
    this.cb.onSelectionChange?.(new Set(this.selectedIds), this.activeIndex);
  }

  repaintSelection() {
    for (const [i, node] of this.mountedNodes) node.classList.toggle('selected', this.selectedIds.has(this.photos[i].fileId));
  }

  selectAll() {
    if (!this.photos.length) return;
    this.selectedIds = new Set(this.photos.map((p) => p.fileId));
    this.explicitSelection = true;
    this.repaintSelection();
    this.report();
  }

  setSelection(ids, activeIndex, scroll = true, explicit = true) {
    const n = this.photos.length;
    if (!n) return;
    const want = new Set(ids);
    const present = this.photos.filter((p) => want.has(p.fileId)).map((p) => p.fileId);
    let active;
    if (activeIndex !== undefined && activeIndex !== null) active = Math.min(Math.max(0, activeIndex), n - 1);
    else if (present.length) active = this.photos.findIndex((p) => want.has(p.fileId));
    else active = Math.min(this.activeIndex, n - 1);
    this.selectedIds = present.length ? new Set(present) : new Set([this.photos[active].fileId]);
    this.activeIndex = active;
    this.shiftAnchor = active;
    this.explicitSelection = explicit && this.selectedIds.size > 0;
    this.repaintSelection();
    if (scroll) this.scrollToIndex(active);
    this.report();
  }

  selectIndex(i, scroll = true) {
    if (i < 0 || i >= this.photos.length) return;
    this.selectedIds = new Set([this.photos[i].fileId]);
    this.activeIndex = i;
    this.shiftAnchor = i;
    this.explicitSelection = true;
    this.repaintSelection();
    if (scroll) this.scrollToIndex(i);
    this.report();
  }

  selectRange(from, to) {
    const n = this.photos.length;
    if (!n) return;
    const a = Math.max(0, Math.min(from, to));
    const b = Math.min(n - 1, Math.max(from, to));
    this.selectedIds = new Set(this.photos.slice(a, b + 1).map((p) => p.fileId));
    this.activeIndex = Math.min(Math.max(0, to), n - 1);
    this.explicitSelection = true;
    this.repaintSelection();
    this.scrollToIndex(this.activeIndex);
    this.report();
  }

  navigateByArrow(key, extend) {
    const n = this.photos.length;
    if (!n) return;
    const L = this.layout;
    const step = L.isList
      ? { ArrowDown: 1, ArrowUp: -1, ArrowRight: L.rowsPerCol, ArrowLeft: -L.rowsPerCol }
      : { ArrowRight: 1, ArrowLeft: -1, ArrowDown: L.cols, ArrowUp: -L.cols };
    if (!(key in step)) return;
    const to = Math.min(n - 1, Math.max(0, this.activeIndex + step[key]));
    if (extend) this.selectRange(this.shiftAnchor, to);
    else this.selectIndex(to, true);
  }

  scrollToIndex(i) {
    if (i < 0 || i >= this.photos.length) return;
    const r = itemRect(this.layout, i);
    const vp = this.viewport;
    if (this.layout.isList) {
      if (r.x - GRID_INSET < vp.scrollLeft) vp.scrollLeft = Math.max(0, r.x - GRID_INSET);
      else if (r.x + r.w + GRID_INSET > vp.scrollLeft + vp.clientWidth) vp.scrollLeft = r.x + r.w + GRID_INSET - vp.clientWidth;
    } else if (r.y - GRID_INSET < vp.scrollTop) {
      vp.scrollTop = Math.max(0, r.y - GRID_INSET);
    } else if (r.y + r.h + GRID_INSET > vp.scrollTop + vp.clientHeight) {
      vp.scrollTop = r.y + r.h + GRID_INSET - vp.clientHeight;
    }
  }

  isIndexVisible(i) {
    if (i < 0 || i >= this.photos.length) return false;
    const r = itemRect(this.layout, i);
    const vp = this.viewport;
    return r.x <= vp.scrollLeft + vp.clientWidth && r.x + r.w >= vp.scrollLeft
      && r.y <= vp.scrollTop + vp.clientHeight && r.y + r.h >= vp.scrollTop;
  }

  indexFromEvent(e) {
    const tile = e.target instanceof Element ? e.target.closest('.grid-tile, .list-row') : null;
    if (!tile || !this.spacer.contains(tile)) return -1;
    return Number(tile.dataset.index);
  }

  // ---- size ----
  setFillSquare(on) {
    this.fillSquare = !!on;
    for (const node of this.mountedNodes.values()) {
      if (node.classList.contains('grid-tile')) node._img.className = this.fillSquare ? 'mode-fill' : 'mode-fit';
    }
    this.scheduleRenditionRefresh();
  }

  gridAnchor() {
    const n = this.photos.length;
    if (this.isIndexVisible(this.activeIndex)) return this.activeIndex;
    const L = this.layout;
    const pitch = L.cellH + TILE_GAP;
    const row = Math.max(0, Math.floor((this.viewport.scrollTop - GRID_INSET + TILE_GAP) / pitch));
    if (Math.floor(this.firstRowAnchor / L.cols) !== row) this.firstRowAnchor = Math.min(n - 1, row * L.cols);
    return this.firstRowAnchor;
  }

  setThumbnailSize(size, px, py) {
    const next = clampSize(size);
    if (Math.abs(next - this.thumbSize) < 0.01) return;
    const n = this.photos.length;
    const vp = this.viewport;
    let anchor = this.activeIndex;
    if (!this.layout.isList && n) {
      anchor = this.gridAnchor();
      if ((px !== undefined || !this.isIndexVisible(anchor)) && this.isIndexVisible(this.lastHoveredIndex)) {
        anchor = this.lastHoveredIndex;
      }
    }
    const wasList = this.layout.isList;
    const before = n ? itemRect(this.layout, Math.min(anchor, n - 1)) : null;
    const offset = before ? Math.max(0, wasList ? before.x - vp.scrollLeft : before.y - vp.scrollTop) : 0;
    this.thumbSize = next;
    this.relayout();
    if (wasList !== this.layout.isList) this.unmountAll();
    if (n) {
      const after = itemRect(this.layout, Math.min(anchor, n - 1));
      if (this.layout.isList) {
        vp.scrollLeft = Math.max(0, after.x - offset);
        vp.scrollTop = 0;
      } else {
        vp.scrollTop = Math.max(0, after.y - offset);
        vp.scrollLeft = 0;
      }
    }
    this.renderVisible(true);
    this.scheduleRenditionRefresh();
  }

  onWheel(e) {
    if (e.ctrlKey) {
      e.preventDefault();
      const size = clampSize(this.thumbSize - e.deltaY * 0.18);
      this.setThumbnailSize(size, e.clientX, e.clientY);
      this.cb.onZoomChange?.(this.thumbSize);
      return;
    }
    if (this.layout.isList && Math.abs(e.deltaY) > Math.abs(e.deltaX)) {
      e.preventDefault();
      this.viewport.scrollLeft += e.deltaY;
    }
  }

  onResize() {
    const vp = this.viewport;
    if (vp.clientWidth === this.lastClient.w && vp.clientHeight === this.lastClient.h) return;
    this.lastClient = { w: vp.clientWidth, h: vp.clientHeight };
    const n = this.photos.length;
    const tiles = !this.layout.isList && n > 0;
    const anchor = tiles ? this.gridAnchor() : -1;
    const before = tiles ? itemRect(this.layout, anchor).y - vp.scrollTop : 0;
    const cols = this.layout.cols;
    this.relayout();
    if (tiles && this.layout.cols !== cols) vp.scrollTop = Math.max(0, itemRect(this.layout, anchor).y - before);
    this.renderVisible(true);
    this.scheduleRenditionRefresh();
  }

  setSuspended(on) {
    this.suspended = !!on;
    if (this.suspended) this.unmountAll();
    else {
      this.relayout();
      this.renderVisible(true);
    }
  }

  destroy() {
    this.resizeObserver.disconnect();
    this.revision += 1;
    clearTimeout(this.idleTimer);
    clearTimeout(this.renditionTimer);
  }
}
