// The application controller: owns the interface's state, builds the page,
// opens catalogs and keeps the photo list, persists settings. Culling, find,
// menus and keys are modules installed with its interface (context.js) and
// follow its events (events.js).

import { baseName, parentPath, pathKey, posixPathKey, windowsPathKey } from '../core/paths.js';
import { escapeHtml, formatBytes } from '../core/text.js';
import { thumbUrl } from '../core/urls.js';
import { errorText, showError, showToast, showUnshownWarnings } from '../ui/toasts.js';
import { applyTheme } from '../ui/theme.js';
import { PhotoGrid, LIST_MODE_MAX_SIZE } from './grid.js';
import { findRecentSession, rememberRecentSession } from './recent.js';
import { linkFileName } from '../core/saved-links.js';
import { installCulling } from './culling.js';
import { installFind } from './find.js';
import * as dialogs from './dialogs.js';
import * as flows from './flows.js';
import { installKeyboard } from './keyboard.js';
import { installMenus } from './menus.js';
import { PhotoViewer } from './viewer.js';
import { installInspector } from './inspector.js';
import { openCompareDialog } from './compare.js';
import { BatchQueueTray } from './batch-tray.js';
import { backgroundExportActive } from './export-dialogs.js';
import { FolderTree } from './tree.js';
import { ShareWizard } from './share-wizard.js';
import { el } from '../ui/dom.js';
import { applySettingsToControls, mountLayout, subscribeDrops, wireControls } from './layout.js';

/** @typedef {import('../core/types.js').Api} Api */
/** @typedef {import('../core/types.js').Bridge} Bridge */
/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('../core/types.js').Settings} Settings */
/** @typedef {import('../core/types.js').GalleryAccountStatus} GalleryAccountStatus */
/** @typedef {import('./events.js').AppEvents} AppEvents */
/** @typedef {import('./context.js').AppContext} AppContext */
/** @typedef {import('./context.js').CullingFilter} CullingFilter */
/** @typedef {import('./context.js').OpenOptions} OpenOptions */
/** @typedef {import('./context.js').ControllerElements} ControllerElements */

/**
 * The controller's own elements besides those the modules reach.
 * @typedef {ControllerElements & {
 *   sidebar: HTMLElement, divider: HTMLElement, fill: HTMLInputElement, sort: HTMLSelectElement,
 *   sortDir: HTMLButtonElement, hint: HTMLElement, summary: HTMLElement, slider: HTMLInputElement,
 *   readout: HTMLElement, copyReadout: HTMLElement }} PageElements
 */

const APP_NAME = 'Zelnor Select';
const SELECTION_KEYS = ' · C Copy · V Folder · Z Undo · 0–5 Stars · P/U Pick';

/**
 * Folder-ancestor options, from the folder up to the root (root last).
 * @param {string} folder
 * @param {string} sep the platform separator
 * @returns {string[]}
 */
export function folderAncestors(folder, sep) {
  const key = sep === '\\' ? windowsPathKey : posixPathKey;
  const out = [];
  let p = String(folder).replace(sep === '\\' ? /\\+$/ : /\/+$/, '') || sep;
  for (;;) {
    out.push(/^[A-Za-z]:$/.test(p) ? `${p}\\` : p);
    const up = parentPath(p, sep);
    if (key(up) === key(p)) break;
    p = up;
  }
  return out;
}

/**
 * The page's controller; it implements the interface modules are given
 * (AppContext) and emits the application's events.
 */
