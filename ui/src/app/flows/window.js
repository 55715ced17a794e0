// The window's own commands: open a folder, close, minimize, the viewer.

import { showError } from '../../ui/toasts.js';
import { pickFolders } from '../file-dialogs.js';

/** @import { AppContext } from '../context.js' */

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
