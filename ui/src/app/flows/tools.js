// Photo tools: print, export, batch rename, file names, copies of names and
// previews, and the batch tray.

import { baseName, pathKey } from '../../core/paths.js';
import { previewUrl } from '../../core/urls.js';
import { showError, showToast } from '../../ui/toasts.js';
import { openFilenameSelection } from '../filenames.js';
import { openBatchRenameWizard } from '../rename-wizard.js';
import { openExportDialog, startSocialExport } from '../export-dialogs.js';
import { openPrintDialog } from '../print-dialog.js';
import { canvasPng, copyPngWhenMade, loadCanvasImage, openContactSheet, openRelatedPhotos, openUpdateSession,
  reviewUpdate as reviewUpdateOf } from '../photo-tools.js';
import { followMovedPhotos, okOrErr, selectedPaths, selectedPhotos } from './common.js';
import { editInLightroom, openShareWizard } from './handoff.js';

/** @import { Photo } from '../../core/types.js' */
/** @import { AppContext } from '../context.js' */

/**
 * The print dialog on `ids`, the selected photos by default.
 * @param {AppContext} c
 * @param {number[]} [ids]
 * @returns {Promise<boolean>} whether it opened
 */
export function openPrintSelected(c, ids = selectedPhotos(c).map((p) => p.fileId)) {
  return openPrintDialog(c.api, { fileIds: ids, onToast: okOrErr });
}

/**
 * The "Export / Resize" dialog on `paths` (the JPEG preset: "Export JPEG…").
 * @param {AppContext} c
 * @param {string[]} [paths]
 * @param {boolean} [jpegPreset]
 * @returns {Promise<unknown>}
 */
export function openExportResize(c, paths = selectedPaths(c), jpegPreset = false) {
  return openExportDialog(c, { photoPaths: paths, currentFolder: c.currentDirectory, settings: c.settings, jpegPreset });
}

/**
 * The one-click social-media export of `paths` from the open folder.
 * @param {AppContext} c
 * @param {string[]} [paths]
 * @returns {Promise<unknown>}
 */
export function openSocialExport(c, paths = selectedPaths(c)) {
  return startSocialExport(c, { photoPaths: paths, currentFolder: c.currentDirectory });
}

/**
 * The batch rename wizard on `ids`, or on the visible photos when none are
 * given; the folder's name is the first prefix. Times applied to the grid sort
 * it by date taken; a rename or its undo reopens the folder.
 * @param {AppContext} c
 * @param {number[] | null} [ids]
 * @param {boolean} [updateSession] "Insert by time": the insert template, and the new paths selected afterwards
 * @returns {Promise<unknown>}
 */
export async function openBatchRename(c, ids = null, updateSession = false) {
  if (c.backgroundExportActive) {
    showToast('Wait for the background export to finish or cancel it before batch renaming.', 'err');
    return null;
  }
  const fileIds = ids?.length ? ids : c.visiblePhotos.map((p) => p.fileId);
  const folder = c.currentDirectory;
  return openBatchRenameWizard(c.api, {
    fileIds,
    updateSession,
    defaultPrefix: baseName(folder) || 'Shoot',
    onToast: (text, isError) => showToast(text, isError ? 'err' : 'ok'),
    onGridTimes: (times) => c.culling.showCaptureTimes(times),
    onRenamed: (remapped, newPaths) => {
      c.batchTray.remapPaths(remapped);
      followMovedPhotos(remapped);
      if (!folder || pathKey(folder) !== pathKey(c.currentDirectory)) return;
      if (newPaths?.length) c.reloadCurrentFolderPreservingState(newPaths);
      else c.openPath(folder);
    },
  });
}

/**
 * "Select by Filenames" over the visible photos: the ticked photos become an
 * explicit selection (the first active and in view), or go to Lightroom.
 * Nothing changes when the visible list was replaced meanwhile.
 * @param {AppContext} c
 * @returns {void}
 */
export function filenameSelection(c) {
  if (!c.visiblePhotos.length || c.isViewerOpen()) return;
  const list = c.visiblePhotos;
  openFilenameSelection(list, (indices, lightroom, linkedIds) => {
    if (c.visiblePhotos !== list) {
      showToast('The folder changed. Please check the filenames again.', 'info');
      return;
    }
    const ids = linkedIds.length ? linkedIds : indices.map((i) => list[i]?.fileId).filter((id) => id !== undefined);
    if (!linkedIds.length && ids.length) c.grid.setSelection(ids, indices[0]);
    if (lightroom && ids.length) editInLightroom(c, ids);
  }, { api: c.api });
}

/**
 * The Contact Sheet card for 1 to 60 photos.
 * @param {AppContext} c
 * @param {Photo[]} [photos]
 * @returns {void}
 */
