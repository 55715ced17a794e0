// The user's actions: one row each, with its label, its keys, the view the
// keys act in, when its menu entry is enabled and what it runs. The menus
// build their entries from these rows, the keyboard maps its keys through
// them and the shortcut card lists them.
//
// Keys are chords: "Ctrl+Shift+V", "Shift+Delete", "C", "3", "Space",
// "ArrowLeft", "Ctrl+Plus". A letter is matched by the character it types
// without case, a digit 0–5 by the key's position (top row and keypad), and
// Ctrl is never Meta. The rows are in the order of the shortcut card.

import { parentPath, posixPathKey, windowsPathKey } from '../core/paths.js';
import { showToast } from '../ui/toasts.js';
import * as dialogs from './dialogs.js';
import * as flows from './flows.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('./context.js').AppContext} AppContext */

/**
 * What a menu or a key hands an action.
 * @typedef {Object} ActionArgs
 * @property {boolean} [inViewer] the viewer is the view
 * @property {boolean} [findOpen] the find bar is open
 * @property {KeyboardEvent} [event] the key that runs it
 * @property {Photo | null} [photo] the photo a context menu was opened on
 * @property {number} [index] a saved editor's index
 * @property {string} [editor] a saved editor's name
 */

/**
 * @typedef {Object} Action
 * @property {string} id
 * @property {string | ((c: AppContext, x: ActionArgs) => string)} label
 * @property {string[]} [keys] its chords
 * @property {'grid' | 'viewer'} [view] the one view its keys act in; both when absent
 * @property {boolean} [once] its keys without Ctrl act once per press, never on an auto-repeat
 * @property {string} [shortcut] the shortcut its menu entry shows when not its first key
 * @property {(c: AppContext, x: ActionArgs) => boolean} [enabled] its menu entry's state; always when absent
 * @property {(c: AppContext, x: ActionArgs) => unknown} [run] absent for a gesture that a view handles itself
 * @property {{ section: string, keys: string, text: string }} [card] its row of the shortcut card
 * @property {{ title: string, text: string }} [keeper] its card among the keeper keys
 */

/**
 * "✓ " before the chosen entry, three spaces before the others.
 * @type {(on: boolean, label: string) => string}
 */
export const checked = (on, label) => `${on ? '✓ ' : '   '}${label}`;

/**
 * The parent that "Up One Folder" opens, or null at a root (also a drive's or
 * a network share's) and for a name without a separator.
 * @param {string | null | undefined} folder
 * @param {string} [separator]
 * @returns {string | null}
 */
export function upOneFolder(folder, separator = '/') {
  const parent = parentPath(String(folder ?? ''), separator);
  const key = separator === '\\' ? windowsPathKey : posixPathKey;
  return !folder || key(parent) === key(folder) ? null : parent;
}

const HIDE_SUBFOLDERS_KEY = 'zs-hide-subfolders';
const ZOOM_STEP = 1.25;
const VIEW = 'VIEW PHOTOS';
const SHARE = 'SHARE, PRINT & DRAG ORIGINALS';
const FILES = 'FILES & SELECTION';

/** @param {AppContext} c */
const selected = (c) => c.getSelectedPhotos();
/** @param {AppContext} c */
const selectedIds = (c) => selected(c).map((p) => p.fileId);
/** @param {AppContext} c */
const selectedPaths = (c) => selected(c).map((p) => p.displayPath);
/** @param {AppContext} c */
const activePhoto = (c) => c.visiblePhotos[c.grid.getActiveIndex()] ?? null;
/** @param {AppContext} c */
const anyVisible = (c) => c.visiblePhotos.length > 0;
/** @param {AppContext} c */
const anyPhotos = (c) => c.allPhotos.length > 0;
/** @param {AppContext} c */
const folderOpen = (c) => !!c.currentDirectory;
/** @param {AppContext} c */
const pointer = (c) => /** @type {[number | undefined, number | undefined]} */ ([c.lastPointerX, c.lastPointerY]);

