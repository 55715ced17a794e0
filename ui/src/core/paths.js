// Path functions. The key rule depends on the platform the bridge reports:
// Windows paths fold separators and case, POSIX paths keep both.

let platformRule = 'windows';

export function setPathPlatform(platform) {
  platformRule = platform === 'windows' ? 'windows' : 'posix';
}

export function windowsPathKey(path) {
  return String(path ?? '').replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
}

// Case and "/" are kept: POSIX file systems tell "a" from "A".
export function posixPathKey(path) {
  return String(path ?? '').replace(/\/+$/, '');
}

export function pathKey(path) {
  return platformRule === 'windows' ? windowsPathKey(path) : posixPathKey(path);
}

export function baseName(path) {
  const s = String(path ?? '').replace(/[\\/]+$/, '');
  const k = Math.max(s.lastIndexOf('\\'), s.lastIndexOf('/'));
  return k < 0 ? s : s.slice(k + 1);
}
