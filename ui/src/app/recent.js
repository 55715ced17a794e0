// Recent sessions: the last folders worked in, newest first, one per folder,
// kept in local storage.

import { pathKey } from '../core/paths.js';

/** @typedef {Pick<Storage, 'getItem' | 'setItem'>} KeyValueStore */

/**
 * One recent session.
 * @typedef {Object} RecentSession
 * @property {string} folder
 * @property {string} fileName the photo selected last
 * @property {import('./context.js').CullingFilter | null} filter
 * @property {number} at milliseconds since the epoch
 */

export const RECENT_KEY = 'zelnor.select.library.1.recent';
export const RECENT_LIMIT = 24;

/**
 * @param {KeyValueStore} storage
 * @returns {RecentSession[]}
 */
function load(storage) {
  try {
    const list = JSON.parse(storage.getItem(RECENT_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((e) => e && typeof e.folder === 'string') : [];
  } catch {
    return [];
  }
}

/**
 * @param {KeyValueStore} [storage]
 * @returns {RecentSession[]} newest first
 */
export function loadRecentSessions(storage = localStorage) {
  return load(storage);
}

/**
 * @param {{ folder: string, fileName?: string, filter?: import('./context.js').CullingFilter | null }} session
 * @param {KeyValueStore} [storage]
 * @returns {void}
 */
export function rememberRecentSession({ folder, fileName, filter }, storage = localStorage) {
  if (!folder) return;
  const key = pathKey(folder);
  const list = load(storage).filter((e) => pathKey(e.folder) !== key);
  list.unshift({ folder, fileName: fileName ?? '', filter: filter ? { ...filter } : null, at: Date.now() });
  try {
    storage.setItem(RECENT_KEY, JSON.stringify(list.slice(0, RECENT_LIMIT)));
  } catch {
    // storage full or unavailable: the list stays as it was
  }
}

/**
 * @param {string} folder
 * @param {KeyValueStore} [storage]
 * @returns {RecentSession | null}
 */
export function findRecentSession(folder, storage = localStorage) {
  const key = pathKey(folder);
  return load(storage).find((e) => pathKey(e.folder) === key) ?? null;
}

/**
 * The newest entry for a folder other than the given one.
 * @param {string} folder
 * @param {KeyValueStore} [storage]
 * @returns {RecentSession | null}
 */
export function previousRecentSession(folder, storage = localStorage) {
  const key = pathKey(folder);
  return load(storage).find((e) => pathKey(e.folder) !== key) ?? null;
}
