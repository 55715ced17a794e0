// Recent sessions: the last folders worked in, newest first, one per folder,
// each with its shown photo and filter; kept by the saved-links store.

import { pathKey } from '../core/paths.js';
import { loadRecentLinks, saveRecentLinks, RECENT_KEY } from '../core/saved-links.js';

/** @typedef {import('../core/saved-links.js').SavedLink} SavedLink */
/** @typedef {import('../core/saved-links.js').KeyValueStore} KeyValueStore */

export { RECENT_KEY };
export const RECENT_LIMIT = 24;

/**
 * @param {KeyValueStore} storage
 * @returns {SavedLink[]} none when the value is damaged
 */
function load(storage) {
  try {
    return loadRecentLinks(storage);
  } catch {
    return [];
  }
}

/**
 * @param {KeyValueStore} [storage]
 * @returns {SavedLink[]} newest first
 */
export function loadRecentSessions(storage = localStorage) {
  return load(storage);
}

/**
 * Puts the session first, unless the first entry already is it (same folder
 * text, photo and filter). Fires nothing; errors, a damaged list included,
 * leave the list as it was.
 * @param {{ folder: string, photo?: string, filter?: import('./context.js').CullingFilter | null }} session
 * @param {KeyValueStore} [storage]
 * @returns {void}
 */
export function rememberRecentSession({ folder, photo, filter }, storage = localStorage) {
  if (!folder) return;
  try {
    const list = loadRecentLinks(storage);
    const first = list[0];
    const copy = filter ? { ...filter } : null;
    if (first && first.folder === folder && (first.photo ?? '') === (photo ?? '')
      && JSON.stringify(first.filter ?? null) === JSON.stringify(copy)) return;
    const key = pathKey(folder);
    /** @type {SavedLink} */
    const entry = { folder, filter: copy, group: '' };
    if (photo) entry.photo = photo;
    const rest = list.filter((e) => pathKey(e.folder) !== key).slice(0, RECENT_LIMIT - 1);
    saveRecentLinks([entry, ...rest], storage);
  } catch {
    // a damaged list or full storage: the list stays as it was
  }
}

/**
 * @param {string} folder
 * @param {KeyValueStore} [storage]
 * @returns {SavedLink | null}
 */
export function findRecentSession(folder, storage = localStorage) {
  const key = pathKey(folder);
  return load(storage).find((e) => pathKey(e.folder) === key) ?? null;
}

/**
 * The newest entry for a folder other than the given one.
 * @param {string} folder
 * @param {KeyValueStore} [storage]
 * @returns {SavedLink | null}
 */
export function previousRecentSession(folder, storage = localStorage) {
  const key = pathKey(folder);
  return load(storage).find((e) => pathKey(e.folder) !== key) ?? null;
}
