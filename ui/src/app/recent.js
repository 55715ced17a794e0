// Recent sessions: the last folders worked in, newest first, one per folder,
// kept in local storage.

import { pathKey } from '../core/paths.js';

export const RECENT_KEY = 'zelnor.select.library.1.recent';
export const RECENT_LIMIT = 24;

function load(storage) {
  try {
    const list = JSON.parse(storage.getItem(RECENT_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((e) => e && typeof e.folder === 'string') : [];
  } catch {
    return [];
  }
}

export function loadRecentSessions(storage = localStorage) {
  return load(storage);
}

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

export function findRecentSession(folder, storage = localStorage) {
  const key = pathKey(folder);
  return load(storage).find((e) => pathKey(e.folder) === key) ?? null;
}

// The newest entry for a folder other than the given one.
export function previousRecentSession(folder, storage = localStorage) {
  const key = pathKey(folder);
  return load(storage).find((e) => pathKey(e.folder) !== key) ?? null;
}
