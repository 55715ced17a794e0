// Hand-offs to other programs: external editors, Lightroom and the gallery.

import { baseName } from '../../core/paths.js';
import { errorText, showError, showToast } from '../../ui/toasts.js';
import { myGalleriesDialog, orderFramedPrintDialog } from '../gallery-dialogs.js';
import { startLightroomTransfer } from '../lightroom-dialog.js';
import { okOrErr, selectedPaths, selectedPhotos } from './common.js';

/** @import { AppContext } from '../context.js' */

/**
 * External editors: "photoshop", "other" (with a saved editor's index),
 * "choose" or "clear". The answer is the saved list of editor names.
 * @param {AppContext} c
 * @param {'photoshop' | 'other' | 'choose' | 'clear'} mode
 * @param {number | null} [index]
 * @returns {Promise<void>}
 */
export async function openEditor(c, mode, index = null) {
  const ids = selectedPhotos(c).map((p) => p.fileId);
  try {
    const names = await c.api.editExternally(ids, mode, index);
    if (Array.isArray(names)) c.setOtherEditors(names);
  } catch (e) {
    showError(e);
  }
}

// ---- Lightroom ----

/**
 * The open folder when the ids are every photo of a ready catalog, else null.
 * @param {AppContext} c
 * @param {number[]} ids
 * @returns {string | null}
 */
export function lightroomFolderForSelection(c, ids) {
  if (!c.catalogReady || !c.currentDirectory) return null;
  const set = new Set(ids);
  return c.allPhotos.length > 0 && c.allPhotos.every((p) => set.has(p.fileId)) ? c.currentDirectory : null;
}

/**
 * The Lightroom hand-off's options.
 * @typedef {Object} LightroomTransfer
 * @property {number[]} [fileIds]
 * @property {string | null} [folderPath] the whole folder, when the ids are all of it
 * @property {boolean} [copies] the copied originals instead of the photos
 * @property {boolean} [develop] edit rather than add
 * @property {string | null} [resumeRequestId] a pending import to resume
 */

/**
 * The Lightroom hand-off; answers once the transfer was started (or the flow
 * ended before it).
 * @param {AppContext} c
 * @param {LightroomTransfer} [options]
 * @returns {Promise<void>}
 */
export function openLightroomTransfer(c, options = {}) {
  return startLightroomTransfer({ api: c.api, confirm: (args) => c.bridge.host('dialog.message', args) },
    { ...options, onToast: okOrErr });
}

/**
 * Every photo of another folder to Lightroom. Reading that folder makes it
 * the native side's current catalog, so the shown folder is read again once
 * the send has answered.
 * @param {AppContext} c
 * @param {string} folder
 * @returns {Promise<void>}
 */
export async function openLightroomForFolder(c, folder) {
  let catalog;
  try {
    catalog = await c.api.openCatalog(folder);
  } catch (e) {
    showError(e, 'Could not read folder for Lightroom: ');
    return;
  }
  try {
    await openLightroomTransfer(c, { fileIds: catalog.photos.map((p) => p.fileId), folderPath: catalog.directory });
  } finally {
    if (c.currentDirectory) await c.reloadCurrentFolderPreservingState();
  }
}

/**
 * @param {AppContext} c
 * @param {number[]} [ids]
 * @returns {Promise<void>}
 */
export async function editInLightroom(c, ids = selectedPhotos(c).map((p) => p.fileId)) {
  if (!ids.length) return;
  await openLightroomTransfer(c, { fileIds: ids, folderPath: lightroomFolderForSelection(c, ids), develop: true });
}

/**
 * @param {AppContext} c
 * @param {boolean} [all] the whole folder even with a selection
 * @returns {Promise<void>}
 */
export async function openLightroomForCurrentFolder(c, all = false) {
  if (!c.catalogReady || !c.currentDirectory || !c.allPhotos.length) return;
  const useSelection = !all && (c.isViewerOpen() || c.grid.explicitSelectionCount() > 0);
  const photos = useSelection ? selectedPhotos(c) : c.allPhotos;
  const ids = photos.map((p) => p.fileId);
  const folderPath = useSelection && ids.length < c.allPhotos.length ? null : c.currentDirectory;
  await openLightroomTransfer(c, { fileIds: ids, folderPath });
}

