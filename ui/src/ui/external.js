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
