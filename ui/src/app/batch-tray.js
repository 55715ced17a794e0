// The batch queue tray: photos collected across folders for the batch tools.
// It lives in the page's memory only; entries follow moves, renames and folder
// renames, and show the clipboard's cut marks.

import { baseName, pathKey, remapUnder } from '../core/paths.js';
import { thumbUrl } from '../core/urls.js';
import { el } from '../ui/dom.js';
import { trackDrag } from '../ui/drag.js';
import { showContextMenu } from '../ui/menu.js';

/** @typedef {import('../core/types.js').Photo} Photo */

/**
 * @typedef {Object} TrayCallbacks
 * @property {() => Photo[]} getSelectedPhotos
 * @property {(items: Photo[]) => void} onQueueChanged
 * @property {(items: Photo[]) => void} onRename
 * @property {(items: Photo[]) => void} onExport
 * @property {(items: Photo[]) => void} onSocialExport
 * @property {(fileIds: number[], cut: boolean) => void} onCopyToClipboard
 */

// Identity of an entry: the display path by the platform's key rule.
const identity = (/** @type {string} */ p) => pathKey(p);

const EDGE_PX = 32;

/**
 * The queue after moving `block` (indices in queue order) to the drop
 * position `at` (0..length, in the old list).
 * @template T
 * @param {T[]} items
 * @param {number[]} block
 * @param {number} at
 * @returns {T[]}
 */
export function reorderBlock(items, block, at) {
  const taken = new Set(block);
  const moved = block.slice().sort((a, b) => a - b).map((i) => items[i]);
  const rest = items.filter((_, i) => !taken.has(i));
  const before = block.filter((i) => i < at).length;
  const pos = Math.max(0, Math.min(rest.length, at - before));
  return [...rest.slice(0, pos), ...moved, ...rest.slice(pos)];
}

export class BatchQueueTray {
  /**
   * @param {HTMLElement} root the `#batch-tray` section
   * @param {TrayCallbacks} callbacks
   */
  constructor(root, callbacks) {
    this.root = root;
    this.cb = callbacks;
    /** @type {Photo[]} */
    this.items = [];
    /** @type {Set<string>} */
    this.selectedPaths = new Set();
    this.lastSelectedIdx = -1;
    this.suppressTileClick = false;
    /** @type {Set<string>} */
    this.cutKeys = new Set();
    /** @type {IntersectionObserver | null} */
    this.observer = null;
    root.addEventListener('zs-batch-pointer-drop', () => {
      const photos = this.cb.getSelectedPhotos();
      if (photos.length) this.addPhotos(photos);
    });
    root.addEventListener('keydown', (e) => this.onKey(e));
    this.render();
  }

  /** @returns {Photo[]} */
  getItems() {
    return this.items.slice();
  }

  /**
   * @param {Photo[]} photos
   * @returns {number} how many were added
   */
  addPhotos(photos) {
    const have = new Set(this.items.map((p) => identity(p.displayPath)));
    let added = 0;
    for (const p of photos) {
      const id = identity(p.displayPath);
      if (have.has(id)) continue;
      have.add(id);
      this.items.push({ ...p, cutDimmed: this.cutKeys.has(pathKey(p.displayPath)) });
      added += 1;
    }
    if (added) this.changed();
    return added;
  }

  removeSelected() {
    if (!this.selectedPaths.size) return;
    this.items = this.items.filter((p) => !this.selectedPaths.has(p.displayPath));
    this.selectedPaths.clear();
    this.lastSelectedIdx = -1;
    this.changed();
  }

  clear() {
    this.items = [];
    this.selectedPaths.clear();
    this.lastSelectedIdx = -1;
    this.changed();
  }

  /**
   * After photos moved or were renamed.
   * @param {[string, string][]} pairs old and new path
   */
  remapPaths(pairs) {
    const map = new Map(pairs.map(([from, to]) => [pathKey(from), to]));
    this.rewrite((p) => map.get(pathKey(p)) ?? null);
  }

  /**
   * After folder renames: entries strictly under a renamed folder move with it.
   * @param {{ currentPath: string, newPath: string }[]} renames
   */
  remapPrefixes(renames) {
    this.rewrite((p) => {
      const next = remapUnder(p, renames);
      return next !== null && pathKey(next) !== pathKey(p) ? next : null;
    });
  }

