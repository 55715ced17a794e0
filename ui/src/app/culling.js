// Culling: pick flags and ratings, the filter and its menu, sorting and
// committing the visible list, and the collection filter. Installed with the
// controller's interface; the records follow "marks-changed", whoever sent
// the mark command.

import { pathKey } from '../core/paths.js';
import { naturalCompare } from '../core/text.js';
import { showContextMenu } from '../ui/menu.js';
import { showToast } from '../ui/toasts.js';
import { collectionGroups } from './collections.js';
import { openAddToCollection } from './flows.js';
import { rememberRecentSession } from './recent.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('../core/types.js').SortOrder} SortOrder */
/** @typedef {import('./context.js').AppContext} AppContext */
/** @typedef {import('./context.js').CullingFilter} CullingFilter */

/** @type {Readonly<CullingFilter>} */
export const ALL_PHOTOS_FILTER = Object.freeze({ pickMode: 'all', ratingMode: 'all', copiedOnly: false });

/**
 * Sort of the visible list. Names in natural order; dates with equal times
 * by name; photos without a capture time last in both directions.
 * @param {Photo[]} photos
 * @param {SortOrder} order
 * @param {boolean} descending
 * @param {(p: Photo) => number | null} [captureTime]
 * @returns {Photo[]} a sorted copy
 */
export function sortPhotos(photos, order, descending, captureTime = (p) => p.captureEpochMs ?? null) {
  /** @type {(a: Photo, b: Photo) => number} */
  const byName = (a, b) => naturalCompare(a.fileName, b.fileName);
  const dir = descending ? -1 : 1;
  /** @type {(a: Photo, b: Photo) => number} */
  let cmp;
  if (order === 'dateTaken') {
    cmp = (a, b) => {
      const ta = captureTime(a);
      const tb = captureTime(b);
      if (ta === null && tb === null) return byName(a, b);
      if (ta === null) return 1;
      if (tb === null) return -1;
      return ta !== tb ? dir * (ta - tb) : byName(a, b);
    };
  } else if (order === 'dateModified') {
    cmp = (a, b) => (a.mtimeSecs !== b.mtimeSecs ? dir * (a.mtimeSecs - b.mtimeSecs) : byName(a, b));
  } else {
    cmp = (a, b) => dir * byName(a, b);
  }
  return photos.slice().sort(cmp);
}

/**
 * @typedef {Object} MatchContext
 * @property {CullingFilter} filter
 * @property {string} folderKey path key of the open folder
 * @property {Set<string> | null} collectionPaths path keys of the collection in force
 * @property {string[]} [findWords]
 * @property {Map<number, string> | null} [findMetadata] metadata texts for "@" queries
 */

/**
 * Whether a photo passes the filter, the collection paths and the find words.
 * @param {Photo} p
 * @param {MatchContext} m
 * @returns {boolean}
 */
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

/** @typedef {[string, Partial<CullingFilter> | 'reset' | 'clearStars' | 'clearPicks', boolean] | null} FilterMenuEntry */

/**
 * The Filter menu's entries for a filter: [label, patch or action name,
 * disabled], null for a separator.
 * @param {CullingFilter} filter
 * @param {{ active: boolean, hasPhotos: boolean }} state
 * @returns {FilterMenuEntry[]}
 */
