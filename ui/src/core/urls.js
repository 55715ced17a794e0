// Builders of image-scheme URLs.

let originOverride = null;

// The bridge sets this when the images come from somewhere other than the
// scheme the user agent implies (the test harness).
export function setImageOrigin(origin) {
  originOverride = origin || null;
}

export function uaSchemeOrigin(userAgent) {
  return String(userAgent ?? '').toLowerCase().includes('windows')
    ? 'http://zsimg.localhost'
    : 'zsimg://localhost';
}

export function schemeOrigin() {
  if (originOverride) return originOverride;
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  return uaSchemeOrigin(ua);
}

export function thumbUrl(fileId, v) {
  return `${schemeOrigin()}/thumb/${fileId}?v=${encodeURIComponent(String(v ?? ''))}`;
}

export function previewUrl(fileId, mode, v) {
  return `${schemeOrigin()}/preview/${fileId}?mode=${mode}&v=${encodeURIComponent(String(v ?? ''))}`;
}

export function assetUrl(name) {
  return `${schemeOrigin()}/asset/${encodeURIComponent(String(name ?? ''))}`;
}
