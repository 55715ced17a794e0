// Exporting: the "Export / Resize" dialog over the remembered choices, the
// one-click social-media export, the background export dock that follows
// "export-progress" and holds the "export running" flag, and the list of
// per-photo errors. The native export commands do the work; this module only
// builds their request and shows where they are.

import { joinPath } from '../core/paths.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { errorText, showToast } from '../ui/toasts.js';
import { pickFolders } from './file-dialogs.js';

/** @typedef {import('../core/types.js').Api} Api */
/** @typedef {import('../core/types.js').Bridge} Bridge */
/** @typedef {import('../core/types.js').Settings} Settings */
/** @typedef {import('../core/types.js').ExportPrefs} ExportPrefs */
/** @typedef {import('../core/types.js').ExportRequest} ExportRequest */
/** @typedef {import('../core/types.js').ExportResult} ExportResult */
/** @typedef {import('../core/types.js').ExportProgress} ExportProgress */
/** @typedef {import('../ui/dialog.js').Dialog} Dialog */
/** @typedef {Pick<import('./context.js').AppContext, 'api' | 'bridge'>} ExportHost */
/** @typedef {(text: string, isError: boolean) => void} ToastFn */

export const EXPORT_PREFS_KEY = 'zelnor-select-export-prefs-v1';

/** @type {Readonly<ExportPrefs>} */
export const DEFAULT_EXPORT_PREFS = Object.freeze({
  destKind: 'shoot',
  customDir: '',
  format: 'jpg',
  quality: 96,
  webpLossless: false,
  tiffCompression: 'lzw',
  colorSpace: 'srgb',
  resizeMode: 'longEdge',
  targetWidth: 2048,
  targetHeight: 2048,
  allowEnlarging: false,
  rawSource: 'embeddedJpeg',
  copyExifGps: true,
  useSequence: false,
  sequencePrefix: 'Export_',
  automaticDigits: true,
  extraLeadingZero: false,
});

export const EXPORT_RUNNING_MESSAGE = 'A background export is already running. Cancel it or wait for it to finish.';
const DOCK_ID = 'zs-bg-export-dock';
const DOCK_LINGER_MS = 6500;
const MIN_SIZE = 16;

/**
 * The remembered choices: the defaults overlaid key by key with the stored
 * object. A missing, unreadable or unparsable entry gives the defaults; a
 * stored value of another JSON type than its default is left out.
 * @param {Pick<Storage, 'getItem'>} [storage]
 * @returns {ExportPrefs}
 */
