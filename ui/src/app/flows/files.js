// File operations on the photos and folders: clipboard, delete, new and
// renamed folders, transfers and the undo of a batch rename.

import { pathKey, remapUnder } from '../../core/paths.js';
import { showError, showToast } from '../../ui/toasts.js';
import * as fileDialogs from '../file-dialogs.js';
import { pickFolders } from '../file-dialogs.js';
import { currentPhoto, followMovedPhotos, followRenamedFolders } from './common.js';

/** @import { AppContext } from '../context.js' */

/** @param {AppContext} c */
function applyCutMarks(c) {
  for (const p of c.allPhotos) p.cutDimmed = c.cutPathKeys.has(pathKey(p.displayPath));
  c.grid.refreshBadgesAndStates();
  c.batchTray.setCutPathKeys(c.cutPathKeys);
}

/**
 * @param {AppContext} c
 * @param {boolean} isCut
 * @returns {Promise<void>}
 */
export async function handleClipboardCopyCut(c, isCut) {
  const targets = c.getTargetPhotosForAction();
  if (!targets.length) return;
  let n;
  try {
    n = await c.api.clipboardCopyCut(targets.map((p) => p.fileId), !!isCut);
  } catch (e) {
    showError(e, 'Clipboard failed: ');
    return;
  }
  n = Number(n) || 0;
  c.setCutPathKeys(new Set(isCut ? targets.map((p) => pathKey(p.displayPath)) : []));
  applyCutMarks(c);
  const files = n === 1 ? 'file' : 'files';
  showToast(isCut ? `${n} ${files} cut — paste in destination folder` : `${n} ${files} copied to clipboard`, 'info', 1800);
}

/**
 * The batch tray's copy and cut: a cut marks the tray's entries and the
 * catalog photos of those ids.
 * @param {AppContext} c
 * @param {number[]} ids
 * @param {boolean} isCut
 * @returns {Promise<void>}
 */
export async function copySpecificIdsToClipboard(c, ids, isCut) {
  if (!ids.length) return;
  try {
    await c.api.clipboardCopyCut(ids, !!isCut);
  } catch (e) {
    showError(e, 'Clipboard error: ');
    return;
  }
  const keys = new Set();
  if (isCut) {
    const wanted = new Set(ids);
    for (const p of [...c.batchTray.getItems(), ...c.allPhotos]) if (wanted.has(p.fileId)) keys.add(pathKey(p.displayPath));
  }
  c.setCutPathKeys(keys);
  applyCutMarks(c);
  const n = ids.length;
  showToast(`${isCut ? 'Cut' : 'Copied'} ${n} ${n === 1 ? 'photo' : 'photos'} to clipboard`, 'info');
}

/**
 * @param {AppContext} c
 * @param {boolean} [forceMove]
 * @param {string | null} [folder] the open folder when null
 * @returns {Promise<void>}
 */
export async function handleClipboardPaste(c, forceMove = false, folder = null) {
  const dest = folder ?? c.currentDirectory;
  if (!dest) return;
  let r;
  try {
    r = await c.api.clipboardPaste(dest, !!forceMove);
  } catch (e) {
    showError(e, 'Paste failed: ');
    return;
  }
  c.recordTransfer(r);
  const ok = Number(r?.succeeded) || 0;
  const failed = Number(r?.failed) || 0;
  if (!ok && !failed) {
    showToast('Clipboard has no files to paste', 'info', 1600);
    return;
  }
  if (r.wasMove) {
    c.setCutPathKeys(new Set());
    applyCutMarks(c);
  }
  if (pathKey(dest) === pathKey(c.currentDirectory)) c.reloadCurrentFolderPreservingState(r.newPaths ?? null);
  else if (r.wasMove) c.reloadCurrentFolderPreservingState();
  const word = r.wasMove ? 'Moved' : 'Pasted';
  if (failed) showToast(`${word} ${ok}, ${failed} failed — see Transfer details…`, 'err', 2800);
  else showToast(`${word} ${ok} ${ok === 1 ? 'file' : 'files'}`, 'ok', 1800);
}

// ---- delete ----

async function deletePaths(c, paths, permanent) {
  let n;
  try {
    n = Number(await c.api.deletePhotos(paths, !!permanent)) || 0;
  } catch (e) {
    showError(e, '', 2800);
    return;
  }
  const files = n === 1 ? 'file' : 'files';
  showToast(permanent ? `Deleted ${n} ${files} permanently` : `Moved ${n} ${files} to Trash`, 'ok', 1800);
  c.reloadCurrentFolderPreservingState();
}

/**
 * @param {AppContext} c
 * @param {boolean} permanent
 * @returns {Promise<void>}
 */
