// Sessions and collections: session folders, continue, previous folder.

import { pathKey } from '../../core/paths.js';
import { showToast } from '../../ui/toasts.js';
import * as library from '../library.js';
import { previousRecentSession } from '../recent.js';
import { linkFileName } from '../../core/saved-links.js';
import { openMyGalleries } from './handoff.js';

/** @import { AppContext } from '../context.js' */

/**
 * "Session Folders & History…" for the open folder; opening a linked folder
 * applies its saved filter once it is the open folder.
 * @param {AppContext} c
 * @returns {void}
 */
export function openSessionFoldersDialog(c) {
  if (!c.currentDirectory) return;
  library.openSessionFoldersDialog({
    folder: c.currentDirectory,
    filter: { ...c.filter },
    visible: [...c.visiblePhotos],
    api: c.api,
    onOpenLinked: async (path, filter) => {
      await c.openPath(path);
      if (filter && pathKey(c.currentDirectory) === pathKey(path)) {
        c.setFilter({ ...c.filter, ...filter });
        c.culling.resort();
      }
    },
    onMyGalleries: () => openMyGalleries(c),
    onSelectNew: (ids) => {
      const set = new Set(ids);
      const still = c.visiblePhotos.filter((p) => set.has(p.fileId)).map((p) => p.fileId);
      if (!still.length) {
        showToast('Folder changed. Check exports again.', 'info');
        return;
      }
      c.grid.setSelection(still, c.visiblePhotos.findIndex((p) => p.fileId === still[0]));
    },
  });
}

/**
 * "Continue & Collections…": a collection link opens its photo alone or its
 * folder; a recent session its folder with the photo selected and its filter.
 * @param {AppContext} c
 * @returns {void}
 */
export function openContinueDialog(c) {
  library.openContinueDialog((link) => {
    if (link.group) {
      if (link.photo) c.openPath(link.photo, true);
      else c.openPath(link.folder);
      return;
    }
    c.openPath(link.folder, false, { preserveFileName: linkFileName(link) || undefined, sessionFilter: link.filter ?? undefined });
  });
}

/**
 * @param {AppContext} c
 * @param {string} folder
 * @param {string[]} [paths] photos; the folder itself when empty
 * @returns {void}
 */
export function openAddToCollection(c, folder, paths = []) {
  library.openAddToCollection(folder, paths);
}

/**
 * "Previous Folder": the newest recent session of another folder, with its
 * filter and its photo reselected.
 * @param {AppContext} c
 * @returns {void}
 */
export function openPreviousFolder(c) {
  const prev = previousRecentSession(c.currentDirectory ?? '');
  if (!prev) return;
  c.openPath(prev.folder, false, { preserveFileName: linkFileName(prev) || undefined, sessionFilter: prev.filter ?? undefined });
}
