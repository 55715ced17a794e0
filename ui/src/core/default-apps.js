// Default apps: the standard and RAW groups of the offered extensions, the
// quick-pick presets, the first selection, the counts, the summary and the
// labels of the apply button and its outcome.

export const STANDARD_EXTENSIONS = ['.jpg', '.jpeg', '.jpe', '.png', '.tif', '.tiff', '.heic', '.heif', '.avif', '.webp',
  '.bmp', '.gif', '.jxl'];

/** @type {{ id: string, label: string, extensions: string[] }[]} */
export const CAMERA_PRESETS = [
  { id: 'std', label: 'JPG / HEIC', extensions: ['.jpg', '.jpeg', '.png', '.heic', '.webp'] },
  { id: 'canon', label: 'Canon', extensions: ['.cr3', '.cr2', '.crw'] },
  { id: 'sony', label: 'Sony', extensions: ['.arw', '.srf', '.sr2'] },
  { id: 'nikon', label: 'Nikon', extensions: ['.nef', '.nrw'] },
  { id: 'fuji', label: 'Fujifilm', extensions: ['.raf'] },
  { id: 'dng', label: 'DNG / Leica', extensions: ['.dng', '.rwl'] },
  { id: 'lumix', label: 'Lumix / OM', extensions: ['.rw2', '.orf', '.ori'] },
];

/**
 * @typedef {Object} DefaultAppStatus
 * @property {string[]} extensions offered
 * @property {string[]} registeredExtensions
 * @property {string[]} defaultExtensions
 * @property {string[]} unclaimedExtensions
 * @property {boolean} folderContextMenuEnabled
 * @property {boolean} isPackagedMsix
 */

const STANDARD = new Set(STANDARD_EXTENSIONS);
const list = (x) => (Array.isArray(x) ? x.map(String) : []);

/**
 * A status answer with every field in its type; `fallback` gives the offered
 * extensions when the status could not be read.
 * @param {unknown} answer
 * @param {string[]} [fallback]
 * @returns {DefaultAppStatus}
 */
export function normalizeStatus(answer, fallback = STANDARD_EXTENSIONS) {
  const a = /** @type {Record<string, unknown> | null} */ (answer && typeof answer === 'object' ? answer : null);
  if (!a) {
    return { extensions: [...fallback], registeredExtensions: [], defaultExtensions: [], unclaimedExtensions: [],
      folderContextMenuEnabled: false, isPackagedMsix: false };
  }
  return { extensions: list(a.extensions), registeredExtensions: list(a.registeredExtensions),
    defaultExtensions: list(a.defaultExtensions), unclaimedExtensions: list(a.unclaimedExtensions),
    folderContextMenuEnabled: a.folderContextMenuEnabled === true, isPackagedMsix: a.isPackagedMsix === true };
}

/**
 * @param {string[]} offered
 * @returns {{ standard: string[], raw: string[] }}
 */
export function splitGroups(offered) {
  const standard = [];
  const raw = [];
  for (const e of offered) (STANDARD.has(e.toLowerCase()) ? standard : raw).push(e);
  return { standard, raw };
}

/**
 * @param {DefaultAppStatus} s
 * @returns {string[]}
 */
export function initialSelection(s) {
  const offered = new Set(s.extensions);
  if (!s.isPackagedMsix) {
    const registered = s.registeredExtensions.filter((e) => offered.has(e));
    if (registered.length) return registered;
  }
  const common = ['.jpg', '.jpeg', '.png', '.heic'].filter((e) => offered.has(e));
  return common.length ? common : [...s.extensions];
}

/**
 * @param {DefaultAppStatus} s
 * @param {Iterable<string>} selection
 * @returns {{ selected: number, already: number, auto: number, confirm: number }}
 */
export function selectionCounts(s, selection) {
  const chosen = new Set(selection);
  const defaults = new Set(s.defaultExtensions);
  const unclaimed = new Set(s.unclaimedExtensions);
  let selected = 0;
  let already = 0;
  let auto = 0;
  for (const e of s.extensions) {
    if (!chosen.has(e)) continue;
    selected++;
    if (defaults.has(e)) already++;
    else if (!s.isPackagedMsix && unclaimed.has(e)) auto++;
  }
  return { selected, already, auto, confirm: selected - already - auto };
}

/**
 * The footer's summary.
 * @param {DefaultAppStatus} s
 * @param {Iterable<string>} selection
 * @returns {string}
 */
export function summaryText(s, selection) {
  const k = selectionCounts(s, selection);
  const parts = s.isPackagedMsix
    ? [`${s.extensions.length} formats registered by the installed package`]
    : [`${k.selected} selected`];
  if (k.already) parts.push(`✓ ${k.already} already default`);
  if (!s.isPackagedMsix) {
    if (k.auto) parts.push(`● ${k.auto} instant auto-set`);
    if (k.confirm) parts.push(`${k.confirm} to confirm in Settings`);
  }
  return parts.join(' · ');
}

/**
 * @param {DefaultAppStatus} s
 * @param {Iterable<string>} selection
 * @returns {string}
 */
export function applyLabel(s, selection) {
  const k = selectionCounts(s, selection);
  if (s.isPackagedMsix) return 'Open Default Apps…';
  if (!k.selected) return 'Unregister All Formats';
  if (!k.confirm && k.auto) return `Apply ${k.selected} (Instant — No Settings Needed)`;
  if (!k.confirm) return `Save ${k.selected} (All Already Default)`;
  if (k.auto) return `Auto-set ${k.auto} & Confirm ${k.confirm} in Settings…`;
  return `Register ${k.selected} & Confirm in Settings…`;
}

/**
 * The toast after a successful apply.
 * @param {{ registered?: number, autoClaimed?: number, needsSettings?: number } | null | undefined} answer
 * @returns {string}
 */
export function applyOutcome(answer) {
  const registered = Number(answer?.registered) || 0;
  const auto = Number(answer?.autoClaimed) || 0;
  const settings = Number(answer?.needsSettings) || 0;
  if (!registered) return 'Unregistered photo file associations for Zelnor Select.';
  if (!settings) {
    return auto > 0 ? `Done — ${auto} format(s) now open in Zelnor Select automatically!`
      : `Saved — all ${registered} selected format(s) already open in Zelnor Select.`;
  }
  return auto > 0 ? `Auto-set ${auto} format(s). Confirm the remaining ${settings} in Settings.`
    : `Registered ${registered} format(s) — confirm ${settings} in Settings.`;
}

/**
 * A preset is active when some of its extensions are offered and all the
 * offered ones are selected.
 * @param {string[]} presetExtensions
 * @param {string[]} offered
 * @param {Set<string>} selection
 * @returns {boolean}
 */
export function presetActive(presetExtensions, offered, selection) {
  const mine = presetExtensions.filter((e) => offered.includes(e));
  return mine.length > 0 && mine.every((e) => selection.has(e));
}

/**
 * Pressing a preset: its offered extensions leave the selection when all are
 * in it, else all join it (in the order they are added).
 * @param {string[]} presetExtensions
 * @param {string[]} offered
 * @param {string[]} selection in the order chosen
 * @returns {string[]}
 */
export function togglePreset(presetExtensions, offered, selection) {
  const mine = presetExtensions.filter((e) => offered.includes(e));
  const set = new Set(selection);
  if (mine.length && mine.every((e) => set.has(e))) return selection.filter((e) => !mine.includes(e));
  return [...selection, ...mine.filter((e) => !set.has(e))];
}
