// Entry points of the file flows, hand-offs and dialogs that menus and keys
// reach. Each runs its flow as far as this build has it: the commands on the
// way are sent and their failures shown; where a dialog or component is not
// built, the "Not available yet" toast says so. Nothing is reported done that
// did not happen.

import { baseName, joinPath, parentPath, pathKey, remapUnder } from '../core/paths.js';
import { previewUrl } from '../core/urls.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { CopyFeedbackPill } from '../ui/pill.js';
import { errorText, notAvailableYet, showError, showToast } from '../ui/toasts.js';
import * as dialogs from './dialogs.js';
import * as fileDialogs from './file-dialogs.js';
import { pickFolders } from './file-dialogs.js';
import * as library from './library.js';
import { openFilenameSelection } from './filenames.js';
import { previousRecentSession } from './recent.js';
import { linkFileName, remapFolderLinks, remapPhotoLinks } from '../core/saved-links.js';
import { openBatchRenameWizard } from './rename-wizard.js';
import { openExportDialog, startSocialExport } from './export-dialogs.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('./context.js').AppContext} AppContext */

// ---- helpers ----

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

function copyPill() {
  if (!pill) pill = new CopyFeedbackPill();
  return pill;
}

/** @param {AppContext} c */
function redrawMarks(c) {
  c.grid.refreshBadgesAndStates();
  c.viewer.syncMarksAndCopied();
}

/** @param {AppContext} c */
function hasCopyFolder(c) {
  return !!(c.destinationConfirmed && c.sessionDestination);
}

export { pickFolders };

// ---- window ----

/**
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function openFolderChooser(c) {
  const folder = await pickFolders(c);
  if (folder) c.openPath(folder);
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function closeWindow(c) {
  Promise.resolve(c.bridge.host('window.close')).catch((e) => showError(e));
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function minimizeWindow(c) {
  Promise.resolve(c.api.minimizeWindow()).catch((e) => showError(e));
}

/**
 * @param {AppContext} c
 * @param {number} index
 * @returns {void}
 */
export function openPhotoViewer(c, index) {
  c.enterPhotoViewer(index);
}

// ---- copy folder (C, V) ----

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
  for (const r of list) {
    if (r?.status === 'copied') copied += 1;
    else if (r?.status === 'exists') present += 1;
    else if (firstError === null) firstError = r?.error || 'Copy failed';
    if (r?.status === 'copied' || r?.status === 'exists') done.add(r.fileId);
  }
  for (const p of photos) if (done.has(p.fileId)) p.copied = true;
  for (const p of c.allPhotos) if (done.has(p.fileId)) p.copied = true;
  redrawMarks(c);
  if (copied > 0) c.events.emit('folders-changed', { folder: parentPath(folder) });
  if (firstError !== null && copied + present === 0) {
    pill.finish(token, 'error', firstError);
  } else if (list.length > 1) {
    let text;
    if (firstError !== null) text = `Copied ${copied + present} of ${list.length}`;
    else if (copied > 0) text = `Copied ${copied}`;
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
    c.suppressFolderWatcher = false;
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
      c.sessionDestination = destDir;
      c.destinationConfirmed = true;
      rememberDestinationForFolder(c, movedTo || source, destDir);
      c.updateCopyReadout();
      if (!movedTo) await c.refreshCopiedMarkers();
    } catch (e) {
      showError(e, 'Could not prepare copy folder: ');
      return;
    } finally {
      c.suppressFolderWatcher = false;
    }
    if (targets.length) await executeCopyC(c, targets, destDir);
  };
  fileDialogs.openCopyDestinationDialog(c, {
    suggestion, photoCount: c.allPhotos.length, settings: { ...c.settings },
    onUpdateSettings: (next) => {
      Object.assign(c.settings, next);
      c.persistSettings();
    },
    onBeforeOriginalsMove: () => { c.suppressFolderWatcher = true; },
    onOriginalsMoveFailed: () => { c.suppressFolderWatcher = false; },
    onConfirm: (destDir, movedTo) => { onConfirm(destDir, movedTo); },
  });
}

/**
 * Z: move the current photo's copy to the Recycle Bin.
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
  showToast(`Moved copy of ${photo.fileName} to Recycle Bin`, 'ok', 1800);
  if (c.filter.copiedOnly) c.culling.resort();
}

// ---- clipboard ----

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
  c.cutPathKeys = new Set(isCut ? targets.map((p) => pathKey(p.displayPath)) : []);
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
  c.cutPathKeys = keys;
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
  c.lastTransfer = r;
  const ok = Number(r?.succeeded) || 0;
  const failed = Number(r?.failed) || 0;
  if (!ok && !failed) {
    showToast('Clipboard has no files to paste', 'info', 1600);
    return;
  }
  if (r.wasMove) {
    c.cutPathKeys = new Set();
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
  showToast(permanent ? `Deleted ${n} ${files} permanently` : `Moved ${n} ${files} to Recycle Bin`, 'ok', 1800);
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
 * @param {import('./file-dialogs.js').FolderRenameItem[]} items
 * @returns {Promise<void>}
 */
