// The command surface: the menu bar's four menus, the toolbar and footer
// menus, the marks menu, the photo context menu and the grid's background
// menu, each a list of rows of the action table (actions.js). Every menu is
// built when it opens, so its labels, check marks and enabled states are
// those of that moment.

import { showContextMenu } from '../ui/menu.js';
import { action, checked, menuShortcut, partnerProfit, runAction, upOneFolder } from './actions.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('../ui/menu.js').MenuItem} MenuItem */
/** @typedef {import('./context.js').AppContext} AppContext */
/** @typedef {import('./actions.js').ActionArgs} ActionArgs */

export { checked, upOneFolder };

/** @type {MenuItem} */
const SEP = { separator: true };

/**
 * A menu's entries from action ids (SEP between groups); labels, shortcuts
 * and enabled states are the actions' at this moment.
 * @param {AppContext} c
 * @param {(string | MenuItem)[]} ids
 * @param {ActionArgs} [x] what the entries act with
 * @returns {MenuItem[]}
 */
function entries(c, ids, x = { inViewer: c.isViewerOpen() }) {
  return ids.map((id) => {
    if (typeof id !== 'string') return id;
    const a = action(id);
    /** @type {MenuItem} */
    const item = { label: typeof a.label === 'function' ? a.label(c, x) : a.label };
    const shortcut = menuShortcut(a);
    if (shortcut) item.shortcut = shortcut;
    if (a.enabled) item.disabled = !a.enabled(c, x);
    if (a.run) item.onClick = () => a.run(c, x);
    return item;
  });
}

// ---- menu bar ----

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function fileMenuItems(c) {
  return entries(c, ['open-folder', 'session-folders', 'continue-collections', 'add-folder-to-collection',
    'undo-photo-move', 'previous-folder', 'subfolder-cards', 'up-one-folder', 'import-cards', 'copy-original',
    'choose-copy-folder', 'show-original', 'print', SEP,
    'share-with-client', 'order-framed-print', 'export-resize', 'social-export', 'rename-folder', SEP,
    'lightroom-folder', 'lightroom-resume', SEP,
    'exit']);
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function editMenuItems(c) {
  return entries(c, ['undo-copy', SEP,
    'cut', 'copy', 'paste', 'move-here', 'transfer', 'transfer-details', 'select-all', 'find', 'filename-selection', SEP,
    'batch-rename', 'undo-batch-rename', SEP,
    'trash', 'delete-permanently', 'confirm-trash', 'confirm-permanent', 'restore-confirmations', SEP,
    'default-apps']);
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function viewMenuItems(c) {
  return [
    ...entries(c, ['fullscreen', 'toggle-view', 'load-full-raw', 'show-information', SEP]),
    { label: 'Appearance', submenu: entries(c, ['theme-dark', 'theme-light', 'theme-system']) },
  ];
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function helpMenuItems(c) {
  return entries(c, ['shortcuts', 'welcome', 'interrupted-operations', SEP, 'about']);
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

// ---- toolbar and footer menus ----

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function lightroomMenuItems(c) {
  return entries(c, ['lightroom-selected', c.culling.isFilterActive() ? 'lightroom-filtered' : 'lightroom-all',
    'lightroom-copied', SEP, 'lightroom-resume']);
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function batchMenuItems(c) {
  return entries(c, ['batch-queue-add', SEP, 'batch-queue-rename', 'batch-queue-export', 'batch-queue-contact-sheet']);
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function shareMenuItems(c) {
  return entries(c, ['create-gallery', 'share-selected', 'add-to-gallery', 'update-session']);
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function printMenuItems(c) {
  return entries(c, ['print-photos', 'print-order-framed']);
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function galleryMenuItems(c) {
  const a = c.galleryAccount ?? null;
  return entries(c, [
    ...(a?.signedIn ? ['gallery-account', SEP] : []),
    ...(a && !a.isPartner && partnerProfit(c) > 0 ? ['partner-offer', SEP] : []),
    'my-galleries', 'offer-studio', 'portal-prices', 'portal-orders', 'portal-payouts', 'portal-brand', SEP,
    'portal-partner', 'portal-account', SEP,
    a?.signedIn ? 'gallery-sign-out' : 'gallery-sign-in',
  ]);
}

/**
 * @param {AppContext} c
 * @returns {MenuItem[]}
 */
export function marksMenuItems(c) {
  return entries(c, ['pick', 'unpick', SEP, 'rate-0', 'rate-1', 'rate-2', 'rate-3', 'rate-4', 'rate-5']);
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
  /** @type {ActionArgs} */
  const x = { inViewer, photo };
  const count = inViewer ? 1 : Math.max(1, c.grid.getSelectedIds().size || c.getSelectedPhotos().length);
  const editors = Array.isArray(c.otherEditors) ? c.otherEditors : [];
  const otherApps = [
    ...editors.flatMap((editor, index) => entries(c, ['edit-in-saved-app'], { ...x, editor, index })),
    ...(editors.length ? [SEP] : []),
    ...entries(c, ['add-application', ...(editors.length ? ['clear-applications'] : [])], x),
  ];
  const tools = entries(c, [...(count >= 2 && count <= 4 ? ['compare'] : []), 'find-related', 'photo-info', SEP,
    'copy-names', 'copy-paths', SEP, 'add-photos-to-collection'], x);
  return [
    ...entries(c, ['copy', 'cut'], x).map(({ disabled, ...item }) => item),
    ...entries(c, ['paste', SEP, 'edit-in-lightroom', 'edit-in-photoshop'], x).map(({ disabled, ...item }) => item),
    { label: 'Edit in Other App', submenu: otherApps },
    ...entries(c, [SEP, 'show-in-file-manager'], x),
    ...entries(c, ['add-to-gallery'], x).map(({ disabled, ...item }) => item),
    ...entries(c, [SEP, 'rename-photos'], x),
    { label: 'Resize & Export', submenu: entries(c, ['export-photos', 'copy-preview', 'social-photos', 'export-jpeg'], x) },
    SEP,
    { label: 'Photo Tools', submenu: tools },
    ...entries(c, [SEP, 'trash-photos'], x),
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
  return entries(c, ['new-folder', 'add-folder-to-collection']);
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
  on('btn-open-folder', () => runAction(c, 'open-folder'));
  on('btn-add-lr', () => runAction(c, 'lightroom-folder'));
  on('btn-lr-options', (b) => below(b, 3, lightroomMenuItems(c)));
  on('btn-batch-toggle', () => runAction(c, 'batch-tray'));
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
