// The application's events: what the controller and the command API announce,
// for menus, keys, the inspector, the find bar and dialogs to follow.

import { Emitter } from '../core/emitter.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('../core/types.js').Api} Api */
/** @typedef {import('../core/types.js').Settings} Settings */
/** @typedef {import('../core/types.js').GalleryAccountStatus} GalleryAccountStatus */
/** @typedef {import('./context.js').CullingFilter} CullingFilter */

// folder-opened: a catalog became the open folder. photos-changed: the
// visible list was replaced (sort, filter, find, reload). selection-changed:
// the grid's selection or active photo changed. current-photo-changed: the
// viewer's stage went to another photo, or to another frame of it (`raw`:
// the full RAW decode), as soon as it shows it. marks-changed: the store answered a rating
// or pick command. view-mode-changed: the viewer opened or closed.
// busy-changed: capture dates are being read for the sort. find-bar-changed:
// the find bar opened or closed. folders-changed: files were created or
// moved under `folder` (null: anywhere), for the folder tree to list again.
// folders-renamed: folders got new paths, for views that keep folder paths.
// The rest announce a change of the controller's state that a module made:
// the settings read again, the filter, the copy folder, the photos cut to
// the clipboard, the folder watcher held, the last transfer, a card import
// running, the saved editors and the gallery account.
/**
 * @typedef {{
 *   'folder-opened': { directory: string, folderName: string, photoCount: number },
 *   'photos-changed': { visible: Photo[], total: number },
 *   'selection-changed': { selectedIds: Set<number>, activeIndex: number, explicitCount: number },
 *   'current-photo-changed': { photo: Photo | null, index: number, raw: boolean },
 *   'marks-changed': { fileIds: number[], key: 'rating' | 'picked', value: number | boolean },
 *   'view-mode-changed': { viewer: boolean },
 *   'busy-changed': { readingDates: boolean },
 *   'find-bar-changed': { open: boolean },
 *   'folders-changed': { folder: string | null },
 *   'folders-renamed': { renames: { currentPath: string, newPath: string }[] },
 *   'settings-replaced': { settings: Settings },
 *   'filter-changed': { filter: CullingFilter },
 *   'copy-folder-changed': { folder: string | null },
 *   'cut-changed': { pathKeys: Set<string> },
 *   'folder-watch-held': { held: boolean },
 *   'transfer-recorded': { answer: unknown },
 *   'import-changed': { running: boolean },
 *   'editors-changed': { names: string[] },
 *   'gallery-account-changed': { account: GalleryAccountStatus | null },
 * }} AppEventMap
 */

/** @typedef {Emitter<AppEventMap>} AppEvents */

/**
 * A new emitter of the application's events.
 * @returns {AppEvents}
 */
export function createAppEvents() {
  return new Emitter();
}

/**
 * The API with its two mark commands announcing "marks-changed" once the
 * store has answered, whoever sends them.
 * @param {Api} api
 * @param {AppEvents} events
 * @returns {Api}
 */
export function publishMarks(api, events) {
  return {
    ...api,
    async setRating(fileIds, rating) {
      const answer = await api.setRating(fileIds, rating);
      events.emit('marks-changed', { fileIds: [...fileIds], key: 'rating', value: rating });
      return answer;
    },
    async setPicked(fileIds, picked) {
      const answer = await api.setPicked(fileIds, picked);
      events.emit('marks-changed', { fileIds: [...fileIds], key: 'picked', value: picked });
      return answer;
    },
  };
}
