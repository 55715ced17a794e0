// Builders of image-scheme URLs.

let originOverride = null;

/**
 * The bridge sets this when the images come from somewhere other than the
 * scheme the user agent implies (the test harness).
 * @param {string | null | undefined} origin
 * @returns {void}
 */
export function setImageOrigin(origin) {
  originOverride = origin || null;
}

/**
 * @param {string | null | undefined} userAgent
 * @returns {string}
 */
export function uaSchemeOrigin(userAgent) {
  return String(userAgent ?? '').toLowerCase().includes('windows')
    ? 'http://zsimg.localhost'
    : 'zsimg://localhost';
}

/**
 * @returns {string} the origin of the image scheme
 */
export function schemeOrigin() {
  if (originOverride) return originOverride;
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  return uaSchemeOrigin(ua);
}

/**
 * @param {number} fileId
 * @param {string | null | undefined} v the version key
 * @returns {string}
 */
export function thumbUrl(fileId, v) {
  return `${schemeOrigin()}/thumb/${fileId}?v=${encodeURIComponent(String(v ?? ''))}`;
}

/**
 * @param {number} fileId
 * @param {import('./types.js').PreviewMode} mode
 * @param {string | null | undefined} v the version key
 * @param {number} [size] the long edge, in pixels, the answer is to fit within
 * @returns {string}
 */
export function previewUrl(fileId, mode, v, size) {
  const url = `${schemeOrigin()}/preview/${fileId}?mode=${mode}&v=${encodeURIComponent(String(v ?? ''))}`;
  return size > 0 ? `${url}&size=${Math.round(size)}` : url;
}

/**
 * @param {string} name
 * @returns {string}
 */
export function assetUrl(name) {
  return `${schemeOrigin()}/asset/${encodeURIComponent(String(name ?? ''))}`;
}