/**
 * The count a context menu's labels carry: " (3)" for several photos.
 * @param {AppContext} c
 * @param {ActionArgs} x
 */
function countSuffix(c, x) {
  const count = x.inViewer ? 1 : Math.max(1, c.grid.getSelectedIds().size || selected(c).length);
  return count > 1 ? ` (${count})` : '';
}

/**
 * The tray's items when it holds any, else the selected photos.
 * @param {AppContext} c
 * @returns {{ photos: Photo[], ids: number[], suffix: string }}
 */
function batchTargets(c) {
  const queued = c.batchTray.getItems();
  if (queued.length) return { photos: queued, ids: queued.map((p) => p.fileId), suffix: ` Queue (${queued.length})` };
  const photos = selected(c);
  return { photos, ids: photos.map((p) => p.fileId), suffix: ` Selected (${photos.length})` };
}

/**
 * @param {AppContext} c
 * @param {'confirmTrashDelete' | 'confirmPermanentDelete'} key
 */
function toggleConfirmation(c, key) {
  c.settings[key] = c.settings[key] === false;
  c.persistSettings();
}

// Sets or clears the key, then commits the empty list again so the cards of
// an empty folder appear or vanish at once.
/** @param {AppContext} c */
function toggleSubfolderCards(c) {
  if (localStorage.getItem(HIDE_SUBFOLDERS_KEY) !== null) localStorage.removeItem(HIDE_SUBFOLDERS_KEY);
  else localStorage.setItem(HIDE_SUBFOLDERS_KEY, '1');
  if (!c.allPhotos.length && c.catalogReady) c.culling.commitVisibleList(c.visiblePhotos, null);
}

/**
 * @param {string} id
 * @param {string} label
 * @param {string} destination
 * @param {string} title
 * @returns {Action}
 */
const portal = (id, label, destination, title) => ({ id, label, run: (c) => flows.openPortal(c, destination, title) });

