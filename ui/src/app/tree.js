// The folder tree of the sidebar: Favorites (reorderable, a drop zone for
// folders), Collections and "Folders & Drives". Nodes are keyed by the path
// key, or "fav::" and the path key under a favourite, so one folder has its
// own expansion in each section; the open folder is highlighted wherever it
// is shown.

import { baseName, isSameOrUnder, joinPath, pathKey, pathSeparator, remapUnder } from '../core/paths.js';
import { COLLECTIONS_CHANGED } from '../core/saved-links.js';
import { el } from '../ui/dom.js';
import { trackDrag } from '../ui/drag.js';
import { showContextMenu } from '../ui/menu.js';
import { showError } from '../ui/toasts.js';
import { collectionGroups, collectionNames, setCollectionMembership } from './collections.js';

/** @typedef {import('../ui/menu.js').MenuItem} MenuItem */

/**
 * One folder of a listing (list_root_folders, list_subfolders).
 * @typedef {Object} FolderEntry
 * @property {string} name
 * @property {string} path
 * @property {'folder' | 'quick' | 'drive' | 'removable' | 'network' | string} kind
 * @property {boolean} hasChildren
 */

/**
 * What the tree asks of the controller.
 * @typedef {Object} TreeCallbacks
 * @property {(path: string) => void} onOpenFolder
 * @property {(path: string) => void} onOpenPhoto
 * @property {(path: string) => boolean} canTransfer
 * @property {(path: string, mode: 'copy' | 'move') => void} onTransfer
 * @property {(path: string) => void} onPaste
 * @property {(path: string) => void} onDestination
 * @property {(paths: string[]) => void} onFavoritesChanged
 * @property {(path: string) => void} onNewFolder
 * @property {(folder: string, photos: string[]) => void} onAddToCollection the "Add to Collection" dialog
 * @property {((path: string) => void) | null} [onRenameFolder] offered when given
 * @property {((path: string) => void) | null} [onAddFolderToLightroom] offered when given
 */

/**
 * The commands the tree sends.
 * @typedef {{ listRootFolders: () => Promise<FolderEntry[]>, listSubfolders: (path: string) => Promise<unknown>,
 *   checkPathsExist: (paths: string[]) => Promise<unknown>, showInExplorer: (path: string) => Promise<unknown> }} TreeApi
 */

/**
 * @typedef {Object} RevealOptions
 * @property {boolean} [expandSelf] list and expand the folder itself (default true)
 * @property {boolean} [scrollIntoView] default true
 * @property {boolean} [forceRefresh] list every node of the chain again
 */

const FAV = 'fav::';
const DRIVE_KINDS = new Set(['drive', 'removable', 'network']);
const NO_RENAME_KINDS = new Set(['drive', 'removable', 'network', 'quick']);
const EDGE_PX = 36;

/** @param {string} path */
const driveKey = (path) => pathKey(path);
/** @param {string} path */
const favKey = (path) => FAV + pathKey(path);

/**
 * The longest-keyed of `candidates` that is `path` or holds it.
 * @template T
 * @param {string} path
 * @param {T[]} candidates
 * @param {(c: T) => string} pathOf
 * @returns {T | null}
 */
function longestContaining(path, candidates, pathOf) {
  let best = null;
  let bestLen = -1;
  for (const c of candidates) {
    const p = pathOf(c);
    if (!isSameOrUnder(path, p)) continue;
    const len = pathKey(p).length;
    if (len > bestLen) {
      best = c;
      bestLen = len;
    }
  }
  return best;
}