  /** @param {(path: string) => string | null} next */
  rewrite(next) {
    let changed = false;
    for (const item of this.items) {
      const to = next(item.displayPath);
      if (!to || to === item.displayPath) continue;
      if (this.selectedPaths.delete(item.displayPath)) this.selectedPaths.add(to);
      item.displayPath = to;
      item.fileName = baseName(to);
      changed = true;
    }
    if (changed) this.changed();
  }

  /** @param {Set<string>} keys path keys of the photos cut to the clipboard */
  setCutPathKeys(keys) {
    this.cutKeys = new Set(keys);
    for (const item of this.items) item.cutDimmed = this.cutKeys.has(pathKey(item.displayPath));
    for (const tile of this.tiles()) {
      const item = this.items[Number(tile.dataset.index)];
      tile.classList.toggle('cut-dimmed', !!item?.cutDimmed);
    }
  }

  selectAllInPlace() {
    for (const p of this.items) this.selectedPaths.add(p.displayPath);
    this.paintSelection();
  }

  // ---- drawing ----

  changed() {
    this.cb.onQueueChanged(this.getItems());
    this.render();
  }

  /** @returns {HTMLElement[]} */
  tiles() {
    return /** @type {HTMLElement[]} */ ([...this.root.querySelectorAll('.batch-tile')]);
  }

