// The page's layout under the controller: the panes it mounts (grid, tree,
// tray, viewer), the controls it wires (toolbar, footer, sort, size, the
// sidebar divider), the drops it takes, and the settings shown in them.

import { pathKey } from '../core/paths.js';
import { showError, showToast } from '../ui/toasts.js';
import { PhotoGrid } from './grid.js';
import { runAction } from './actions.js';
import * as flows from './flows.js';
import { PhotoViewer } from './viewer.js';
import { installInspector } from './inspector.js';
import { BatchQueueTray } from './batch-tray.js';
import { FolderTree } from './tree.js';
import { el } from '../ui/dom.js';

/** @import { AppController } from './controller.js' */

// ---- layout ----
/**
 * @param {AppController} ctl
 * @returns {void}
 */
export function mountLayout(ctl) {
  const app = document.getElementById('app') ?? document.body.appendChild(el('div', { id: 'app' }));
  const btn = (id, text, cls = 'sp-btn', extra = {}) => el('button', { id, class: cls, text, type: 'button', ...extra });
  const menubar = el('nav', { id: 'menubar', class: 'menubar' },
    ...[['file', 'File'], ['edit', 'Edit'], ['view', 'View'], ['help', 'Help']]
      .map(([m, t]) => el('button', { class: 'menu-trigger', 'data-menu': m, text: t, type: 'button' })));
  const zoom = el('div', { id: 'seg-zoom', class: 'segmented' },
    ...[['auto', 'Auto'], ['pct50', '50%'], ['pct100', '100%'], ['pct200', '200%']]
      .map(([z, t]) => el('button', { 'data-zoom': z, text: t, type: 'button' })));
  const lr = btn('btn-add-lr', 'Lightroom');
  lr.disabled = true;
  const toolbarRow = el('div', { class: 'toolbar-row' },
    btn('btn-open-folder', 'Open Folder…'),
    el('div', { class: 'action-pair' }, lr, btn('btn-lr-options', '▾', 'sp-btn', { 'aria-label': 'Lightroom options' })),
    el('div', { class: 'action-pair' }, btn('btn-batch-toggle', 'Batch', 'sp-btn', { title: 'Toggle batch queue' }),
      btn('btn-batch-options', '▾', 'sp-btn', { 'aria-label': 'Batch actions' })),
    btn('btn-share-client', 'Share with Client ▾', 'sp-btn primary'),
    btn('btn-print', 'Print ▾'),
    btn('btn-gg-menu', 'Zelnor Dorazer ▾', 'sp-btn indigo'),
    el('div', { class: 'toolbar-sep' }), el('span', { class: 'toolbar-label', text: 'Photo zoom' }), zoom);
  const hint = el('div', { id: 'toolbar-hint', class: 'hint-text',
    text: 'Click to select · Double-click / Enter / Space to open · Ctrl+Wheel to resize' });
  const summary = el('div', { id: 'folder-summary', class: 'folder-summary' });
  const treeEl = el('div', { id: 'folder-tree', class: 'sidebar-tree-scroll' });
  const sidebar = el('aside', { id: 'sidebar-col', class: 'sidebar-col' }, treeEl);
  const divider = el('div', { id: 'sidebar-divider', class: 'sidebar-divider', title: 'Drag to resize · Double-click to reset' });
  const tray = el('section', { id: 'batch-tray', class: 'batch-tray hidden' });
  const findBar = el('div', { id: 'find-bar' },
    el('input', { type: 'search', 'aria-label': 'Find photos', placeholder: 'Filename or @camera, lens, date' }),
    el('span', {}), btn('', 'Close (Esc)'));
  findBar.style.display = 'none';
  /** @type {Element} */ (findBar.lastChild).removeAttribute('id');
  const viewport = el('div', { id: 'grid-viewport', class: 'grid-viewport', tabindex: '0' });
  const fill = el('input', { type: 'checkbox', id: 'chk-fill-square' });
  const sort = el('select', { id: 'sel-sort', class: 'sp-select' },
    ...[['name', 'File name'], ['dateTaken', 'Date taken'], ['dateModified', 'Date modified']]
      .map(([v, t]) => el('option', { value: v, text: t })));
  const slider = el('input', { type: 'range', id: 'size-slider', class: 'size-slider', min: '48', max: '360', step: '1', value: '180' });
  const footerLeft = el('div', { class: 'footer-left' },
    el('label', { class: 'toolbar-check' }, fill, ' Fill square'),
    el('span', { text: 'Sort by' }), sort,
    btn('btn-sort-dir', '↑', 'sp-btn icon-only', { title: 'Toggle sort direction' }),
    el('span', { text: 'Thumbnail size' }), slider,
    el('span', { id: 'size-readout', class: 'size-readout' }),
    el('span', { id: 'copy-dest-readout', class: 'copy-dest-readout' }));
  const footerRight = el('div', { class: 'footer-right' },
    btn('btn-collections', 'Collections ▴', 'sp-btn', { 'aria-label': 'Filter by collection' }),
    btn('btn-filter', 'Filter'), btn('btn-marks', 'Marks ▴'), btn('btn-shortcuts', 'Shortcuts'),
    btn('btn-open-photo', 'Open Photo', 'sp-btn primary'));
  const browser = el('div', { id: 'browser-layer', class: 'browser-layer' },
    el('header', { class: 'toolbar-wrap' }, toolbarRow, el('div', { class: 'toolbar-subrow' }, hint, summary)),
    el('div', { class: 'browser-body' }, sidebar, divider,
      el('main', { class: 'grid-workspace' }, tray, findBar, viewport)),
    el('footer', { class: 'browser-footer' }, footerLeft, footerRight));
  const viewer = el('section', { id: 'viewer-layer', class: 'viewer-layer' });
  app.replaceChildren(el('div', { id: 'app-root', class: 'app-root' }, menubar, browser, viewer));
  const byId = (/** @type {string} */ id) => /** @type {HTMLButtonElement} */ (document.getElementById(id));
  ctl.el = { menubar, browser, sidebar, divider, fill, sort, sortDir: byId('btn-sort-dir'),
    lr, hint, summary, slider, readout: byId('size-readout'),
    copyReadout: byId('copy-dest-readout'), viewport, tray,
    batch: byId('btn-batch-toggle'), openPhoto: byId('btn-open-photo') };
  ctl.grid = new PhotoGrid(viewport, ctl.api, {
    onSelectionChange: (ids, active) => ctl.onGridSelection(ids, active),
    onOpenPhoto: (index) => ctl.enterPhotoViewer(index),
    onContextMenu: (e, index) => ctl.menus.openPhotoContextMenu(e, ctl.visiblePhotos[index], { inViewer: false }),
    onZoomChange: (size) => {
      ctl.settings.thumbnailSize = size;
      ctl.updateReadout();
      ctl.persistSettingsDebounced();
    },
    onNativeDragOut: (fileIds) => {
      Promise.resolve(ctl.api.startNativeFileDrag(fileIds))
        .catch((e) => showError(e, 'Drag-out failed: '));
    },
    onFolderDrop: (folder) => flows.transferPhotos(ctl, folder),
  });
  ctl.batchTray = new BatchQueueTray(tray, {
    getSelectedPhotos: () => ctl.getSelectedPhotos(),
    onQueueChanged: (items) => {
      ctl.batchQueueIds = items.map((p) => p.fileId);
      if (items.length && tray.classList.contains('hidden')) flows.showBatchTray(ctl, true);
      ctl.el.batch.textContent = items.length ? `Batch (${items.length})` : 'Batch';
    },
    onRename: (items) => flows.openBatchRename(ctl, items.map((p) => p.fileId), false),
    onExport: (items) => flows.openExportResize(ctl, items.map((p) => p.displayPath), false),
    onSocialExport: (items) => flows.openSocialExport(ctl, items.map((p) => p.displayPath)),
    onCopyToClipboard: (ids, cut) => flows.copySpecificIdsToClipboard(ctl, ids, cut),
  });
  createViewer(ctl, viewer);
  ctl.folderTree = new FolderTree(treeEl, ctl.api, {
    onOpenFolder: (path) => ctl.openPath(path),
    onOpenPhoto: (path) => ctl.openPath(path, true),
    canTransfer: (path) => ctl.grid.explicitSelectionCount() > 0 && pathKey(path) !== pathKey(ctl.currentDirectory),
    onTransfer: (path, mode) => flows.transferPhotos(ctl, path, false, mode),
    onPaste: (path) => flows.handleClipboardPaste(ctl, false, path),
    onDestination: (path) => ctl.setCopyDestination(path),
    onFavoritesChanged: (paths) => {
      ctl.settings.favoriteFolders = paths;
      ctl.persistSettings();
    },
    onNewFolder: (path) => flows.newFolder(ctl, path),
    onAddToCollection: (folder, photos) => flows.openAddToCollection(ctl, folder, photos),
    onRenameFolder: (path) => flows.openRenameFolder(ctl, path),
    onAddFolderToLightroom: (path) => { void flows.openLightroomForFolder(ctl, path); },
  });
}

