// The saved-links store in local storage: recent sessions under the recent
// key, collection entries under the library key, both as SavedLink records.
// The one reader and writer of both keys. A damaged value is an error to the
// caller and is never rewritten here.

import { baseName, joinPath, parentPath, pathKey, remapUnder } from './paths.js';

/**
 * A pick, rating and copied filter as recent sessions and saved filters keep it.
 * @typedef {{ pickMode: 'all' | 'picked' | 'unpicked', ratingMode: 'all' | 'unrated' | number, copiedOnly: boolean }} LinkFilter
 */

/**
 * One saved link: a recent session (group "") or a collection entry. A
 * collection entry without `photo` stands for the whole folder.
 * @typedef {Object} SavedLink
 * @property {string} folder the folder path as shown
 * @property {string} [photo] full path of a photo
 * @property {LinkFilter | null} [filter]
 * @property {string} group the collection's name, "" for a recent session
 */

/** @typedef {Pick<Storage, 'getItem' | 'setItem'>} KeyValueStore */

export const LIBRARY_KEY = 'zelnor.select.library.1';
export const RECENT_KEY = `${LIBRARY_KEY}.recent`;
export const COLLECTIONS_CHANGED = 'zs-collections-changed';

/**
 * The records of one key; throws on damaged JSON or a value that is not a list.
 * Records without a folder text are left out. Older recent entries kept the
 * photo's file name as `fileName`; it is read as the photo in their folder.
 * @param {KeyValueStore} storage
 * @param {string} key
 * @param {boolean} recent
 * @returns {SavedLink[]}
 */
function readKey(storage, key, recent) {
  const text = storage.getItem(key);
  if (text === null || text === undefined) return [];
  const list = JSON.parse(text);
  if (!Array.isArray(list)) throw new Error(`${key} is not a list`);
  /** @type {SavedLink[]} */
  const out = [];
  for (const e of list) {
    if (!e || typeof e !== 'object' || typeof e.folder !== 'string' || !e.folder) continue;
    const group = recent ? '' : (typeof e.group === 'string' ? e.group : '');
    if (!recent && !group) continue;
    /** @type {SavedLink} */
    const link = { folder: e.folder, group };
    if (typeof e.photo === 'string' && e.photo) link.photo = e.photo;
    else if (recent && typeof e.fileName === 'string' && e.fileName) link.photo = joinPath(e.folder, e.fileName);
    if (e.filter && typeof e.filter === 'object') link.filter = { ...e.filter };
    else if (recent) link.filter = null;
    out.push(link);
  }
  return out;
}

/**
 * The recent sessions, newest first; throws on a damaged value.
 * @param {KeyValueStore} [storage]
 * @returns {SavedLink[]}
 */
export function loadRecentLinks(storage = localStorage) {
  return readKey(storage, RECENT_KEY, true);
}

/**
 * The collection entries in insertion order; throws on a damaged value.
 * @param {KeyValueStore} [storage]
 * @returns {SavedLink[]}
 */
export function loadCollectionLinks(storage = localStorage) {
  return readKey(storage, LIBRARY_KEY, false);
}

/**
 * The recent sessions followed by the collection entries; throws on a damaged value.
 * @param {KeyValueStore} [storage]
 * @returns {SavedLink[]}
 */
export function loadSavedLinks(storage = localStorage) {
  return [...loadRecentLinks(storage), ...loadCollectionLinks(storage)];
}

/**
 * Replaces the recent list; fires nothing. Throws when the storage refuses.
 * @param {SavedLink[]} links
 * @param {KeyValueStore} [storage]
 * @returns {void}
 */
export function saveRecentLinks(links, storage = localStorage) {
  storage.setItem(RECENT_KEY, JSON.stringify(links.map((l) => ({ ...l, group: '' }))));
}

/**
 * Writes the links with a group to the library key and the others to the
 * recent key, each replacing its whole value, then fires "zs-collections-changed".
 * Throws when the storage refuses.
 * @param {SavedLink[]} links
 * @param {KeyValueStore} [storage]
 * @returns {void}
 */
export function saveSavedLinks(links, storage = localStorage) {
  storage.setItem(LIBRARY_KEY, JSON.stringify(links.filter((l) => l.group)));
  saveRecentLinks(links.filter((l) => !l.group), storage);
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(COLLECTIONS_CHANGED));
}

/**
 * @typedef {Object} StoreOptions
 * @property {KeyValueStore} [storage]
 * @property {(text: string, kind: 'ok' | 'err') => unknown} [toast] how a change of the collections is told
 */

/**
 * After photos moved: a collection entry follows its photo (path and folder);
 * a recent session keeps its photo only when it stayed in the session's
 * folder, else it loses the photo and keeps the folder.
 * @param {[string, string][]} pairs old and new photo paths
 * @param {{ storage?: KeyValueStore }} [options]
 * @returns {boolean} saved; false when the stored links could not be read or written, nothing rewritten
 */
export function remapPhotoLinks(pairs, { storage = localStorage } = {}) {
  try {
    const moved = new Map(pairs.map(([from, to]) => [pathKey(from), to]));
    const links = loadSavedLinks(storage);
    let changed = false;
    for (const link of links) {
      const to = link.photo ? moved.get(pathKey(link.photo)) : undefined;
      if (to === undefined) continue;
      const folder = parentPath(to);
      changed = true;
      if (link.group) {
        link.photo = to;
        link.folder = folder;
      } else if (pathKey(folder) === pathKey(link.folder)) {
        link.photo = to;
      } else {
        delete link.photo;
      }
    }
    if (changed) saveSavedLinks(links, storage);
    return true;
  } catch {
    return false;
  }
}

/**
 * After folder renames: every folder and photo path that is a renamed folder
 * or lies under one is rewritten, longest current path first.
 * @param {{ currentPath: string, newPath: string }[]} renames
 * @param {{ storage?: KeyValueStore }} [options]
 * @returns {boolean} saved; false when the stored links could not be read or written, nothing rewritten
 */
export function remapFolderLinks(renames, { storage = localStorage } = {}) {
  try {
    const links = loadSavedLinks(storage);
    let changed = false;
    for (const link of links) {
      const folder = remapUnder(link.folder, renames) ?? link.folder;
      const photo = link.photo ? (remapUnder(link.photo, renames) ?? link.photo) : undefined;
      if (folder !== link.folder || photo !== link.photo) changed = true;
      link.folder = folder;
      if (photo !== undefined) link.photo = photo;
    }
    if (changed) saveSavedLinks(links, storage);
    return true;
  } catch {
    return false;
  }
}

/**
 * The photo's file name of a link, "" without one.
 * @param {SavedLink | null | undefined} link
 * @returns {string}
 */
export function linkFileName(link) {
  return link?.photo ? baseName(link.photo) : '';
}
