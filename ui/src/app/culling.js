// Culling on the controller: which photos an action applies to, pick flags and
// ratings, the filter and its menu, sorting and committing the visible list,
// and the collection filter. Installed onto the controller's prototype.

import { pathKey } from '../core/paths.js';
import { showContextMenu } from '../ui/menu.js';
import { showToast } from '../ui/toasts.js';
import { collectionGroups } from './collections.js';
import { rememberRecentSession } from './recent.js';

// What the controller's module hands in at installation (it imports this
// module, so this one does not import it back): the list sort and the
// "Add to Collection" entry.
const deps = {
  sortPhotos: (photos) => photos.slice(),
  openAddToCollection: () => {},
};

export const ALL_PHOTOS_FILTER = Object.freeze({ pickMode: 'all', ratingMode: 'all', copiedOnly: false });

// Whether a photo passes the filter, the collection paths (a set of path keys
// or null) and the find words (with the metadata texts for "@" queries).
export function photoMatches(p, { filter, folderKey, collectionPaths, findWords, findMetadata }) {
  if (collectionPaths && !collectionPaths.has(folderKey) && !collectionPaths.has(pathKey(p.displayPath ?? ''))) {
    return false;
  }
  if (findWords?.length) {
    const hay = findMetadata ? (findMetadata.get(p.fileId) ?? '') : String(p.fileName ?? '').toLowerCase();
    if (!findWords.every((w) => hay.includes(w))) return false;
  }
  if (filter.pickMode === 'picked' && !p.picked) return false;
  if (filter.pickMode === 'unpicked' && p.picked) return false;
  const rating = Number(p.rating) || 0;
  if (filter.ratingMode === 'unrated') {
    if (rating !== 0) return false;
  } else if (filter.ratingMode !== 'all' && filter.ratingMode !== undefined && filter.ratingMode !== null) {
    if (rating < Number(filter.ratingMode)) return false;
  }
  if (filter.copiedOnly && !p.copied) return false;
  return true;
}

// The Filter menu's entries for a filter: [label, patch or action name, disabled].
export function filterMenuEntries(filter, { active, hasPhotos }) {
  const mark = (on, label) => `${on ? '● ' : '   '}${label}`;
  const stars = [1, 2, 3, 4, 5].map((n) => [
    mark(filter.ratingMode !== 'all' && Number(filter.ratingMode) === n, n === 5 ? '★★★★★' : `${'★'.repeat(n)}+`),
    { ratingMode: n }, false]);
  return [
    [mark(filter.pickMode === 'all', 'All photos'), { pickMode: 'all' }, false],
    [mark(filter.pickMode === 'picked', 'Picked ✓'), { pickMode: 'picked' }, false],
    [mark(filter.pickMode === 'unpicked', 'Unpicked'), { pickMode: 'unpicked' }, false],
    null,
    [mark(filter.ratingMode === 'all', 'Any rating'), { ratingMode: 'all' }, false],
    [mark(filter.ratingMode === 'unrated', 'Unrated'), { ratingMode: 'unrated' }, false],
    ...stars,
    null,
    [mark(!!filter.copiedOnly, 'Copied with C'), { copiedOnly: !filter.copiedOnly }, false],
    [mark(false, 'Reset filters'), 'reset', !active],
    null,
    [mark(false, 'Clear all stars in folder'), 'clearStars', !hasPhotos],
    [mark(false, 'Clear all picks in folder'), 'clearPicks', !hasPhotos],
  ];
}