  render() {
    const oldStrip = /** @type {HTMLElement | null} */ (this.root.querySelector('#bt-strip'));
    const scroll = oldStrip?.scrollLeft ?? 0;
    const hadFocus = this.root.contains(document.activeElement);
    this.observer?.disconnect();
    const n = this.items.length;
    const button = (/** @type {string} */ id, /** @type {string} */ text, /** @type {() => void} */ act, disabled = false) => {
      const b = el('button', { type: 'button', class: 'sp-btn', id, text });
      b.disabled = disabled;
      b.addEventListener('click', act);
      return b;
    };
    const empty = n === 0;
    const head = el('div', { class: 'bt-head' },
      el('span', { class: 'bt-title', text: 'BATCH QUEUE' }),
      el('span', { class: 'bt-count', text: `${n} ${n === 1 ? 'photo' : 'photos'}` }),
      el('span', { class: 'bt-hint', id: 'bt-sel-hint' }),
      el('span', { class: 'bt-spacer' }),
      button('bt-add-sel', 'Add Selected', () => this.addPhotos(this.cb.getSelectedPhotos())),
      button('bt-social', 'Social (2048px)', () => { if (this.items.length) this.cb.onSocialExport(this.getItems()); }, empty),
      button('bt-export', 'Export / Resize…', () => { if (this.items.length) this.cb.onExport(this.getItems()); }, empty),
      button('bt-rename', 'Rename…', () => { if (this.items.length) this.cb.onRename(this.getItems()); }, empty),
      button('bt-rm-sel', 'Remove', () => this.removeSelected()),
      button('bt-clear', 'Clear', () => this.clear(), empty));
    const strip = el('div', { id: 'bt-strip', class: 'bt-strip', tabindex: '0' });
    if (empty) {
      strip.append(el('div', { class: 'bt-empty hint-text' }, 'Drag thumbnails here or click ', el('b', { text: 'Add Selected' }),
        ' to collect photos across folders for Batch Rename, Export / Resize, or Social Media.'));
    } else {
      // Thumbnails load when their tile scrolls into the strip's view.
      this.observer = new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const img = /** @type {HTMLImageElement} */ (entry.target);
          if (img.dataset.src) {
            img.src = img.dataset.src;
            delete img.dataset.src;
          }
          this.observer?.unobserve(img);
        }
      }, { root: strip });
      this.items.forEach((p, i) => {
        const img = el('img', { class: 'batch-tile-thumb', alt: '', draggable: 'false' });
        img.dataset.src = thumbUrl(p.fileId, p.versionKey);
        const remove = el('button', { type: 'button', class: 'batch-tile-remove', title: 'Remove from batch', text: '✕' });
        const tile = el('div', { class: `batch-tile${p.cutDimmed ? ' cut-dimmed' : ''}`, title: p.displayPath },
          img, remove, el('div', { class: 'batch-tile-name', text: p.fileName }));
        tile.dataset.path = p.displayPath;
        tile.dataset.index = String(i);
        strip.append(tile);
        this.observer?.observe(img);
      });
    }
    this.wireStrip(strip);
    this.root.replaceChildren(head, strip);
    strip.scrollLeft = scroll;
    this.paintSelection();
    if (hadFocus) strip.focus({ preventScroll: true });
  }

  paintSelection() {
    const k = this.selectedPaths.size;
    for (const tile of this.tiles()) tile.classList.toggle('selected', this.selectedPaths.has(tile.dataset.path ?? ''));
    const hint = /** @type {HTMLElement | null} */ (this.root.querySelector('#bt-sel-hint'));
    if (hint) {
      hint.textContent = `(${k} selected)`;
      hint.hidden = k === 0;
    }
    const rm = /** @type {HTMLButtonElement | null} */ (this.root.querySelector('#bt-rm-sel'));
    if (rm) {
      rm.textContent = `Remove (${k})`;
      rm.hidden = k === 0;
    }
  }

  // ---- selection, removal, reorder ----

  /** @param {HTMLElement} strip */
  wireStrip(strip) {
    strip.addEventListener('wheel', (e) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      e.preventDefault();
      strip.scrollLeft += e.deltaY;
    }, { passive: false });
    strip.addEventListener('click', (e) => {
      const t = /** @type {Element} */ (e.target);
      const tile = /** @type {HTMLElement | null} */ (t.closest('.batch-tile'));
      if (this.suppressTileClick) {
        this.suppressTileClick = false;
        return;
      }
      if (t.closest('.batch-tile-remove') && tile) {
        this.removeAt(Number(tile.dataset.index));
        return;
      }
      strip.focus({ preventScroll: true });
      if (!tile) {
        this.selectedPaths.clear();
        this.lastSelectedIdx = -1;
        this.paintSelection();
        return;
      }
      this.clickTile(Number(tile.dataset.index), e);
    });
    strip.addEventListener('mousedown', (e) => {
      const t = /** @type {Element} */ (e.target);
      const tile = /** @type {HTMLElement | null} */ (t.closest('.batch-tile'));
      if (e.button !== 0 || !tile || t.closest('.batch-tile-remove') || this.items.length < 2) return;
      this.beginReorder(e, Number(tile.dataset.index), strip);
    });
    strip.addEventListener('contextmenu', (e) => {
      const tile = /** @type {HTMLElement | null} */ (/** @type {Element} */ (e.target).closest('.batch-tile'));
      if (!tile) return;
      e.preventDefault();
      this.openTileMenu(e, Number(tile.dataset.index));
    });
  }

  /**
   * @param {number} i
   * @param {MouseEvent} e
   */
  clickTile(i, e) {
    const path = this.items[i]?.displayPath;
    if (path === undefined) return;
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.shiftKey && this.lastSelectedIdx >= 0) {
      if (!ctrl) this.selectedPaths.clear();
      const [a, b] = [Math.min(this.lastSelectedIdx, i), Math.max(this.lastSelectedIdx, i)];
      for (let k = a; k <= b; k += 1) this.selectedPaths.add(this.items[k].displayPath);
    } else if (ctrl) {
      if (!this.selectedPaths.delete(path)) this.selectedPaths.add(path);
      this.lastSelectedIdx = i;
    } else {
      this.selectedPaths.clear();
      this.selectedPaths.add(path);
      this.lastSelectedIdx = i;
    }
    this.paintSelection();
  }

  /** @param {number} i */
  removeAt(i) {
    const item = this.items[i];
    if (!item) return;
    this.items.splice(i, 1);
    this.selectedPaths.delete(item.displayPath);
    if (this.lastSelectedIdx === i) this.lastSelectedIdx = Math.min(i, this.items.length - 1);
    else if (this.lastSelectedIdx > i) this.lastSelectedIdx -= 1;
    this.changed();
  }

  /** @param {KeyboardEvent} e */
  onKey(e) {
    if ((e.key === 'Delete' || e.key === 'Backspace') && !e.shiftKey) {
      if (!this.selectedPaths.size) return;
      e.preventDefault();
      this.removeSelected();
    } else if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'a') {
      e.preventDefault();
      this.selectAllInPlace();
    }
  }

  /**
   * @param {MouseEvent} down
   * @param {number} index the pressed entry
   * @param {HTMLElement} strip
   */
  beginReorder(down, index, strip) {
    const pressed = this.items[index];
    const block = this.selectedPaths.has(pressed.displayPath) && this.selectedPaths.size > 1
      ? this.items.map((p, i) => (this.selectedPaths.has(p.displayPath) ? i : -1)).filter((i) => i >= 0)
      : [index];
    /** @type {HTMLDivElement | null} */
    let ghost = null;
    /** @type {{ tile: HTMLElement, at: number } | null} */
    let drop = null;
    let pointer = { x: down.clientX, y: down.clientY };
    let frame = 0;
    const clearMarks = () => {
      for (const t of this.tiles()) t.classList.remove('batch-reorder-before', 'batch-reorder-after');
    };
    const locate = () => {
      const hit = document.elementFromPoint(pointer.x, pointer.y);
      const tile = /** @type {HTMLElement | null} */ (hit?.closest('#bt-strip .batch-tile') ?? null);
      clearMarks();
      drop = null;
      if (tile) {
        const r = tile.getBoundingClientRect();
        const before = pointer.x < r.left + r.width / 2;
        tile.classList.add(before ? 'batch-reorder-before' : 'batch-reorder-after');
        const i = Number(tile.dataset.index);
        drop = { tile, at: before ? i : i + 1 };
      }
      ghost?.classList.toggle('over-target', !!drop);
    };
    const autoscroll = () => {
      const r = strip.getBoundingClientRect();
      if (pointer.y >= r.top && pointer.y <= r.bottom) {
        const left = r.left + EDGE_PX - pointer.x;
        const right = pointer.x - (r.right - EDGE_PX);
        const depth = left > 0 ? -left : right > 0 ? right : 0;
        if (depth) {
          const step = Math.sign(depth) * Math.max(4, Math.round((Math.abs(depth) / EDGE_PX) * 14));
          const before = strip.scrollLeft;
          strip.scrollLeft += step;
          if (strip.scrollLeft !== before) locate();
        }
      }
      frame = requestAnimationFrame(autoscroll);
    };
    trackDrag(down, {
      onStart: () => {
        ghost = el('div', { class: 'batch-drag-ghost',
          text: block.length > 1 ? `↔ ${block.length} photos` : `↔ ${pressed.fileName || 'Photo'}` });
        document.body.append(ghost);
        frame = requestAnimationFrame(autoscroll);
      },
      onMove: (m) => {
        pointer = { x: m.clientX, y: m.clientY };
        ghost.style.left = `${m.clientX + 12}px`;
        ghost.style.top = `${m.clientY + 12}px`;
        locate();
      },
      onDrop: () => {
        const target = drop;
        this.suppressTileClick = true;
        // The click that ends the drag comes right after; a drop outside a tile gets none.
        setTimeout(() => { this.suppressTileClick = false; }, 0);
        if (!target) return;
        this.items = reorderBlock(this.items, block, target.at);
        this.changed();
      },
      onCancel: (started) => {
        if (!started) return;
        this.suppressTileClick = true;
        window.addEventListener('mouseup', () => setTimeout(() => { this.suppressTileClick = false; }, 0),
          { once: true, capture: true });
      },
      onEnd: () => {
        cancelAnimationFrame(frame);
        clearMarks();
        ghost?.remove();
      },
    });
  }

  /**
   * @param {MouseEvent} e
   * @param {number} i
   */
  openTileMenu(e, i) {
    const item = this.items[i];
    if (!item) return;
    if (!this.selectedPaths.has(item.displayPath)) {
      this.selectedPaths.clear();
      this.selectedPaths.add(item.displayPath);
      this.lastSelectedIdx = i;
      this.paintSelection();
    }
    const chosen = this.items.filter((p) => this.selectedPaths.has(p.displayPath));
    const k = chosen.length;
    const ids = chosen.map((p) => p.fileId);
    showContextMenu(e.clientX, e.clientY, [
      { label: `Copy (${k})`, onClick: () => this.cb.onCopyToClipboard(ids, false) },
      { label: `Cut (${k})`, onClick: () => this.cb.onCopyToClipboard(ids, true) },
      { separator: true },
      { label: `Rename (${k})…`, onClick: () => this.cb.onRename(chosen) },
      { label: `Export / Resize (${k})…`, onClick: () => this.cb.onExport(chosen) },
      { label: `Resize for Social Media (${k})`, onClick: () => this.cb.onSocialExport(chosen) },
      { separator: true },
      { label: `Remove from Batch (${k})`, onClick: () => this.removeSelected() },
    ]);
  }
}
