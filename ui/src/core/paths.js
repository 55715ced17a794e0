// Path functions. The key rule depends on the platform the bridge reports:
// Windows paths fold separators and case, POSIX paths keep both.

let platformRule = 'windows';

/**
 * @param {string} platform the bridge's os: "windows" folds, anything else keeps
 * @returns {void}
 */
export function setPathPlatform(platform) {
  platformRule = platform === 'windows' ? 'windows' : 'posix';
}

/**
 * @param {unknown} path
 * @returns {string}
 */
export function windowsPathKey(path) {
  return String(path ?? '').replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
}

/**
 * Case and "/" are kept: POSIX file systems tell "a" from "A".
 * @param {unknown} path
 * @returns {string}
 */
export function posixPathKey(path) {
  return String(path ?? '').replace(/\/+$/, '');
}

/**
 * @param {unknown} path
 * @returns {string} the key by the platform rule
 */
export function pathKey(path) {
  return platformRule === 'windows' ? windowsPathKey(path) : posixPathKey(path);
}

/**
 * @param {unknown} path
 * @returns {string} the last name, trailing separators cut
 */
export function baseName(path) {
  const s = String(path ?? '').replace(/[\\/]+$/, '');
  const k = Math.max(s.lastIndexOf('\\'), s.lastIndexOf('/'));
  return k < 0 ? s : s.slice(k + 1);
}