/** @type {Action[]} */
export const ACTIONS = [
  // ---- the shortcut card's rows, in its order ----
  { id: 'copy-original', label: 'Copy Original', keys: ['C'], once: true, enabled: anyVisible,
    run: (c) => flows.triggerCopyC(c),
    keeper: { title: 'Copy original', text: 'Copy the active photo (or selected thumbnails) to your chosen folder.' } },
  { id: 'choose-copy-folder', label: 'Choose Copy Folder…', keys: ['V'], once: true, enabled: folderOpen,
    run: (c) => flows.promptChooseCopyFolder(c),
    keeper: { title: 'Choose copy folder', text: 'Set or change where C sends your photos.' } },
  { id: 'undo-copy', label: 'Remove Current Photo\'s Copy', keys: ['Z', 'Ctrl+Z'], once: true, enabled: anyVisible,
    run: (c) => flows.triggerUndoCopyZ(c),
    keeper: { title: 'Undo this photo\'s copy', text: 'Move its tracked copy to Trash. Keep the original.' } },

  { id: 'step', label: 'Previous / next photo', view: 'viewer',
    keys: ['ArrowLeft', 'ArrowRight', 'Shift+ArrowLeft', 'Shift+ArrowRight'],
    run: (c, { event }) => c.viewer.step(event.key === 'ArrowRight' ? 1 : -1, event),
    card: { section: VIEW, keys: '← / →', text: 'Previous / next photo' } },
  { id: 'toggle-view', label: (c, x) => (x.inViewer ? 'Thumbnails and Folders' : 'Open Photo'), keys: ['Enter', 'Space'],
    once: true, enabled: anyVisible,
    run: (c, x) => {
      if (x.inViewer) c.closePhotoViewer();
      else if (c.visiblePhotos.length) flows.openPhotoViewer(c, c.grid.getActiveIndex());
    },
    card: { section: VIEW, keys: 'Enter / Space', text: 'Photo ↔ thumbnails' } },
  { id: 'hold-zoom', label: 'Photo zoom', card: { section: VIEW, keys: 'Hold mouse', text: 'Photo zoom; move to pan' } },
  { id: 'zoom-in', label: 'Zoom In', keys: ['Ctrl+Plus'], view: 'viewer', run: (c) => c.viewer.zoomBy(ZOOM_STEP, ...pointer(c)),
    card: { section: VIEW, keys: 'Ctrl + / Ctrl −', text: 'Zoom photo in / out' } },
  { id: 'zoom-out', label: 'Zoom Out', keys: ['Ctrl+Minus'], view: 'viewer', run: (c) => c.viewer.zoomBy(1 / ZOOM_STEP, ...pointer(c)) },
  { id: 'fit-double-click', label: 'Fit photo', card: { section: VIEW, keys: 'Double-click', text: 'Fit photo to window' } },
  { id: 'fit', label: 'Fit', keys: ['Shift+0'], view: 'viewer', run: (c) => c.viewer.setFitZoom(),
    card: { section: VIEW, keys: 'Shift+0 / Shift+1', text: 'Fit / 100%' } },
  { id: 'actual-size', label: '100%', keys: ['Shift+1'], view: 'viewer', run: (c) => c.viewer.toggleLocked100(...pointer(c)) },
  { id: 'fullscreen', label: 'Toggle Full Screen', keys: ['F'], once: true, run: (c) => c.handleToggleFullscreen(),
    card: { section: VIEW, keys: 'F / I / R', text: 'Full screen / info / RAW' } },
  { id: 'show-information', label: 'Show Information', keys: ['I'], once: true, enabled: anyVisible,
    run: (c, x) => (x.inViewer ? c.viewer.toggleInspectorPin() : flows.showPhotoInfo(c, activePhoto(c))) },
  { id: 'load-full-raw', label: 'Load Full RAW', keys: ['R'], view: 'viewer', once: true, enabled: (c, x) => !!x.inViewer,
    run: (c) => c.viewer.toggleFullRaw() },
  { id: 'escape', label: 'Back', keys: ['Escape'], once: true,
    run: (c, x) => {
      if (x.inViewer) c.closePhotoViewer();
      else if (x.findOpen) c.find.close();
      else flows.minimizeWindow(c);
    },
    card: { section: VIEW, keys: 'Esc', text: 'Back to grid / minimize' } },

  { id: 'print', label: 'Print…', keys: ['Ctrl+P'], enabled: anyVisible, run: (c) => flows.openPrintSelected(c),
    card: { section: SHARE, keys: 'Ctrl+P / Print', text: 'Print photo or selection' } },
  { id: 'open-folder', label: 'Open Folder…', keys: ['Ctrl+O'], run: (c) => flows.openFolderChooser(c),
    card: { section: SHARE, keys: 'Ctrl+O', text: 'Open photo or folder' } },
  { id: 'shortcuts', label: 'Keyboard Shortcuts…', keys: ['?', 'Shift+?', 'H', '/'], once: true, shortcut: '? / H',
    run: () => dialogs.toggleShortcutsCard(shortcutCard()),
    card: { section: SHARE, keys: '? / H', text: 'Keyboard shortcuts' } },

  { id: 'select-all', label: 'Select All', keys: ['Ctrl+A'], view: 'grid', enabled: (c, x) => !x.inViewer,
    run: (c) => c.grid.selectAll(), card: { section: FILES, keys: 'Ctrl+A', text: 'Select all thumbnails' } },
  { id: 'rate-0', label: 'Clear Stars', keys: ['0'], once: true, run: (c) => c.culling.applyRating(0),
    card: { section: FILES, keys: '0–5', text: 'Clear or assign stars' } },
  ...[1, 2, 3, 4, 5].map((n) => /** @type {Action} */ ({ id: `rate-${n}`, label: '★'.repeat(n), keys: [String(n)], once: true,
    run: (c) => c.culling.applyRating(n) })),
  { id: 'pick', label: 'Pick ✓', keys: ['P'], once: true, run: (c) => c.culling.applyPicked(true),
    card: { section: FILES, keys: 'P / U', text: 'Pick / unpick' } },
  { id: 'unpick', label: 'Unpick', keys: ['U'], once: true, run: (c) => c.culling.applyPicked(false) },
  { id: 'copy', label: (c, x) => (x.photo ? `Copy${countSuffix(c, x)}` : 'Copy'), keys: ['Ctrl+C'], enabled: anyVisible,
    run: (c) => flows.handleClipboardCopyCut(c, false),
    card: { section: FILES, keys: 'Ctrl+C / X / V', text: 'Copy / cut / paste files' } },
  { id: 'cut', label: (c, x) => (x.photo ? `Cut${countSuffix(c, x)}` : 'Cut'), keys: ['Ctrl+X'], enabled: anyVisible,
    run: (c) => flows.handleClipboardCopyCut(c, true) },
  { id: 'paste', label: 'Paste', keys: ['Ctrl+V'], enabled: folderOpen, run: (c) => flows.handleClipboardPaste(c, false) },
  { id: 'move-here', label: 'Move Files Here', keys: ['Ctrl+Shift+V'], enabled: folderOpen,
    run: (c) => flows.handleClipboardPaste(c, true),
    card: { section: FILES, keys: 'Ctrl+Shift+V', text: 'Move clipboard files here' } },
  { id: 'thumbnail-size', label: 'Resize thumbnails', card: { section: FILES, keys: 'Ctrl+Wheel', text: 'Resize thumbnails' } },
  { id: 'trash', label: 'Move Photos to Trash', keys: ['Delete'], once: true, enabled: anyVisible,
    run: (c) => flows.handleDelete(c, false),
    card: { section: FILES, keys: 'Delete', text: 'Move originals to Trash' } },
  { id: 'delete-permanently', label: 'Delete Photos Permanently…', keys: ['Shift+Delete'], once: true, enabled: anyVisible,
    run: (c) => flows.handleDelete(c, true), card: { section: FILES, keys: 'Shift+Delete', text: 'Delete permanently' } },
  { id: 'tray-delete', label: 'Remove from Batch Queue',
    card: { section: FILES, keys: 'Batch: Delete', text: 'Remove queue entries only' } },

  // ---- keys without a row on the card ----
  { id: 'navigate', label: 'Move the active photo', view: 'grid',
    keys: ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown',
      'Shift+ArrowLeft', 'Shift+ArrowRight', 'Shift+ArrowUp', 'Shift+ArrowDown'],
    run: (c, { event }) => c.grid.navigateByArrow(event.key, event.shiftKey) },
  { id: 'find', label: 'Find Photos…', keys: ['Ctrl+F'], view: 'grid', enabled: (c, x) => !x.inViewer,
    run: (c) => c.find.open() },
  { id: 'filename-selection', label: 'Select by Filenames…', keys: ['Ctrl+Shift+F'], view: 'grid',
    enabled: (c, x) => !x.inViewer && anyVisible(c), run: (c) => flows.filenameSelection(c) },
  { id: 'exit', label: 'Exit', keys: ['Ctrl+Q'], run: (c) => flows.closeWindow(c) },

  // ---- File ----
  { id: 'session-folders', label: 'Session Folders & History…', run: (c) => flows.openSessionFoldersDialog(c) },
  { id: 'continue-collections', label: 'Continue & Collections…', run: (c) => flows.openContinueDialog(c) },
  { id: 'add-folder-to-collection', label: 'Add Folder to Collection…',
    run: (c) => flows.openAddToCollection(c, c.currentDirectory, []) },
  { id: 'undo-photo-move', label: 'Undo Photo Move…', run: (c) => flows.transferPhotos(c, null, true) },
  { id: 'previous-folder', label: 'Previous Folder', run: (c) => flows.openPreviousFolder(c) },
  { id: 'subfolder-cards',
    label: () => (localStorage.getItem(HIDE_SUBFOLDERS_KEY) !== null ? 'Show Subfolder Cards' : 'Hide Subfolder Cards'),
    run: (c) => toggleSubfolderCards(c) },
  { id: 'up-one-folder', label: 'Up One Folder', run: (c) => openParentFolder(c) },
  { id: 'import-cards', label: 'Import Cards…', run: (c) => flows.importCards(c) },
  { id: 'show-original', label: 'Show Original in File Manager', enabled: anyVisible,
    run: (c) => flows.showInFileManager(c, flows.currentPhoto(c)) },
  { id: 'share-with-client', label: 'Share with Client…', enabled: anyPhotos, run: (c) => flows.openShareWizard(c) },
  { id: 'order-framed-print', label: 'Order Framed Print…', enabled: anyVisible, run: (c) => flows.openOrderFramedPrint(c) },
  { id: 'export-resize', label: 'Export / Resize…', enabled: anyVisible, run: (c) => flows.openExportResize(c) },
  { id: 'social-export', label: 'Resize for Social Media (2048 px)', enabled: anyVisible, run: (c) => flows.openSocialExport(c) },
  { id: 'rename-folder', label: 'Rename Current Folder…', enabled: folderOpen,
    run: (c) => flows.openRenameFolder(c, c.currentDirectory) },
  { id: 'lightroom-folder', label: 'Add to Lightroom Classic…', enabled: (c) => !c.el.lr.disabled,
    run: (c) => flows.openLightroomForCurrentFolder(c, false) },
  { id: 'lightroom-resume', label: 'Resume Lightroom Classic Import…', run: (c) => flows.resumeLightroomImport(c) },

  // ---- Edit ----
  { id: 'transfer', label: 'Copy or Move to Folder…', run: (c) => flows.transferPhotos(c, null, false) },
  { id: 'transfer-details', label: 'Transfer details…', run: (c) => flows.openTransferDetails(c) },
  { id: 'batch-rename', label: 'Batch Rename / Time Sync…', enabled: anyVisible,
    run: (c) => flows.openBatchRename(c, selectedIds(c), false) },
  { id: 'undo-batch-rename', label: 'Undo Last Batch Rename…', run: (c) => flows.undoLastBatchRename(c) },
  { id: 'confirm-trash', label: (c) => checked(c.settings.confirmTrashDelete !== false, 'Confirm Move to Trash'),
    run: (c) => toggleConfirmation(c, 'confirmTrashDelete') },
  { id: 'confirm-permanent', label: (c) => checked(c.settings.confirmPermanentDelete !== false, 'Confirm Permanent Delete'),
    run: (c) => toggleConfirmation(c, 'confirmPermanentDelete') },
  { id: 'restore-confirmations', label: 'Restore All Confirmations', run: (c) => restoreConfirmations(c) },
  { id: 'default-apps', label: 'Set as Default…', run: (c) => flows.openDefaultApps(c) },

  // ---- View and Help ----
  ...[['dark', 'Dark (Studio)'], ['light', 'Light'], ['system', 'Match System']].map(([theme, name]) => /** @type {Action} */ ({
    id: `theme-${theme}`, label: (c) => checked((c.settings.theme ?? 'dark') === theme, name), run: (c) => c.setTheme(theme) })),
  { id: 'welcome', label: 'Welcome to Zelnor Select…', run: (c) => flows.openWelcome(c) },
  { id: 'interrupted-operations', label: 'Interrupted operations…', run: (c) => flows.showInterruptedOperations(c) },
  { id: 'about', label: 'About Zelnor Select', run: (c) => flows.openAbout(c) },

  // ---- toolbar: Lightroom, batch, share, print ----
  { id: 'lightroom-selected', label: (c) => `Add Selected to Lightroom Classic (${c.grid.explicitSelectionCount()})…`,
    enabled: (c) => c.grid.explicitSelectionCount() > 0,
    run: (c) => {
      const ids = c.grid.explicitSelectionCount() ? selectedIds(c) : [];
      flows.openLightroomTransfer(c, { fileIds: ids, folderPath: flows.lightroomFolderForSelection(c, ids) });
    } },
  { id: 'lightroom-filtered', label: (c) => `Add Filtered to Lightroom Classic (${c.visiblePhotos.length})…`,
    enabled: (c) => c.catalogReady && anyVisible(c),
    run: (c) => {
      const ids = c.visiblePhotos.map((p) => p.fileId);
      if (c.filter.copiedOnly) flows.openLightroomTransfer(c, { fileIds: ids, folderPath: null, copies: true });
      else flows.openLightroomTransfer(c, { fileIds: ids, folderPath: flows.lightroomFolderForSelection(c, ids) });
    } },
  { id: 'lightroom-all', label: (c) => `Add All to Lightroom Classic (${c.allPhotos.length})…`,
    enabled: (c) => c.catalogReady && anyVisible(c), run: (c) => flows.openLightroomForCurrentFolder(c, true) },
  { id: 'lightroom-copied', label: 'Add Copied Originals to Lightroom Classic…', enabled: (c) => c.allPhotos.some((p) => p.copied),
    run: (c) => flows.openLightroomTransfer(c, {
      fileIds: c.allPhotos.filter((p) => p.copied).map((p) => p.fileId), folderPath: null, copies: true }) },
  { id: 'batch-tray', label: 'Batch', run: (c) => flows.toggleBatchTray(c) },
  { id: 'batch-queue-add', label: 'Add Selected to Batch Queue', enabled: anyVisible, run: (c) => flows.addToBatchQueue(c) },
  { id: 'batch-queue-rename', label: (c) => `Rename${batchTargets(c).suffix}…`, enabled: (c) => batchTargets(c).ids.length > 0,
    run: (c) => flows.openBatchRename(c, batchTargets(c).ids, false) },
  { id: 'batch-queue-export', label: (c) => `Resize / Export${batchTargets(c).suffix}…`,
    enabled: (c) => batchTargets(c).ids.length > 0,
    run: (c) => flows.openExportResize(c, batchTargets(c).photos.map((p) => p.displayPath), false) },
  { id: 'batch-queue-contact-sheet', label: (c) => `Contact Sheet${batchTargets(c).suffix}…`,
    enabled: (c) => batchTargets(c).ids.length > 0, run: (c) => flows.contactSheet(c, batchTargets(c).photos) },
  { id: 'create-gallery', label: 'Create Gallery from Folder…', enabled: anyPhotos, run: (c) => flows.openShareWizard(c) },
  { id: 'share-selected', label: 'Share Selected Photos…', enabled: anyVisible,
    run: (c) => flows.openShareWizard(c, { restrict: true }) },
  { id: 'add-to-gallery', label: 'Add to Gallery…', enabled: anyVisible,
    run: (c) => flows.openShareWizard(c, { restrict: true, append: true }) },
  { id: 'update-session', label: 'Update Session…', enabled: anyVisible, run: (c) => flows.updateSession(c) },
  { id: 'print-photos', label: 'Print Photos…', shortcut: 'Ctrl+P', run: (c) => flows.openPrintSelected(c) },
  { id: 'print-order-framed', label: 'Order Framed Print…', run: (c) => flows.openOrderFramedPrint(c) },

  // ---- the gallery menu ----
  { id: 'gallery-account', label: (c) => {
    const a = c.galleryAccount;
    return `${a?.displayName || a?.email || 'Photographer'} (${a?.isPartner ? 'Partner' : 'Account'})`;
  }, enabled: () => false },
  { id: 'partner-offer',
    label: (c) => `★ You could have earned €${Math.round(partnerProfit(c) / 100)} — Apply as Partner…`,
    run: (c) => flows.openPortal(c, 'partner', 'Zelnor Dorazer — Apply as Partner') },
  { id: 'my-galleries', label: 'My Galleries…', run: (c) => flows.openMyGalleries(c) },
  { id: 'offer-studio', label: 'Offer Studio…', run: (c) => {
    showToast('Choose a published gallery to open in Offer Studio', 'info', 2200);
    flows.openMyGalleries(c);
  } },
  portal('portal-prices', 'Print Prices…', 'prices', 'Zelnor Dorazer — Print Prices'),
  portal('portal-orders', 'Orders…', 'orders', 'Zelnor Dorazer — Orders'),
  portal('portal-payouts', 'Payouts…', 'earnings', 'Zelnor Dorazer — Payouts & Earnings'),
  portal('portal-brand', 'Studio Brand…', 'brand', 'Zelnor Dorazer — Studio Brand'),
  portal('portal-partner', 'Apply as Partner…', 'partner', 'Zelnor Dorazer — Apply as Partner'),
  portal('portal-account', 'Account…', 'account', 'Zelnor Dorazer — Account'),
  { id: 'gallery-sign-out', label: 'Sign Out', run: (c) => flows.gallerySignOut(c) },
  { id: 'gallery-sign-in', label: 'Sign In to Zelnor Dorazer…', run: (c) => flows.gallerySignIn(c) },

  // ---- the photo context menu: `photo` is the one clicked, the entries act on the selection ----
  { id: 'edit-in-lightroom', label: 'Edit in Lightroom Classic…', run: (c) => flows.editInLightroom(c) },
  { id: 'edit-in-photoshop', label: 'Edit in Photoshop…', run: (c) => flows.openEditor(c, 'photoshop') },
  { id: 'edit-in-saved-app', label: (c, x) => String(x.editor), run: (c, x) => flows.openEditor(c, 'other', x.index) },
  { id: 'add-application', label: 'Add Application…', run: (c) => flows.openEditor(c, 'choose') },
  { id: 'clear-applications', label: 'Clear Saved List', run: (c) => flows.openEditor(c, 'clear') },
  { id: 'show-in-file-manager', label: 'Show in File Manager', run: (c, x) => flows.showInFileManager(c, x.photo) },
  { id: 'rename-photos', label: (c, x) => `Rename${countSuffix(c, x)}…`,
    run: (c) => flows.openBatchRename(c, selectedIds(c), false) },
  { id: 'export-photos', label: (c, x) => `Resize / Export${countSuffix(c, x)}…`,
    run: (c) => flows.openExportResize(c, selectedPaths(c), false) },
  { id: 'copy-preview', label: (c, x) => (x.photo?.isRaw ? 'Copy RAW Preview for Chat' : 'Copy Preview for Chat'),
    run: (c, x) => flows.copyPreview(c, x.photo) },
  { id: 'social-photos', label: (c, x) => `Save for Social Media${countSuffix(c, x)} (2048 px)`,
    run: (c) => flows.openSocialExport(c, selectedPaths(c)) },
  { id: 'export-jpeg', label: 'Export JPEG…', run: (c) => flows.openExportResize(c, selectedPaths(c), true) },
  { id: 'compare', label: 'Compare Photos…', run: (c) => c.comparePhotos(selected(c)) },
  { id: 'find-related', label: 'Find Related Photos…', run: (c, x) => flows.findRelated(c, x.photo) },
  { id: 'photo-info', label: 'Photo Info…', shortcut: 'I', run: (c, x) => flows.showPhotoInfo(c, x.photo) },
  { id: 'copy-names', label: 'Copy File Names', run: (c) => flows.copyNames(c, false) },
  { id: 'copy-paths', label: 'Copy Full Paths', run: (c) => flows.copyNames(c, true) },
  { id: 'add-photos-to-collection', label: 'Add Photos to Collection…',
    run: (c) => flows.openAddToCollection(c, c.currentDirectory, selectedPaths(c)) },
  { id: 'trash-photos', label: (c, x) => `Move to Trash${countSuffix(c, x)}`, shortcut: 'Del',
    run: (c) => flows.handleDelete(c, false) },

  // ---- the grid's background menu ----
  { id: 'new-folder', label: 'New folder…', run: (c) => flows.newFolder(c, c.currentDirectory) },
];