export class FolderTree {
  /**
   * @param {HTMLElement} container the sidebar's #folder-tree
   * @param {TreeApi} api
   * @param {TreeCallbacks} callbacks
   */
  constructor(container, api, callbacks) {
    this.container = container;
    this.api = api;
    this.cb = callbacks;
    /** @type {FolderEntry[]} */
    this.roots = [];
    /** @type {string[]} */
    this.favorites = [];
    /** @type {Map<string, boolean>} path key → the favourite exists */
    this.favAvailable = new Map();
    /** @type {Map<string, string>} node key → path */
    this.expandedPaths = new Map();
    /** @type {Map<string, FolderEntry[]>} node key → children last listed */
    this.childrenCache = new Map();
    this.activeFolderKey = '';
    this.hasActiveFolder = false;
    /** @type {Set<string>} */
    this.openGroups = new Set();
    this.collectionsVisible = true;
    this.activeCollection = '';
    this.suppressNextClick = false;
    this.revealGeneration = 0;
    window.addEventListener(COLLECTIONS_CHANGED, () => this.render());
  }

  // ---- loading ----

  /**
   * Takes the favourites, loads the roots, checks the favourites, renders.
   * Failures of the listing and the check reach the caller.
   * @param {string[]} favorites
   */
  async init(favorites) {
    this.favorites = Array.isArray(favorites) ? favorites.filter((f) => typeof f === 'string' && f) : [];
    try {
      await this.loadRoots();
      await this.refreshFavoritesAvailability();
    } finally {
      this.render();
    }
  }

  async loadRoots() {
    const roots = await this.api.listRootFolders();
    this.roots = Array.isArray(roots) ? roots : [];
  }

  async refreshFavoritesAvailability() {
    if (!this.favorites.length) {
      this.favAvailable.clear();
      return;
    }
    const asked = [...this.favorites];
    const answer = await this.api.checkPathsExist(asked);
    this.favAvailable.clear();
    asked.forEach((p, i) => {
      const ok = Array.isArray(answer) ? answer[i] : /** @type {Record<string, boolean>} */ (answer)?.[p];
      this.favAvailable.set(pathKey(p), ok !== false);
    });
  }

  /**
   * The children of a folder: null when the listing failed.
   * @param {string} path
   * @returns {Promise<FolderEntry[] | null>}
   */
  async listChildren(path) {
    try {
      const list = await this.api.listSubfolders(path);
      return Array.isArray(list) ? /** @type {FolderEntry[]} */ (list) : [];
    } catch {
      return null;
    }
  }

  /** Roots and availability again, every expanded node listed again (a failing one collapsed and forgotten). */
  async refreshAll() {
    try {
      await this.loadRoots();
      await this.refreshFavoritesAvailability();
      const nodes = [...this.expandedPaths];
      const lists = await Promise.all(nodes.map(([, path]) => this.listChildren(path)));
      nodes.forEach(([key], i) => {
        const list = lists[i];
        if (list === null) {
          this.expandedPaths.delete(key);
          this.childrenCache.delete(key);
        } else {
          this.childrenCache.set(key, list);
        }
      });
    } finally {
      this.render();
    }
  }

  /**
   * Lists a folder's children again under both of its keys, where either is
   * expanded or cached; errors are ignored.
   * @param {string} path
   */
  async refreshDirectory(path) {
    const keys = [driveKey(path), favKey(path)].filter((k) => this.expandedPaths.has(k) || this.childrenCache.has(k));
    if (!keys.length) return;
    const list = await this.listChildren(path);
    if (list !== null) for (const k of keys) this.childrenCache.set(k, list);
    this.render();
  }

  /**
   * After folder renames: the keys and paths of expanded and cached nodes follow.
   * @param {{ currentPath: string, newPath: string }[]} renames
   */
  remapExpandedPrefixes(renames) {
    if (!renames?.length) return;
    /** @param {string} key */
    const newKey = (key) => {
      const fav = key.startsWith(FAV);
      const bare = fav ? key.slice(FAV.length) : key;
      const moved = remapUnder(bare, renames);
      return moved === null ? key : (fav ? FAV : '') + pathKey(moved);
    };
    this.expandedPaths = new Map([...this.expandedPaths].map(([k, p]) => [newKey(k), remapUnder(p, renames) ?? p]));
    this.childrenCache = new Map([...this.childrenCache].map(([k, list]) => [newKey(k), list.map((e) => {
      const moved = remapUnder(e.path, renames);
      return moved === null ? e : { ...e, path: moved, name: baseName(moved) || moved };
    })]));
    this.render();
  }

