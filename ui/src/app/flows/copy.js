// The copy folder: C copies the photos there, V chooses it, Z takes a copy back.

import { baseName, parentPath, pathKey } from '../../core/paths.js';
import { errorText, showError, showToast } from '../../ui/toasts.js';
import * as fileDialogs from '../file-dialogs.js';
import { copyPill, currentPhoto, hasCopyFolder, redrawMarks } from './common.js';

/** @import { Photo } from '../../core/types.js' */
/** @import { AppContext } from '../context.js' */

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function triggerCopyC(c) {
  const targets = c.getTargetPhotosForAction();
  if (!targets.length) return;
  if (!hasCopyFolder(c)) {
    promptChooseCopyFolder(c, targets);
    return;
  }
  executeCopyC(c, targets, c.sessionDestination);
}

/**
 * @param {AppContext} c
 * @param {Photo[]} photos
 * @param {string} folder the copy folder
 * @returns {Promise<void>}
 */
export async function executeCopyC(c, photos, folder) {
  const pill = copyPill();
  const token = pill.beginPending();
  let results;
  try {
    results = await c.api.copyOriginalsC(photos.map((p) => p.fileId), folder);
  } catch (e) {
    pill.finish(token, 'error', errorText(e));
    return;
  }
  const list = Array.isArray(results) ? results : [];
  let copied = 0;
  let present = 0;
  let firstError = null;
  const done = new Set();
  /** @type {string[]} */
  const missed = [];
  const byId = new Map(photos.map((p) => [p.fileId, p]));
  for (const r of list) {
    if (r?.status === 'copied') copied += 1;
    else if (r?.status === 'exists') present += 1;
    else {
      if (firstError === null) firstError = r?.error || 'Copy failed';
      missed.push(byId.get(r?.fileId)?.fileName ?? String(r?.fileId));
    }
    if (r?.status === 'copied' || r?.status === 'exists') done.add(r.fileId);
  }
  for (const p of photos) if (done.has(p.fileId)) p.copied = true;
  for (const p of c.allPhotos) if (done.has(p.fileId)) p.copied = true;
  redrawMarks(c);
  if (copied > 0) c.events.emit('folders-changed', { folder: parentPath(folder) });
  if (firstError !== null) {
    // Any failure shows as one, with its reason, the folder and the photos left out.
    const head = copied + present > 0 ? `Copied ${copied + present} of ${list.length}. ` : '';
    pill.finish(token, 'error', `${head}${firstError} — not copied to ${baseName(folder)}: ${nameList(missed)}`);
  } else if (list.length > 1) {
    let text;
    if (copied > 0) text = `Copied ${copied}`;
    else text = `Already present (${present})`;
    pill.finish(token, copied > 0 ? 'copied' : 'exists', text);
  } else if (list.length === 1) {
    pill.finish(token, copied ? 'copied' : 'exists', copied ? 'Copied' : 'Already present');
  } else {
    pill.finish(token, 'error', 'Copy failed');
  }
  if (c.filter.copiedOnly) c.culling.resort();
}

/**
 * "a.jpg, b.jpg and 3 more": the first names of a list.
 * @param {string[]} names
 * @returns {string}
 */
function nameList(names) {
  const shown = names.slice(0, 3).join(', ');
  return names.length > 3 ? `${shown} and ${names.length - 3} more` : shown;
}

/**
 * The copy folder remembered for `folder`, or null; one equal to the folder
 * itself counts as none.
 * @param {AppContext} c
 * @param {string} folder
 * @returns {string | null}
 */
export function getRememberedDestination(c, folder) {
  const key = pathKey(folder);
  let found = null;
  for (const [k, v] of Object.entries(c.settings.copyDestinationsByFolder ?? {})) if (pathKey(k) === key) found = v;
  return found && pathKey(found) !== key ? found : null;
}

/**
 * @param {AppContext} c
 * @param {string} folder the source folder
 * @param {string} dest its copy folder
 * @returns {void}
 */
export function rememberDestinationForFolder(c, folder, dest) {
  const key = pathKey(folder);
  /** @type {Record<string, string>} */
  const byFolder = {};
  for (const [k, v] of Object.entries(c.settings.copyDestinationsByFolder ?? {})) if (pathKey(k) !== key) byFolder[k] = v;
  byFolder[key] = dest;
  c.settings.copyDestinationsByFolder = byFolder;
  c.settings.copyDestination = dest;
  c.persistSettings();
}

/**
 * V: ask for the copy folder; `photos` are copied once one is confirmed.
 * @param {AppContext} c
 * @param {Photo[] | null} [photos] copied once a folder is confirmed
 * @returns {Promise<void>}
 */
export async function promptChooseCopyFolder(c, photos = null) {
  if (!c.currentDirectory) return;
  const source = c.currentDirectory;
  const viewerWasOpen = c.isViewerOpen();
  const shownName = currentPhoto(c)?.fileName;
  const names = (photos ?? c.grid.getSelectedPhotos()).map((p) => p.fileName);
  let suggestion;
  try {
    suggestion = await c.api.suggestCopyDestination(source);
  } catch (e) {
    c.holdFolderWatcher(false);
    showError(e, 'Could not prepare copy folder: ');
    return;
  }
  /**
   * @param {string} destDir
   * @param {string} [movedTo] the Originals folder the photos went to
   */
  const onConfirm = async (destDir, movedTo) => {
    let targets = photos ?? [];
    try {
      if (movedTo) {
        await c.openPath(movedTo, false, { preserveFileName: shownName, preserveSelectedFileNames: names });
        if (viewerWasOpen && c.visiblePhotos.length) await c.enterPhotoViewer(c.grid.getActiveIndex());
        c.events.emit('folders-changed', { folder: null });
        const wanted = new Set(names);
        targets = targets.length ? c.allPhotos.filter((p) => wanted.has(p.fileName)) : [];
      }
      c.confirmCopyFolder(destDir);
      rememberDestinationForFolder(c, movedTo || source, destDir);
      c.updateCopyReadout();
      if (!movedTo) await c.refreshCopiedMarkers();
    } catch (e) {
      showError(e, 'Could not prepare copy folder: ');
      return;
    } finally {
      c.holdFolderWatcher(false);
    }
    if (targets.length) await executeCopyC(c, targets, destDir);
  };
  fileDialogs.openCopyDestinationDialog(c, {
    suggestion, photoCount: c.allPhotos.length, settings: { ...c.settings },
    onUpdateSettings: (next) => {
      Object.assign(c.settings, next);
      c.persistSettings();
    },
    onBeforeOriginalsMove: () => { c.holdFolderWatcher(true); },
    onOriginalsMoveFailed: () => { c.holdFolderWatcher(false); },
    onConfirm: (destDir, movedTo) => { onConfirm(destDir, movedTo); },
  });
}

/**
 * Z: move the current photo's copy to the Trash.
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function triggerUndoCopyZ(c) {
  const photo = currentPhoto(c);
  if (!photo) return;
  if (!hasCopyFolder(c)) {
    showToast('No copy folder chosen yet', 'info', 1800);
    return;
  }
  try {
    await c.api.undoCopyZ(photo.fileId, c.sessionDestination);
  } catch (e) {
    showError(e, '', 2800);
    return;
  }
  photo.copied = false;
  for (const p of c.allPhotos) if (p.fileId === photo.fileId) p.copied = false;
  redrawMarks(c);
  showToast(`Moved copy of ${photo.fileName} to Trash`, 'ok', 1800);
  if (c.filter.copiedOnly) c.culling.resort();
}