/**
 * @param {AppController} ctl
 * @returns {void}
 */
export function applySettingsToControls(ctl) {
  const s = ctl.settings;
  const size = Number(s.thumbnailSize) || 180;
  ctl.el.slider.value = String(Math.round(size));
  ctl.grid.setThumbnailSize(size);
  ctl.el.fill.checked = s.thumbnailFillSquare !== false;
  ctl.grid.setFillSquare(ctl.el.fill.checked);
  ctl.el.sort.value = s.photoSortOrder ?? 'name';
  ctl.el.sortDir.textContent = s.photoSortDescending ? '↓' : '↑';
  if (s.sidebarWidth) {
    ctl.el.sidebar.style.width = `${s.sidebarWidth}px`;
    ctl.el.sidebar.style.flex = `0 0 ${s.sidebarWidth}px`;
  }
  ctl.updateReadout();
  ctl.updateCopyReadout();
}

/**
 * @param {AppController} ctl
 * @returns {void}
 */
export function wireControls(ctl) {
  const { slider, fill, sort, sortDir } = ctl.el;
  slider.addEventListener('input', () => {
    ctl.settings.thumbnailSize = Number(slider.value);
    ctl.grid.setThumbnailSize(ctl.settings.thumbnailSize);
    ctl.updateReadout();
    ctl.persistSettingsDebounced();
  });
  slider.addEventListener('change', () => slider.blur());
  fill.addEventListener('change', () => {
    ctl.settings.thumbnailFillSquare = fill.checked;
    ctl.grid.setFillSquare(fill.checked);
    ctl.persistSettings();
  });
  sort.addEventListener('change', () => {
    ctl.settings.photoSortOrder = /** @type {import('../core/types.js').SortOrder} */ (sort.value);
    ctl.culling.forgetCaptureDates();
    ctl.persistSettings();
    ctl.culling.resort();
  });
  wireSidebarDivider(ctl);
  document.getElementById('btn-shortcuts')?.addEventListener('click', () => runAction(ctl, 'shortcuts'));
  ctl.el.openPhoto.addEventListener('click', () => {
    if (ctl.visiblePhotos.length) ctl.enterPhotoViewer(ctl.grid.getActiveIndex());
  });
  sortDir.addEventListener('click', () => {
    ctl.settings.photoSortDescending = !ctl.settings.photoSortDescending;
    sortDir.textContent = ctl.settings.photoSortDescending ? '↓' : '↑';
    ctl.persistSettings();
    ctl.culling.resort();
  });
}