/**
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function resumeLightroomImport(c) {
  let status;
  try {
    status = await c.api.lightroomStatus();
  } catch (e) {
    showError(e, 'Could not check Lightroom status: ');
    return;
  }
  if (!status?.pendingRequestId) {
    showToast('No pending Lightroom Classic import to resume.', 'info');
    return;
  }
  await openLightroomTransfer(c, { resumeRequestId: status.pendingRequestId });
}

// ---- gallery ----

/**
 * The share wizard for the open folder: restricted to the selection (the
 * explicit ids, else the viewer's photo, else the grid's selection), append
 * only, with a gallery preset, or for an update review's key.
 * @param {AppContext} c
 * @param {{ presetGalleryId?: string | null, restrict?: boolean, append?: boolean, ids?: number[] | null,
 *   updateKey?: string | null }} [options]
 * @returns {Promise<void>}
 */
export async function openShareWizard(c, { presetGalleryId = null, restrict = false, append = false, ids = null,
  updateKey = null } = {}) {
  if (!c.allPhotos.length) {
    showToast('Open a folder with photos first.', 'info');
    return;
  }
  const selected = ids ?? c.getSelectedPhotos().map((p) => p.fileId);
  await c.shareWizard.open({
    allEntries: c.allPhotos, selectedIds: new Set(selected),
    restrictToSelection: restrict, appendOnly: append, currentFolder: c.currentDirectory || null,
    activeFilter: c.filter, presetTargetGalleryId: presetGalleryId, updateKey,
    onToast: (text, isError) => showToast(text, isError ? 'err' : 'info'),
    onAccountChanged: (account) => c.setGalleryAccount(account),
    onForeignFolderRead: () => (c.currentDirectory ? c.reloadCurrentFolderPreservingState() : undefined),
  });
}

const galleryToast = (/** @type {string} */ text, /** @type {boolean} */ isError) => showToast(text, isError ? 'err' : 'info');

/**
 * Order Framed Print for the viewer's photo, else the selection, else the
 * active photo, titled with the open folder's name.
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export function openOrderFramedPrint(c) {
  const folder = c.currentDirectory ? baseName(c.currentDirectory) : '';
  return orderFramedPrintDialog({ api: c.api, bridge: c.bridge, photoPaths: selectedPaths(c), folderTitle: folder || null,
    onToast: galleryToast, onAccountChanged: (account) => c.setGalleryAccount(account) });
}

/**
 * My Galleries with the account as last read; adding photos opens the share
 * wizard on that gallery.
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export function openMyGalleries(c) {
  return myGalleriesDialog({ api: c.api, account: c.galleryAccount, onToast: galleryToast,
    onAddPhotosToGallery: (galleryId) => { void openShareWizard(c, { presetGalleryId: galleryId }); } });
}

/**
 * @param {AppContext} c
 * @param {string} destination
 * @param {string} title
 * @returns {Promise<void>}
 */
export async function openPortal(c, destination, title) {
  try {
    await c.api.galleryOpenPortal(destination, title, null);
  } catch (e) {
    showToast(`Could not open ${title || destination}: ${errorText(e)}`, 'err');
  }
}

const accountName = (a) => a?.displayName || a?.email || 'Photographer';

/**
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function gallerySignIn(c) {
  showToast('Opening Zelnor Dorazer sign-in window…', 'info');
  try {
    c.setGalleryAccount(await c.api.gallerySignIn());
  } catch (e) {
    showError(e, 'Sign-in did not complete: ');
    return;
  }
  showToast(`Signed in as ${accountName(c.galleryAccount)}`, 'info');
}

/**
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function gallerySignOut(c) {
  try {
    c.setGalleryAccount(await c.api.gallerySignOut());
  } catch (e) {
    showError(e, 'Sign out failed: ');
    // The sign-out may have taken effect here even so: the menus follow the account as it now stands.
    try {
      c.setGalleryAccount(await c.api.galleryAccountStatus(false));
    } catch {
      // the last account stays
    }
    return;
  }
  showToast('Signed out of Zelnor Dorazer', 'info');
}
