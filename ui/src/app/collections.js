// Collections: named groups of folders and single photos, kept by the
// saved-links store as records with a non-empty group.

import { pathKey } from '../core/paths.js';
import { loadCollectionLinks, loadSavedLinks, saveSavedLinks, LIBRARY_KEY } from '../core/saved-links.js';
import { errorText, showToast } from '../ui/toasts.js';

/** @typedef {import('../core/saved-links.js').SavedLink} SavedLink */
/** @typedef {import('../core/saved-links.js').StoreOptions} StoreOptions */
/** @typedef {SavedLink} CollectionEntry */

export { LIBRARY_KEY };

export const SUGGESTED_COLLECTIONS = Object.freeze(['Weddings', 'Families', 'Portraits', 'Events', 'Portfolio']);

/**
 * Collection name → its entries, in order of first appearance. A damaged
 * value gives an empty map.
 * @param {Pick<Storage, 'getItem' | 'setItem'>} [storage]
 * @returns {Map<string, CollectionEntry[]>}
 */
export function collectionGroups(storage = localStorage) {
  /** @type {Map<string, CollectionEntry[]>} */
  const groups = new Map();
  let links;
  try {
    links = loadCollectionLinks(storage);
  } catch {
    return groups;
  }
  for (const link of links) {
    if (!groups.has(link.group)) groups.set(link.group, []);
    groups.get(link.group).push(link);
  }
  return groups;
}

/**
 * The suggested names, then the existing collections' names, without repeats.
 * @param {Pick<Storage, 'getItem' | 'setItem'>} [storage]
 * @returns {string[]}
 */
export function collectionNames(storage = localStorage) {
  return [...new Set([...SUGGESTED_COLLECTIONS, ...collectionGroups(storage).keys()])];
}

/**
 * Adds a folder (no photos) or photos of it to a collection, or removes the
 * matching entries; toasts the outcome.
 * @param {string} name
 * @param {string} folder
 * @param {string[]} photos
 * @param {boolean} [remove]
 * @param {StoreOptions} [options]
 * @returns {boolean} saved
 */
export function setCollectionMembership(name, folder, photos, remove = false, { storage = localStorage, toast = showToast } = {}) {
  try {
    const links = loadSavedLinks(storage);
    const folderKey = pathKey(folder);
    const photoKeys = new Set(photos.map(pathKey));
    /** @param {SavedLink} l */
    const matches = (l) => l.group === name && pathKey(l.folder) === folderKey
      && (l.photo ? photoKeys.has(pathKey(l.photo)) : photos.length === 0);
    if (remove) {
      saveSavedLinks(links.filter((l) => !matches(l)), storage);
    } else {
      const held = (/** @type {string | undefined} */ photo) => links.some((l) => l.group === name
        && pathKey(l.folder) === folderKey && (photo ? !!l.photo && pathKey(l.photo) === pathKey(photo) : !l.photo));
      const wanted = photos.length ? photos : [undefined];
      for (const photo of wanted) {
        if (held(photo)) continue;
        links.push(photo ? { folder, photo, group: name } : { folder, group: name });
      }
      saveSavedLinks(links, storage);
    }
    toast(remove ? `Removed from ${name}` : `Added to ${name}`, 'ok');
    return true;
  } catch (e) {
    toast(errorText(e), 'err');
    return false;
  }
}