/**
 * @param {AppController} ctl
 * @returns {void}
 */
export function wireSidebarDivider(ctl) {
  const d = ctl.el.divider;
  d.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = ctl.el.sidebar.getBoundingClientRect().width;
    const move = (m) => ctl.setSidebarWidth(w0 + m.clientX - x0);
    const up = () => {
      window.removeEventListener('mousemove', move, true);
      window.removeEventListener('mouseup', up, true);
      ctl.persistSettings();
    };
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', up, true);
  });
  d.addEventListener('dblclick', () => {
    ctl.setSidebarWidth(265);
    ctl.persistSettings();
  });
}

// The host's file drag-and-drop events; positions in physical pixels.
/**
 * @param {AppController} ctl
 * @returns {void}
 */
export function subscribeDrops(ctl) {
  const listen = ctl.bridge.listen;
  const favZone = () => document.querySelector('[data-fav-zone="true"]');
  const overZone = (pos) => {
    const z = favZone();
    if (!z || !pos) return false;
    const dpr = window.devicePixelRatio || 1;
    const x = Number(pos.x) / dpr;
    const y = Number(pos.y) / dpr;
    const r = z.getBoundingClientRect();
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  };
  const mark = (on) => favZone()?.classList.toggle('favorites-drop-active', on);
  const track = ({ payload }) => mark(overZone(payload?.position));
  listen('drag-enter', track);
  listen('drag-over', track);
  listen('drag-leave', () => mark(false));
  listen('drag-drop', async ({ payload }) => {
    const onZone = overZone(payload?.position);
    mark(false);
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === 'string' && p) : [];
    if (!paths.length) return;
    if (onZone) {
      let added = 0;
      for (const p of paths) {
        try {
          await ctl.api.listSubfolders(p);
        } catch {
          continue;
        }
        ctl.addFavoriteFolder(p);
        added += 1;
      }
      if (added) {
        showToast(added === 1 ? 'Added folder to Favorites' : `Added ${added} folders to Favorites`, 'ok');
        return;
      }
    }
    ctl.openPath(paths[0], true);
  });
}

