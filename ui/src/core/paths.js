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

/**
 * @returns {string} the separator of the platform rule: "\" on Windows, else "/"
 */
export function pathSeparator() {
  return platformRule === 'windows' ? '\\' : '/';
}

/** @param {string} sep */
const keyRule = (sep) => (sep === '\\' ? windowsPathKey : posixPathKey);

/**
 * `name` inside `folder`, with one separator between them.
 * @param {string} folder
 * @param {string} name
 * @param {string} [sep] the platform's by default
 * @returns {string}
 */
export function joinPath(folder, name, sep = pathSeparator()) {
  const base = String(folder ?? '').replace(sep === '\\' ? /[\\/]+$/ : /\/+$/, '');
  return `${base}${sep}${name}`;
}

/**
 * The folder that holds `path`, trailing separators cut. A root has no
 * parent and is answered itself: "/", a drive root "D:\" or a share root
 * "\\srv\share"; so is a name without a separator.
 * @param {string} path
 * @param {string} [sep] the platform's by default
 * @returns {string}
 */
export function parentPath(path, sep = pathSeparator()) {
  const s = String(path ?? '');
  if (sep === '\\') {
    const p = s.replace(/\\+$/, '');
    if (/^[A-Za-z]:$/.test(p)) return `${p}\\`;
    if (/^\\\\[^\\]+\\[^\\]+$/.test(p)) return p;
    const k = p.lastIndexOf('\\');
    if (k <= 0) return p || s;
    return k === 2 && p[1] === ':' ? p.slice(0, 3) : p.slice(0, k);
  }
  const p = s.replace(/\/+$/, '');
  if (!p) return s ? '/' : '';
  const k = p.lastIndexOf('/');
  if (k < 0) return p;
  return k === 0 ? '/' : p.slice(0, k);
}

/**
 * Whether `path` is `folder` or lies under it, by the path key.
 * @param {string} path
 * @param {string} folder
 * @param {string} [sep] the platform's by default
 * @returns {boolean}
 */
export function isSameOrUnder(path, folder, sep = pathSeparator()) {
  const key = keyRule(sep);
  const p = key(path);
  const f = key(folder);
  return p === f || p.startsWith(`${f}${sep}`);
}

/**
 * The new place of `path` after folder renames: the first rename, longest
 * current path first, whose folder is the path or holds it gives its new
 * path and the rest of the old one. Null when no rename touches it.
 * @param {string} path
 * @param {{ currentPath: string, newPath: string }[]} renames
 * @param {string} [sep] the platform's by default
 * @returns {string | null}
 */
export function remapUnder(path, renames, sep = pathSeparator()) {
  const trim = (/** @type {string} */ p) => String(p ?? '').replace(sep === '\\' ? /[\\/]+$/ : /\/+$/, '');
  const sorted = [...renames].sort((a, b) => trim(b.currentPath).length - trim(a.currentPath).length);
  for (const r of sorted) {
    if (!isSameOrUnder(path, r.currentPath, sep)) continue;
    const rest = trim(path).slice(trim(r.currentPath).length);
    return rest ? `${trim(r.newPath)}${rest}` : r.newPath;
  }
  return null;
}