export const cullingMethods = {
  initCullingState() {
    this.collectionFilter = '';
    this.collectionPaths = null;
  },

  wireCulling() {
    this.el.filter = document.getElementById('btn-filter');
    this.el.collections = document.getElementById('btn-collections');
    this.el.filter.addEventListener('click', () => this.openFilterMenu(this.el.filter));
    this.el.collections.addEventListener('click', () => {
      this.showCollectionFilter(this.el.collections.getBoundingClientRect());
    });
    window.addEventListener('zs-collections-changed', () => {
      if (!this.collectionFilter) return;
      this.setCollectionFilter(this.collectionFilter);
      this.resort();
    });
  },

  viewerIsOpen() {
    return !!this.viewer?.isOpen?.();
  },

  // ---- targets ----
  // Marks, clipboard and delete: in the viewer the photo at its index, in the
  // grid the selection (or the active photo).
  getTargetPhotosForAction() {
    if (this.viewerIsOpen()) {
      const p = this.visiblePhotos[this.viewer.getActiveIndex()] ?? this.viewer.getDisplayedPhoto();
      return p ? [p] : [];
    }
    if (!this.visiblePhotos.length) return [];
    const selected = this.grid.getSelectedPhotos();
    if (selected.length) return selected;
    const active = this.visiblePhotos[this.grid.getActiveIndex()];
    return active ? [active] : [];
  },

  // Menus and dialogs: in the viewer the photo it shows.
  getSelectedPhotos() {
    if (this.viewerIsOpen()) {
      const p = this.viewer.getDisplayedPhoto();
      return p ? [p] : [];
    }
    if (!this.visiblePhotos.length) return [];
    const ids = this.grid.getSelectedIds();
    const selected = this.visiblePhotos.filter((p) => ids.has(p.fileId));
    if (selected.length) return selected;
    const active = this.visiblePhotos[this.grid.getActiveIndex()];
    return active ? [active] : [];
  },

  getSelectedPhotoPaths() {
    return this.getSelectedPhotos().map((p) => p.displayPath);
  },

  // ---- marks ----
  // The records change only once the store has answered.
  async applyRating(rating) {
    const n = Math.max(0, Math.min(5, Math.trunc(Number(rating)) || 0));
    const targets = this.getTargetPhotosForAction();
    if (!targets.length) return false;
    const ids = targets.map((p) => p.fileId);
    try {
      await this.api.setRating(ids, n);
    } catch {
      return false;
    }
    this.writeMarks(targets, 'rating', n);
    if (this.filter.ratingMode !== 'all') this.resort();
    return true;
  },

  async applyPicked(picked) {
    const value = !!picked;
    const targets = this.getTargetPhotosForAction();
    if (!targets.length) return false;
    try {
      await this.api.setPicked(targets.map((p) => p.fileId), value);
    } catch {
      return false;
    }
    this.writeMarks(targets, 'picked', value);
    if (this.filter.pickMode !== 'all') this.resort();
    return true;
  },

  // Writes a mark into the given records and the catalog's records of the same
  // ids, then redraws the grid's badges and the viewer's marks.
  writeMarks(photos, key, value) {
    const ids = new Set(photos.map((p) => p.fileId));
    for (const p of photos) p[key] = value;
    for (const p of this.allPhotos) if (ids.has(p.fileId)) p[key] = value;
    this.grid.refreshBadgesAndStates();
    this.viewer?.syncMarksAndCopied?.();
  },

  clearAllFolderStars() {
    return this.clearAllFolderMarks('rating', 0, 'Cleared all stars in folder');
  },

  clearAllFolderPicks() {
    return this.clearAllFolderMarks('picked', false, 'Cleared all picks in folder');
  },

  async clearAllFolderMarks(key, value, message) {
    const photos = this.allPhotos;
    if (!photos.length) return false;
    const ids = photos.map((p) => p.fileId);
    try {
      if (key === 'rating') await this.api.setRating(ids, value);
      else await this.api.setPicked(ids, value);
    } catch {
      return false;
    }
    this.writeMarks(photos, key, value);
    this.resort();
    showToast(message, 'ok', 1600);
    return true;
  },

  // ---- filter ----
  isFilterActive() {
    const f = this.filter;
    return !!this.collectionFilter || (this.findWords?.length ?? 0) > 0 || f.pickMode !== 'all'
      || f.ratingMode !== 'all' || !!f.copiedOnly;
  },

  filterActive() {
    return this.isFilterActive();
  },

  matchesFilter(p) {
    return photoMatches(p, {
      filter: this.filter,
      folderKey: pathKey(this.currentDirectory ?? ''),
      collectionPaths: this.collectionPaths,
      findWords: this.findWords,
      findMetadata: this.findQuery?.startsWith('@') ? this.findMetadata : null,
    });
  },

  updateFilterButtonLabel() {
    const b = this.el?.filter;
    if (!b) return;
    const on = this.isFilterActive();
    b.classList.toggle('active-toggle', on);
    b.textContent = on ? `Filter (${this.visiblePhotos.length})` : 'Filter';
  },

  openFilterMenu(anchorEl = this.el?.filter) {
    const entries = filterMenuEntries(this.filter, { active: this.isFilterActive(), hasPhotos: this.allPhotos.length > 0 });
    const actions = {
      reset: () => this.resetFilters(),
      clearStars: () => this.clearAllFolderStars(),
      clearPicks: () => this.clearAllFolderPicks(),
    };
    const items = entries.map((e) => {
      if (!e) return { separator: true };
      const [label, what, disabled] = e;
      const onClick = typeof what === 'string' ? actions[what] : () => {
        this.filter = { ...this.filter, ...what };
        this.resort();
      };
      return { label, disabled, onClick };
    });
    const r = anchorEl?.getBoundingClientRect?.() ?? { left: 8, top: window.innerHeight };
    return showContextMenu(r.left, r.top, items, { anchorBottomY: r.top - 4 });
  },

  resetFilters() {
    this.setCollectionFilter('');
    this.filter = { ...ALL_PHOTOS_FILTER };
    this.clearFind?.();
    return this.resort();
  },

  // ---- sorting and filtering ----
  // Sorts and filters allPhotos into the visible list; resolves to the
  // anchor's index in it, or null when a newer run took over. A failed date
  // read rejects with its error, the list left in catalog order.
  async applySortAndFilter(anchor = null) {
    const gen = ++this.sortGeneration;
    const order = this.settings?.photoSortOrder ?? 'name';
    const desc = !!this.settings?.photoSortDescending;
    if (order === 'dateTaken' && this.allPhotos.some((p) => p.captureEpochMs === undefined)) {
      this.readingDates = true;
      const photos = this.allPhotos;
      this.commitVisibleList(photos.filter((p) => this.matchesFilter(p)), anchor);
      let dates;
      try {
        dates = await this.api.readCaptureDates(photos.map((p) => p.fileId));
      } catch (e) {
        if (gen !== this.sortGeneration) return null;
        this.readingDates = false;
        this.updateSelectionHint(this.grid.getSelectedIds().size);
        throw e;
      }
      if (gen !== this.sortGeneration) return null;
      this.readingDates = false;
      const at = this.viewerIsOpen() ? this.viewer.getActiveIndex() : this.grid.getActiveIndex();
      anchor = this.visiblePhotos[at] ?? anchor;
      const byId = new Map((Array.isArray(dates) ? dates : []).map((d) => [d?.fileId, d?.captureEpochMs]));
      for (const p of photos) {
        const t = byId.get(p.fileId);
        p.captureEpochMs = typeof t === 'number' ? t : null;
      }
    }
    if (gen !== this.sortGeneration) return null;
    const list = deps.sortPhotos(this.allPhotos, order, desc, (p) => this.captureTime(p)).filter((p) => this.matchesFilter(p));
    const idx = this.commitVisibleList(list, anchor);
    const shown = this.visiblePhotos[this.grid.getActiveIndex()];
    if (shown && this.catalogReady && this.currentDirectory) {
      rememberRecentSession({ folder: this.currentDirectory, fileName: shown.fileName, filter: this.filter });
    }
    return idx;
  },

  // A sort run whose failure shows nothing (sort controls, filter choices, marks).
  resort(anchor = null) {
    return this.applySortAndFilter(anchor).catch(() => null);
  },

  captureTime(p) {
    if (this.gridCaptureDates.has(p.displayPath)) return this.gridCaptureDates.get(p.displayPath);
    return p.captureEpochMs ?? null;
  },

  // Replaces the visible list, keeping the anchor (or the photo at the current
  // index) in view; answers its new index.
  commitVisibleList(list, anchor = null) {
    const viewerOpen = this.viewerIsOpen();
    const selected = this.grid.getSelectedIds();
    const current = viewerOpen ? this.viewer.getActiveIndex() : this.grid.getActiveIndex();
    const keep = anchor ?? this.visiblePhotos[current] ?? null;
    this.visiblePhotos = list;
    let idx = 0;
    if (keep && list.length) {
      const at = list.findIndex((p) => p.fileId === keep.fileId);
      idx = at >= 0 ? at : Math.max(0, Math.min(current, list.length - 1));
    }
    this.grid.setPhotos(list, idx, anchor ? null : selected);
    if (!this.allPhotos.length && this.catalogReady) this.showChildFolders();
    if (viewerOpen) this.viewer.updatePhotoList(list, anchor ? idx : undefined);
    this.updateFilterButtonLabel();
    this.updateLightroomButtonLabel();
    this.updateSelectionHint(this.grid.getSelectedIds().size);
    return idx;
  },

  // ---- collections ----
  // Filters by a collection's entries; an unknown or empty one counts as none.
  // Answers the entries in force.
  setCollectionFilter(name) {
    const entries = name ? (collectionGroups().get(name) ?? []) : [];
    if (entries.length) {
      this.collectionFilter = name;
      this.collectionPaths = new Set(entries.map((e) => pathKey(typeof e.photo === 'string' && e.photo ? e.photo : e.folder)));
    } else {
      this.collectionFilter = '';
      this.collectionPaths = null;
    }
    const b = this.el?.collections;
    if (b) {
      b.classList.toggle('active-toggle', !!this.collectionFilter);
      b.textContent = `${this.collectionFilter || 'Collections'} ▴`;
      b.title = this.collectionFilter || 'Filter by collection';
    }
    this.folderTree?.showCollection?.(this.collectionFilter);
    return entries;
  },

  showCollectionFilter(rect = this.el?.collections?.getBoundingClientRect()) {
    const items = [
      { label: `${this.collectionFilter ? '' : '✓ '}All Collections`, onClick: () => {
        this.setCollectionFilter('');
        this.resort();
      } },
      { separator: true },
    ];
    for (const [name, entries] of collectionGroups()) {
      items.push({
        label: `${name === this.collectionFilter ? '✓ ' : ''}${name} (${entries.length})`,
        onClick: () => this.chooseCollection(name),
      });
    }
    items.push({ separator: true }, {
      label: 'Add Current Folder to Collection…',
      disabled: !this.currentDirectory,
      onClick: () => deps.openAddToCollection(this, this.currentDirectory, []),
    });
    const r = rect ?? { left: 8, top: window.innerHeight };
    return showContextMenu(r.left, r.top, items, { anchorBottomY: r.top - 4 });
  },

  chooseCollection(name) {
    const entries = this.setCollectionFilter(name);
    const here = this.currentDirectory ? pathKey(this.currentDirectory) : null;
    if (!entries.length || (here && entries.some((e) => pathKey(e.folder) === here))) return this.resort();
    return this.openPath(entries[0].folder);
  },

  // On taking in a catalog: the find bar and the search texts go, and the
  // collection filter too when opened as a photo or without an entry here.
  resetCullingForCatalog(openedAsPhoto) {
    this.clearFind?.();
    this.findMetadata = new Map();
    if (!this.collectionFilter) return;
    const here = pathKey(this.currentDirectory ?? '');
    const entries = collectionGroups().get(this.collectionFilter) ?? [];
    if (openedAsPhoto || !entries.some((e) => pathKey(e.folder) === here)) this.setCollectionFilter('');
  },

  // Names the other modules call.
  setRatingForTargets(n) {
    return this.applyRating(n);
  },

  setPickedForTargets(picked) {
    return this.applyPicked(picked);
  },

  openCollectionFilterMenu(anchorEl = this.el?.collections) {
    return this.showCollectionFilter(anchorEl?.getBoundingClientRect?.());
  },
};

export function installCulling(Controller, { sortPhotos, openAddToCollection }) {
  Object.assign(deps, { sortPhotos, openAddToCollection });
  Object.assign(Controller.prototype, cullingMethods);
}