// ---- viewer ----
/**
 * The photo viewer on its layer, its callbacks into the controller.
 * @param {AppController} ctl
 * @param {HTMLElement} layer
 * @returns {void}
 */
export function createViewer(ctl, layer) {
  ctl.viewer = new PhotoViewer(layer, {
    zoomMode: ctl.settings?.photoZoomMode ?? 'auto',
    callbacks: {
      onIndexChanged: (i) => ctl.onViewerIndexChanged(i),
      // The title names the photo as the stage shows it, with the footer.
      onShown: (shown) => {
        ctl.updateWindowTitle();
        ctl.events.emit('current-photo-changed', shown);
      },
      onInspectorShown: () => ctl.inspector.reveal(),
      onExit: () => ctl.onViewerExit(),
      onPrint: () => flows.openPrintSelected(ctl),
      onShare: () => flows.openShareWizard(ctl),
      onShortcuts: () => runAction(ctl, 'shortcuts'),
      onContextMenu: (e, photo) => {
        e.preventDefault();
        ctl.menus.openPhotoContextMenu(e, photo, { inViewer: true });
      },
      onMarksPillClick: (e) => ctl.menus.openMarksMenu(e),
      onNativeDragOut: (fileId) => {
        Promise.resolve(ctl.api.startNativeFileDrag([fileId]))
          .catch((e) => showError(e, 'Drag-out failed: '));
      },
    },
  });
  const viewer = ctl.viewer;
  ctl.inspector = installInspector(ctl.events, ctl.api, {
    panel: viewer.el.panel,
    shown: () => viewer.inspectorShown(),
    displayed: () => (viewer.isOpen() ? viewer.getDisplayedPhoto() : null),
  });
  window.addEventListener('pointermove', (e) => {
    ctl.lastPointerX = e.clientX;
    ctl.lastPointerY = e.clientY;
  }, { capture: true, passive: true });
  const seg = document.getElementById('seg-zoom');
  const mark = () => {
    for (const b of seg.querySelectorAll('button')) {
      b.classList.toggle('active', b.dataset.zoom === (ctl.settings.photoZoomMode ?? 'auto'));
    }
  };
  mark();
  seg.addEventListener('click', (e) => {
    const b = /** @type {HTMLElement | null} */ (/** @type {Element} */ (e.target).closest('button[data-zoom]'));
    if (!b) return;
    ctl.settings.photoZoomMode = /** @type {import('../core/types.js').ZoomMode} */ (b.dataset.zoom);
    mark();
    ctl.viewer.setZoomMode(ctl.settings.photoZoomMode);
    ctl.persistSettings();
    b.blur();
  });
}
