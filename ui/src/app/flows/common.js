// What the flows share: the photo a command acts on, the selection and the
// copy feedback pill.

import { remapFolderLinks, remapPhotoLinks } from '../../core/saved-links.js';
import { CopyFeedbackPill } from '../../ui/pill.js';
import { showToast } from '../../ui/toasts.js';

/** @import { Photo } from '../../core/types.js' */
/** @import { AppContext } from '../context.js' */

/**
 * The viewer's shown photo, else the grid's active photo.
 * @param {AppContext} c
 * @returns {Photo | null}
 */
export function currentPhoto(c) {
  if (c.isViewerOpen()) {
    const shown = c.viewer.getDisplayedPhoto();
    if (shown) return shown;
  }
  return c.visiblePhotos[c.grid.getActiveIndex()] ?? null;
}

/** @type {CopyFeedbackPill | null} */
let pill = null;

/** @returns {CopyFeedbackPill} */
export function copyPill() {
  if (!pill) pill = new CopyFeedbackPill();
  return pill;
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function redrawMarks(c) {
  c.grid.refreshBadgesAndStates();
  c.viewer.syncMarksAndCopied();
}

/**
 * A copy folder is chosen and confirmed.
 * @param {AppContext} c
 * @returns {boolean}
 */
export function hasCopyFolder(c) {
  return !!(c.destinationConfirmed && c.sessionDestination);
}

/** @param {AppContext} c */
export const selectedPhotos = (c) => c.getSelectedPhotos();
/** @param {AppContext} c */
export const selectedPaths = (c) => selectedPhotos(c).map((p) => p.displayPath);

/**
 * The saved links follow photos that moved; a failure is told, the links
 * left as they were.
 * @param {[string, string][]} pairs old and new photo paths
 * @returns {void}
 */
export function followMovedPhotos(pairs) {
  if (!remapPhotoLinks(pairs)) showToast('Could not update saved photo links.', 'err');
}

/**
 * The saved links follow renamed folders; a failure is told.
 * @param {{ currentPath: string, newPath: string }[]} renames
 * @returns {void}
 */
export function followRenamedFolders(renames) {
  if (!remapFolderLinks(renames)) showToast('Could not update saved folder links.', 'err');
}

/**
 * The toast callback of the hand-offs: an error, or "ok".
 * @param {string} text
 * @param {boolean} isError
 * @returns {void}
 */
export function okOrErr(text, isError) {
  showToast(text, isError ? 'err' : 'ok');
}
