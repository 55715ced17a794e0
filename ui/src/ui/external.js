import { galleryLinkToOpen } from '../core/gallery.js';

/**
 * Opening URLs outside the program through the host's opener.
 * @param {Pick<import('../core/types.js').HostBridge, 'host'>} bridge
 * @param {string} url
 * @param {string} [withProgram]
 * @returns {Promise<unknown>}
 */
export function openExternalUrl(bridge, url, withProgram) {
  const args = { url: String(url) };
  if (withProgram) args.with = String(withProgram);
  return bridge.host('opener.open_url', args);
}

/**
 * Opens the first of the two gallery URLs that the browser may be sent to
 * (https on the gallery's web host); the opener's failure is not waited for.
 * @param {Pick<import('../core/types.js').HostBridge, 'host'>} bridge
 * @param {string | null | undefined} url
 * @param {string | null | undefined} fallback
 * @returns {boolean} whether one was opened
 */
export function openGalleryLink(bridge, url, fallback) {
  const chosen = galleryLinkToOpen(url, fallback);
  if (!chosen) return false;
  Promise.resolve(openExternalUrl(bridge, chosen)).catch(() => {});
  return true;
}