export function contactSheet(c, photos = selectedPhotos(c)) {
  if (photos.length < 1 || photos.length > 60) {
    showToast('Select 1–60 photos per sheet.', 'info');
    return;
  }
  openContactSheet(photos, { onToast: okOrErr });
}

/**
 * The Related Photos card: the recorded copies and exports of `photo`.
 * @param {AppContext} c
 * @param {Photo | null | undefined} photo
 * @returns {Promise<void>}
 */
export async function findRelated(c, photo) {
  if (!photo) return;
  await openRelatedPhotos({
    api: c.api,
    visiblePhotos: () => c.visiblePhotos,
    compare: (a, b) => c.comparePhotos([a, b], true),
    print: (id) => { void openPrintSelected(c, [id]); },
    open: (path) => { void c.openPath(path, true); },
    onToast: okOrErr,
  }, photo);
}

/**
 * File names or full paths of the selected photos, one per line.
 * @param {AppContext} c
 * @param {boolean} fullPaths
 * @returns {Promise<void>}
 */
export async function copyNames(c, fullPaths) {
  const photos = selectedPhotos(c);
  if (!photos.length) return;
  const text = photos.map((p) => (fullPaths ? p.displayPath : p.fileName)).join('\r\n');
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    showError(e);
    return;
  }
  showToast(fullPaths ? 'Paths copied' : 'File names copied', 'ok');
}

/**
 * The fast preview, longer side at most 1600 px, as a PNG on the clipboard.
 * @param {AppContext} c
 * @param {Photo | null | undefined} photo
 * @returns {Promise<void>}
 */
export async function copyPreview(c, photo) {
  if (!photo) return;
  try {
    await copyPngWhenMade(async () => {
      const img = await loadCanvasImage(previewUrl(photo.fileId, 'fast', photo.versionKey));
      const w0 = img.naturalWidth;
      const h0 = img.naturalHeight;
      const f = Math.min(1, 1600 / Math.max(w0, h0, 1));
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(w0 * f));
      canvas.height = Math.max(1, Math.round(h0 * f));
      const g = canvas.getContext('2d', { colorSpace: 'srgb' });
      g.imageSmoothingEnabled = true;
      g.imageSmoothingQuality = 'high';
      g.drawImage(img, 0, 0, canvas.width, canvas.height);
      const blob = await canvasPng(canvas);
      if (!blob) throw new Error('Cannot encode preview');
      return blob;
    });
  } catch (e) {
    showError(e, 'Cannot copy preview · ');
    return;
  }
  showToast(photo.isRaw ? 'RAW preview copied' : 'Preview copied', 'ok');
}

/**
 * "Add Selected to Batch Queue".
 * @param {AppContext} c
 * @returns {void}
 */
export function addToBatchQueue(c) {
  const photos = c.getSelectedPhotos();
  if (!photos.length) return;
  const added = c.batchTray.addPhotos(photos);
  showBatchTray(c, true);
  showToast(added ? `Added ${added} ${added === 1 ? 'photo' : 'photos'} to Batch Queue` : 'Already in Batch Queue', added ? 'ok' : 'info');
}

/**
 * @param {AppContext} c
 * @param {boolean} shown
 * @returns {void}
 */
export function showBatchTray(c, shown) {
  c.el.tray.classList.toggle('hidden', !shown);
  c.el.batch.classList.toggle('active-toggle', shown);
}

/**
 * The Batch button: show or hide the tray.
 * @param {AppContext} c
 * @returns {void}
 */
export function toggleBatchTray(c) {
  showBatchTray(c, c.el.tray.classList.contains('hidden'));
}

/**
 * What the update-session card and its review need of the controller.
 * @param {AppContext} c
 * @returns {import('../photo-tools.js').UpdateDeps}
 */
function updateDeps(c) {
  return {
    folder: c.currentDirectory,
    allPhotos: () => c.allPhotos,
    insertByTime: (ids) => { void openBatchRename(c, ids, true); },
    share: (ids, key) => openShareWizard(c, { restrict: true, append: true, ids, updateKey: key }),
    onToast: okOrErr,
  };
}

/**
 * The Update Session card for the selected photos of the open folder.
 * @param {AppContext} c
 * @returns {void}
 */
export function updateSession(c) {
  const photos = selectedPhotos(c);
  if (!photos.length || !c.currentDirectory) return;
  openUpdateSession(updateDeps(c), photos);
}

/**
 * An update's paths to gallery review: stored under the folder's key, then the
 * share wizard restricted to them.
 * @param {AppContext} c
 * @param {string} folder
 * @param {string[]} paths
 * @returns {boolean}
 */
export function reviewUpdate(c, folder, paths) {
  return reviewUpdateOf(updateDeps(c), folder, paths);
}