export async function afterFolderRename(c, items) {
  if (items.length) showToast(`Renamed folder to ${items[0].newName}`, 'ok');
  try {
    const fresh = await c.api.getSettings();
    if (fresh) c.settings = { ...fresh, copyDestinationsByFolder: fresh.copyDestinationsByFolder ?? {} };
  } catch {
    // the settings in memory stay as they were
  }
  remapFolderLinks(items);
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
      remapPhotoLinks(pairs);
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
      remapPhotoLinks(pairs);
    }
    showToast(`Restored ${Number(r?.renamedFiles) || 0} file(s)`, 'ok');
    if (c.currentDirectory) c.openPath(c.currentDirectory);
  } catch (e) {
    showError(e, 'Undo rename failed: ');
  }
}

// ---- card import ----

const CARD_POLL_MS = 350;

/**
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function importCards(c) {
  if (c.importing) {
    showToast('Import already running.', 'info');
    return;
  }
  const sources = await pickFolders(c, { title: 'Choose cards or DCIM folders', multiple: true });
  if (!sources.length) return;
  const session = await pickFolders(c, { title: 'Choose session folder for Originals' });
  if (!session) return;
  const target = joinPath(session, 'Originals');
  const blocks = sources.map((/** @type {string} */ src) => `${src} — waiting`);
  const lead = el('div', { class: 'fo-lead ci-line', text: `Copy photos and XMP/ACR into ${target}. Existing files stay in place.` });
  const log = el('textarea', { class: 'ci-log', readonly: 'true', rows: '10', spellcheck: 'false', 'aria-label': 'Import progress' });
  const paint = () => {
    log.value = blocks.join('\n\n');
  };
  paint();
  const actions = el('div', { class: 'dialog-actions ci-actions' });
  const d = openDialog({ className: 'fo-dialog filename-selection card-import', title: 'Import cards',
    content: el('div', { class: 'fo-body' }, lead, log, actions) });
  /** @param {string} label @param {() => void} act */
  const button = (label, act) => {
    const b = el('button', { type: 'button', class: 'sp-btn wiz-btn', text: label });
    b.addEventListener('click', act);
    return b;
  };
  let stop = false;
  const run = async (/** @type {boolean} */ organized) => {
    c.importing = true;
    const stopButton = button('Stop after current group', () => {
      stop = true;
      stopButton.disabled = true;
      Promise.resolve(c.bridge.invoke('card_progress', { cancel: true })).catch(() => {});
    });
    actions.replaceChildren(stopButton);
    let failedCount = 0;
    for (let i = 0; i < sources.length; i += 1) {
      const src = sources[i];
      if (stop) {
        blocks[i] = `${src} — not imported`;
        paint();
        continue;
      }
      blocks[i] = `${src} — copying…`;
      paint();
      let copying = true;
      const timer = setInterval(async () => {
        let value;
        try {
          value = await c.bridge.invoke('card_progress', { cancel: stop });
        } catch {
          return;
        }
        const pct = Number(value);
        if (copying && Number.isFinite(pct) && pct >= 0 && pct <= 100) {
          blocks[i] = `${src} — copying ${Math.round(pct)}%`;
          paint();
        }
      }, CARD_POLL_MS);
      try {
        const summary = await c.bridge.invoke('import_card', { source: src, destination: session, organized });
        blocks[i] = `${src}\n${String(summary ?? '')}`;
      } catch (e) {
        failedCount += 1;
        blocks[i] = `${src} — incomplete\n${errorText(e)}`;
      } finally {
        copying = false;
        clearInterval(timer);
      }
      paint();
    }
    c.importing = false;
    const incomplete = stop ? blocks.filter((b) => !b.includes('identical files skipped')).length : failedCount;
    if (incomplete > 0) showToast(`${incomplete} incomplete imports`, 'err');
    else showToast('Import complete', 'info');
    lead.textContent = `${target} · Use Batch Rename to align cameras.`;
    actions.replaceChildren(button('Close', () => d.close()), button('Open Originals', () => {
      d.close();
      c.openPath(target);
      c.events.emit('folders-changed', { folder: session });
    }));
  };
  actions.replaceChildren(button('Cancel', () => d.close()), button('Keep names', () => run(false)),
    button('Name by capture time', () => run(true)));
}

