// Shared text functions: natural ordering, byte counts, HTML escaping.

const isDigit = (c) => c >= 48 && c <= 57;
const foldAscii = (c) => (c >= 65 && c <= 90 ? c + 32 : c);

function digitRun(s, i) {
  let j = i;
  while (j < s.length && isDigit(s.charCodeAt(j))) j++;
  return j;
}

function stripZeros(run) {
  let k = 0;
  while (k < run.length - 1 && run[k] === '0') k++;
  return run.slice(k);
}

/**
 * Digit runs compare by value, A–Z fold to lower case; texts equal by that walk
 * fall back to plain code-unit order so the result is a total order.
 * @param {string} a
 * @param {string} b
 * @returns {number} negative, 0 or positive
 */
export function naturalCompare(a, b) {
  a = String(a);
  b = String(b);
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (isDigit(ca) && isDigit(cb)) {
      const ie = digitRun(a, i);
      const je = digitRun(b, j);
      const ra = stripZeros(a.slice(i, ie));
      const rb = stripZeros(b.slice(j, je));
      if (ra.length !== rb.length) return ra.length - rb.length;
      if (ra !== rb) {
        for (let k = 0; k < ra.length; k++) {
          const d = ra.charCodeAt(k) - rb.charCodeAt(k);
          if (d !== 0) return d;
        }
      }
      i = ie;
      j = je;
      continue;
    }
    const d = foldAscii(ca) - foldAscii(cb);
    if (d !== 0) return d;
    i++;
    j++;
  }
  const left = (a.length - i) - (b.length - j);
  if (left !== 0) return left;
  if (a === b) return 0;
  return a < b ? -1 : 1;
}

/**
 * @param {unknown} n a byte count
 * @returns {string} "12 B", "1.5 KB", "3.2 MB" or "1.25 GB"
 */
export function formatBytes(n) {
  const v = Number(n) || 0;
  if (v < 1024) return `${v} B`;
  if (v < 1024 ** 2) return `${(v / 1024).toFixed(1)} KB`;
  if (v < 1024 ** 3) return `${(v / 1024 ** 2).toFixed(1)} MB`;
  return `${(v / 1024 ** 3).toFixed(2)} GB`;
}

/**
 * "&" goes first so the entities written afterwards are not escaped again.
 * @param {unknown} text
 * @returns {string}
 */
export function escapeHtml(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/**
 * A count and its noun: "1 photo", "2 photos".
 * @param {number} n
 * @param {string} one the singular; the plural adds "s"
 * @returns {string}
 */
export function countText(n, one) {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}