export function loadExportPrefs(storage = localStorage) {
  const prefs = /** @type {ExportPrefs} */ ({ ...DEFAULT_EXPORT_PREFS });
  let stored;
  try {
    const text = storage.getItem(EXPORT_PREFS_KEY);
    stored = text === null ? null : JSON.parse(text);
  } catch {
    return prefs;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return prefs;
  for (const key of /** @type {(keyof ExportPrefs)[]} */ (Object.keys(DEFAULT_EXPORT_PREFS))) {
    if (Object.hasOwn(stored, key) && typeof stored[key] === typeof DEFAULT_EXPORT_PREFS[key]) {
      /** @type {Record<string, unknown>} */ (prefs)[key] = stored[key];
    }
  }
  return prefs;
}

/**
 * Writes the whole record; storage errors are ignored.
 * @param {ExportPrefs} prefs
 * @param {Pick<Storage, 'setItem'>} [storage]
 * @returns {void}
 */
export function saveExportPrefs(prefs, storage = localStorage) {
  try {
    storage.setItem(EXPORT_PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // a full or refused storage keeps the earlier choices
  }
}

/**
 * @param {string} format
 * @returns {string} the file extension of an export format
 */
export function exportExtension(format) {
  return format === 'tiff8' || format === 'tiff16' ? 'tif' : format === 'png' || format === 'webp' ? format : 'jpg';
}

/**
 * The name the first photo gets: with the sequence on, the prefix and the start
 * padded to the digits the last number needs (at least 2 with automatic
 * digits, else 3; one more with the extra leading zero).
 * @param {Pick<ExportPrefs, 'useSequence' | 'sequencePrefix' | 'automaticDigits' | 'extraLeadingZero' | 'format'>} prefs
 * @param {number} start
 * @param {number} count
 * @returns {string}
 */
export function sequenceSampleName(prefs, start, count) {
  const ext = exportExtension(prefs.format);
  if (!prefs.useSequence) return `IMG_0001.${ext}`;
  const last = start + Math.max(0, count - 1);
  const digits = (prefs.automaticDigits ? Math.max(2, String(last).length) : 3) + (prefs.extraLeadingZero ? 1 : 0);
  return `${prefs.sequencePrefix}${String(start).padStart(digits, '0')}.${ext}`;
}

/**
 * Where the export goes, as shown and as scanned for the next number.
 * @param {Pick<ExportPrefs, 'destKind' | 'customDir'>} prefs
 * @param {{ shootDir: string, folderName: string, currentFolder: string }} where
 * @returns {string}
 */
export function exportDestinationText(prefs, { shootDir, folderName, currentFolder }) {
  if (prefs.destKind === 'custom') return prefs.customDir.trim() || '(no folder chosen)';
  if (prefs.destKind === 'perPhoto') return joinPath(currentFolder, 'output');
  return joinPath(shootDir, folderName);
}

/**
 * The request of run_export_batch_cmd: every value from the choices, the start
 * from the dialog, `destination` one single-key object; never `customDigits`.
 * @param {ExportPrefs} prefs
 * @param {string[]} photoPaths
 * @param {{ shootDir: string, folderName: string }} shoot
 * @param {number} sequenceStart
 * @returns {ExportRequest}
 */
export function buildExportRequest(prefs, photoPaths, { shootDir, folderName }, sequenceStart) {
  /** @type {ExportRequest['destination']} */
  const destination = prefs.destKind === 'custom' ? { custom: { path: prefs.customDir.trim() } }
    : prefs.destKind === 'perPhoto' ? { perPhotoSubdir: { subdirName: 'output' } }
      : { shootExport: { shootDir, folderName } };
  return {
    photoPaths: [...photoPaths], destination, format: prefs.format, quality: prefs.quality,
    webpLossless: prefs.webpLossless, tiffCompression: prefs.tiffCompression, colorSpace: prefs.colorSpace,
    resizeMode: prefs.resizeMode, targetWidth: prefs.targetWidth, targetHeight: prefs.targetHeight,
    allowEnlarging: prefs.allowEnlarging, rawSource: prefs.rawSource, copyExifGps: prefs.copyExifGps,
    useSequence: prefs.useSequence, sequencePrefix: prefs.sequencePrefix, sequenceStart,
    automaticDigits: prefs.automaticDigits, extraLeadingZero: prefs.extraLeadingZero,
  };
}

/**
 * A size field's value: the number entered, 2048 when it is none, at least 16.
 * Larger values than the field's maximum are kept as typed.
 * @param {string} text
 * @returns {number}
 */
export function sizeFieldValue(text) {
  const n = Number.parseInt(String(text), 10);
  return Math.max(MIN_SIZE, Number.isNaN(n) ? 2048 : n);
}

/**
 * The "Start at" value: the number entered, 1 when it is none, at least 1.
 * @param {string} text
 * @returns {number}
 */
export function startFieldValue(text) {
  const n = Number.parseInt(String(text), 10);
  return Math.max(1, Number.isNaN(n) ? 1 : n);
}

/** @param {(text: string, isError: boolean) => void} [onToast] @returns {ToastFn} */
const toastOr = (onToast) => onToast ?? ((text, isError) => showToast(text, isError ? 'err' : 'ok'));

// ---- the dialog ----

/** @type {[string, string][]} */
const FORMATS = [['jpg', 'JPEG (.jpg)'], ['png', 'PNG (.png)'], ['tiff8', 'TIFF 8-bit (.tif)'],
  ['tiff16', 'TIFF 16-bit (.tif)'], ['webp', 'WebP (.webp, VP8X ICCP+EXIF)']];
/** @type {[string, string][]} */
const TIFF_COMPRESSIONS = [['none', 'None (Uncompressed)'], ['lzw', 'LZW (Lossless)'], ['zip', 'ZIP / Deflate (Lossless)']];
/** @type {[string, string][]} */
const COLOR_SPACES = [['srgb', 'sRGB IEC61966-2.1'], ['adobeRgb', 'Adobe RGB (1998)'], ['displayP3', 'Display P3'],
  ['proPhotoRgb', 'ProPhoto RGB']];
/** @type {[string, string][]} */
const RESIZE_MODES = [['original', 'Original size'], ['longEdge', 'Long edge (px)'], ['width', 'Width (px)'],
  ['height', 'Height (px)'], ['fitBox', 'Fit inside W × H']];
/** @type {[string, string][]} */
const RAW_SOURCES = [['embeddedJpeg', 'Embedded JPEG (Fast default)'], ['convertRaw', 'Convert RAW sensor']];

/**
 * @typedef {Object} ExportDialogOptions
 * @property {string[]} photoPaths the photos' display paths
 * @property {string} currentFolder
 * @property {Settings} settings only `workflowSuffixes.export` is read
 * @property {boolean} [jpegPreset] JPEG, original size, embedded previews; nothing is saved
 * @property {ToastFn} [onToast]
 * @property {Storage} [storage] where the choices are remembered (local storage)
 */

/**
 * @param {string} id
 * @param {[string, string][]} options value and label
 * @param {string} value
 * @param {string} label
 * @returns {HTMLSelectElement}
 */
function select(id, options, value, label) {
  const s = el('select', { class: 'sp-select ex-select', id, 'aria-label': label },
    ...options.map(([v, text]) => el('option', { value: v, text })));
  s.value = value;
  return s;
}

/**
 * @param {string} id
 * @param {string} label
 * @param {boolean} on
 * @returns {{ row: HTMLLabelElement, box: HTMLInputElement }}
 */
function checkbox(id, label, on) {
  const box = el('input', { type: 'checkbox', id });
  box.checked = on;
  return { row: el('label', { class: 'toolbar-check ex-check' }, box, ` ${label}`), box };
}

/**
 * @param {string} label
 * @param {HTMLElement} control
 * @returns {HTMLLabelElement}
 */
const field = (label, control) => el('label', { class: 'ex-field' }, el('span', { class: 'ex-field-label', text: label }), control);

/**
 * @param {string} title
 * @param {...Node} children
 * @returns {HTMLDivElement}
 */
const card = (title, ...children) => el('div', { class: 'ex-card' }, el('div', { class: 'ex-card-title', text: title }), ...children);

/**
 * Opens the "Export / Resize" dialog. No photos: an error toast and nothing else.
 * @param {ExportHost} c
 * @param {ExportDialogOptions} options
 * @returns {Promise<Dialog | null>}
 */
export async function openExportDialog(c, options) {
  const { photoPaths, currentFolder, settings, jpegPreset = false, storage = localStorage } = options;
  const onToast = toastOr(options.onToast);
  if (!photoPaths.length) {
    onToast('Select at least one photo to export or resize.', true);
    return null;
  }
  const prefs = loadExportPrefs(storage);
  if (jpegPreset) Object.assign(prefs, { format: 'jpg', resizeMode: 'original', rawSource: 'embeddedJpeg' });
  const save = () => { if (!jpegPreset) saveExportPrefs(prefs, storage); };

  let shootDir = currentFolder;
  try {
    const answer = await c.api.suggestExportShootDir(currentFolder);
    if (typeof answer === 'string' && answer) shootDir = answer;
  } catch {
    // the open folder stands in
  }
  const folderName = String(settings?.workflowSuffixes?.export ?? '').trim() || 'Export';
  const count = photoPaths.length;
  const destinationText = () => exportDestinationText(prefs, { shootDir, folderName, currentFolder });

  let start = 1;
  let scanSeq = 0;
  /** @type {HTMLInputElement | null} */
  let startInput = null;
  /** @type {Dialog | null} */
  let d = null;
  const open = () => !!d && d.card.isConnected;
  // The next free number at the destination; a later scan or a closed dialog drops the answer.
  const rescan = async () => {
    if (!prefs.useSequence) return;
    const mine = ++scanSeq;
    let next = 1;
    try {
      next = Math.max(1, Number(await c.api.scanExportSequenceStart(destinationText(), prefs.sequencePrefix,
        exportExtension(prefs.format))) || 1);
    } catch {
      next = 1;
    }
    if (mine !== scanSeq || (d && !open())) return;
    start = next;
    if (startInput) startInput.value = String(start);
    if (d) paintSample();
  };
  await rescan();

  const body = el('div', { class: 'ex-body' });
  const title = el('span', { class: 'ex-title' });
  const close = el('button', { type: 'button', class: 'sp-btn icon-only ex-close', title: 'Close', 'aria-label': 'Close', text: '✕' });
  const socialButton = el('button', { type: 'button', class: 'sp-btn', id: 'ex-social', text: 'Resize for Social Media (2048 px)',
    title: 'One-click 2048 px sRGB JPEG export into Shoot / Social' });
  d = openDialog({
    className: 'ex-dialog', label: 'Export / Resize',
    content: el('div', { class: 'ex-content' }, el('div', { class: 'ex-head' }, title, close), body),
    actionsLead: socialButton,
    buttons: [
      { label: 'Cancel', role: 'cancel', id: 'ex-cancel' },
      { label: '', id: 'ex-export', className: 'sp-btn primary', onClick: () => runExport() },
    ],
  });
  const dialog = d;
  const exportButton = /** @type {HTMLButtonElement} */ (dialog.card.querySelector('#ex-export'));
  close.addEventListener('click', () => dialog.close());
  socialButton.addEventListener('click', () => {
    dialog.close();
    startSocialExport(c, { photoPaths, currentFolder, onToast });
  });

  /** @param {() => void} change */
  const changed = (change, { rescanAfter = false, rebuild = true } = {}) => {
    change();
    save();
    if (rebuild) render();
    if (rescanAfter) rescan();
  };
  const sample = el('div', { class: 'ex-sample' });
  const paintSample = () => { sample.textContent = `Sample: ${sequenceSampleName(prefs, start, count)}`; };

  const chooseCustom = async () => {
    const picked = await pickFolders(c);
    if (!picked || !open()) return false;
    prefs.customDir = picked;
    prefs.destKind = 'custom';
    return true;
  };
  /** @param {ExportPrefs['destKind']} kind */
  const setKind = async (kind) => {
    if (kind === 'custom' && !prefs.customDir.trim()) {
      if (!(await chooseCustom())) return;
    } else {
      prefs.destKind = kind;
    }
    changed(() => {}, { rescanAfter: true });
  };

  const destinationCard = () => {
    const kinds = /** @type {[ExportPrefs['destKind'], string][]} */ ([
      ['shoot', `Shoot / ${folderName}`], ['perPhoto', 'Each folder / output'], ['custom', 'Custom folder…']]);
    const seg = el('div', { class: 'segmented ex-dest-kinds' }, ...kinds.map(([kind, label]) => {
      const b = el('button', { type: 'button', class: prefs.destKind === kind ? 'active' : '', text: label });
      b.dataset.kind = kind;
      b.addEventListener('click', () => setKind(kind));
      return b;
    }));
    const text = el('input', { type: 'text', class: 'sp-input ex-dest-text', readOnly: true, 'aria-label': 'Destination' });
    text.value = destinationText();
    const row = el('div', { class: 'ex-row' }, text);
    if (prefs.destKind === 'custom') {
      const choose = el('button', { type: 'button', class: 'sp-btn', id: 'ex-choose', text: 'Choose…' });
      choose.addEventListener('click', async () => { if (await chooseCustom()) changed(() => {}, { rescanAfter: true }); });
      row.append(choose);
    }
    return card('Destination (never overwrites existing files)', seg, row);
  };

  const formatCard = () => {
    const format = select('ex-format', FORMATS, prefs.format, 'File format');
    format.addEventListener('change', () => changed(() => { prefs.format = /** @type {any} */ (format.value); }, { rescanAfter: true }));
    const out = card('Format & Color', field('File format', format));
    if (prefs.format === 'jpg' || prefs.format === 'webp') {
      const label = el('span', { class: 'ex-field-label', text: `Quality: ${prefs.quality}%` });
      const range = el('input', { type: 'range', id: 'ex-quality', min: '40', max: '100', 'aria-label': 'Quality' });
      range.value = String(prefs.quality);
      range.disabled = prefs.format === 'webp' && prefs.webpLossless;
      range.addEventListener('input', () => {
        prefs.quality = Number(range.value);
        label.textContent = `Quality: ${prefs.quality}%`;
        save();
      });
      out.append(el('label', { class: 'ex-field' }, label, range));
      if (prefs.format === 'webp') {
        const lossless = checkbox('ex-webp-lossless', 'Lossless WebP', prefs.webpLossless);
        lossless.box.addEventListener('change', () => changed(() => { prefs.webpLossless = lossless.box.checked; }));
        out.append(lossless.row);
      }
    } else if (prefs.format === 'tiff8' || prefs.format === 'tiff16') {
      const tiff = select('ex-tiff', TIFF_COMPRESSIONS, prefs.tiffCompression, 'TIFF compression');
      tiff.addEventListener('change', () => changed(() => { prefs.tiffCompression = /** @type {any} */ (tiff.value); }, { rebuild: false }));
      out.append(field('TIFF compression', tiff));
    }
    const color = select('ex-color', COLOR_SPACES, prefs.colorSpace, 'Color space (embedded ICC)');
    color.addEventListener('change', () => changed(() => { prefs.colorSpace = /** @type {any} */ (color.value); }, { rebuild: false }));
    out.append(field('Color space (embedded ICC)', color));
    return out;
  };

  const sizingCard = () => {
    const mode = select('ex-resize', RESIZE_MODES, prefs.resizeMode, 'Resize mode');
    mode.addEventListener('change', () => changed(() => { prefs.resizeMode = /** @type {any} */ (mode.value); }));
    const out = card('Sizing & Source', field('Resize mode', mode));
    if (prefs.resizeMode !== 'original') {
      const max = String(prefs.format === 'webp' ? 16383 : 30000);
      const inHeight = prefs.resizeMode === 'height';
      /** @param {string} id @param {string} label @param {number} value @param {(n: number) => void} store */
      const size = (id, label, value, store) => {
        const input = el('input', { type: 'number', class: 'sp-input ex-size', id, min: String(MIN_SIZE), max, 'aria-label': label });
        input.value = String(value);
        input.addEventListener('change', () => changed(() => { store(sizeFieldValue(input.value)); }, { rebuild: false }));
        return field(label, input);
      };
      const firstLabel = inHeight ? 'Height px' : prefs.resizeMode === 'longEdge' ? 'Long edge px' : 'Width px';
      const row = el('div', { class: 'ex-row' }, size('ex-size-1', firstLabel, inHeight ? prefs.targetHeight : prefs.targetWidth,
        (n) => { if (inHeight) prefs.targetHeight = n; else prefs.targetWidth = n; }));
      if (prefs.resizeMode === 'fitBox') row.append(size('ex-size-2', 'Height px', prefs.targetHeight, (n) => { prefs.targetHeight = n; }));
      const enlarge = checkbox('ex-enlarge', 'Allow enlarging smaller photos', prefs.allowEnlarging);
      enlarge.box.addEventListener('change', () => changed(() => { prefs.allowEnlarging = enlarge.box.checked; }, { rebuild: false }));
      out.append(row, enlarge.row);
    }
    const raw = select('ex-raw', RAW_SOURCES, prefs.rawSource, 'RAW files source');
    raw.addEventListener('change', () => changed(() => { prefs.rawSource = /** @type {any} */ (raw.value); }, { rebuild: false }));
    const exif = checkbox('ex-exif', 'Copy EXIF & GPS (strips camera MakerNotes)', prefs.copyExifGps);
    exif.box.addEventListener('change', () => changed(() => { prefs.copyExifGps = exif.box.checked; }, { rebuild: false }));
    out.append(field('RAW files source', raw), exif.row);
    return out;
  };

  const sequenceCard = () => {
    const seq = checkbox('ex-sequence', 'Sequence numbering (Prefix + counter)', prefs.useSequence);
    seq.box.addEventListener('change', () => changed(() => { prefs.useSequence = seq.box.checked; }, { rescanAfter: true }));
    paintSample();
    const out = el('div', { class: 'ex-card' }, seq.row, sample);
    startInput = null;
    if (!prefs.useSequence) return out;
    const prefix = el('input', { type: 'text', class: 'sp-input', id: 'ex-prefix', spellcheck: 'false', 'aria-label': 'Prefix' });
    prefix.value = prefs.sequencePrefix;
    prefix.addEventListener('input', () => {
      prefs.sequencePrefix = prefix.value;
      save();
      paintSample();
    });
    // Only the sample shows the prefix: a change rescans without a rebuild, so a
    // press that ends the typing still lands on the control it aimed at.
    prefix.addEventListener('change', () => changed(() => { prefs.sequencePrefix = prefix.value; },
      { rescanAfter: true, rebuild: false }));
    const startField = el('input', { type: 'number', class: 'sp-input', id: 'ex-start', min: '1', max: '999999', 'aria-label': 'Start at' });
    startField.value = String(start);
    startField.addEventListener('input', () => {
      start = startFieldValue(startField.value);
      paintSample();
    });
    startField.addEventListener('change', () => {
      start = startFieldValue(startField.value);
      startField.value = String(start);
      paintSample();
    });
    startInput = startField;
    const auto = checkbox('ex-auto-digits', 'Automatic digits', prefs.automaticDigits);
    auto.box.addEventListener('change', () => changed(() => { prefs.automaticDigits = auto.box.checked; }));
    const zero = checkbox('ex-extra-zero', '+1 leading zero', prefs.extraLeadingZero);
    zero.box.addEventListener('change', () => changed(() => { prefs.extraLeadingZero = zero.box.checked; }));
    out.append(el('div', { class: 'ex-row' }, field('Prefix', prefix), field('Start at', startField)), el('div', { class: 'ex-row' }, auto.row, zero.row));
    return out;
  };

  const blankCustom = () => prefs.destKind === 'custom' && !prefs.customDir.trim();
  function render() {
    if (!open()) return;
    title.textContent = `Export / Resize (${count} ${count === 1 ? 'photo' : 'photos'})`;
    exportButton.textContent = `Export ${count} ${count === 1 ? 'Photo' : 'Photos'}`;
    exportButton.disabled = blankCustom();
    const focused = /** @type {HTMLElement | null} */ (document.activeElement);
    const focusId = focused && body.contains(focused) ? focused.id : '';
    body.replaceChildren(destinationCard(), formatCard(), sizingCard(), sequenceCard());
    if (focusId) document.getElementById(focusId)?.focus({ preventScroll: true });
  }

  const runExport = () => {
    if (backgroundExportActive()) {
      onToast(EXPORT_RUNNING_MESSAGE, true);
      return;
    }
    if (blankCustom()) {
      onToast('Choose a custom destination folder first.', true);
      return;
    }
    save();
    const request = buildExportRequest(prefs, photoPaths, { shootDir, folderName }, start);
    const firstLine = destinationText();
    dialog.close();
    startExportDock(c, { title: `Exporting ${prefs.format.toUpperCase()} (${count})`, initialSub: firstLine, total: count,
      barClass: 'blue', run: () => c.api.runExportBatch(request), photoPaths, onToast });
  };

  render();
  return dialog;
}

/**
 * The one-click social-media export: the native side builds its request.
 * @param {ExportHost} c
 * @param {{ photoPaths: string[], currentFolder: string, onToast?: ToastFn }} options
 * @returns {Promise<ExportResult | null>} what the dock's run settled with
 */
export function startSocialExport(c, { photoPaths, currentFolder, onToast }) {
  const toast = toastOr(onToast);
  if (!photoPaths.length) {
    toast('Select photos to resize for Social Media.', true);
    return Promise.resolve(null);
  }
  const paths = [...photoPaths];
  return startExportDock(c, { title: 'Social Media Export (2048 px)',
    initialSub: `Preparing ${paths.length} photo(s) as JPG 92% sRGB…`, total: paths.length, barClass: 'green',
    run: () => c.api.runSocialMediaExport(paths, currentFolder), photoPaths: paths, onToast: toast });
}

// ---- the dock ----

let exportRunning = false;
let dockSeq = 0;

/**
 * True from the start of a dock's export until its run settles.
 * @returns {boolean}
 */
export function backgroundExportActive() {
  return exportRunning;
}

/**
 * @typedef {Object} ExportDockOptions
 * @property {string} title
 * @property {string} initialSub the first line under the bar
 * @property {number} total
 * @property {'blue' | 'green'} [barClass]
 * @property {() => Promise<ExportResult>} run starts the export; resolves with its result when it ends
 * @property {string[]} [photoPaths] the photos sent, so that their error lines can be grouped by cause
 * @property {ToastFn} [onToast]
 */

/**
 * The background export dock: follows "export-progress" while `run` is
 * awaited, offers Cancel, then shows the outcome. Refused (with the toast)
 * while another export runs.
 * @param {ExportHost} c
 * @param {ExportDockOptions} options
 * @returns {Promise<ExportResult | null>} the result, or null when refused, cancelled or failed
 */
export async function startExportDock(c, { title, initialSub, total, barClass = 'blue', run, photoPaths = [], onToast }) {
  const toast = toastOr(onToast);
  if (exportRunning) {
    toast(EXPORT_RUNNING_MESSAGE, true);
    return null;
  }
  document.getElementById(DOCK_ID)?.remove();
  exportRunning = true;
  const mine = ++dockSeq;

  const titleLine = el('div', { class: 'bed-title', text: title });
  const countLine = el('div', { class: 'bed-count', text: `0 / ${total}` });
  const fill = el('div', { class: `bed-fill ${barClass}` });
  fill.style.width = '2%';
  const sub = el('div', { class: 'bed-sub', text: initialSub });
  const cancel = el('button', { type: 'button', class: 'sp-btn bed-cancel', text: 'Cancel' });
  const buttons = el('div', { class: 'bed-buttons' }, cancel);
  const dock = el('div', { id: DOCK_ID, class: 'bg-export-dock', role: 'status' },
    el('div', { class: 'bed-head' }, titleLine, countLine), el('div', { class: 'bed-bar' }, fill), sub, buttons);
  document.body.append(dock);
  cancel.addEventListener('click', () => {
    cancel.disabled = true;
    cancel.textContent = 'Cancelling…';
    Promise.resolve().then(() => c.api.cancelExportBatch()).catch(() => {});
  });

  let shownTotal = total;
  /** @param {Partial<ExportProgress> | null | undefined} p */
  const progress = (p) => {
    if (!p || mine !== dockSeq) return;
    const done = Number(p.completed) || 0;
    const all = Number(p.total) || 0;
    fill.style.width = `${all > 0 ? Math.min(100, Math.round((done / all) * 100)) : 0}%`;
    countLine.textContent = `${done} / ${all}`;
    shownTotal = all;
    const line = p.currentFile || p.outputFolder;
    if (line) sub.textContent = String(line);
  };
  const failed = (/** @type {unknown} */ e) => {
    exportRunning = false;
    toast(`Export failed: ${errorText(e)}`, true);
    dock.remove();
    return null;
  };

  /** @type {(() => void) | null} */
  let unlisten = null;
  /** @type {ExportResult} */
  let result;
  try {
    unlisten = c.bridge.listen('export-progress', (m) => progress(m?.payload));
    result = (await run()) ?? /** @type {ExportResult} */ ({});
  } catch (e) {
    return failed(e);
  } finally {
    try {
      unlisten?.();
    } catch {
      // the subscription is gone either way
    }
  }
  exportRunning = false;
  fill.style.width = '100%';
  const exported = Number(result.exportedCount) || 0;
  const failures = Number(result.failedCount) || 0;
  // The answer may overtake the last progress events, which are no longer heard.
  countLine.textContent = `${exported + failures} / ${shownTotal}`;
  const folder = Array.isArray(result.outputFolders) && result.outputFolders.length ? String(result.outputFolders[0]) : '';

  const action = (/** @type {string} */ label, /** @type {string} */ cls, /** @type {() => void} */ act) => {
    const b = el('button', { type: 'button', class: `sp-btn ${cls}`, text: label });
    b.addEventListener('click', act);
    return b;
  };
  const shown = [];
  if (folder) {
    shown.push(action('Show folder', 'bed-show', () => {
      Promise.resolve().then(() => c.api.showInExplorer(folder)).catch((e) => toast(errorText(e), true));
    }));
  }
  if (result.cancelled) {
    toast(`Export cancelled (${exported} saved)`, false);
    // The dock stays with what was written and where, until dismissed.
    titleLine.textContent = `Export cancelled (${exported} saved)`;
    sub.textContent = exported > 0 && folder ? `${exported} ${exported === 1 ? 'photo' : 'photos'} in ${folder}` : 'No photos were written';
    // Where they are is the point of the line: it wraps rather than losing the folder's name.
    sub.classList.add('bed-where');
    shown.push(action('Dismiss', 'bed-dismiss', () => dock.remove()));
    buttons.replaceChildren(...shown);
    return null;
  }
  if (failures > 0) {
    const errors = Array.isArray(result.errors) && result.errors.length ? groupExportErrors(result.errors.map(String), photoPaths)
      : [`${failures} file(s) failed to export.`];
    dock.classList.add('has-err');
    titleLine.textContent = `Exported ${exported} (${failures} failed)`;
    sub.textContent = errors[0];
    shown.push(action('Errors…', 'bed-errors', () => openExportErrorList('Export Errors', errors)));
    shown.push(action('Dismiss', 'bed-dismiss', () => dock.remove()));
    buttons.replaceChildren(...shown);
    toast(`Exported ${exported} photos (${failures} failed)`, true);
    return result;
  }
  titleLine.textContent = `Export complete (${exported})`;
  sub.textContent = folder || 'Saved without overwriting originals';
  sub.classList.add('bed-where');
  shown.push(action('Dismiss', 'bed-dismiss', () => dock.remove()));
  buttons.replaceChildren(...shown);
  toast(`Exported ${exported} ${exported === 1 ? 'photo' : 'photos'}${folder ? ` to ${folder}` : ''}`, false);
  setTimeout(() => {
    if (mine === dockSeq && !dock.classList.contains('has-err')) dock.remove();
  }, DOCK_LINGER_MS);
  return result;
}

/**
 * The export's error lines, one per cause: a cause shared by several photos reads
 * once with their count ("170 photos: I/O error: No space left on device"), in the
 * order first seen. A line that names none of `paths` stays as it is.
 * @param {string[]} errors lines "{photo path}: {cause}"
 * @param {string[]} paths the photos sent
 * @returns {string[]}
 */
export function groupExportErrors(errors, paths) {
  const known = [...paths].sort((a, b) => b.length - a.length);
  /** @type {Map<string, string[]>} */
  const byCause = new Map();
  for (const line of errors) {
    const path = known.find((p) => line.startsWith(`${p}: `));
    const cause = path === undefined ? line : line.slice(path.length + 2);
    const lines = byCause.get(cause) ?? [];
    lines.push(line);
    byCause.set(cause, lines);
  }
  return [...byCause].map(([cause, lines]) => (lines.length > 1 ? `${lines.length} photos: ${cause}` : lines[0]));
}

/**
 * "{title} ({count})": every error text in its own box.
 * @param {string} title
 * @param {string[]} errors
 * @returns {Dialog}
 */
export function openExportErrorList(title, errors) {
  const close = el('button', { type: 'button', class: 'sp-btn icon-only ex-close', title: 'Close', 'aria-label': 'Close', text: '✕' });
  const d = openDialog({
    className: 'ex-errors', label: `${title} (${errors.length})`,
    content: el('div', { class: 'ex-content' },
      el('div', { class: 'ex-head' }, el('span', { class: 'ex-title', text: `${title} (${errors.length})` }), close),
      el('div', { class: 'ex-error-list' }, ...errors.map((text) => el('div', { class: 'ex-error', text })))),
    buttons: [{ label: 'Done', role: 'default', id: 'ex-errors-done' }],
  });
  close.addEventListener('click', () => d.close());
  return d;
}