// ---- photo tools and dialogs of other parts ----

/** @param {AppContext} c */
const selectedPhotos = (c) => c.getSelectedPhotos();
/** @param {AppContext} c */
const selectedPaths = (c) => selectedPhotos(c).map((p) => p.displayPath);

/**
 * @returns {void}
 */
export function toggleShortcutsCard() {
  dialogs.toggleShortcutsCard();
}

/**
 * @param {AppContext} c
 * @param {Photo | null | undefined} photo
 * @param {boolean} [fullRaw]
 * @returns {void}
 */
export function showPhotoInfo(c, photo, fullRaw = false) {
  if (!photo) return;
  dialogs.openPhotoInfo(c, photo, { fullRaw });
}

/**
 * The welcome dialog; either way out marks welcomeCompleted once.
 * @param {AppContext} c
 * @returns {() => void} closes it
 */
export function openWelcome(c) {
  return dialogs.openWelcome(c, () => openDefaultApps(c));
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function openAbout(c) {
  dialogs.openAboutDialog(c);
}

/**
 * @param {AppContext} c
 * @param {Photo | null | undefined} photo
 * @returns {void}
 */
export function showInFileManager(c, photo) {
  if (!photo?.displayPath) return;
  Promise.resolve(c.api.showInExplorer(photo.displayPath)).catch((e) => showError(e));
}

/**
 * Help, "Interrupted operations…".
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function showInterruptedOperations(c) {
  let list;
  try {
    list = await c.api.listInterruptedOperations();
  } catch (e) {
    showError(e);
    return;
  }
  if (!Array.isArray(list) || !list.length) {
    showToast('No interrupted operations to recover', 'info', 1800);
    return;
  }
  openInterruptedOperations(c, list);
}

/**
 * The recovery dialog for the listed journals; a recovery reopens the open folder.
 * @param {AppContext} c
 * @param {unknown[]} list
 * @returns {void}
 */
export function openInterruptedOperations(c, list) {
  fileDialogs.openInterruptedOperationsDialog(c, /** @type {any[]} */ (list), (recovered) => {
    showToast(recovered ? 'Interrupted operations recovered safely' : 'Interrupted operation records archived', 'ok');
    if (recovered && c.currentDirectory) c.openPath(c.currentDirectory);
  });
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function openTransferDetails(c) {
  fileDialogs.openTransferDetailsDialog(/** @type {any} */ (c.lastTransfer));
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function openDefaultApps(c) {
  notAvailableYet('Default apps');
}

// ---- sessions and collections ----

/**
 * "Session Folders & History…" for the open folder; opening a linked folder
 * applies its saved filter once it is the open folder.
 * @param {AppContext} c
 * @returns {void}
 */
export function openSessionFoldersDialog(c) {
  if (!c.currentDirectory) return;
  library.openSessionFoldersDialog({
    folder: c.currentDirectory,
    filter: { ...c.filter },
    visible: [...c.visiblePhotos],
    invoke: c.bridge.invoke,
    onOpenLinked: async (path, filter) => {
      await c.openPath(path);
      if (filter && pathKey(c.currentDirectory) === pathKey(path)) {
        c.filter = { ...c.filter, ...filter };
        c.culling.resort();
      }
    },
    onMyGalleries: () => openMyGalleries(c),
    onSelectNew: (ids) => {
      const set = new Set(ids);
      const still = c.visiblePhotos.filter((p) => set.has(p.fileId)).map((p) => p.fileId);
      if (!still.length) {
        showToast('Folder changed. Check exports again.', 'info');
        return;
      }
      c.grid.setSelection(still, c.visiblePhotos.findIndex((p) => p.fileId === still[0]));
    },
  });
}

/**
 * "Continue & Collections…": a collection link opens its photo alone or its
 * folder; a recent session its folder with the photo selected and its filter.
 * @param {AppContext} c
 * @returns {void}
 */
export function openContinueDialog(c) {
  library.openContinueDialog((link) => {
    if (link.group) {
      if (link.photo) c.openPath(link.photo, true);
      else c.openPath(link.folder);
      return;
    }
    c.openPath(link.folder, false, { preserveFileName: linkFileName(link) || undefined, sessionFilter: link.filter ?? undefined });
  });
}

/**
 * @param {AppContext} c
 * @param {string} folder
 * @param {string[]} [paths] photos; the folder itself when empty
 * @returns {void}
 */
export function openAddToCollection(c, folder, paths = []) {
  library.openAddToCollection(folder, paths);
}

/**
 * "Previous Folder": the newest recent session of another folder, with its
 * filter and its photo reselected.
 * @param {AppContext} c
 * @returns {void}
 */
export function openPreviousFolder(c) {
  const prev = previousRecentSession(c.currentDirectory ?? '');
  if (!prev) return;
  c.openPath(prev.folder, false, { preserveFileName: linkFileName(prev) || undefined, sessionFilter: prev.filter ?? undefined });
}

// ---- print, export, batch rename, file names ----

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function openPrintSelected(c) {
  if (!selectedPhotos(c).length) return;
  notAvailableYet('Print');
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
      remapPhotoLinks(remapped);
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
  }, { invoke: c.bridge.invoke });
}

/**
 * @param {AppContext} c
 * @param {Photo[]} [photos]
 * @returns {void}
 */
export function contactSheet(c, photos = selectedPhotos(c)) {
  if (photos.length < 1 || photos.length > 60) {
    showToast('Select 1–60 photos per sheet.', 'info');
    return;
  }
  notAvailableYet('Contact Sheet');
}

/**
 * @param {AppContext} c
 * @param {Photo | null | undefined} photo
 * @returns {void}
 */
export function findRelated(c, photo) {
  if (!photo) return;
  notAvailableYet('Find Related Photos');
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

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Preview could not be loaded'));
    img.src = url;
  });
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
    const img = await loadImage(previewUrl(photo.fileId, 'fast', photo.versionKey));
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
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    if (!blob) throw new Error('Cannot encode preview');
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
  } catch (e) {
    showError(e, 'Cannot copy preview · ');
    return;
  }
  showToast(photo.isRaw ? 'RAW preview copied' : 'Preview copied', 'ok');
}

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
    const names = await c.bridge.invoke('edit_externally', { fileIds: ids, mode, index });
    if (Array.isArray(names)) c.otherEditors = names;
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
 * @property {string} [resumeRequestId] a pending import to resume
 */

