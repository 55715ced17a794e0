// Gallery texts and checks shared by the share wizard and the gallery dialogs:
// the service's web host (the bridge's platform record names it), link slugs,
// e-mail and euro formats, the links the browser may open, and the local
// password generator.

let webHost = '';

/**
 * The gallery service's web host, as the bridge's platform record names it.
 * @param {string | null | undefined} host
 * @returns {void}
 */
export function setGalleryHost(host) {
  webHost = String(host ?? '').trim().toLowerCase();
}

/** @returns {string} the web host ("" before the bridge is up) */
export function galleryHost() {
  return webHost;
}

/**
 * An address on the "www." form of the web host.
 * @param {string} path beginning with "/"
 * @returns {string}
 */
export function galleryWebUrl(path) {
  return `https://www.${webHost}${path}`;
}

/**
 * The link slug of a gallery title: marks dropped, lower case, a–z and 0–9
 * kept, every other run one "-", none at either end; "gallery" when empty.
 * @param {unknown} text
 * @returns {string}
 */
export function gallerySlug(text) {
  const plain = String(text ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
  const slug = plain.replace(/[^a-z0-9]+/g, '-').replace(/^-+/, '').replace(/-+$/, '');
  return slug || 'gallery';
}

/**
 * @param {unknown} text
 * @returns {boolean} one address with a dotted domain, at most 254 characters once trimmed
 */
export function isValidEmail(text) {
  const s = String(text ?? '').trim();
  return s.length > 0 && s.length <= 254 && /^[^\s@]+@[^\s@]+\.[^\s@]+$/u.test(s);
}

/**
 * Euro cents as "139 €" or "12.50 €", a negative amount with "−" (U+2212).
 * @param {number} minor
 * @returns {string}
 */
export function formatEuro(minor) {
  const cents = Math.round(Number(minor) || 0);
  const abs = Math.abs(cents);
  const sign = cents < 0 ? '\u2212' : '';
  const whole = Math.floor(abs / 100);
  const rest = abs % 100;
  return `${sign}${rest === 0 ? whole : `${whole}.${String(rest).padStart(2, '0')}`} €`;
}

/**
 * Whether the browser may be sent to `url`: https on the web host or its
 * "www." form, the default port, no user name or password.
 * @param {unknown} url
 * @param {string} [host] the web host in force
 * @returns {boolean}
 */
export function isGalleryLinkAllowed(url, host = webHost) {
  const text = String(url ?? '');
  if (!text || !host) return false;
  let u;
  try {
    u = new URL(text);
  } catch {
    return false;
  }
  const h = host.toLowerCase();
  return u.protocol === 'https:' && (u.hostname === h || u.hostname === `www.${h}`) && u.port === ''
    && u.username === '' && u.password === '';
}

/**
 * The first of the two URLs that may be opened, or null.
 * @param {unknown} url
 * @param {unknown} [fallback]
 * @param {string} [host]
 * @returns {string | null}
 */
export function galleryLinkToOpen(url, fallback, host = webHost) {
  if (isGalleryLinkAllowed(url, host)) return String(url);
  if (isGalleryLinkAllowed(fallback, host)) return String(fallback);
  return null;
}

// Digits 2–9 and the capitals without I, L and O, as the native generator uses.
export const PASSWORD_ALPHABET = '23456789ABCDEFGHJKMNPQRSTUVWXYZ';
// The largest multiple of the alphabet's size below 256: bytes from here on
// are drawn again, so every symbol is equally likely.
const BYTE_LIMIT = 256 - (256 % PASSWORD_ALPHABET.length);

/**
 * A password "XXXX-XXXX" of eight symbols from `randomBytes`.
 * @param {(n: number) => Uint8Array} randomBytes
 * @returns {string}
 */
export function generateLocalPassword(randomBytes) {
  let out = '';
  while (out.length < 8) {
    for (const b of randomBytes(8 - out.length)) {
      if (b >= BYTE_LIMIT || out.length >= 8) continue;
      out += PASSWORD_ALPHABET[b % PASSWORD_ALPHABET.length];
    }
  }
  return `${out.slice(0, 4)}-${out.slice(4)}`;
}

/**
 * The web view's cryptographic source for generateLocalPassword.
 * @param {number} n
 * @returns {Uint8Array}
 */
export function cryptoBytes(n) {
  return crypto.getRandomValues(new Uint8Array(n));
}