  // ---- expansion ----

  /**
   * Marks the node expanded; lists it when forced or nothing is cached (a
   * failed listing caches an empty list).
   * @param {string} path
   * @param {string} key
   * @param {boolean} [force]
   */
  async ensureExpanded(path, key, force = false) {
    this.expandedPaths.set(key, path);
    if (force || !this.childrenCache.has(key)) this.childrenCache.set(key, (await this.listChildren(path)) ?? []);
  }

  /**
   * Collapses an expanded node, or expands it with a fresh listing.
   * @param {string} path
   * @param {string} key
   */
  async toggleExpand(path, key) {
    if (this.expandedPaths.has(key)) {
      this.expandedPaths.delete(key);
      this.render();
      return;
    }
    await this.ensureExpanded(path, key, true);
    this.render();
  }

  // ---- the open folder ----

  /** @param {string} path */
  setActiveFolder(path) {
    this.activeFolderKey = pathKey(path);
    this.hasActiveFolder = !!path;
    this.render();
  }

  /**
   * Expands the chain to the folder under its favourite, and under its root
   * when there is no favourite or the root is already open; highlights it.
   * @param {string} path
   * @param {RevealOptions} [options]
   */
  async revealFolder(path, { expandSelf = true, scrollIntoView = true, forceRefresh = false } = {}) {
    if (!path) return;
    const gen = ++this.revealGeneration;
    if (!this.roots.length) {
      try {
        await this.loadRoots();
      } catch (e) {
        console.warn('list_root_folders failed', e);
      }
    }
    this.activeFolderKey = pathKey(path);
    this.hasActiveFolder = true;
    const fav = longestContaining(path, this.favorites.filter((f) => this.favAvailable.get(pathKey(f)) !== false), (f) => f);
    const root = longestContaining(path, this.roots, (r) => r.path);
    /** @type {[string, (p: string) => string][]} */
    const chains = [];
    if (fav !== null) chains.push([fav, favKey]);
    if (root && (fav === null || this.expandedPaths.has(driveKey(root.path)))) chains.push([root.path, driveKey]);
    await Promise.all(chains.map(([base, keyOf]) => this.expandChain(base, path, keyOf, expandSelf, forceRefresh)));
    if (gen !== this.revealGeneration) return;
    this.render();
    if (scrollIntoView) this.scrollActiveIntoView();
  }

  /**
   * @param {string} base the favourite or root the chain starts at
   * @param {string} path the folder
   * @param {(p: string) => string} keyOf
   * @param {boolean} expandSelf
   * @param {boolean} forceRefresh
   */
  async expandChain(base, path, keyOf, expandSelf, forceRefresh) {
    const sep = pathSeparator();
    const trim = (/** @type {string} */ p) => p.replace(sep === '\\' ? /[\\/]+$/ : /\/+$/, '');
    const names = trim(path).slice(trim(base).length).split(sep === '\\' ? /[\\/]/ : '/').filter(Boolean);
    const chain = [base];
    for (const name of names) chain.push(joinPath(chain[chain.length - 1], name));
    for (let i = 0; i < chain.length - 1; i++) {
      const isParent = i === chain.length - 2;
      await this.ensureExpanded(chain[i], keyOf(chain[i]), isParent || forceRefresh);
    }
    if (expandSelf === false) return;
    const key = keyOf(path);
    const was = this.expandedPaths.has(key);
    const list = (await this.listChildren(path)) ?? this.childrenCache.get(key) ?? [];
    this.childrenCache.set(key, list);
    if (list.length || was) this.expandedPaths.set(key, path);
  }