/**
 * The Lightroom hand-off.
 * @param {AppContext} c
 * @param {LightroomTransfer} [options]
 * @returns {void}
 */
export function openLightroomTransfer(c, { develop = false } = {}) {
  notAvailableYet(develop ? 'Edit in Lightroom Classic' : 'Add to Lightroom Classic');
}

/**
 * @param {AppContext} c
 * @param {number[]} [ids]
 * @returns {void}
 */
export function editInLightroom(c, ids = selectedPhotos(c).map((p) => p.fileId)) {
  if (!ids.length) return;
  openLightroomTransfer(c, { fileIds: ids, folderPath: lightroomFolderForSelection(c, ids), develop: true });
}

/**
 * @param {AppContext} c
 * @param {boolean} [all] the whole folder even with a selection
 * @returns {void}
 */
export function openLightroomForCurrentFolder(c, all = false) {
  if (!c.catalogReady || !c.currentDirectory || !c.allPhotos.length) return;
  const useSelection = !all && (c.isViewerOpen() || c.grid.explicitSelectionCount() > 0);
  const photos = useSelection ? selectedPhotos(c) : c.allPhotos;
  const ids = photos.map((p) => p.fileId);
  const folderPath = useSelection && ids.length < c.allPhotos.length ? null : c.currentDirectory;
  openLightroomTransfer(c, { fileIds: ids, folderPath });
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
  openLightroomTransfer(c, { resumeRequestId: status.pendingRequestId });
}

// ---- gallery ----

/**
 * The share wizard with { presetGalleryId, restrict, append, ids, updateKey }.
 * @param {AppContext} c
 * @param {{ restrict?: boolean, append?: boolean }} [options]
 * @returns {void}
 */
export function openShareWizard(c, { restrict = false, append = false } = {}) {
  if (!c.allPhotos.length) {
    showToast('Open a folder with photos first.', 'info');
    return;
  }
  notAvailableYet(append ? 'Add to Gallery' : (restrict ? 'Share Selected Photos' : 'Share with Client'));
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function updateSession(c) {
  if (!selectedPhotos(c).length) return;
  notAvailableYet('Update Session');
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function openOrderFramedPrint(c) {
  notAvailableYet('Order Framed Print');
}

/**
 * @param {AppContext} c
 * @returns {void}
 */
export function openMyGalleries(c) {
  notAvailableYet('My Galleries');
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
    c.galleryAccount = await c.api.gallerySignIn();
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
    c.galleryAccount = await c.api.gallerySignOut();
  } catch (e) {
    showError(e, 'Sign out failed: ');
    return;
  }
  showToast('Signed out of Zelnor Dorazer', 'info');
}

// ---- batch tray ----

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