export async function handleDelete(c, permanent) {
  if (c.backgroundExportActive) {
    showToast('Wait for the background export to finish or cancel it before deleting photos.', 'err');
    return;
  }
  const targets = c.getTargetPhotosForAction();
  if (!targets.length) return;
  let paths;
  try {
    paths = await c.api.expandDeleteTargets(targets.map((p) => p.fileId));
  } catch {
    return;
  }
  if (!Array.isArray(paths) || !paths.length) return;
  const setting = permanent ? 'confirmPermanentDelete' : 'confirmTrashDelete';
  if (c.settings[setting] === false) {
    await deletePaths(c, paths, permanent);
    return;
  }
  fileDialogs.openDeleteConfirmDialog({ photoCount: targets.length, files: paths, permanent, onConfirm: (dontAskAgain) => {
    if (dontAskAgain) {
      c.settings[setting] = false;
      c.persistSettings();
    }
    deletePaths(c, paths, permanent);
  } });
}

// ---- folders ----

/**
 * @param {AppContext} c
 * @param {string} [folder]
 * @returns {void}
 */
export function openRenameFolder(c, folder = c.currentDirectory) {
  if (!folder) return;
  if (c.backgroundExportActive) {
    showToast('Wait for the background export to finish or cancel it before renaming folders.', 'err');
    return;
  }
  fileDialogs.openFolderRenameDialog(c, folder, (plan) => afterFolderRename(c, plan.items ?? []));
}

/**
 * What follows a folder rename: settings read again, saved links, tray and
 * tree moved to the new paths, the open folder reopened where it went.
 * @param {AppContext} c
 * @param {import('../file-dialogs.js').FolderRenameItem[]} items
 * @returns {Promise<void>}
 */
export async function afterFolderRename(c, items) {
  if (items.length) showToast(`Renamed folder to ${items[0].newName}`, 'ok');
  try {
    const fresh = await c.api.getSettings();
    if (fresh) c.replaceSettings({ ...fresh, copyDestinationsByFolder: fresh.copyDestinationsByFolder ?? {} });
  } catch {
    // the settings in memory stay as they were
  }
  followRenamedFolders(items);
  c.batchTray.remapPrefixes(items);
  c.events.emit('folders-renamed', { renames: items.map(({ currentPath, newPath }) => ({ currentPath, newPath })) });
  const moved = c.currentDirectory ? remapUnder(c.currentDirectory, items) : null;
  if (moved) {
    const shown = currentPhoto(c)?.fileName;
    await c.openPath(moved, false, { preserveFileName: shown });
  }
  c.events.emit('folders-changed', { folder: null });
}

/**
 * @param {AppContext} c
 * @param {string} [parent]
 * @returns {void}
 */
export function newFolder(c, parent = c.currentDirectory) {
  if (!parent) return;
  fileDialogs.openNewFolderDialog(c, parent, async (folder) => {
    await c.openPath(folder);
    c.events.emit('folders-changed', { folder: parent });
  });
}

/**
 * Photo transfer review: asks for a destination unless given (an undo never
 * asks), reviews the plan, then copies, moves or undoes the last move.
 * @param {AppContext} c
 * @param {string | null} [folder]
 * @param {boolean} [undo]
 * @param {'copy' | 'move' | null} [mode]
 * @returns {Promise<void>}
 */
export async function transferPhotos(c, folder = null, undo = false, mode = null) {
  const fileIds = undo ? [] : c.getSelectedPhotos().map((p) => p.fileId);
  let dest = undo ? '' : (folder ?? '');
  if (!undo && !dest) {
    dest = await pickFolders(c, { title: 'Choose destination folder' });
    if (!dest) return;
  }
  await fileDialogs.openTransferReviewDialog(c, { fileIds, folder: dest, undo, mode, onDone: ([text, failed, moved]) => {
    const pairs = Array.isArray(moved) ? moved : [];
    if (pairs.length) {
      c.batchTray.remapPaths(pairs);
      followMovedPhotos(pairs);
      // "Transfer details…" shows the last transfer of files, this move as well as a paste.
      c.recordTransfer({ succeeded: pairs.length, failed: failed ? 1 : 0, wasMove: true, newPaths: pairs.map((m) => m[1]),
        items: pairs.map(([source, target]) => ({ source, target, moved: true, error: null })) });
    }
    c.reloadCurrentFolderPreservingState();
    if (!undo && dest) c.events.emit('folders-changed', { folder: dest });
    showToast(String(text ?? ''), failed ? 'err' : 'ok');
  } });
}

// ---- batch rename undo ----

/**
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function undoLastBatchRename(c) {
  try {
    const can = await c.api.hasUndoableBatchRename();
    if (!can) {
      showToast('No recent batch rename to undo.', 'info');
      return;
    }
    const r = await c.api.undoLastBatchRename();
    const pairs = Array.isArray(r?.remapped) ? r.remapped : [];
    if (pairs.length) {
      c.batchTray.remapPaths(pairs);
      followMovedPhotos(pairs);
    }
    showToast(`Restored ${Number(r?.renamedFiles) || 0} file(s)`, 'ok');
    if (c.currentDirectory) c.openPath(c.currentDirectory);
  } catch (e) {
    showError(e, 'Undo rename failed: ');
  }
}
