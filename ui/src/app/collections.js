// Collections: named groups of folders and single photos, kept in local
// storage as saved-link records with a non-empty group.

/** @typedef {{ folder: string, photo?: string, group: string }} CollectionEntry */

export const LIBRARY_KEY = 'zelnor.select.library.1';

/**
 * Collection name → its entries ({folder, photo?}), in order of first
 * appearance. A damaged value gives an empty map.
 * @param {Pick<Storage, 'getItem'>} [storage]
 * @returns {Map<string, CollectionEntry[]>}
 */
export function collectionGroups(storage = localStorage) {
  /** @type {Map<string, CollectionEntry[]>} */
  const groups = new Map();
  let links;
  try {
    links = JSON.parse(storage.getItem(LIBRARY_KEY) ?? '[]');
  } catch {
    return groups;
  }
  if (!Array.isArray(links)) return groups;
  for (const link of links) {
    if (!link || typeof link.group !== 'string' || !link.group) continue;
    if (typeof link.folder !== 'string' || !link.folder) continue;
    if (!groups.has(link.group)) groups.set(link.group, []);
    groups.get(link.group).push(link);
  }
  return groups;
}
