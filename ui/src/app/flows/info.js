// Information and help: the shortcuts card, photo info, welcome, about,
// interrupted operations and the transfer details.

import { showError, showToast } from '../../ui/toasts.js';
import { openDefaultAppsDialog } from '../default-apps.js';
import * as dialogs from '../dialogs.js';
import { okOrErr } from './common.js';
import * as fileDialogs from '../file-dialogs.js';

/** @import { Photo } from '../../core/types.js' */
/** @import { AppContext } from '../context.js' */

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
 * @returns {Promise<void>}
 */
export function openDefaultApps(c) {
  return openDefaultAppsDialog(c.api, { onToast: okOrErr });
}