/**
 * The profit a direct sale would have made, in minor units.
 * @param {AppContext} c
 * @returns {number}
 */
export function partnerProfit(c) {
  return Number(c.galleryAccount?.directSalesOpportunity?.potential_profit_minor) || 0;
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function openParentFolder(c) {
  const parent = upOneFolder(c.currentDirectory, c.bridge.platform.separator);
  if (parent) c.openPath(parent);
}

/** @param {AppContext} c */
function restoreConfirmations(c) {
  c.settings.confirmTrashDelete = true;
  c.settings.confirmPermanentDelete = true;
  c.persistSettings();
  showToast('All deletion confirmations restored', 'ok', 1600);
}

const BY_ID = new Map(ACTIONS.map((a) => [a.id, a]));

/**
 * @param {string} id
 * @returns {Action}
 */
export function action(id) {
  const a = BY_ID.get(id);
  if (!a) throw new Error(`no action ${id}`);
  return a;
}

/**
 * Runs an action as a button does.
 * @param {AppContext} c
 * @param {string} id
 * @param {ActionArgs} [x]
 * @returns {unknown}
 */
export function runAction(c, id, x = { inViewer: c.isViewerOpen() }) {
  return action(id).run?.(c, x);
}

/**
 * The shortcut a menu entry shows: its own text, else its first key ("Del"
 * for Delete).
 * @param {Action} a
 * @returns {string | undefined}
 */
export function menuShortcut(a) {
  const key = a.shortcut ?? a.keys?.[0];
  return key?.replace(/\bDelete$/, 'Del');
}

/**
 * A table's key maps, one per view: chord to action. A duplicate id or a
 * chord bound twice in one view is an error.
 * @param {Action[]} actions
 * @returns {{ grid: Map<string, Action>, viewer: Map<string, Action>, once: Set<string> }} once: the keys, without
 *   Shift, of the actions that act once per press
 */
export function keyMaps(actions) {
  const ids = new Set();
  const maps = { grid: new Map(), viewer: new Map(), once: new Set() };
  for (const a of actions) {
    if (ids.has(a.id)) throw new Error(`action ${a.id} is listed twice`);
    ids.add(a.id);
    for (const chord of a.keys ?? []) {
      for (const view of a.view ? [a.view] : ['grid', 'viewer']) {
        const other = maps[view].get(chord);
        if (other) throw new Error(`${chord} is bound to ${other.id} and ${a.id} in the ${view}`);
        maps[view].set(chord, a);
      }
      if (a.once && !chord.startsWith('Ctrl+')) maps.once.add(chord.replace(/^Shift\+/, ''));
    }
  }
  return maps;
}

/**
 * The shortcut card's content: the keeper keys, then two columns of sections.
 * @typedef {{ keepers: { key: string, title: string, text: string }[],
 *   columns: { title: string, rows: { keys: string, text: string }[] }[][] }} ShortcutCard
 */

const CARD_COLUMNS = [[VIEW, SHARE], [FILES]];

/**
 * @param {Action[]} [actions]
 * @returns {ShortcutCard}
 */
export function shortcutCard(actions = ACTIONS) {
  return {
    keepers: actions.filter((a) => a.keeper).map((a) => ({ key: a.keys[0], ...a.keeper })),
    columns: CARD_COLUMNS.map((titles) => titles.map((title) => ({
      title, rows: actions.filter((a) => a.card?.section === title).map(({ card }) => ({ keys: card.keys, text: card.text })),
    }))),
  };
}