export function filterMenuEntries(filter, { active, hasPhotos }) {
  /** @type {(on: boolean, label: string) => string} */
  const mark = (on, label) => `${on ? '● ' : '   '}${label}`;
  const stars = [1, 2, 3, 4, 5].map((n) => /** @type {FilterMenuEntry} */ ([
    mark(filter.ratingMode !== 'all' && Number(filter.ratingMode) === n, n === 5 ? '★★★★★' : `${'★'.repeat(n)}+`),
    { ratingMode: n }, false]));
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


/**
 * The culling operations the controller and the other modules call.
 * @typedef {Object} Culling
 * @property {(rating: number) => Promise<boolean>} applyRating rates the target photos
 * @property {(picked: boolean) => Promise<boolean>} applyPicked picks or unpicks the target photos
 * @property {() => Promise<boolean>} clearAllFolderStars
 * @property {() => Promise<boolean>} clearAllFolderPicks
 * @property {() => boolean} isFilterActive filter, collection or find words in force
 * @property {(p: Photo) => boolean} matchesFilter
 * @property {(anchorEl?: HTMLElement) => unknown} openFilterMenu
 * @property {() => Promise<number | null>} resetFilters
 * @property {(anchor?: Photo | null) => Promise<number | null>} applySortAndFilter
 *   sorts and filters into the visible list; the anchor's new index, or null when a newer run took over
 * @property {(anchor?: Photo | null) => Promise<number | null>} resort the same, a failure showing nothing
 * @property {(list: Photo[], anchor?: Photo | null) => number} commitVisibleList
 * @property {() => boolean} isReadingDates
 * @property {() => void} cancelSort drops the sort run in progress (a new folder opens)
 * @property {() => void} forgetCaptureDates
 * @property {(times: Map<string, number>) => Promise<number | null>} showCaptureTimes sorts by date taken,
 *   ascending, with these times (photo path → epoch ms) in place of the photos' own until the folder or the sort changes
 * @property {() => () => void} holdList keeps the visible list while marks change (a dialog over it);
 *   the release filters again when a filter is in force
 * @property {(name: string) => unknown[]} setCollectionFilter
 * @property {(anchorEl?: HTMLElement) => unknown} openCollectionFilterMenu
 * @property {(openedAsPhoto: boolean) => void} resetForCatalog
 */

/**
 * Installs culling over the controller's interface: wires the Filter and
 * Collections buttons and follows the mark and list events.
 * @param {AppContext} c
 * @returns {Culling}
 */
export function installCulling(c) {
  let collectionFilter = '';
  /** @type {Set<string> | null} */
  let collectionPaths = null;
  let sortGeneration = 0;
  let readingDates = false;
  let holds = 0;
  /** @type {Map<string, number | null>} */
  const captureDates = new Map();
  const filterButton = /** @type {HTMLButtonElement} */ (document.getElementById('btn-filter'));
  const collectionsButton = /** @type {HTMLButtonElement} */ (document.getElementById('btn-collections'));

  /** @param {boolean} on */
  const setReadingDates = (on) => {
    if (readingDates === on) return;
    readingDates = on;
    c.events.emit('busy-changed', { readingDates: on });
  };

  // ---- marks ----
  // The records change once the store has answered ("marks-changed").
  /** @param {number} rating */
  async function applyRating(rating) {
    const n = Math.max(0, Math.min(5, Math.trunc(Number(rating)) || 0));
    const targets = c.getTargetPhotosForAction();
    if (!targets.length) return false;
    try {
      await c.api.setRating(targets.map((p) => p.fileId), n);
    } catch {
      return false;
    }
    return true;
  }

  /** @param {boolean} picked */
  async function applyPicked(picked) {
    const targets = c.getTargetPhotosForAction();
    if (!targets.length) return false;
    try {
      await c.api.setPicked(targets.map((p) => p.fileId), !!picked);
    } catch {
      return false;
    }
    return true;
  }

  /**
   * @param {'rating' | 'picked'} key
   * @param {string} message
   */
  async function clearAllFolderMarks(key, message) {
    const ids = c.allPhotos.map((p) => p.fileId);
    if (!ids.length) return false;
    try {
      if (key === 'rating') await c.api.setRating(ids, 0);
      else await c.api.setPicked(ids, false);
    } catch {
      return false;
    }
    showToast(message, 'ok', 1600);
    return true;
  }

  // Writes an answered mark into the catalog's records, the visible ones and
  // the viewer's photo, redraws the badges and marks, and filters again when
  // the filter looks at that mark.
  c.events.on('marks-changed', ({ fileIds, key, value }) => {
    const ids = new Set(fileIds);
    const shown = c.viewer.getDisplayedPhoto();
    for (const list of [c.allPhotos, c.visiblePhotos, shown ? [shown] : []]) {
      for (const p of list) {
        if (!ids.has(p.fileId)) continue;
        if (key === 'rating') p.rating = Number(value);
        else p.picked = !!value;
      }
    }
    c.grid.refreshBadgesAndStates();
    c.viewer.syncMarksAndCopied();
    if (holds === 0 && (key === 'rating' ? c.filter.ratingMode : c.filter.pickMode) !== 'all') resort();
  });

  // ---- filter ----
  function isFilterActive() {
    const f = c.filter;
    return !!collectionFilter || c.find.words().length > 0 || f.pickMode !== 'all'
      || f.ratingMode !== 'all' || !!f.copiedOnly;
  }

  /** @param {Photo} p */
  function matchesFilter(p) {
    return photoMatches(p, {
      filter: c.filter,
      folderKey: pathKey(c.currentDirectory ?? ''),
      collectionPaths,
      findWords: c.find.words(),
      findMetadata: c.find.metadataTexts(),
    });
  }

  function updateFilterButtonLabel() {
    const on = isFilterActive();
    filterButton.classList.toggle('active-toggle', on);
    filterButton.textContent = on ? `Filter (${c.visiblePhotos.length})` : 'Filter';
  }

  /** @param {HTMLElement} [anchorEl] */
  function openFilterMenu(anchorEl = filterButton) {
    const entries = filterMenuEntries(c.filter, { active: isFilterActive(), hasPhotos: c.allPhotos.length > 0 });
    const actions = {
      reset: () => resetFilters(),
      clearStars: () => clearAllFolderMarks('rating', 'Cleared all stars in folder'),
      clearPicks: () => clearAllFolderMarks('picked', 'Cleared all picks in folder'),
    };
    const items = entries.map((e) => {
      if (!e) return { separator: true };
      const [label, what, disabled] = e;
      const onClick = typeof what === 'string' ? actions[what] : () => {
        c.setFilter({ ...c.filter, ...what });
        resort();
      };
      return { label, disabled, onClick };
    });
    const r = anchorEl.getBoundingClientRect();
    return showContextMenu(r.left, r.top, items, { anchorBottomY: r.top - 4 });
  }

  function resetFilters() {
    setCollectionFilter('');
    c.setFilter({ ...ALL_PHOTOS_FILTER });
    c.find.clear();
    return resort();
  }

  // ---- sorting and filtering ----
  // A failed date read rejects with its error, the list left in catalog order.
  /** @param {Photo | null} [anchor] */
  async function applySortAndFilter(anchor = null) {
    const gen = ++sortGeneration;
    const order = c.settings.photoSortOrder ?? 'name';
    const desc = !!c.settings.photoSortDescending;
    if (order === 'dateTaken' && c.allPhotos.some((p) => p.captureEpochMs === undefined)) {
      setReadingDates(true);
      const photos = c.allPhotos;
      commitVisibleList(photos.filter((p) => matchesFilter(p)), anchor);
      let dates;
      try {
        dates = await c.api.readCaptureDates(photos.map((p) => p.fileId));
      } catch (e) {
        if (gen !== sortGeneration) return null;
        setReadingDates(false);
        throw e;
      }
      if (gen !== sortGeneration) return null;
      setReadingDates(false);
      const at = c.isViewerOpen() ? c.viewer.getActiveIndex() : c.grid.getActiveIndex();
      anchor = c.visiblePhotos[at] ?? anchor;
      const byId = new Map((Array.isArray(dates) ? dates : []).map((d) => [d?.fileId, d?.captureEpochMs]));
      for (const p of photos) {
        const t = byId.get(p.fileId);
        p.captureEpochMs = typeof t === 'number' ? t : null;
      }
    }
    if (gen !== sortGeneration) return null;
    const list = sortPhotos(c.allPhotos, order, desc, captureTime).filter((p) => matchesFilter(p));
    const idx = commitVisibleList(list, anchor);
    const shown = c.visiblePhotos[c.grid.getActiveIndex()];
    if (shown && c.catalogReady && c.currentDirectory) {
      rememberRecentSession({ folder: c.currentDirectory, photo: shown.displayPath, filter: c.filter });
    }
    return idx;
  }

  /** @param {Photo | null} [anchor] */
  function resort(anchor = null) {
    return applySortAndFilter(anchor).catch(() => null);
  }

  /** @param {Photo} p */
  function captureTime(p) {
    if (captureDates.has(p.displayPath)) return captureDates.get(p.displayPath) ?? null;
    return p.captureEpochMs ?? null;
  }

  // Replaces the visible list, keeping the anchor (or the photo at the current
  // index) in view; answers its new index.
  /**
   * @param {Photo[]} list
   * @param {Photo | null} [anchor]
   */
  function commitVisibleList(list, anchor = null) {
    const viewerOpen = c.isViewerOpen();
    const selected = c.grid.getSelectedIds();
    const current = viewerOpen ? c.viewer.getActiveIndex() : c.grid.getActiveIndex();
    const keep = anchor ?? c.visiblePhotos[current] ?? null;
    c.setVisiblePhotos(list);
    let idx = 0;
    if (keep && list.length) {
      const at = list.findIndex((p) => p.fileId === keep.fileId);
      idx = at >= 0 ? at : Math.max(0, Math.min(current, list.length - 1));
    }
    // An empty list of a folder with photos: the search or the filter hides them all.
    c.grid.filteredOut = list.length === 0 && c.allPhotos.length > 0;
    c.grid.setPhotos(list, idx, anchor ? null : selected);
    if (!c.allPhotos.length && c.catalogReady) c.showChildFolders();
    if (viewerOpen) c.viewer.updatePhotoList(list, anchor ? idx : undefined);
    c.events.emit('photos-changed', { visible: list, total: c.allPhotos.length });
    return idx;
  }

  // ---- collections ----
  // Filters by a collection's entries; an unknown or empty one counts as none.
  // Answers the entries in force.
  /** @param {string} name */
  function setCollectionFilter(name) {
    const entries = name ? (collectionGroups().get(name) ?? []) : [];
    if (entries.length) {
      collectionFilter = name;
      collectionPaths = new Set(entries.map((e) => pathKey(typeof e.photo === 'string' && e.photo ? e.photo : e.folder)));
    } else {
      collectionFilter = '';
      collectionPaths = null;
    }
    const b = collectionsButton;
    b.classList.toggle('active-toggle', !!collectionFilter);
    b.textContent = `${collectionFilter || 'Collections'} ▴`;
    b.title = collectionFilter || 'Filter by collection';
    c.folderTree?.filterCollection(collectionFilter);
    return entries;
  }

  /** @param {{ left: number, top: number }} [rect] */
  function showCollectionFilter(rect = collectionsButton.getBoundingClientRect()) {
    /** @type {import('../ui/menu.js').MenuItem[]} */
    const items = [
      { label: `${collectionFilter ? '' : '✓ '}All Collections`, onClick: () => {
        setCollectionFilter('');
        resort();
      } },
      { separator: true },
    ];
    for (const [name, entries] of collectionGroups()) {
      items.push({
        label: `${name === collectionFilter ? '✓ ' : ''}${name} (${entries.length})`,
        onClick: () => chooseCollection(name),
      });
    }
    items.push({ separator: true }, {
      label: 'Add Current Folder to Collection…',
      disabled: !c.currentDirectory,
      onClick: () => openAddToCollection(c, c.currentDirectory, []),
    });
    const r = rect ?? { left: 8, top: window.innerHeight };
    return showContextMenu(r.left, r.top, items, { anchorBottomY: r.top - 4 });
  }

  /** @param {string} name */
  function chooseCollection(name) {
    const entries = setCollectionFilter(name);
    const here = c.currentDirectory ? pathKey(c.currentDirectory) : null;
    if (!entries.length || (here && entries.some((e) => pathKey(e.folder) === here))) return resort();
    return c.openPath(entries[0].folder);
  }

  // On taking in a catalog: the find bar and the search texts go, and the
  // collection filter too when opened as a photo or without an entry here.
  /** @param {boolean} openedAsPhoto */
  function resetForCatalog(openedAsPhoto) {
    c.find.reset();
    if (!collectionFilter) return;
    const here = pathKey(c.currentDirectory ?? '');
    const entries = collectionGroups().get(collectionFilter) ?? [];
    if (openedAsPhoto || !entries.some((e) => pathKey(e.folder) === here)) setCollectionFilter('');
  }

  filterButton.addEventListener('click', () => openFilterMenu(filterButton));
  collectionsButton.addEventListener('click', () => showCollectionFilter(collectionsButton.getBoundingClientRect()));
  window.addEventListener('zs-collections-changed', () => {
    if (!collectionFilter) return;
    setCollectionFilter(collectionFilter);
    resort();
  });
  c.events.on('photos-changed', updateFilterButtonLabel);

  return {
    applyRating,
    applyPicked,
    clearAllFolderStars: () => clearAllFolderMarks('rating', 'Cleared all stars in folder'),
    clearAllFolderPicks: () => clearAllFolderMarks('picked', 'Cleared all picks in folder'),
    isFilterActive,
    matchesFilter,
    openFilterMenu,
    resetFilters,
    applySortAndFilter,
    resort,
    commitVisibleList,
    isReadingDates: () => readingDates,
    cancelSort: () => {
      sortGeneration += 1;
      setReadingDates(false);
    },
    forgetCaptureDates: () => captureDates.clear(),
    showCaptureTimes(times) {
      captureDates.clear();
      for (const [path, ms] of times) captureDates.set(path, ms);
      c.settings.photoSortOrder = 'dateTaken';
      c.settings.photoSortDescending = false;
      const order = /** @type {HTMLSelectElement | null} */ (document.getElementById('sel-sort'));
      const dir = document.getElementById('btn-sort-dir');
      if (order) order.value = 'dateTaken';
      if (dir) dir.textContent = '↑';
      c.persistSettings();
      return resort();
    },
    holdList() {
      holds += 1;
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        holds -= 1;
        if (isFilterActive()) resort();
      };
    },
    setCollectionFilter,
    openCollectionFilterMenu: (anchorEl = collectionsButton) => showCollectionFilter(anchorEl.getBoundingClientRect()),
    resetForCatalog,
  };
}