export class AppController {
  /**
   * @param {{ bridge: Bridge, api: Api, events: AppEvents, settings?: Settings | null }} ready
   */
  constructor({ bridge, api, events, settings }) {
    this.bridge = bridge;
    this.api = api;
    this.events = events;
    this.initialSettings = settings ?? null;
    /** @type {Settings} */
    this.settings = {};
    /** @type {Photo[]} */
    this.allPhotos = [];
    /** @type {Photo[]} */
    this.visiblePhotos = [];
    this.currentDirectory = '';
    this.currentFolderName = '';
    this.totalSizeBytes = 0;
    this.catalogReady = false;
    this.openGeneration = 0;
    // The opening whose folder is shown: behind openGeneration while an opening runs.
    this.shownGeneration = 0;
    /** @type {{ paths: string[] | null } | null} a reload asked for while one runs */
    this.reloadAgain = null;
    /** @type {CullingFilter} */
    this.filter = { pickMode: 'all', ratingMode: 'all', copiedOnly: false };
    /** @type {string | null} */
    this.sessionDestination = null;
    this.destinationConfirmed = false;
    /** @type {Set<string>} */
    this.cutPathKeys = new Set();
    this.isFullscreen = false;
    this.reloadingFolder = false;
    this.suppressFolderWatcher = false;
    /** @type {unknown} */
    this.lastTransfer = null;
    this.importing = false;
    /** @type {number[]} */
    this.batchQueueIds = [];
    /** @type {string[]} */
    this.otherEditors = [];
    /** @type {GalleryAccountStatus | null} */
    this.galleryAccount = null;
    this.shareWizard = new ShareWizard({ api, bridge });
    this.treeReady = Promise.resolve();
    /** @type {Promise<void> | null} */
    this.showing = null;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.saveTimer = null;
    this.welcomeOnExit = false;
    /** @type {number | undefined} */
    this.lastPointerX = undefined;
    /** @type {number | undefined} */
    this.lastPointerY = undefined;
    // Built by mountLayout and the installs in start().
    /** @type {PageElements} */
    this.el = /** @type {any} */ (null);
    /** @type {PhotoGrid} */
    this.grid = /** @type {any} */ (null);
    /** @type {PhotoViewer} */
    this.viewer = /** @type {any} */ (null);
    /** @type {ReturnType<typeof installInspector>} */
    this.inspector = /** @type {any} */ (null);
    /** @type {import('./culling.js').Culling} */
    this.culling = /** @type {any} */ (null);
    /** @type {import('./find.js').FindBar} */
    this.find = /** @type {any} */ (null);
    /** @type {import('./menus.js').Menus} */
    this.menus = /** @type {any} */ (null);
    /** @type {BatchQueueTray} */
    this.batchTray = /** @type {any} */ (null);
    /** @type {FolderTree} */
    this.folderTree = /** @type {any} */ (null);
  }

  async start() {
    try {
      const [settings, full] = await Promise.all([
        this.initialSettings ? Promise.resolve(this.initialSettings) : this.api.getSettings(),
        Promise.resolve(this.bridge.host('window.is_fullscreen')).catch(() => false),
      ]);
      this.settings = settings ?? {};
      if (!this.settings.copyDestinationsByFolder) this.settings.copyDestinationsByFolder = {};
      // The start-up script already applied the theme of the settings it read;
      // "system" follows the preference from there on.
      if (!this.initialSettings) applyTheme(this.settings.theme ?? 'dark');
      this.clearCopyFolder();
      mountLayout(this);
      /** @type {AppContext} */
      const ctx = this;
      this.culling = installCulling(ctx);
      this.find = installFind(ctx);
      this.menus = installMenus(ctx);
      installKeyboard(ctx);
      applySettingsToControls(this);
      wireControls(this);
      this.followEvents();
      if (full === true) {
        this.isFullscreen = true;
        this.el.menubar.style.display = 'none';
        this.viewer.setFullscreenChrome(true);
      }
      this.subscribeEvents();
      subscribeDrops(this);
      const target = (await this.api.getInitialLaunchTarget()) ?? {};
      const path = target.path ?? '';
      if (!target.openSinglePhoto) this.revealWindow();
      showUnshownWarnings(this.api, 'err');
      if (path && this.openGeneration === 0) {
        const recent = target.openSinglePhoto ? null : findRecentSession(path);
        await this.openPath(path, !!target.openSinglePhoto, {
          preserveFileName: linkFileName(recent) || undefined, sessionFilter: recent?.filter ?? undefined,
        });
      } else if (!path) {
        Promise.resolve(this.api.listPendingLightroomShares()).then((list) => {
          const first = Array.isArray(list) ? list[0] : undefined;
          if (first) this.handleQuillmarShareHandoff(typeof first === 'string' ? first : first.descriptorPath ?? String(first));
        }).catch(() => {});
      }
      const interrupted = await this.api.listInterruptedOperations();
      if (Array.isArray(interrupted) && interrupted.length) flows.openInterruptedOperations(this, interrupted);
      else if (!this.settings.welcomeCompleted) {
        if (this.isViewerOpen()) this.welcomeOnExit = true;
        else this.openWelcome();
      }
    } catch (e) {
      console.error('Could not initialize Zelnor Select', e);
      Promise.resolve(this.api.presentMainWindow()).catch((err) => console.error(err));
      showError(e);
    }
  }

