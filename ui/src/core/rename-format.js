// Time texts of the batch rename wizard: clock offsets, times of day, manual
// dates, pause lengths and time-zone shifts. Everything is UTC; nothing here
// converts to the local time zone.

const pad2 = (/** @type {number} */ n) => String(n).padStart(2, '0');

/**
 * @param {number} ms an offset in milliseconds
 * @param {boolean} [withMs] always append the milliseconds
 * @returns {string} "+00:01:30", "-01:02:03.500"; milliseconds also whenever the rounded value has some
 */
export function formatClockOffset(ms, withMs = false) {
  const v = Math.round(Number(ms) || 0);
  const a = Math.abs(v);
  const h = Math.floor(a / 3600000);
  const m = Math.floor(a / 60000) % 60;
  const s = Math.floor(a / 1000) % 60;
  const milli = a % 1000;
  const text = `${v < 0 ? '-' : '+'}${pad2(h)}:${pad2(m)}:${pad2(s)}`;
  return withMs || milli ? `${text}.${String(milli).padStart(3, '0')}` : text;
}

const NUMBER = /^(?:\d+(?:\.\d*)?|\.\d+)$/;
const INTEGER = /^\d+$/;

/**
 * The offset field's text: "90", "1.5s", "250ms", "-1:30", "1:02:03.5"; empty is 0.
 * @param {unknown} text
 * @returns {number | null} milliseconds, or null when the text is not an offset
 */
export function parseClockOffset(text) {
  let t = String(text ?? '').trim();
  if (!t) return 0;
  const sign = t.startsWith('-') ? -1 : 1;
  if (t.startsWith('-') || t.startsWith('+')) t = t.slice(1);
  let ms = null;
  if (/ms$/i.test(t) && NUMBER.test(t.slice(0, -2))) ms = Math.round(Number(t.slice(0, -2)));
  else if (NUMBER.test(t.replace(/s$/i, ''))) ms = Math.round(Number(t.replace(/s$/i, '')) * 1000);
  else {
    const parts = t.split(':');
    if (parts.length !== 2 && parts.length !== 3) return null;
    const hms = parts.length === 3;
    const last = parts.pop();
    if (last !== '' && !NUMBER.test(last)) return null;
    if (parts.some((p) => p !== '' && !INTEGER.test(p))) return null;
    const [a, b] = parts.map((p) => Number(p || 0));
    const secs = Number(last || 0);
    ms = Math.round((hms ? a * 3600 + b * 60 + secs : a * 60 + secs) * 1000);
  }
  if (!Number.isFinite(ms)) return null;
  return ms === 0 ? 0 : sign * ms;
}

/**
 * @param {number} secs capture seconds since 1970
 * @returns {string} HH:MM:SS of the rounded seconds
 */
export function formatTimeOfDay(secs) {
  const day = ((Math.round(Number(secs) || 0) % 86400) + 86400) % 86400;
  return `${pad2(Math.floor(day / 3600))}:${pad2(Math.floor(day / 60) % 60)}:${pad2(day % 60)}`;
}

/**
 * @param {number} ms epoch milliseconds
 * @returns {string} YYYY-MM-DDTHH:MM:SS, the value of a date-and-time input
 */
export function formatManualDate(ms) {
  const d = new Date(Math.round(Number(ms)));
  if (Number.isNaN(d.getTime())) return '';
  return d.toISOString().slice(0, 19);
}

/**
 * @param {unknown} value a date-and-time input's value
 * @returns {number | null} epoch milliseconds of YYYY-MM-DDTHH:MM[:SS] read as UTC, or null
 */
export function parseManualDate(value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(String(value ?? '').trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => Number(v ?? 0));
  const ms = Date.UTC(y, mo - 1, d, h, mi, s);
  const back = new Date(ms);
  // Out-of-range fields (month 13, 25 o'clock) would roll over into another date.
  if (back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d || h > 23 || mi > 59 || s > 59) return null;
  return ms;
}

/**
 * @param {number} secs a pause in seconds
 * @returns {string} "25 min", "1h", "2h 5m"
 */
export function formatGapDuration(secs) {
  const m = Math.max(1, Math.round((Number(secs) || 0) / 60));
  if (m < 60) return `${m} min`;
  const rest = m % 60;
  return rest ? `${Math.floor(m / 60)}h ${rest}m` : `${Math.floor(m / 60)}h`;
}

/**
 * @param {number} mins a time-zone shift in minutes
 * @returns {string} "0h", "+1h", "-2h30m"
 */
export function formatTzShift(mins) {
  const v = Math.round(Number(mins) || 0);
  if (!v) return '0h';
  const a = Math.abs(v);
  const rest = a % 60;
  return `${v < 0 ? '-' : '+'}${Math.floor(a / 60)}h${rest ? `${pad2(rest)}m` : ''}`;
}