  /** Scrolls the highlighted row into view, to the nearest edge. */
  scrollActiveIntoView() {
    const row = this.container.querySelector('.tree-row.selected');
    row?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  // ---- favourites ----

  /** @returns {string[]} */
  getFavorites() {
    return [...this.favorites];
  }

  /**
   * Adds a favourite at `index` (appended without one), or moves an existing
   * one there; an existing one without an index stays where it is.
   * @param {string} path
   * @param {number | null} [index]
   */
  addFavorite(path, index = null) {
    const key = pathKey(path);
    const at = this.favorites.findIndex((f) => pathKey(f) === key);
    const hasIndex = index !== null && index !== undefined && Number.isFinite(index);
    if (at >= 0) {
      if (!hasIndex) return;
      const [existing] = this.favorites.splice(at, 1);
      const to = Math.max(0, Math.min(this.favorites.length, index > at ? index - 1 : index));
      this.favorites.splice(to, 0, existing);
    } else if (hasIndex) {
      this.favorites.splice(Math.max(0, Math.min(this.favorites.length, index)), 0, path);
    } else {
      this.favorites.push(path);
    }
    this.favAvailable.set(key, true);
    this.cb.onFavoritesChanged([...this.favorites]);
    this.render();
  }

  /** @param {string} path */
  removeFavorite(path) {
    const key = pathKey(path);
    const kept = this.favorites.filter((f) => pathKey(f) !== key);
    if (kept.length === this.favorites.length) return;
    this.favorites = kept;
    this.cb.onFavoritesChanged([...this.favorites]);
    this.render();
  }

  // ---- collections ----

  /**
   * Shows only that collection, expanded, and scrolls to it; "" shows all.
   * @param {string} name
   */
  filterCollection(name) {
    this.activeCollection = name || '';
    if (this.activeCollection) {
      this.collectionsVisible = true;
      this.openGroups.add(this.activeCollection);
    }
    this.render();
    if (this.activeCollection) {
      const row = [...this.container.querySelectorAll('.collection-button.tree-row')]
        .find((b) => /** @type {HTMLElement} */ (b).dataset.collection === this.activeCollection);
      row?.scrollIntoView({ block: 'nearest' });
    }
  }

  // ---- drawing ----

  render() {
    const top = this.container.scrollTop;
    const favBlock = el('div', { class: 'favorites-drop-zone', 'data-fav-zone': 'true' },
      el('div', { class: 'tree-section-header', text: 'Favorites' }));
    if (!this.favorites.length) {
      favBlock.append(el('div', { class: 'favorites-hint', text: 'Drag folders here',
        title: 'Drag a folder from the tree below or right-click → Add to Favorites' }));
    }
    this.favorites.forEach((path, i) => {
      const available = this.favAvailable.get(pathKey(path)) !== false;
      const entry = { name: baseName(path) || path, path, kind: 'folder', hasChildren: true };
      favBlock.append(this.buildRow(entry, 0, { isFav: true, available, favIdx: i }));
      if (available && this.expandedPaths.has(favKey(path))) this.appendChildren(favBlock, path, favKey(path), 1, true);
    });

    const collections = el('div', { class: 'tree-section collections-section' });
    const header = el('button', { type: 'button', class: 'collection-button tree-section-header',
      text: `${this.collectionsVisible ? '▾  ' : '▸  '}Collections`, 'aria-expanded': String(this.collectionsVisible) });
    header.addEventListener('click', () => {
      this.collectionsVisible = !this.collectionsVisible;
      this.render();
    });
    collections.append(header);
    if (this.collectionsVisible) this.appendCollections(collections);

    const drives = el('div', { class: 'tree-section drives-section' },
      el('div', { class: 'tree-section-header', text: 'Folders & Drives' }));
    for (const root of this.roots) {
      drives.append(this.buildRow(root, 0, {}));
      if (this.expandedPaths.has(driveKey(root.path))) this.appendChildren(drives, root.path, driveKey(root.path), 1, false);
    }
    this.container.replaceChildren(favBlock, collections, drives);
    this.container.scrollTop = top;
  }

  /** @param {HTMLElement} into */
  appendCollections(into) {
    const groups = collectionGroups();
    if (!groups.size) {
      into.append(el('div', { class: 'favorites-hint collections-hint', text: 'Right-click a folder → Add to Collection' }));
      return;
    }
    for (const [name, entries] of groups) {
      if (this.activeCollection && name !== this.activeCollection) continue;
      const open = this.openGroups.has(name);
      const b = el('button', { type: 'button', class: 'collection-button tree-row', 'data-collection': name,
        text: `${open ? '▾  ' : '▸  '}${name} (${entries.length})`, 'aria-expanded': String(open) });
      b.style.paddingLeft = '8px';
      b.addEventListener('click', () => {
        if (open) this.openGroups.delete(name);
        else this.openGroups.add(name);
        this.render();
      });
      into.append(b);
      if (!open) continue;
      for (const entry of entries) {
        if (!entry.photo) {
          const folder = { name: baseName(entry.folder) || entry.folder, path: entry.folder, kind: 'folder', hasChildren: false };
          into.append(this.buildRow(folder, 1, { noChevron: true }));
          continue;
        }
        const photo = entry.photo;
        const p = el('button', { type: 'button', class: 'collection-button tree-row collection-photo', title: photo,
          text: `▧  ${baseName(photo)}` });
        p.style.paddingLeft = '30px';
        p.addEventListener('click', () => this.cb.onOpenPhoto(photo));
        p.addEventListener('contextmenu', (e) => {
          e.preventDefault();
          showContextMenu(e.clientX, e.clientY, [
            { label: 'Open Photo', onClick: () => this.cb.onOpenPhoto(photo) },
            { label: `Remove from ${name}`, onClick: () => setCollectionMembership(name, entry.folder, [photo], true) },
          ]);
        });
        into.append(p);
      }
    }
  }

  /**
   * The rows of a node's cached children and their expanded descendants.
   * @param {HTMLElement} into
   * @param {string} path
   * @param {string} key
   * @param {number} depth
   * @param {boolean} underFav
   */
  appendChildren(into, path, key, depth, underFav) {
    for (const child of this.childrenCache.get(key) ?? []) {
      into.append(this.buildRow(child, depth, { underFav }));
      const childKey = underFav ? favKey(child.path) : driveKey(child.path);
      if (this.expandedPaths.has(childKey)) this.appendChildren(into, child.path, childKey, depth + 1, underFav);
    }
  }

  /**
   * @param {FolderEntry} entry
   * @param {number} depth
   * @param {{ isFav?: boolean, available?: boolean, favIdx?: number, underFav?: boolean, noChevron?: boolean }} options
   * @returns {HTMLElement}
   */
  buildRow(entry, depth, { isFav = false, available = true, favIdx = -1, underFav = false, noChevron = false }) {
    const path = entry.path;
    const key = isFav || underFav ? favKey(path) : driveKey(path);
    const row = el('div', { class: 'tree-row', title: available ? path : `${path} (unavailable)`, 'data-node-key': key });
    if (isFav) {
      row.classList.add('fav-row');
      row.tabIndex = 0;
      row.dataset.favIdx = String(favIdx);
    }
    if (this.hasActiveFolder && pathKey(path) === this.activeFolderKey) row.classList.add('selected');
    if (!available) row.classList.add('unavailable');
    row.style.paddingLeft = `${8 + 14 * depth}px`;
    if (available) row.setAttribute('data-transfer-destination', path);
    const expanded = this.expandedPaths.has(key);
    const cached = this.childrenCache.get(key);
    const hasChildren = cached ? cached.length > 0 : !!entry.hasChildren;
    const chevron = el('span', { class: 'tree-chevron', text: expanded ? '▾' : '▸' });
    if (noChevron || !available || !hasChildren) chevron.classList.add('none');
    chevron.addEventListener('click', (e) => {
      e.stopPropagation();
      if (available && !chevron.classList.contains('none')) this.toggleExpand(path, key);
    });
    let icon;
    if (isFav) icon = el('span', { class: 'tree-icon fav-star', text: '★' });
    else if (DRIVE_KINDS.has(entry.kind)) icon = el('span', { class: 'tree-icon drive-glyph', text: entry.kind === 'removable' ? '⛁' : '▤' });
    else icon = el('span', { class: 'tree-icon folder-glyph', text: '📁' });
    row.append(chevron, icon, el('span', { class: 'tree-label', text: entry.name }));

    row.addEventListener('click', () => {
      if (this.suppressNextClick) {
        this.suppressNextClick = false;
        return;
      }
      if (isFav) row.focus({ preventScroll: true });
      if (!available) return;
      this.activeFolderKey = pathKey(path);
      this.hasActiveFolder = true;
      if (!expanded && hasChildren) {
        this.ensureExpanded(path, key).then(() => this.render());
      }
      this.render();
      this.cb.onOpenFolder(path);
    });
    if (isFav) {
      row.addEventListener('keydown', (e) => {
        if ((e.key === 'Delete' || e.key === 'Backspace') && !e.shiftKey) {
          e.preventDefault();
          this.removeFavorite(path);
        }
      });
    }
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      showContextMenu(e.clientX, e.clientY, this.folderMenuItems(entry, available));
    });
    row.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !available || chevron.contains(/** @type {Node} */ (e.target))) return;
      this.beginPointerFavoriteDrag(e, entry, isFav);
    });
    return row;
  }

  /**
   * @param {FolderEntry} entry
   * @param {boolean} available
   * @returns {MenuItem[]}
   */
  folderMenuItems(entry, available) {
    const path = entry.path;
    const key = pathKey(path);
    const isFavorite = this.favorites.some((f) => pathKey(f) === key);
    const holding = [...collectionGroups()].filter(([, es]) => es.some((e) => !e.photo && pathKey(e.folder) === key))
      .map(([name]) => name);
    const addable = collectionNames().filter((n) => !holding.includes(n));
    const transfer = available && this.cb.canTransfer(path);
    /** @type {MenuItem} */
    const SEP = { separator: true };
    return [
      { label: 'Open Folder', disabled: !available, onClick: () => this.cb.onOpenFolder(path) },
      { label: 'Show in File Manager', disabled: !available,
        onClick: () => { Promise.resolve(this.api.showInExplorer(path)).catch((e) => showError(e)); } },
      SEP,
      isFavorite
        ? { label: 'Remove from Favorites', onClick: () => this.removeFavorite(path) }
        : { label: 'Add to Favorites', disabled: !available, onClick: () => this.addFavorite(path) },
      { label: 'Add to Collection', disabled: !available, submenu: [
        ...addable.map((name) => ({ label: name, onClick: () => setCollectionMembership(name, path, []) })),
        SEP,
        { label: 'New Collection…', onClick: () => this.cb.onAddToCollection(path, []) },
      ] },
      { label: 'Remove from Collection', disabled: !holding.length,
        submenu: holding.map((name) => ({ label: name, onClick: () => setCollectionMembership(name, path, [], true) })) },
      SEP,
      { label: 'New folder…', disabled: !available, onClick: () => this.cb.onNewFolder(path) },
      { label: 'Rename folder…', disabled: !available || NO_RENAME_KINDS.has(entry.kind) || !this.cb.onRenameFolder,
        onClick: () => this.cb.onRenameFolder?.(path) },
      SEP,
      { label: 'Copy Selected Photos Here…', disabled: !transfer, onClick: () => this.cb.onTransfer(path, 'copy') },
      { label: 'Move Selected Photos Here…', disabled: !transfer, onClick: () => this.cb.onTransfer(path, 'move') },
      { label: 'Paste', disabled: !available, onClick: () => this.cb.onPaste(path) },
      { label: 'Set as Copy Destination', disabled: !available || !this.hasActiveFolder || key === this.activeFolderKey,
        onClick: () => this.cb.onDestination(path) },
      SEP,
      { label: 'Add to Lightroom Classic…', disabled: !available || !this.cb.onAddFolderToLightroom,
        onClick: () => this.cb.onAddFolderToLightroom?.(path) },
    ];
  }

  // ---- dragging a row onto the favourites ----

  /**
   * @param {MouseEvent} e the press
   * @param {FolderEntry} entry
   * @param {boolean} isFav a favourite being reordered
   */
  beginPointerFavoriteDrag(e, entry, isFav) {
    const name = entry.name;
    /** @type {HTMLElement | null} */
    let ghost = null;
    /** @type {number | null} */
    let target = null;
    /** @type {{ x: number, y: number }} */
    let last = { x: e.clientX, y: e.clientY };
    let raf = 0;
    const clearMarks = () => {
      for (const m of this.container.querySelectorAll('.favorites-drop-active, .favorites-drop-after')) {
        m.classList.remove('favorites-drop-active', 'favorites-drop-after');
      }
    };
    const locate = () => {
      clearMarks();
      target = null;
      const zone = this.container.querySelector('[data-fav-zone="true"]');
      if (!zone) return;
      const z = zone.getBoundingClientRect();
      if (last.x < z.left || last.x > z.right || last.y < z.top || last.y > z.bottom) return;
      const hit = document.elementFromPoint(last.x, last.y);
      const row = /** @type {HTMLElement | null} */ (hit?.closest?.('.fav-row[data-fav-idx]') ?? null);
      if (row && zone.contains(row)) {
        const r = row.getBoundingClientRect();
        const idx = Number(row.dataset.favIdx);
        const lower = last.y >= r.top + r.height / 2;
        row.classList.add(lower ? 'favorites-drop-after' : 'favorites-drop-active');
        target = lower ? idx + 1 : idx;
      } else {
        zone.classList.add('favorites-drop-active');
        target = this.favorites.length;
      }
    };
    const scrollStep = () => {
      raf = 0;
      if (!ghost) return;
      const t = this.container.getBoundingClientRect();
      let delta = 0;
      if (last.x >= t.left && last.x <= t.right) {
        if (last.y < t.top + EDGE_PX) delta = -Math.max(4, Math.round(((t.top + EDGE_PX - last.y) / EDGE_PX) * 14));
        else if (last.y > t.bottom - EDGE_PX) delta = Math.max(4, Math.round(((last.y - (t.bottom - EDGE_PX)) / EDGE_PX) * 14));
      }
      const before = this.container.scrollTop;
      if (delta) this.container.scrollTop = before + delta;
      if (this.container.scrollTop !== before) locate();
      if (delta) raf = requestAnimationFrame(scrollStep);
    };
    trackDrag(e, {
      onStart: () => {
        ghost = el('div', { class: 'batch-drag-ghost tree-drag-ghost', text: isFav ? `↕ ${name}` : `★ ${name} → Favorites` });
        document.body.append(ghost);
      },
      onMove: (m) => {
        last = { x: m.clientX, y: m.clientY };
        m.preventDefault();
        ghost.style.left = `${m.clientX + 12}px`;
        ghost.style.top = `${m.clientY + 12}px`;
        locate();
        ghost.classList.toggle('over-target', target !== null);
        if (!raf) raf = requestAnimationFrame(scrollStep);
      },
      onDrop: () => {
        this.suppressNextClick = true;
        setTimeout(() => { this.suppressNextClick = false; }, 0);
        if (target !== null) this.addFavorite(entry.path, target);
      },
      onEnd: () => {
        cancelAnimationFrame(raf);
        clearMarks();
        ghost?.remove();
        ghost = null;
      },
    });
  }
}