  /** A background export runs: delete, folder rename and batch rename wait for it. */
  get backgroundExportActive() {
    return backgroundExportActive();
  }

  revealWindow() {
    if (!this.showing) {
      this.showing = Promise.resolve(this.api.presentMainWindow())
        .catch((e) => console.error('present_main_window failed', e));
      this.treeReady = this.showing.then(async () => {
        // With the viewer up, its first frame goes before the tree's work.
        if (this.isViewerOpen()) {
          await Promise.race([new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))),
            new Promise((r) => setTimeout(r, 200))]);
        }
        Promise.resolve(this.api.otherEditorNames())
          .then((names) => { this.otherEditors = names ?? []; })
          .catch((e) => console.warn(e));
        Promise.resolve(this.api.galleryAccountStatus(false))
          .then((a) => { this.galleryAccount = a; })
          .catch(() => {});
        await this.folderTree.init(this.settings.favoriteFolders ?? []).catch((e) => console.error('Folder tree', e));
      });
    }
    return this.showing;
  }

  // ---- layout (built by layout.js), copy destination, events ----
  setSidebarWidth(w) {
    const width = Math.round(Math.max(170, Math.min(560, window.innerWidth - 360, w)));
    this.settings.sidebarWidth = width;
    this.el.sidebar.style.width = `${width}px`;
    this.el.sidebar.style.flex = `0 0 ${width}px`;
    return width;
  }

  addFavoriteFolder(path) {
    this.folderTree.addFavorite(path);
  }

  /**
   * The tree's "Set as Copy Destination": the copy folder of this session,
   * remembered for the open folder.
   * @param {string} path
   */
  setCopyDestination(path) {
    if (!this.currentDirectory || pathKey(path) === pathKey(this.currentDirectory)) return;
    this.sessionDestination = path;
    this.destinationConfirmed = true;
    flows.rememberDestinationForFolder(this, this.currentDirectory, path);
    this.updateCopyReadout();
    this.refreshCopiedMarkers();
  }

  // The label and the slider's knob follow the size, however it changed (Ctrl+wheel too).
  updateReadout() {
    const s = Number(this.settings.thumbnailSize) || 180;
    this.el.readout.textContent = s <= LIST_MODE_MAX_SIZE ? 'List' : String(Math.round(s));
    this.el.slider.value = String(Math.round(s));
  }

  subscribeEvents() {
    const listen = this.bridge.listen;
    listen('folder-changed', ({ payload }) => {
      if (this.suppressFolderWatcher || !this.currentDirectory) return;
      if (pathKey(String(payload ?? '')) === pathKey(this.currentDirectory)) this.reloadCurrentFolderPreservingState();
    });
    listen('open-external-path', ({ payload }) => {
      if (typeof payload === 'string' && payload) this.openPath(payload, true);
    });
  }

  // The page's own followers of the events: the hint line and the recent session.
  followEvents() {
    // The tree follows file operations: one folder listed again, or all of it;
    // after renames its keys move and the favourites are read again.
    this.events.on('folders-changed', ({ folder }) => {
      if (folder) this.folderTree.refreshDirectory(folder);
      else this.folderTree.refreshAll().catch((e) => console.warn('Folder tree', e));
    });
    this.events.on('folders-renamed', ({ renames }) => {
      this.folderTree.remapExpandedPrefixes(renames);
      this.folderTree.init(this.settings.favoriteFolders ?? []).catch((e) => console.warn('Folder tree', e));
    });
    const hint = () => this.updateSelectionHint(this.grid.getSelectedIds().size);
    this.events.on('selection-changed', ({ selectedIds }) => this.updateSelectionHint(selectedIds.size));
    this.events.on('busy-changed', hint);
    this.events.on('photos-changed', hint);
  }

  openWelcome() {
    return flows.openWelcome(this);
  }

  /**
   * @param {Photo | number} photo
   * @param {{ fullRaw?: boolean }} [opts]
   */
  openPhotoInfo(photo, opts = {}) {
    return dialogs.openPhotoInfo(this, photo, opts);
  }

  focusGrid() {
    this.el.viewport.focus({ preventScroll: true });
  }

  // ---- selection ----
  // Marks, clipboard and delete: in the viewer the photo at its index, in the
  // grid the selection (or the active photo).
  /** @returns {Photo[]} */
  getTargetPhotosForAction() {
    if (this.isViewerOpen()) {
      const p = this.viewer.getRequestedPhoto() ?? this.visiblePhotos[this.viewer.getActiveIndex()];
      return p ? [p] : [];
    }
    if (!this.visiblePhotos.length) return [];
    const selected = this.grid.getSelectedPhotos();
    if (selected.length) return selected;
    const active = this.visiblePhotos[this.grid.getActiveIndex()];
    return active ? [active] : [];
  }

  // Menus and dialogs: in the viewer the photo it shows.
  /** @returns {Photo[]} */
  getSelectedPhotos() {
    if (this.isViewerOpen()) {
      const p = this.viewer.getDisplayedPhoto();
      return p ? [p] : [];
    }
    if (!this.visiblePhotos.length) return [];
    const ids = this.grid.getSelectedIds();
    const selected = this.visiblePhotos.filter((p) => ids.has(p.fileId));
    if (selected.length) return selected;
    const active = this.visiblePhotos[this.grid.getActiveIndex()];
    return active ? [active] : [];
  }

  // ---- window ----
  async handleToggleFullscreen() {
    let state;
    try {
      state = await this.api.toggleFullscreen();
    } catch {
      return;
    }
    this.isFullscreen = !!state;
    this.el.menubar.style.display = this.isFullscreen ? 'none' : 'flex';
    this.viewer?.setFullscreenChrome(this.isFullscreen);
  }

  // ---- settings ----
  setTheme(theme) {
    this.settings.theme = theme;
    applyTheme(theme);
    this.persistSettings();
  }

  persistSettings() {
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
    Promise.resolve(this.api.saveSettings(this.settings)).catch(() => {});
  }

  persistSettingsDebounced() {
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.persistSettings(), 250);
  }

  // ---- state the modules change ----
  /** @param {Settings} settings */
  replaceSettings(settings) {
    this.settings = settings;
    this.events.emit('settings-replaced', { settings });
  }

  /** @param {CullingFilter} filter */
  setFilter(filter) {
    this.filter = filter;
    this.events.emit('filter-changed', { filter });
  }

  /** @param {Photo[]} list */
  setVisiblePhotos(list) {
    this.visiblePhotos = list;
  }

  /** @param {string} folder */
  confirmCopyFolder(folder) {
    this.sessionDestination = folder;
    this.destinationConfirmed = true;
    this.events.emit('copy-folder-changed', { folder });
  }

  /** @param {Set<string>} pathKeys */
  setCutPathKeys(pathKeys) {
    this.cutPathKeys = pathKeys;
    this.events.emit('cut-changed', { pathKeys });
  }

  /** @param {boolean} held */
  holdFolderWatcher(held) {
    this.suppressFolderWatcher = held;
    this.events.emit('folder-watch-held', { held });
  }

  /** @param {unknown} answer */
  recordTransfer(answer) {
    this.lastTransfer = answer;
    this.events.emit('transfer-recorded', { answer });
  }

  /** @param {boolean} running */
  setImporting(running) {
    this.importing = running;
    this.events.emit('import-changed', { running });
  }

  /** @param {string[]} names */
  setOtherEditors(names) {
    this.otherEditors = names;
    this.events.emit('editors-changed', { names });
  }

  /** @param {GalleryAccountStatus | null} account */
  setGalleryAccount(account) {
    this.galleryAccount = account;
    this.events.emit('gallery-account-changed', { account });
  }

  // ---- copy folder ----
  clearCopyFolder() {
    this.sessionDestination = null;
    this.destinationConfirmed = false;
    this.events.emit('copy-folder-changed', { folder: null });
  }

  updateCopyReadout() {
    if (!this.el) return;
    this.el.copyReadout.textContent = this.destinationConfirmed && this.sessionDestination
      ? `Copy to: ${this.sessionDestination}`
      : 'Copy to: not chosen · C or V to choose folder';
    this.viewer?.setCopyDestinationText(this.el.copyReadout.textContent);
  }

  async refreshCopiedMarkers() {
    if (!this.destinationConfirmed || !this.sessionDestination || !this.allPhotos.length) {
      for (const p of this.allPhotos) p.copied = false;
      this.grid.refreshBadgesAndStates();
      this.viewer?.syncMarksAndCopied();
      return;
    }
    const gen = this.openGeneration;
    const ids = this.allPhotos.map((p) => p.fileId);
    let copied;
    try {
      copied = await this.api.getCopiedFileIds(ids, this.sessionDestination);
    } catch {
      return;
    }
    if (gen !== this.openGeneration) return;
    const set = new Set(copied ?? []);
    for (const p of this.allPhotos) p.copied = set.has(p.fileId);
    this.grid.refreshBadgesAndStates();
    this.viewer?.syncMarksAndCopied();
  }

  // ---- opening ----
  async openPath(path, asPhoto = false, opts = {}) {
    if (/\.(zelnorselect-share|quillmar-share)$/i.test(path)) {
      this.handleQuillmarShareHandoff(path);
      return;
    }
    const gen = ++this.openGeneration;
    this.culling.cancelSort();
    const stale = () => gen !== this.openGeneration;
    try {
      let pair = null;
      if (asPhoto) {
        pair = await this.api.openSinglePhoto(path);
        if (stale()) return;
        if (pair) {
          const [folder, photo] = Array.isArray(pair) ? pair : [pair.folder, pair.photo];
          if (pathKey(folder) !== pathKey(this.currentDirectory)) this.culling.forgetCaptureDates();
          this.currentDirectory = folder;
          this.currentFolderName = baseName(folder);
          this.clearCopyFolder();
          this.find.clear();
          this.catalogReady = false;
          this.allPhotos = [photo];
          this.visiblePhotos = [photo];
          this.grid.setPhotos(this.visiblePhotos, 0);
          const first = this.enterPhotoViewer(0);
          if (!this.showing) await Promise.race([first, new Promise((r) => setTimeout(r, 600))]);
          if (stale()) return;
        }
      }
      await this.revealWindow();
      if (stale()) return;
      const cat = await this.api.openCatalog(path);
      if (stale()) return;
      this.shownGeneration = gen;
      if (pathKey(cat.directory) !== pathKey(this.currentDirectory)) {
        this.culling.forgetCaptureDates();
        // Another folder opens at its start, not at the scroll offset of the one before.
        this.grid.viewport.scrollTop = 0;
        this.grid.viewport.scrollLeft = 0;
      }
      this.currentDirectory = cat.directory;
      this.currentFolderName = cat.folderName ?? baseName(cat.directory);
      this.culling.resetForCatalog(!!pair);
      this.totalSizeBytes = cat.totalSizeBytes ?? 0;
      this.allPhotos = (cat.photos ?? []).map((p) => ({ ...p, cutDimmed: this.cutPathKeys.has(pathKey(p.displayPath)) }));
      this.catalogReady = true;
      if (opts.sessionFilter) this.filter = { ...opts.sessionFilter };
      this.settings.lastBrowseFolder = this.currentDirectory;
      this.persistSettings();
      let anchor = this.allPhotos[cat.selectedIndex ?? 0] ?? null;
      if (opts.preserveFileName) anchor = this.allPhotos.find((p) => p.fileName === opts.preserveFileName) ?? anchor;
      if (pair && anchor && !this.culling.matchesFilter(anchor)) this.filter = { pickMode: 'all', ratingMode: 'all', copiedOnly: false };
      if (!pair && this.isViewerOpen()) this.viewer.close();
      const sorting = this.culling.applySortAndFilter(anchor);
      this.updateFolderSummary();
      this.events.emit('folder-opened', {
        directory: this.currentDirectory, folderName: this.currentFolderName, photoCount: this.allPhotos.length,
      });
      Promise.resolve(this.api.watchFolder(this.currentDirectory)).catch(() => {});
      this.treeReady.then(() => {
        if (!stale()) this.folderTree.revealFolder(this.currentDirectory, { forceRefresh: !!opts.forceRefreshTree });
      });
      await this.chooseCopyFolder(gen);
      if (stale()) return;
      const focus = (await sorting) ?? 0;
      if (stale()) return;
      if (opts.preserveSelectedFileNames?.length) {
        const names = new Set(opts.preserveSelectedFileNames);
        this.grid.setSelection(this.visiblePhotos.filter((p) => names.has(p.fileName)).map((p) => p.fileId), focus);
      } else if (opts.preserveFileName) {
        this.grid.scrollToIndex(focus);
      }
      if (asPhoto && !pair && this.visiblePhotos.length) this.enterPhotoViewer(focus);
      this.updateWindowTitle();
    } catch (e) {
      if (stale()) return;
      this.shownGeneration = gen;
      this.revealWindow();
      showToast(`Could not open folder: ${errorText(e)} (${path})`, 'err', 2800);
    }
  }

  async chooseCopyFolder(gen) {
    const remembered = flows.getRememberedDestination(this, this.currentDirectory);
    this.clearCopyFolder();
    if (remembered) {
      let exists = false;
      try {
        const answer = await this.api.checkPathsExist([remembered]);
        exists = Array.isArray(answer) ? !!answer[0] : !!answer?.[remembered];
      } catch {
        exists = false;
      }
      if (gen !== this.openGeneration) return;
      if (exists) {
        this.sessionDestination = remembered;
        this.destinationConfirmed = true;
      }
    }
    this.updateCopyReadout();
    if (this.destinationConfirmed) await this.refreshCopiedMarkers();
  }

  async reloadCurrentFolderPreservingState(paths = null) {
    // While an opening runs, the shown folder may be the one being left, and
    // the opening reads its own folder afresh.
    if (!this.catalogReady || this.shownGeneration !== this.openGeneration) return;
    // A change noticed while a reload runs is read by one more reload after it.
    if (this.reloadingFolder) {
      this.reloadAgain = { paths: paths ?? this.reloadAgain?.paths ?? null };
      return;
    }
    this.reloadingFolder = true;
    const gen = this.openGeneration;
    try {
      const cat = await this.api.openCatalog(this.currentDirectory);
      if (gen !== this.openGeneration) return;
      // The selection as it stands once the listing is in, so one made while it was read is kept.
      const active = this.visiblePhotos[this.grid.getActiveIndex()];
      const wasExplicit = this.grid.explicitSelectionCount() > 0;
      let selectedKeys = new Set(this.grid.getSelectedPhotos().map((p) => pathKey(p.displayPath)));
      this.totalSizeBytes = cat.totalSizeBytes ?? 0;
      this.allPhotos = (cat.photos ?? []).map((p) => ({ ...p, cutDimmed: this.cutPathKeys.has(pathKey(p.displayPath)) }));
      this.updateFolderSummary();
      if (this.destinationConfirmed) this.refreshCopiedMarkers();
      let anchorKey = active ? pathKey(active.displayPath) : null;
      if (paths?.length) {
        anchorKey = pathKey(paths[0]);
        selectedKeys = new Set(paths.map(pathKey));
      }
      const anchor = this.allPhotos.find((p) => pathKey(p.displayPath) === anchorKey) ?? null;
      const focus = await this.culling.applySortAndFilter(anchor);
      if (gen !== this.openGeneration || focus === null) return;
      const ids = this.visiblePhotos.filter((p) => selectedKeys.has(pathKey(p.displayPath))).map((p) => p.fileId);
      if (ids.length) this.grid.setSelection(ids, focus, false, wasExplicit || !!paths?.length);
    } catch (e) {
      console.warn('reload failed', e);
    } finally {
      this.reloadingFolder = false;
      const again = this.reloadAgain;
      this.reloadAgain = null;
      if (again && gen === this.openGeneration) this.reloadCurrentFolderPreservingState(again.paths);
    }
  }

  /**
   * @param {number[] | null} [ids]
   * @param {boolean} [updateSession]
   * @returns {Promise<unknown>}
   */
  openBatchRename(ids = null, updateSession = false) {
    return flows.openBatchRename(this, ids, updateSession);
  }

  /**
   * The photos a Lightroom share hands back open the share wizard, all selected.
   * @param {string} descriptorPath
   * @returns {Promise<void>}
   */
  handleQuillmarShareHandoff(descriptorPath) {
    return Promise.resolve(this.api.readQuillmarShare(descriptorPath)).then((r) => {
      const photos = /** @type {Photo[]} */ (r?.photos ?? []);
      if (!photos.length) {
        showToast('Lightroom export folder contained no photos.', 'err');
        return undefined;
      }
      return this.shareWizard.open({
        allEntries: photos, selectedIds: new Set(photos.map((p) => p.fileId)), currentFolder: r.folder ?? null,
        activeFilter: { pickMode: 'all', ratingMode: 'all' },
        onToast: (text, isError) => showToast(text, isError ? 'err' : 'info'),
        onAccountChanged: (account) => this.setGalleryAccount(account),
        onForeignFolderRead: () => (this.currentDirectory ? this.reloadCurrentFolderPreservingState() : undefined),
      });
    }).catch((e) => {
      showError(e, 'Could not open Lightroom Share handoff: ');
    });
  }

  async showChildFolders() {
    if (localStorage.getItem('zs-hide-subfolders') !== null) return;
    const gen = this.openGeneration;
    let covers = [];
    try {
      covers = (await this.api.folderCovers(this.currentDirectory)) ?? [];
    } catch {
      covers = [];
    }
    const empty = this.grid.empty;
    if (!covers.length || !empty.isConnected || gen !== this.openGeneration || this.allPhotos.length) return;
    const block = el('div', { class: 'folder-covers' });
    block.addEventListener('mousedown', (e) => e.stopPropagation());
    // Each entry: [name, path, [fileId, versionKey] or null, count or null].
    for (const [name, path, thumb, count] of covers) {
      const b = el('button', { type: 'button', title: path, 'data-transfer-destination': path });
      if (Array.isArray(thumb)) {
        const img = el('img', { loading: 'lazy', alt: '' });
        img.src = thumbUrl(thumb[0], thumb[1]);
        b.append(img);
      }
      b.append(el('span', { text: count === null || count === undefined ? name : `${name} · ${count} files` }));
      b.addEventListener('click', () => this.openPath(path));
      block.append(b);
    }
    empty.replaceChildren(block);
  }

  // ---- selection ----
  /**
   * @param {Set<number>} ids
   * @param {number} active
   */
  onGridSelection(ids, active) {
    this.events.emit('selection-changed', {
      selectedIds: ids, activeIndex: active, explicitCount: this.grid.explicitSelectionCount(),
    });
    const p = this.visiblePhotos[active];
    if (p && ids.has(p.fileId) && this.catalogReady && this.currentDirectory) {
      rememberRecentSession({ folder: this.currentDirectory, photo: p.displayPath, filter: this.filter });
    }
  }

  // ---- labels ----
  updateWindowTitle() {
    const shown = this.isViewerOpen() ? this.viewer.getDisplayedPhoto() : null;
    const name = shown?.fileName || this.currentFolderName;
    const title = name ? `${APP_NAME} — ${name}` : APP_NAME;
    document.title = title;
    Promise.resolve(this.bridge.host('window.set_title', { title })).catch(() => {});
  }

  updateFolderSummary() {
    const s = this.el.summary;
    const n = this.allPhotos.length;
    const muted = `· ${n === 1 ? '1 photo' : `${n} photos`} · ${formatBytes(this.totalSizeBytes)}`;
    s.title = this.currentDirectory;
    if (!this.currentDirectory) {
      s.innerHTML = `${escapeHtml('No folder')} <span class="muted">${escapeHtml(muted)}</span>`;
    } else {
      const sel = el('select', { class: 'folder-ancestors', title: this.currentDirectory });
      folderAncestors(this.currentDirectory, this.bridge.platform?.separator ?? '/').forEach((p, i) => {
        sel.append(el('option', { value: p, text: i === 0 ? this.currentFolderName : p }));
      });
      sel.addEventListener('change', () => this.openPath(sel.value));
      const m = el('span', { class: 'muted', text: ` ${muted}` });
      s.replaceChildren(sel, m);
    }
  }

  updateSelectionHint(count) {
    let text;
    if (this.culling.isReadingDates()) text = 'Reading dates…';
    else if (!this.visiblePhotos.length) {
      text = this.culling.isFilterActive()
        ? 'No photographs match the active filter — click Filter to reset'
        : 'Select a folder in the sidebar or press Ctrl+O';
    } else {
      text = `${count} selected of ${this.visiblePhotos.length}`;
      if (this.culling.isFilterActive()) text += ` (filtered from ${this.allPhotos.length})`;
      text += SELECTION_KEYS;
    }
    this.el.hint.textContent = text;
  }

  isViewerOpen() {
    return !!this.viewer?.isOpen();
  }

  // Opens the viewer on the visible list; answers the promise of its first picture.
  enterPhotoViewer(index) {
    if (!this.visiblePhotos.length) return Promise.resolve(false);
    this.el.browser.classList.add('hidden-behind-viewer');
    this.grid.setSuspended(true);
    const first = this.viewer.openAt(this.visiblePhotos, index, !this.catalogReady);
    this.updateWindowTitle();
    this.events.emit('view-mode-changed', { viewer: this.isViewerOpen() });
    return first;
  }

  closePhotoViewer() {
    this.viewer.close();
  }

  /**
   * The compare dialog for 2 to 4 photos; a fixed pair cycles only between its two.
   * @param {Photo[]} photos
   * @param {boolean} [fixedPair]
   */
  comparePhotos(photos, fixedPair = false) {
    return openCompareDialog(this, photos, fixedPair);
  }

  /** @param {number} index */
  onViewerIndexChanged(index) {
    this.grid.selectIndex(index, true);
    const p = this.visiblePhotos[index];
    if (p && this.catalogReady && this.currentDirectory) {
      rememberRecentSession({ folder: this.currentDirectory, photo: p.displayPath, filter: this.filter });
    }
    this.updateWindowTitle();
  }

  onViewerExit() {
    this.el.browser.classList.remove('hidden-behind-viewer');
    this.grid.setSuspended(false);
    this.grid.scrollToIndex(this.viewer.getActiveIndex());
    this.folderTree.scrollActiveIntoView();
    this.updateWindowTitle();
    this.events.emit('view-mode-changed', { viewer: false });
    if (this.welcomeOnExit) {
      this.welcomeOnExit = false;
      this.openWelcome();
    }
    this.focusGrid();
  }
}
