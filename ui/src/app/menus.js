// The command surface: the menu bar's four menus, the toolbar and footer
// menus, the marks menu, the photo context menu and the grid's background
// menu. Every menu is built when it opens, so its labels, check marks and
// enabled states are those of that moment.

import { parentPath, posixPathKey, windowsPathKey } from '../core/paths.js';
import { showContextMenu } from '../ui/menu.js';
import { showToast } from '../ui/toasts.js';
import * as flows from './flows.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('../ui/menu.js').MenuItem} MenuItem */
/** @typedef {import('./context.js').AppContext} AppContext */

/** @type {MenuItem} */
const SEP = { separator: true };
const HIDE_SUBFOLDERS_KEY = 'zs-hide-subfolders';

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

const suffixOf = (n) => (n > 1 ? ` (${n})` : '');

/** @param {AppContext} c */
const selected = (c) => c.getSelectedPhotos();

/** @param {AppContext} c */
const activePhoto = (c) => c.visiblePhotos[c.grid.getActiveIndex()] ?? null;

// ---- menu bar ----

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function fileMenuItems(c) {
  const noneVisible = !c.visiblePhotos.length;
  const noFolder = !c.currentDirectory;
  const hidden = localStorage.getItem(HIDE_SUBFOLDERS_KEY) !== null;
  return [
    { label: 'Open Folder…', shortcut: 'Ctrl+O', onClick: () => flows.openFolderChooser(c) },
    { label: 'Session Folders & History…', onClick: () => flows.openSessionFoldersDialog(c) },
    { label: 'Continue & Collections…', onClick: () => flows.openContinueDialog(c) },
    { label: 'Add Folder to Collection…', onClick: () => flows.openAddToCollection(c, c.currentDirectory, []) },
    { label: 'Undo Photo Move…', onClick: () => flows.transferPhotos(c, null, true) },
    { label: 'Previous Folder', onClick: () => flows.openPreviousFolder(c) },
    { label: hidden ? 'Show Subfolder Cards' : 'Hide Subfolder Cards', onClick: () => toggleSubfolderCards(c) },
    { label: 'Up One Folder', onClick: () => openParentFolder(c) },
    { label: 'Import Cards…', onClick: () => flows.importCards(c) },
    { label: 'Copy Original', shortcut: 'C', disabled: noneVisible, onClick: () => flows.triggerCopyC(c) },
    { label: 'Choose Copy Folder…', shortcut: 'V', disabled: noFolder, onClick: () => flows.promptChooseCopyFolder(c) },
    { label: 'Show Original in File Manager', disabled: noneVisible,
      onClick: () => flows.showInFileManager(c, flows.currentPhoto(c)) },
    { label: 'Print…', shortcut: 'Ctrl+P', disabled: noneVisible, onClick: () => flows.openPrintSelected(c) },
    SEP,
    { label: 'Share with Client…', disabled: !c.allPhotos.length, onClick: () => flows.openShareWizard(c) },
    { label: 'Order Framed Print…', disabled: noneVisible, onClick: () => flows.openOrderFramedPrint(c) },
    { label: 'Export / Resize…', disabled: noneVisible, onClick: () => flows.openExportResize(c) },
    { label: 'Resize for Social Media (2048 px)', disabled: noneVisible, onClick: () => flows.openSocialExport(c) },
    { label: 'Rename Current Folder…', disabled: noFolder, onClick: () => flows.openRenameFolder(c, c.currentDirectory) },
    SEP,
    { label: 'Add to Lightroom Classic…', disabled: c.el.lr.disabled,
      onClick: () => flows.openLightroomForCurrentFolder(c, false) },
    { label: 'Resume Lightroom Classic Import…', onClick: () => flows.resumeLightroomImport(c) },
    SEP,
    { label: 'Exit', shortcut: 'Ctrl+Q', onClick: () => flows.closeWindow(c) },
  ];
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function editMenuItems(c) {
  const noneVisible = !c.visiblePhotos.length;
  const noFolder = !c.currentDirectory;
  const inViewer = c.isViewerOpen();
  const s = c.settings ?? {};
  return [
    { label: 'Remove Current Photo\'s Copy', shortcut: 'Z', disabled: noneVisible, onClick: () => flows.triggerUndoCopyZ(c) },
    SEP,
    { label: 'Cut', shortcut: 'Ctrl+X', disabled: noneVisible, onClick: () => flows.handleClipboardCopyCut(c, true) },
    { label: 'Copy', shortcut: 'Ctrl+C', disabled: noneVisible, onClick: () => flows.handleClipboardCopyCut(c, false) },
    { label: 'Paste', shortcut: 'Ctrl+V', disabled: noFolder, onClick: () => flows.handleClipboardPaste(c, false) },
    { label: 'Move Files Here', shortcut: 'Ctrl+Shift+V', disabled: noFolder, onClick: () => flows.handleClipboardPaste(c, true) },
    { label: 'Copy or Move to Folder…', onClick: () => flows.transferPhotos(c, null, false) },
    { label: 'Transfer details…', onClick: () => flows.openTransferDetails(c) },
    { label: 'Select All', shortcut: 'Ctrl+A', disabled: inViewer, onClick: () => c.grid.selectAll() },
    { label: 'Find Photos…', shortcut: 'Ctrl+F', disabled: inViewer, onClick: () => c.find.open() },
    { label: 'Select by Filenames…', shortcut: 'Ctrl+Shift+F', disabled: inViewer || noneVisible,
      onClick: () => flows.filenameSelection(c) },
    SEP,
    { label: 'Batch Rename / Time Sync…', disabled: noneVisible,
      onClick: () => flows.openBatchRename(c, selected(c).map((p) => p.fileId), false) },
    { label: 'Undo Last Batch Rename…', onClick: () => flows.undoLastBatchRename(c) },
    SEP,
    { label: 'Move Photos to Recycle Bin', shortcut: 'Del', disabled: noneVisible, onClick: () => flows.handleDelete(c, false) },
    { label: 'Delete Photos Permanently…', shortcut: 'Shift+Del', disabled: noneVisible,
      onClick: () => flows.handleDelete(c, true) },
    { label: checked(s.confirmTrashDelete !== false, 'Confirm Move to Recycle Bin'),
      onClick: () => setConfirmation(c, 'confirmTrashDelete', s.confirmTrashDelete === false) },
    { label: checked(s.confirmPermanentDelete !== false, 'Confirm Permanent Delete'),
      onClick: () => setConfirmation(c, 'confirmPermanentDelete', s.confirmPermanentDelete === false) },
    { label: 'Restore All Confirmations', onClick: () => restoreConfirmations(c) },
    SEP,
    { label: 'Set as Default…', onClick: () => flows.openDefaultApps(c) },
  ];
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function viewMenuItems(c) {
  const noneVisible = !c.visiblePhotos.length;
  const inViewer = c.isViewerOpen();
  const theme = c.settings.theme ?? 'dark';
  return [
    { label: 'Toggle Full Screen', shortcut: 'F', onClick: () => c.handleToggleFullscreen() },
    { label: inViewer ? 'Thumbnails and Folders' : 'Open Photo', shortcut: 'Enter', disabled: noneVisible,
      onClick: () => (inViewer ? c.closePhotoViewer() : flows.openPhotoViewer(c, c.grid.getActiveIndex())) },
    { label: 'Load Full RAW', shortcut: 'R', disabled: !inViewer, onClick: () => c.viewer.toggleFullRaw() },
    { label: 'Show Information', shortcut: 'I', disabled: noneVisible,
      onClick: () => (inViewer ? c.viewer.toggleInspectorPin() : flows.showPhotoInfo(c, activePhoto(c))) },
    SEP,
    { label: 'Appearance', submenu: [
      ['dark', 'Dark (Studio)'], ['light', 'Light'], ['system', 'Match System'],
    ].map(([value, label]) => ({ label: checked(theme === value, label), onClick: () => c.setTheme(value) })) },
  ];
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function helpMenuItems(c) {
  return [
    { label: 'Keyboard Shortcuts…', shortcut: '? / H', onClick: () => flows.toggleShortcutsCard() },
    { label: 'Welcome to Zelnor Select…', onClick: () => flows.openWelcome(c) },
    { label: 'Interrupted operations…', onClick: () => flows.showInterruptedOperations(c) },
    SEP,
    { label: 'About Zelnor Select', onClick: () => flows.openAbout(c) },
  ];
}

/** @type {Record<string, (c: AppContext) => MenuItem[]>} */
const MENU_BAR = { file: fileMenuItems, edit: editMenuItems, view: viewMenuItems, help: helpMenuItems };

/**
 * Opens a menu-bar menu at the button's left edge, 2 px below it.
 * @param {AppContext} c
 * @param {string} name "file", "edit", "view" or "help"
 * @param {HTMLElement} anchor
 * @returns {HTMLDivElement | null}
 */
export function openMenuBarMenu(c, name, anchor) {
  const build = MENU_BAR[name];
  if (!build) return null;
  const r = anchor.getBoundingClientRect();
  return showContextMenu(r.left, r.bottom + 2, build(c));
}

/**
 * @param {AppContext} c
 * @param {'confirmTrashDelete' | 'confirmPermanentDelete'} key
 * @param {boolean} on
 */
function setConfirmation(c, key, on) {
  c.settings[key] = on;
  c.persistSettings();
}

/** @param {AppContext} c */
function restoreConfirmations(c) {
  c.settings.confirmTrashDelete = true;
  c.settings.confirmPermanentDelete = true;
  c.persistSettings();
  showToast('All deletion confirmations restored', 'ok', 1600);
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function openParentFolder(c) {
  const parent = upOneFolder(c.currentDirectory, c.bridge.platform.separator);
  if (parent) c.openPath(parent);
}

// Sets or clears the key, then commits the empty list again so the cards of
// an empty folder appear or vanish at once.
/** @param {AppContext} c */
function toggleSubfolderCards(c) {
  if (localStorage.getItem(HIDE_SUBFOLDERS_KEY) !== null) localStorage.removeItem(HIDE_SUBFOLDERS_KEY);
  else localStorage.setItem(HIDE_SUBFOLDERS_KEY, '1');
  if (!c.allPhotos.length && c.catalogReady) c.culling.commitVisibleList(c.visiblePhotos, null);
}

// ---- toolbar and footer menus ----

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function lightroomMenuItems(c) {
  const n = c.grid.explicitSelectionCount();
  const ids = n ? selected(c).map((p) => p.fileId) : [];
  const visible = c.visiblePhotos;
  const filtered = c.culling.isFilterActive();
  const anyCopied = c.allPhotos.some((p) => p.copied);
  const second = filtered
    ? { label: `Add Filtered to Lightroom Classic (${visible.length})…`, onClick: () => {
      const vids = visible.map((p) => p.fileId);
      if (c.filter.copiedOnly) flows.openLightroomTransfer(c, { fileIds: vids, folderPath: null, copies: true });
      else flows.openLightroomTransfer(c, { fileIds: vids, folderPath: flows.lightroomFolderForSelection(c, vids) });
    } }
    : { label: `Add All to Lightroom Classic (${c.allPhotos.length})…`,
      onClick: () => flows.openLightroomForCurrentFolder(c, true) };
  second.disabled = !c.catalogReady || !visible.length;
  return [
    { label: `Add Selected to Lightroom Classic (${n})…`, disabled: n === 0,
      onClick: () => flows.openLightroomTransfer(c, { fileIds: ids, folderPath: flows.lightroomFolderForSelection(c, ids) }) },
    second,
    { label: 'Add Copied Originals to Lightroom Classic…', disabled: !anyCopied,
      onClick: () => flows.openLightroomTransfer(c, {
        fileIds: c.allPhotos.filter((p) => p.copied).map((p) => p.fileId), folderPath: null, copies: true }) },
    SEP,
    { label: 'Resume Lightroom Classic Import…', onClick: () => flows.resumeLightroomImport(c) },
  ];
}

// The tray's items when it holds any, else the selected photos.
/**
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
 * @returns {MenuItem[]}
 */
export function batchMenuItems(c) {
  const t = batchTargets(c);
  const none = t.ids.length === 0;
  return [
    { label: 'Add Selected to Batch Queue', disabled: !c.visiblePhotos.length, onClick: () => flows.addToBatchQueue(c) },
    SEP,
    { label: `Rename${t.suffix}…`, disabled: none, onClick: () => flows.openBatchRename(c, t.ids, false) },
    { label: `Resize / Export${t.suffix}…`, disabled: none,
      onClick: () => flows.openExportResize(c, t.photos.map((p) => p.displayPath), false) },
    { label: `Contact Sheet${t.suffix}…`, disabled: none, onClick: () => flows.contactSheet(c, t.photos) },
  ];
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function shareMenuItems(c) {
  const noneVisible = !c.visiblePhotos.length;
  return [
    { label: 'Create Gallery from Folder…', disabled: !c.allPhotos.length, onClick: () => flows.openShareWizard(c) },
    { label: 'Share Selected Photos…', disabled: noneVisible, onClick: () => flows.openShareWizard(c, { restrict: true }) },
    { label: 'Add to Gallery…', disabled: noneVisible,
      onClick: () => flows.openShareWizard(c, { restrict: true, append: true }) },
    { label: 'Update Session…', disabled: noneVisible, onClick: () => flows.updateSession(c) },
  ];
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function printMenuItems(c) {
  return [
    { label: 'Print Photos…', shortcut: 'Ctrl+P', onClick: () => flows.openPrintSelected(c) },
    { label: 'Order Framed Print…', onClick: () => flows.openOrderFramedPrint(c) },
  ];
}

const PORTALS = [
  ['Print Prices…', 'prices', 'Zelnor Dorazer — Print Prices'],
  ['Orders…', 'orders', 'Zelnor Dorazer — Orders'],
  ['Payouts…', 'earnings', 'Zelnor Dorazer — Payouts & Earnings'],
  ['Studio Brand…', 'brand', 'Zelnor Dorazer — Studio Brand'],
];

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function galleryMenuItems(c) {
  const a = c.galleryAccount ?? null;
  const items = [];
  if (a?.signedIn) {
    const who = a.displayName || a.email || 'Photographer';
    items.push({ label: `${who} (${a.isPartner ? 'Partner' : 'Account'})`, disabled: true }, SEP);
  }
  const profit = Number(a?.directSalesOpportunity?.potential_profit_minor) || 0;
  if (a && !a.isPartner && profit > 0) {
    items.push({ label: `★ You could have earned €${Math.round(profit / 100)} — Apply as Partner…`,
      onClick: () => flows.openPortal(c, 'partner', 'Zelnor Dorazer — Apply as Partner') }, SEP);
  }
  items.push(
    { label: 'My Galleries…', onClick: () => flows.openMyGalleries(c) },
    { label: 'Offer Studio…', onClick: () => {
      showToast('Choose a published gallery to open in Offer Studio', 'info', 2200);
      flows.openMyGalleries(c);
    } },
    ...PORTALS.map(([label, dest, title]) => ({ label, onClick: () => flows.openPortal(c, dest, title) })),
    SEP,
    { label: 'Apply as Partner…', onClick: () => flows.openPortal(c, 'partner', 'Zelnor Dorazer — Apply as Partner') },
    { label: 'Account…', onClick: () => flows.openPortal(c, 'account', 'Zelnor Dorazer — Account') },
    SEP,
    a?.signedIn
      ? { label: 'Sign Out', onClick: () => flows.gallerySignOut(c) }
      : { label: 'Sign In to Zelnor Dorazer…', onClick: () => flows.gallerySignIn(c) },
  );
  return items;
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function marksMenuItems(c) {
  return [
    { label: 'Pick ✓', shortcut: 'P', onClick: () => c.culling.applyPicked(true) },
    { label: 'Unpick', shortcut: 'U', onClick: () => c.culling.applyPicked(false) },
    SEP,
    { label: 'Clear Stars', shortcut: '0', onClick: () => c.culling.applyRating(0) },
    ...[1, 2, 3, 4, 5].map((n) => ({ label: '★'.repeat(n), shortcut: String(n), onClick: () => c.culling.applyRating(n) })),
  ];
}

// ---- photo context menu ----

/**
 * `photo` is the one clicked; the menu acts on the selected photos.
 * @param {AppContext} c
 * @param {Photo | null | undefined} photo the one clicked
 * @param {{ inViewer?: boolean }} [options]
 * @returns {MenuItem[]}
 */
export function photoContextMenuItems(c, photo, { inViewer = c.isViewerOpen() } = {}) {
  const sel = selected(c);
  const count = inViewer ? 1 : Math.max(1, c.grid.getSelectedIds().size || sel.length);
  const s = suffixOf(count);
  const paths = () => selected(c).map((p) => p.displayPath);
  const editors = Array.isArray(c.otherEditors) ? c.otherEditors : [];
  const otherApps = [
    ...editors.map((name, i) => ({ label: String(name), onClick: () => flows.openEditor(c, 'other', i) })),
    ...(editors.length ? [SEP] : []),
    { label: 'Add Application…', onClick: () => flows.openEditor(c, 'choose') },
    ...(editors.length ? [{ label: 'Clear Saved List', onClick: () => flows.openEditor(c, 'clear') }] : []),
  ];
  const tools = [
    ...(count >= 2 && count <= 4 ? [{ label: 'Compare Photos…', onClick: () => c.comparePhotos(selected(c)) }] : []),
    { label: 'Find Related Photos…', onClick: () => flows.findRelated(c, photo) },
    { label: 'Photo Info…', shortcut: 'I', onClick: () => flows.showPhotoInfo(c, photo) },
    SEP,
    { label: 'Copy File Names', onClick: () => flows.copyNames(c, false) },
    { label: 'Copy Full Paths', onClick: () => flows.copyNames(c, true) },
    SEP,
    { label: 'Add Photos to Collection…', onClick: () => flows.openAddToCollection(c, c.currentDirectory, paths()) },
  ];
  return [
    { label: `Copy${s}`, shortcut: 'Ctrl+C', onClick: () => flows.handleClipboardCopyCut(c, false) },
    { label: `Cut${s}`, shortcut: 'Ctrl+X', onClick: () => flows.handleClipboardCopyCut(c, true) },
    { label: 'Paste', shortcut: 'Ctrl+V', onClick: () => flows.handleClipboardPaste(c, false) },
    SEP,
    { label: 'Edit in Lightroom Classic…', onClick: () => flows.editInLightroom(c) },
    { label: 'Edit in Photoshop…', onClick: () => flows.openEditor(c, 'photoshop') },
    { label: 'Edit in Other App', submenu: otherApps },
    SEP,
    { label: 'Show in File Manager', onClick: () => flows.showInFileManager(c, photo) },
    { label: 'Add to Gallery…', onClick: () => flows.openShareWizard(c, { restrict: true, append: true }) },
    SEP,
    { label: `Rename${s}…`, onClick: () => flows.openBatchRename(c, selected(c).map((p) => p.fileId), false) },
    { label: 'Resize & Export', submenu: [
      { label: `Resize / Export${s}…`, onClick: () => flows.openExportResize(c, paths(), false) },
      { label: photo?.isRaw ? 'Copy RAW Preview for Chat' : 'Copy Preview for Chat', onClick: () => flows.copyPreview(c, photo) },
      { label: `Save for Social Media${s} (2048 px)`, onClick: () => flows.openSocialExport(c, paths()) },
      { label: 'Export JPEG…', onClick: () => flows.openExportResize(c, paths(), true) },
    ] },
    SEP,
    { label: 'Photo Tools', submenu: tools },
    SEP,
    { label: `Move to Recycle Bin${s}`, shortcut: 'Del', onClick: () => flows.handleDelete(c, false) },
  ];
}

/**
 * @param {AppContext} c
 * @param {MouseEvent} e
 * @param {Photo | null | undefined} photo
 * @param {{ inViewer?: boolean }} [opts]
 * @returns {HTMLDivElement | null}
 */
export function openPhotoContextMenu(c, e, photo, opts) {
  if (!photo) return null;
  return showContextMenu(e.clientX, e.clientY, photoContextMenuItems(c, photo, opts));
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function gridBackgroundMenuItems(c) {
  return [
    { label: 'New folder…', onClick: () => flows.newFolder(c, c.currentDirectory) },
    { label: 'Add Folder to Collection…', onClick: () => flows.openAddToCollection(c, c.currentDirectory, []) },
  ];
}

// ---- wiring ----

/**
 * @param {HTMLElement} btn
 * @param {number} gap
 * @param {MenuItem[]} items
 */
function below(btn, gap, items) {
  const r = btn.getBoundingClientRect();
  return showContextMenu(r.left, r.bottom + gap, items);
}

/**
 * @param {HTMLElement} btn
 * @param {MenuItem[]} items
 */
function above(btn, items) {
  const r = btn.getBoundingClientRect();
  return showContextMenu(r.left, r.top - 4, items, { anchorBottomY: r.top - 4 });
}

/**
 * The menus the controller opens for the grid and the viewer.
 * @typedef {Object} Menus
 * @property {(e: MouseEvent, photo: Photo | undefined | null, opts?: { inViewer?: boolean }) => unknown} openPhotoContextMenu
 * @property {(e: MouseEvent) => unknown} openMarksMenu the marks menu above a point
 */

/**
 * The toolbar's Lightroom button: its count is the explicit selection, else
 * the whole folder.
 * @param {AppContext} c
 */
function updateLightroomButton(c) {
  const n = c.catalogReady ? (c.grid.explicitSelectionCount() || c.allPhotos.length) : 0;
  const b = c.el.lr;
  b.disabled = n === 0;
  b.textContent = n === 0 ? 'Lightroom' : `Lightroom (${n})`;
  if (n <= 5) b.title = 'Add up to five photos directly to Lightroom Classic.';
  else if (n < c.allPhotos.length) b.title = 'Add only the selection or choose photos in Lightroom’s Import window.';
  else b.title = 'Open Lightroom’s Import window. Review the folder and click Import.';
}

/**
 * Installs the menu bar, the toolbar and footer buttons whose menus live
 * here and the grid's background menu; the Lightroom and Open Photo buttons
 * follow the folder, list and selection events.
 * @param {AppContext} c
 * @returns {Menus}
 */
export function installMenus(c) {
  const byId = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));
  /**
   * @param {string} id
   * @param {(b: HTMLElement) => unknown} fn
   */
  const on = (id, fn) => byId(id).addEventListener('click', (e) => fn(/** @type {HTMLElement} */ (e.currentTarget)));
  for (const trigger of c.el.menubar.querySelectorAll('.menu-trigger')) {
    const t = /** @type {HTMLElement} */ (trigger);
    t.addEventListener('click', () => openMenuBarMenu(c, t.dataset.menu ?? '', t));
  }
  on('btn-open-folder', () => flows.openFolderChooser(c));
  on('btn-add-lr', () => flows.openLightroomForCurrentFolder(c, false));
  on('btn-lr-options', (b) => below(b, 3, lightroomMenuItems(c)));
  on('btn-batch-toggle', () => flows.toggleBatchTray(c));
  on('btn-batch-options', (b) => below(b, 3, batchMenuItems(c)));
  on('btn-share-client', (b) => below(b, 3, shareMenuItems(c)));
  on('btn-print', (b) => below(b, 3, printMenuItems(c)));
  on('btn-gg-menu', (b) => below(b, 4, galleryMenuItems(c)));
  on('btn-marks', (b) => above(b, marksMenuItems(c)));

  // Right clicks outside any tile; a tile's own handler takes the others.
  c.el.viewport.addEventListener('contextmenu', (e) => {
    if (e.target instanceof Element && e.target.closest('.grid-tile, .list-row')) return;
    if (!c.currentDirectory) return;
    e.preventDefault();
    showContextMenu(e.clientX, e.clientY, gridBackgroundMenuItems(c));
  });

  const follow = () => {
    updateLightroomButton(c);
    c.el.openPhoto.disabled = c.visiblePhotos.length === 0;
  };
  c.events.on('folder-opened', follow);
  c.events.on('photos-changed', follow);
  c.events.on('selection-changed', follow);

  return {
    openPhotoContextMenu: (e, photo, opts) => openPhotoContextMenu(c, e, photo, opts),
    openMarksMenu: (e) => showContextMenu(e.clientX, e.clientY - 6, marksMenuItems(c), { anchorBottomY: e.clientY - 6 }),
  };
}
