// The "Batch Rename & Time Sync" wizard: builds the rename settings, shows the
// native plan of the new names in final order, lines up the cameras' clocks
// (timeline lanes, ±1 h, pair match, activity suggestion, similar frame),
// takes manual dates, renames through the preview the user saw, and undoes.
// All planning and every file change are the native commands'.

import { baseName } from '../core/paths.js';
import {
  formatClockOffset, formatManualDate, formatTimeOfDay, formatTzShift, parseClockOffset, parseManualDate,
} from '../core/rename-format.js';
import { naturalCompare } from '../core/text.js';
import {
  axisScale, axisToTime, clampZoom, innerTimelineWidth, laneLayout, rulerMarks, stepZoom, timeToAxis, TILE_PX,
} from '../core/timeline.js';
import { thumbUrl } from '../core/urls.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { showContextMenu } from '../ui/menu.js';
import { registerModal } from '../ui/modals.js';
import { errorText } from '../ui/toasts.js';

/** @typedef {import('../core/types.js').Api} Api */
/** @typedef {import('../core/types.js').RenameConfig} RenameConfig */
/** @typedef {import('../core/types.js').RenameContext} RenameContext */
/** @typedef {import('../core/types.js').RenameContextItem} RenameContextItem */
/** @typedef {import('../core/types.js').RenameCamera} RenameCamera */
/** @typedef {import('../core/types.js').RenamePreview} RenamePreview */
/** @typedef {import('../core/types.js').RenamePlanItem} RenamePlanItem */
/** @typedef {import('../core/types.js').CameraOffsetSuggestion} CameraOffsetSuggestion */
/** @typedef {import('../core/types.js').SimilarFrameMatch} SimilarFrameMatch */

/**
 * @typedef {Object} RenameWizardOptions
 * @property {number[]} fileIds
 * @property {boolean} [updateSession] opened from "Insert by time": insert, no text, NO_DATE
 * @property {string} [defaultPrefix]
 * @property {(times: Map<string, number>) => void} [onGridTimes] path → adjusted epoch ms
 * @property {(remapped: [string, string][], newPaths?: string[]) => void} [onRenamed]
 * @property {(text: string, isError: boolean) => void} [onToast]
 */

export const CAMERA_COLORS = ['#0a84ff', '#30d158', '#ff9f0a', '#bf5af2', '#ff375f', '#64d2ff'];

const CARD_H = 188;
const CARD_MIN_W = 158;
const GAP = 10;
const ROW_PITCH = 198;
const TYPE_DELAY_MS = 40;
const UNDATED_ROWS = 40;
export const CHANGES_ROWS = 2000;
const LANE_H = 58;
const RULER_H = 30;
const RULER_FONT = "10px 'Cascadia Mono', Consolas, monospace";

const TEMPLATES = [
  ['exactName', 'Single photo · keep extensions'],
  ['insert', 'Insert by Capture Time (042a)'],
  ['renumber', 'Renumber undelivered set'],
  ['textNumber', 'Text + number (Wedding_001)'],
  ['dateTime', 'Date + time (20261017_142536)'],
  ['textDateTime', 'Text + date + time (Wedding_20261017_142536)'],
];
const EXAMPLE_TEMPLATES = new Set(['exactName', 'insert', 'renumber']);
const SEQUENCE_NOTE = 'Select existing and new photos together. Enter e.g. Wedding_042. For manual insertion select only the anchor and new photos and enter =Wedding_042. Renaming may break Lightroom links.';
/** @type {Record<string, { label: string | null, separator: boolean, note: string }>} */
const TEMPLATE_FIELDS = {
  exactName: { label: 'New name without extension', separator: false,
    note: 'Check linked files before renaming. Lightroom links may break.' },
  insert: { label: 'Example name without extension (blank = auto)', separator: false, note: SEQUENCE_NOTE },
  renumber: { label: 'Example name without extension (blank = auto)', separator: false, note: SEQUENCE_NOTE },
  textNumber: { label: 'Text / Prefix', separator: true, note: '' },
  dateTime: { label: null, separator: false, note: '' },
  textDateTime: { label: 'Text / Prefix', separator: true, note: '' },
};
const MISSING_MODES = [
  ['mtime', 'Fallback to file modified time', 'Use mtime'],
  ['noDate', 'Use NO_DATE placeholder (sort last)', 'NO_DATE'],
  ['skip', 'Skip renaming undated photos', 'Skip'],
];

/**
 * @param {string} tag
 * @param {string} cls
 * @param {string} [text]
 * @returns {HTMLElement}
 */
const part = (tag, cls, text) => el(/** @type {'div'} */ (tag), text === undefined ? { class: cls } : { class: cls, text });

/**
 * @param {string} label
 * @param {string} [cls]
 * @param {string} [title]
 * @returns {HTMLButtonElement}
 */
function button(label, cls = 'sp-btn', title = '') {
  const b = el('button', { type: 'button', class: cls, text: label });
  if (title) b.title = title;
  return b;
}

/**
 * @param {[string, string][]} options value, text
 * @param {string} value
 * @returns {HTMLSelectElement}
 */
function select(options, value) {
  const s = el('select', { class: 'sp-select' });
  for (const [v, t] of options) s.append(el('option', { value: v, text: t }));
  s.value = value;
  return s;
}

/**
 * The camera colour of a context entry.
 * @param {number} colorIndex
 * @returns {string}
 */
export function cameraColor(colorIndex) {
  return CAMERA_COLORS[((Math.trunc(Number(colorIndex)) % 6) + 6) % 6] ?? CAMERA_COLORS[0];
}

/**
 * The [from, to] pairs of every operation of a plan, in the plan's order:
 * what the native side compares with its own fresh plan.
 * @param {RenamePlanItem[]} items
 * @returns {[string, string][]}
 */
export function reviewedPairs(items) {
  /** @type {[string, string][]} */
  const out = [];
  for (const item of items ?? []) for (const op of item.operations ?? []) out.push([op.from, op.to]);
  return out;
}

/**
 * Opens the wizard. Resolves once it is built and its first preview has answered
 * (at once when nothing opens).
 * @param {Api} api
 * @param {RenameWizardOptions} options
 * @returns {Promise<BatchRenameWizard | null>}
 */
export async function openBatchRenameWizard(api, options) {
  const toast = options.onToast ?? (() => {});
  const ids = options.fileIds ?? [];
  if (!ids.length) {
    toast('Select photos to batch rename.', true);
    return null;
  }
  const backdrop = el('div', { class: 'wizard-backdrop rn-backdrop' });
  const loading = part('div', 'wizard-shell rn-loading');
  loading.append(part('div', 'rn-loading-title', 'Reading EXIF timestamps & cameras…'),
    part('div', 'rn-loading-count', `Preparing ${ids.length} photos`));
  backdrop.append(loading);
  document.body.append(backdrop);
  /** @type {RenameContext} */
  let context;
  try {
    context = await api.prepareBatchRenameContext(ids);
  } catch (e) {
    backdrop.remove();
    toast(`Could not prepare Batch Rename: ${errorText(e)}`, true);
    return null;
  }
  loading.remove();
  const wizard = new BatchRenameWizard(api, options, context, backdrop);
  await wizard.start();
  return wizard;
}

/**
 * One open wizard over the rename context it was opened with.
 */
export class BatchRenameWizard {
  /**
   * @param {Api} api
   * @param {RenameWizardOptions} options
   * @param {RenameContext} context
   * @param {HTMLElement} backdrop
   */
  constructor(api, options, context, backdrop) {
    this.api = api;
    this.options = options;
    this.toast = options.onToast ?? (() => {});
    this.context = context;
    this.backdrop = backdrop;
    /** @type {RenameContextItem[]} */
    this.items = context.items ?? [];
    this.inputs = this.items.map((i) => i.input);
    /** @type {RenameCamera[]} */
    this.cameras = context.cameras ?? [];
    this.axis = context.timeAxis ?? { segments: [], totalX: 0 };
    /** @type {Map<string, RenameContextItem>} */
    this.byPath = new Map(this.items.map((i) => [i.input.path, i]));
    /** @type {Map<string, RenameContextItem[]>} */
    this.byCamera = new Map();
    for (const i of this.items) {
      const list = this.byCamera.get(i.input.cameraId) ?? [];
      list.push(i);
      this.byCamera.set(i.input.cameraId, list);
    }
    this.undated = this.items.filter((i) => i.input.captureEpochMs === null || i.input.captureEpochMs === undefined);
    const update = !!options.updateSession;
    /** @type {RenameConfig} */
    this.config = {
      template: update ? 'insert' : 'textNumber',
      text: update ? '' : String(options.defaultPrefix || 'Shoot').trim(),
      separator: '_',
      startNumber: 1,
      automaticDigits: true,
      extraLeadingZero: false,
      orderMode: 'captureTime',
      cameraOffsetsSecs: {},
      cameraOffsetsMs: {},
      cameraTzOffsetsMins: {},
      missingDateMode: update ? 'noDate' : 'mtime',
      manualDatesMs: {},
    };
    this.tab = this.cameras.length > 1 ? 'order' : 'names';
    this.leftWidth = 440;
    this.zoom = 1;
    this.scrollX = 0;
    /** @type {string | null} */
    this.reference = this.cameras[0]?.cameraId ?? null;
    /** @type {string | null} */
    this.selected = (this.cameras.find((c) => c.cameraId !== this.reference) ?? this.cameras[0])?.cameraId ?? null;
    /** @type {{ camera: string, path: string | null } | null} */
    this.pairMatch = null;
    /** @type {{ camera: string, answer: CameraOffsetSuggestion } | null} */
    this.suggestion = null;
    /** @type {{ sourcePath: string, sourceCamera: string, match: SimilarFrameMatch, matchCamera: string } | null} */
    this.similar = null;
    this.busy = false;
    this.searching = false;
    /** @type {(RenamePreview & { shown: RenamePlanItem[] }) | null} */
    this.preview = null;
    this.previewSeq = 0;
    /** @type {string | null} */
    this.goodSettings = null;
    /** @type {string | null} */
    this.scrolledTo = null;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.typeTimer = null;
    /** @type {{ cancel: () => void, end: () => void } | null} */
    this.drag = null;
    this.closed = false;
    this.gridKey = '';
    /** @type {(() => void) | null} */
    this.unregister = null;
    this.onResize = () => {
      this.drawTimeline();
      this.renderGrid(true);
    };
  }

  /** @returns {Promise<void>} once built and previewed */
  async start() {
    this.popover = part('div', 'rn-hover-popover');
    this.popover.hidden = true;
    document.body.append(this.popover);
    this.unregister = registerModal(this.backdrop, () => this.close(), { canClose: () => !this.busy && !this.drag });
    this.build();
    window.addEventListener('resize', this.onResize);
    await this.runPreview();
  }

  // ---- clock arithmetic ----

  /** @param {string} cam @returns {number} ms */
  clockOffset(cam) {
    const { cameraOffsetsMs: ms, cameraOffsetsSecs: secs } = this.config;
    if (Object.hasOwn(ms, cam)) return ms[cam];
    if (Object.hasOwn(secs, cam)) return secs[cam] * 1000;
    return 0;
  }

  /** @param {string} cam @returns {number} minutes */
  tzShift(cam) {
    return this.config.cameraTzOffsetsMins[cam] ?? 0;
  }

  /** @param {string} cam @returns {number} ms */
  totalShift(cam) {
    return this.clockOffset(cam) + this.tzShift(cam) * 60000;
  }

  /** @param {string} cam @param {number} value ms */
  setOffset(cam, value) {
    const v = Math.round(value);
    this.config.cameraOffsetsMs[cam] = v;
    this.config.cameraOffsetsSecs[cam] = Math.round(v / 1000);
  }

  /** @param {RenameContextItem} item @returns {number} ms */
  baseTime(item) {
    const { captureEpochMs, path, mtimeSecs } = item.input;
    if (typeof captureEpochMs === 'number') return captureEpochMs;
    const manual = this.config.manualDatesMs[path];
    if (typeof manual === 'number') return manual;
    return (Number(mtimeSecs) || 0) * 1000;
  }

  /** @param {RenameContextItem} item @returns {number} ms */
  adjustedTime(item) {
    return this.baseTime(item) + this.totalShift(item.input.cameraId);
  }

  /** @param {string} cam @returns {string} */
  cameraLabel(cam) {
    return this.cameras.find((c) => c.cameraId === cam)?.cameraLabel ?? cam;
  }

  /** @param {string} cam @returns {string} */
  colorOf(cam) {
    const c = this.cameras.find((x) => x.cameraId === cam);
    return c ? cameraColor(c.colorIndex) : CAMERA_COLORS[0];
  }

  // ---- preview ----

  /** @returns {string} */
  settingsText() {
    return JSON.stringify(this.config);
  }

  /** @returns {Promise<void>} */
  async runPreview() {
    if (this.closed) return;
    const seq = ++this.previewSeq;
    const text = this.settingsText();
    this.goodSettings = null;
    /** @type {RenamePreview} */
    let answer;
    try {
      answer = await this.api.previewBatchRename(this.inputs, JSON.parse(text));
    } catch (e) {
      if (seq === this.previewSeq && !this.closed) this.toast(`Preview update failed: ${errorText(e)}`, true);
      return;
    }
    if (seq !== this.previewSeq || this.closed) return;
    const items = answer?.items ?? [];
    const insert = this.config.template === 'insert';
    const shown = !answer.error && insert ? items.slice().sort((a, b) => naturalCompare(a.newName, b.newName)) : items;
    this.preview = { ...answer, items, shown };
    if (!answer.error) this.goodSettings = text;
    this.renderGrid(true);
    if (!answer.error && insert) {
      const first = shown.find((i) => i.originalPath !== i.newPath);
      if (first && first.originalPath !== this.scrolledTo) {
        this.scrollToPath(first.originalPath);
        this.scrolledTo = first.originalPath;
      }
    } else {
      this.scrolledTo = null;
    }
    this.updateFooter();
  }

  schedulePreview() {
    if (this.typeTimer !== null || this.closed) return;
    this.typeTimer = setTimeout(() => {
      this.typeTimer = null;
      this.runPreview();
    }, TYPE_DELAY_MS);
  }

  /** @returns {boolean} the preview on show is the error-free one of the current settings */
  previewIsCurrent() {
    return !!this.preview && !this.preview.error && this.goodSettings === this.settingsText();
  }

  // ---- building ----

  build() {
    this.backdrop.replaceChildren();
    const shell = part('div', 'wizard-shell rn-shell');
    shell.setAttribute('role', 'dialog');
    shell.setAttribute('aria-label', 'Batch Rename & Time Sync');
    const header = part('div', 'rn-header');
    this.tabButtons = {
      names: button('File Names', 'rn-tab'),
      order: button('Photo Order & Sync', 'rn-tab'),
    };
    for (const [k, b] of Object.entries(this.tabButtons)) {
      b.addEventListener('click', () => {
        if (this.tab === k) return;
        this.tab = k;
        this.rebuild();
      });
    }
    this.closeButton = button('✕', 'sp-btn icon-only rn-close', 'Close');
    this.closeButton.addEventListener('click', () => this.requestClose());
    header.append(part('div', 'rn-title', 'Batch Rename & Time Sync'),
      part('div', 'rn-tabs'), this.closeButton);
    header.querySelector('.rn-tabs').append(this.tabButtons.names, this.tabButtons.order);

    const body = part('div', 'rn-body');
    this.left = part('div', 'rn-left');
    this.divider = part('div', 'rn-divider');
    this.divider.title = 'Drag to resize timeline pane';
    this.divider.addEventListener('mousedown', (e) => this.startDividerDrag(e));
    const right = part('div', 'rn-right');
    this.banners = part('div', 'rn-banners');
    this.gridBox = part('div', 'rn-grid');
    this.spacer = part('div', 'rn-grid-spacer');
    this.gridBox.append(this.spacer);
    this.gridBox.addEventListener('scroll', () => this.renderGrid(false));
    right.append(this.banners, this.gridBox);
    body.append(this.left, this.divider, right);

    const footer = part('div', 'rn-footer');
    this.summary = part('div', 'rn-summary');
    this.changesButton = button('All file changes…');
    this.changesButton.addEventListener('click', () => this.openChanges());
    this.gridTimesButton = button('Apply times to grid', 'sp-btn', 'Only changes the view until you change folders or sort mode');
    this.gridTimesButton.addEventListener('click', () => this.applyTimesToGrid());
    this.undoButton = button('Undo Last Rename');
    this.undoButton.hidden = !this.context.hasUndo;
    this.undoButton.addEventListener('click', () => this.undo());
    this.cancelButton = button('Cancel');
    this.cancelButton.addEventListener('click', () => this.requestClose());
    this.renameButton = button(`Rename ${this.items.length} Photos`, 'sp-btn primary rn-rename');
    this.renameButton.addEventListener('click', () => this.rename());
    footer.append(this.summary, this.changesButton, this.gridTimesButton, this.undoButton, this.cancelButton, this.renameButton);
    shell.append(header, body, footer);
    this.backdrop.append(shell);
    this.rebuild();
  }

  // The left pane, the banners, the grid and the footer from the state.
  rebuild() {
    if (this.closed) return;
    for (const [k, b] of Object.entries(this.tabButtons)) b.classList.toggle('active', this.tab === k);
    this.left.style.width = `${this.leftWidth}px`;
    this.left.replaceChildren(this.tab === 'names' ? this.namesPane() : this.orderPane());
    if (this.tab === 'order') this.drawTimeline();
    this.buildBanners();
    this.renderGrid(true);
    this.updateFooter();
  }

  /** @returns {HTMLElement} */
  namesPane() {
    const pane = part('div', 'rn-pane');
    const fields = TEMPLATE_FIELDS[this.config.template] ?? TEMPLATE_FIELDS.textNumber;
    const template = select(/** @type {[string, string][]} */ (TEMPLATES), this.config.template);
    template.classList.add('rn-template');
    template.addEventListener('change', () => this.changeTemplate(template.value));
    pane.append(this.field('Naming template', template));
    if (fields.label !== null) {
      const text = el('input', { class: 'sp-input rn-text', type: 'text', spellcheck: false });
      text.value = this.config.text;
      text.addEventListener('input', () => {
        this.config.text = text.value;
        this.schedulePreview();
      });
      pane.append(this.field(fields.label, text));
    }
    if (fields.separator) {
      const sep = select([['_', 'Underscore (_)'], ['-', 'Hyphen (-)'], [' ', 'Space ( )']], this.config.separator);
      sep.classList.add('rn-separator');
      sep.addEventListener('change', () => {
        this.config.separator = sep.value;
        this.runPreview();
      });
      pane.append(this.field('Separator', sep));
    }
    if (fields.note) pane.append(part('div', 'rn-note', fields.note));
    if (this.config.template === 'textNumber') {
      const start = el('input', { class: 'sp-input rn-start', type: 'number', min: '1', max: '999999' });
      start.value = String(this.config.startNumber);
      start.addEventListener('change', () => {
        const n = Math.trunc(Number(start.value));
        this.config.startNumber = Math.max(1, Number.isFinite(n) && start.value.trim() !== '' ? n : 1);
        start.value = String(this.config.startNumber);
        this.runPreview();
      });
      pane.append(this.field('Start number', start),
        this.checkbox('Automatic digits', 'automaticDigits'), this.checkbox('+1 leading zero', 'extraLeadingZero'));
    } else {
      pane.append(part('div', 'rn-note',
        'Duplicate seconds automatically receive _2, _3 suffixes. RAW + JPG + XMP/ACR companions share the same stem.'));
    }
    const missing = select(MISSING_MODES.map(([v, t]) => [v, t]), this.config.missingDateMode || 'mtime');
    missing.classList.add('rn-missing');
    missing.addEventListener('change', () => this.setMissingMode(missing.value));
    pane.append(this.field('Photos missing EXIF capture time', missing));
    return pane;
  }

  /**
   * @param {string} label
   * @param {HTMLElement} control
   * @returns {HTMLElement}
   */
  field(label, control) {
    const row = el('label', { class: 'rn-field' });
    row.append(part('span', 'rn-label', label), control);
    return row;
  }

  /**
   * @param {string} label
   * @param {'automaticDigits' | 'extraLeadingZero'} key
   * @returns {HTMLElement}
   */
  checkbox(label, key) {
    const box = el('input', { type: 'checkbox' });
    box.checked = !!this.config[key];
    box.addEventListener('change', () => {
      this.config[key] = box.checked;
      this.runPreview();
    });
    const row = el('label', { class: 'rn-check' });
    row.append(box, document.createTextNode(label));
    return row;
  }

  /** @param {string} next */
  changeTemplate(next) {
    const old = this.config.template;
    this.config.template = /** @type {RenameConfig['template']} */ (next);
    if (EXAMPLE_TEMPLATES.has(next)) {
      if (!EXAMPLE_TEMPLATES.has(old) || next === 'exactName') this.config.text = '';
      this.config.orderMode = 'captureTime';
      this.config.missingDateMode = 'noDate';
    }
    this.rebuild();
    this.runPreview();
  }

  /** @param {string} mode */
  setMissingMode(mode) {
    this.config.missingDateMode = mode;
    this.rebuild();
    this.runPreview();
  }

  /** @returns {HTMLElement} */
  orderPane() {
    const pane = part('div', 'rn-pane');
    const order = select([['captureTime', 'Capture time (EXIF + camera offset)'], ['filename', 'Natural file name'],
      ['custom', 'Keep current order']], this.config.orderMode);
    order.classList.add('rn-order');
    order.addEventListener('change', () => {
      this.config.orderMode = order.value;
      this.runPreview();
    });
    pane.append(this.field('Final photo order', order));
    this.offsetDisplay = part('div', 'rn-offset-display');
    pane.append(this.offsetDisplay);

    const sync = part('div', 'rn-card rn-sync');
    const head = part('div', 'rn-card-head');
    this.zoomReadout = part('span', 'rn-zoom-readout', `${this.zoom.toFixed(1)}×`);
    const range = el('input', { type: 'range', class: 'rn-zoom', min: '1', max: '20', step: '0.5' });
    range.value = String(this.zoom);
    range.title = 'Timeline zoom (or Ctrl+Wheel)';
    range.addEventListener('input', () => this.setZoom(Number(range.value)));
    this.zoomRange = range;
    const fit = button('Fit', 'sp-btn rn-fit', 'Fit timeline');
    fit.addEventListener('click', () => {
      this.scrollX = 0;
      this.setZoom(1);
    });
    head.append(part('span', 'rn-card-title', 'Multi-Camera Time Sync'), this.zoomReadout, range, fit);
    sync.append(head, part('div', 'rn-note',
      'Drag a non-pinned thumbnail lane horizontally (Esc cancels drag). Pauses >10 min are compressed in orange.'));
    this.laneHeaders = part('div', 'rn-lane-headers');
    for (const cam of this.cameras) this.laneHeaders.append(this.laneHeader(cam));
    this.timeline = part('div', 'rn-timeline');
    this.timeline.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    this.timeline.addEventListener('scroll', () => { this.scrollX = this.timeline.scrollLeft; });
    sync.append(this.laneHeaders, this.timeline);
    pane.append(sync);
    if (this.undated.length) pane.append(this.undatedCard());
    return pane;
  }

  /** @param {RenameCamera} cam @returns {HTMLElement} */
  laneHeader(cam) {
    const id = cam.cameraId;
    const isRef = id === this.reference;
    const row = part('div', 'rn-lane-header');
    row.dataset.camera = id;
    row.classList.toggle('selected', id === this.selected);
    row.classList.toggle('pinned', isRef);
    const dot = part('span', 'rn-lane-dot');
    dot.style.background = cameraColor(cam.colorIndex);
    row.append(dot, part('span', 'rn-lane-label', cam.cameraLabel), part('span', 'rn-lane-count', `(${cam.photoCount})`));
    if (cam.offsetTime) {
      const pill = part('span', 'rn-pill', cam.offsetTime);
      pill.title = 'EXIF OffsetTimeOriginal';
      row.append(pill);
    }
    const minus = button('-1h', 'sp-btn rn-tz-minus', 'Shift timezone -1 hour');
    const plus = button('+1h', 'sp-btn rn-tz-plus', 'Shift timezone +1 hour');
    minus.disabled = plus.disabled = isRef;
    minus.addEventListener('click', (e) => { e.stopPropagation(); this.shiftTz(id, -60); });
    plus.addEventListener('click', (e) => { e.stopPropagation(); this.shiftTz(id, 60); });
    row.append(minus, plus);
    if (this.tzShift(id)) row.append(part('span', 'rn-tz-text', formatTzShift(this.tzShift(id))));
    const pin = button(isRef ? 'Pinned' : 'Pin', `sp-btn rn-pin${isRef ? ' active-toggle' : ''}`, 'Pin as reference camera');
    pin.addEventListener('click', (e) => { e.stopPropagation(); this.togglePin(id); });
    const offset = el('input', { class: 'sp-input rn-offset', type: 'text', spellcheck: false });
    offset.title = 'Clock offset (±HH:MM:SS.SSS)';
    offset.value = formatClockOffset(this.clockOffset(id));
    offset.readOnly = isRef;
    offset.addEventListener('click', (e) => e.stopPropagation());
    offset.addEventListener('change', () => this.offsetFieldChanged(id, offset));
    const more = button('•••', 'sp-btn rn-more', 'Camera sync actions');
    more.addEventListener('click', (e) => {
      e.stopPropagation();
      const r = more.getBoundingClientRect();
      this.cameraMenu(id, r.left, r.bottom + 4);
    });
    row.append(pin, offset, more);
    row.addEventListener('click', () => this.selectCamera(id));
    return row;
  }

  /** @param {string} id */
  selectCamera(id) {
    if (this.selected === id) return;
    this.selected = id;
    for (const row of this.laneHeaders?.querySelectorAll('.rn-lane-header') ?? []) {
      row.classList.toggle('selected', /** @type {HTMLElement} */ (row).dataset.camera === id);
    }
    this.updateOffsetDisplay();
  }

  /** @param {string} id @param {number} delta minutes */
  shiftTz(id, delta) {
    if (id === this.reference) return;
    const v = this.tzShift(id) + delta;
    if (v) this.config.cameraTzOffsetsMins[id] = v;
    else delete this.config.cameraTzOffsetsMins[id];
    this.selected = id;
    this.rebuild();
    this.runPreview();
  }

  /** @param {string} id */
  togglePin(id) {
    this.reference = this.reference === id ? null : id;
    if (this.pairMatch && this.pairMatch.camera === this.reference) this.pairMatch = null;
    this.rebuild();
  }

  /** @param {string} id @param {HTMLInputElement} input */
  offsetFieldChanged(id, input) {
    if (id === this.reference) {
      input.value = formatClockOffset(this.clockOffset(id));
      return;
    }
    const v = parseClockOffset(input.value);
    if (v === null) {
      input.value = formatClockOffset(this.clockOffset(id));
      return;
    }
    this.setOffset(id, v);
    this.selectCamera(id);
    input.value = formatClockOffset(this.clockOffset(id));
    this.drawTimeline();
    this.runPreview();
  }

  /** @param {string} id @param {number} x @param {number} y */
  cameraMenu(id, x, y) {
    const isRef = id === this.reference;
    const few = this.cameras.length < 2;
    const shift = this.tzShift(id);
    showContextMenu(x, y, [
      { label: 'Suggest offset (activity match)…', disabled: few || isRef, onClick: () => this.suggestOffset(id) },
      { label: 'Match photo pair…', disabled: few || isRef, onClick: () => this.startPairMatch(id, null) },
      { separator: true },
      { label: 'Reset timezone shift to 0h', disabled: isRef || shift === 0, onClick: () => {
        delete this.config.cameraTzOffsetsMins[id];
        this.rebuild();
        this.runPreview();
      } },
      { label: 'Reset clock offset to 00:00:00.000', disabled: isRef || (this.clockOffset(id) === 0 && shift === 0),
        onClick: () => {
          this.setOffset(id, 0);
          delete this.config.cameraTzOffsetsMins[id];
          this.rebuild();
          this.runPreview();
        } },
    ]);
  }

  updateOffsetDisplay() {
    if (!this.offsetDisplay || !this.selected) return;
    const id = this.selected;
    const shift = this.tzShift(id);
    const label = `${this.cameraLabel(id)}${id === this.reference ? ' (Reference — Pinned)' : ''}${shift ? ` · TZ ${formatTzShift(shift)}` : ''}`;
    const value = part('div', `rn-offset-value${id === this.reference ? ' pinned' : ''}`, formatClockOffset(this.clockOffset(id), true));
    this.offsetDisplay.replaceChildren(part('div', 'rn-offset-label', label), value);
  }

  /** @returns {HTMLElement} */
  undatedCard() {
    const card = part('div', 'rn-card rn-undated');
    card.append(part('div', 'rn-card-title', `No capture time (${this.undated.length})`));
    const modes = part('div', 'rn-undated-modes');
    for (const [v, , short] of MISSING_MODES) {
      const b = button(short, `sp-btn${(this.config.missingDateMode || 'mtime') === v ? ' active-toggle' : ''}`);
      b.addEventListener('click', () => this.setMissingMode(v));
      modes.append(b);
    }
    card.append(modes, part('div', 'rn-note', 'Assign a manual date/time below or choose fallback handling.'));
    for (const item of this.undated.slice(0, UNDATED_ROWS)) {
      const path = item.input.path;
      const row = part('div', 'rn-undated-row');
      const input = el('input', { class: 'sp-input rn-manual-date', type: 'datetime-local', step: '1' });
      const manual = this.config.manualDatesMs[path];
      if (typeof manual === 'number') input.value = formatManualDate(manual);
      input.addEventListener('change', () => {
        if (!input.value.trim()) delete this.config.manualDatesMs[path];
        else {
          const ms = parseManualDate(input.value);
          if (ms === null) return;
          this.config.manualDatesMs[path] = ms;
        }
        this.rebuild();
        this.runPreview();
      });
      row.append(part('span', 'rn-undated-name', item.fileName), input);
      if (typeof manual === 'number') {
        const clear = button('✕', 'sp-btn icon-only rn-clear-date', 'Clear manual date');
        clear.addEventListener('click', () => {
          delete this.config.manualDatesMs[path];
          this.rebuild();
          this.runPreview();
        });
        row.append(clear);
      }
      card.append(row);
    }
    if (this.undated.length > UNDATED_ROWS) card.append(part('div', 'rn-note', `+${this.undated.length - UNDATED_ROWS} more undated photos`));
    return card;
  }

  // ---- timeline ----

  /** @returns {number} */
  timelineWidth() {
    return innerTimelineWidth(this.timeline?.clientWidth ?? 0, this.zoom);
  }

  /** @param {number} width */
  scaleFor(width) {
    return axisScale(this.axis.totalX, Math.max(200, width));
  }

  drawTimeline() {
    if (this.tab !== 'order' || !this.timeline || this.closed) return;
    const width = this.timelineWidth();
    const { toPx } = this.scaleFor(width);
    const dpr = window.devicePixelRatio || 1;
    const ruler = el('canvas', { class: 'rn-ruler' });
    ruler.width = Math.round(width * dpr);
    ruler.height = Math.round(RULER_H * dpr);
    ruler.style.width = `${width}px`;
    ruler.style.height = `${RULER_H}px`;
    const g = ruler.getContext('2d');
    if (g) {
      g.scale(dpr, dpr);
      g.fillStyle = '#141416';
      g.fillRect(0, 0, width, RULER_H);
      g.font = RULER_FONT;
      g.textBaseline = 'top';
      const marks = rulerMarks(this.axis, toPx, width, (t) => g.measureText(t).width);
      for (const b of marks.bands) {
        g.fillStyle = 'rgba(255, 159, 10, 0.16)';
        g.fillRect(b.x0, 0, b.x1 - b.x0, RULER_H);
        g.strokeStyle = 'rgba(255, 159, 10, 0.45)';
        g.beginPath();
        g.moveTo(b.x0 + 0.5, 0);
        g.lineTo(b.x0 + 0.5, RULER_H);
        g.moveTo(b.x1 - 0.5, 0);
        g.lineTo(b.x1 - 0.5, RULER_H);
        g.stroke();
        if (b.label) {
          g.fillStyle = '#ff9f0a';
          g.fillText(b.label, b.labelX, 9);
        }
      }
      g.strokeStyle = 'rgba(255, 255, 255, 0.35)';
      g.beginPath();
      for (const l of marks.baselines) {
        g.moveTo(l.x0, RULER_H - 5 + 0.5);
        g.lineTo(l.x1, RULER_H - 5 + 0.5);
      }
      for (const t of marks.ticks) {
        g.moveTo(Math.round(t.x) + 0.5, RULER_H - 11);
        g.lineTo(Math.round(t.x) + 0.5, RULER_H - 5);
      }
      g.stroke();
      g.fillStyle = '#93979a';
      for (const t of marks.ticks) if (t.label) g.fillText(t.label, t.labelX, 4);
    }
    const content = part('div', 'rn-timeline-content');
    content.style.width = `${width}px`;
    content.append(ruler);
    for (const cam of this.cameras) content.append(this.laneStrip(cam, width, toPx, dpr));
    this.timeline.replaceChildren(content);
    this.timeline.scrollLeft = this.scrollX;
    this.updateOffsetDisplay();
  }

  /**
   * @param {RenameCamera} cam
   * @param {number} width
   * @param {(u: number) => number} toPx
   * @param {number} dpr
   * @returns {HTMLElement}
   */
  laneStrip(cam, width, toPx, dpr) {
    const id = cam.cameraId;
    const color = cameraColor(cam.colorIndex);
    const strip = part('div', `rn-strip${id === this.reference ? ' pinned' : ''}`);
    strip.dataset.camera = id;
    strip.style.width = `${width}px`;
    strip.style.height = `${LANE_H}px`;
    const canvas = el('canvas', { class: 'rn-strip-canvas' });
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(LANE_H * dpr);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${LANE_H}px`;
    const placed = (this.byCamera.get(id) ?? []).map((item) => ({
      x: toPx(timeToAxis(this.axis, this.adjustedTime(item) / 1000)), item,
    }));
    const lane = laneLayout(placed, width);
    const g = canvas.getContext('2d');
    if (g) {
      g.scale(dpr, dpr);
      g.fillStyle = 'rgba(255, 159, 10, 0.10)';
      for (const s of this.axis.segments ?? []) {
        if (s.compressedGap) g.fillRect(toPx(s.xStart), 0, toPx(s.xEnd) - toPx(s.xStart), LANE_H);
      }
      g.strokeStyle = color;
      g.beginPath();
      for (const x of lane.ticks) {
        g.moveTo(Math.round(x) + 0.5, LANE_H - 8);
        g.lineTo(Math.round(x) + 0.5, LANE_H);
      }
      g.stroke();
    }
    strip.append(canvas);
    for (const cluster of lane.clusters) {
      const tile = part('div', 'rn-tile');
      tile.style.left = `${cluster.left}px`;
      tile.style.borderColor = color;
      const img = el('img', { alt: '', draggable: false, decoding: 'async', loading: 'lazy' });
      img.src = thumbUrl(cluster.first.fileId, cluster.first.versionKey);
      tile.append(img);
      if (cluster.count > 1) tile.append(part('span', 'rn-tile-count', `×${cluster.count}`));
      tile.addEventListener('mouseenter', (e) => this.showPopover(cluster.first, cluster.count, e));
      tile.addEventListener('mousemove', (e) => this.placePopover(e));
      tile.addEventListener('mouseleave', () => this.hidePopover());
      strip.append(tile);
    }
    strip.addEventListener('mouseleave', () => this.hidePopover());
    strip.addEventListener('mousedown', (e) => this.startLaneDrag(id, e));
    return strip;
  }

  /** @param {RenameContextItem} item @param {number} count @param {MouseEvent} e */
  showPopover(item, count, e) {
    if (this.drag || !this.popover) return;
    const img = el('img', { alt: '', decoding: 'async' });
    img.src = thumbUrl(item.fileId, item.versionKey);
    const line = `${formatTimeOfDay(this.adjustedTime(item) / 1000)}${count > 1 ? ` · ${count} photos in cluster` : ''}`;
    this.popover.replaceChildren(img, part('div', 'rn-pop-name', item.fileName), part('div', 'rn-pop-time', line));
    this.popover.hidden = false;
    this.placePopover(e);
  }

  /** @param {MouseEvent} e */
  placePopover(e) {
    if (!this.popover || this.popover.hidden) return;
    this.popover.style.left = `${Math.min(window.innerWidth - 196, e.clientX + 14)}px`;
    this.popover.style.top = `${Math.max(10, e.clientY - 154)}px`;
  }

  hidePopover() {
    if (this.popover) this.popover.hidden = true;
  }

  /** @param {number} zoom @param {number} [anchorPx] pointer x within the timeline box */
  setZoom(zoom, anchorPx) {
    const next = clampZoom(zoom);
    if (this.timeline && anchorPx !== undefined) {
      const before = this.timelineWidth();
      const contentX = this.timeline.scrollLeft + anchorPx;
      this.zoom = next;
      this.scrollX = Math.max(0, (contentX * this.timelineWidth()) / Math.max(1, before) - anchorPx);
    } else {
      this.zoom = next;
    }
    if (this.zoomReadout) this.zoomReadout.textContent = `${this.zoom.toFixed(1)}×`;
    if (this.zoomRange) this.zoomRange.value = String(this.zoom);
    this.drawTimeline();
  }

  /** @param {WheelEvent} e */
  onWheel(e) {
    if (!e.ctrlKey) return;
    e.preventDefault();
    const box = this.timeline.getBoundingClientRect();
    this.setZoom(stepZoom(this.zoom, e.deltaY < 0), e.clientX - box.left);
  }

  /**
   * A drag that Escape cancels before the layer's own Escape, and that a
   * release or the window losing focus ends.
   * @param {(e: MouseEvent) => void} move
   * @param {() => void} cancel
   * @param {() => void} end
   */
  beginDrag(move, cancel, end) {
    const stop = () => {
      window.removeEventListener('mousemove', move, true);
      window.removeEventListener('mouseup', finish, true);
      window.removeEventListener('blur', finish);
      window.removeEventListener('keydown', onKey, true);
      this.drag = null;
    };
    const finish = () => {
      stop();
      end();
    };
    const onKey = (/** @type {KeyboardEvent} */ e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      stop();
      cancel();
    };
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', finish, true);
    window.addEventListener('blur', finish);
    window.addEventListener('keydown', onKey, true);
    this.drag = { cancel: () => { stop(); cancel(); }, end: finish };
  }

  /** @param {string} id @param {MouseEvent} e */
  startLaneDrag(id, e) {
    if (e.button !== 0 || id === this.reference || this.drag || this.busy) return;
    e.preventDefault();
    this.hidePopover();
    this.selectCamera(id);
    // The strips are redrawn while the drag runs: positions go by the scroll box.
    const timeAt = (/** @type {MouseEvent} */ ev) => {
      const box = this.timeline.getBoundingClientRect();
      const x = ev.clientX - box.left + this.timeline.scrollLeft;
      return axisToTime(this.axis, this.scaleFor(this.timelineWidth()).toUnits(x));
    };
    const startTime = timeAt(e);
    const startOffset = this.clockOffset(id);
    const show = () => {
      const field = /** @type {HTMLInputElement | null} */ (this.laneHeaders?.querySelector(`.rn-lane-header[data-camera="${CSS.escape(id)}"] .rn-offset`));
      if (field) field.value = formatClockOffset(this.clockOffset(id));
      this.drawTimeline();
    };
    this.beginDrag((ev) => {
      const secs = timeAt(ev) - startTime;
      const shift = ev.shiftKey ? Math.round(secs * 10) * 100 : Math.round(secs) * 1000;
      if (startOffset + shift === this.clockOffset(id)) return;
      this.setOffset(id, startOffset + shift);
      show();
      this.schedulePreview();
    }, () => {
      this.setOffset(id, startOffset);
      show();
      this.runPreview();
    }, () => this.runPreview());
  }

  /** @param {MouseEvent} e */
  startDividerDrag(e) {
    if (e.button !== 0 || this.drag) return;
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = this.leftWidth;
    const set = (/** @type {number} */ w) => {
      this.leftWidth = Math.max(340, Math.min(680, Math.round(w)));
      this.left.style.width = `${this.leftWidth}px`;
      this.drawTimeline();
      this.renderGrid(true);
    };
    this.beginDrag((ev) => set(w0 + ev.clientX - x0), () => set(w0), () => {});
  }

  // ---- pair match, similar frame, suggestion ----

  /** @param {string} camera @param {string | null} path */
  startPairMatch(camera, path) {
    if (this.cameras.length < 2 || camera === this.reference) return;
    this.pairMatch = { camera, path };
    this.buildBanners();
    this.renderGrid(true);
  }

  /** @param {RenamePlanItem} item */
  cardClicked(item) {
    const pm = this.pairMatch;
    if (!pm) return;
    const cam = item.cameraId;
    if (pm.path === null) {
      if (cam !== pm.camera) {
        this.toast('Step 1: select a photo from the camera you are aligning.', true);
        return;
      }
      pm.path = item.originalPath;
      this.buildBanners();
      this.renderGrid(true);
      return;
    }
    if (cam === pm.camera) {
      this.toast('Step 2: choose a matching photo from a DIFFERENT camera.', true);
      return;
    }
    this.align(pm.camera, pm.path, item.originalPath);
  }

  /**
   * Moves camera `cam` so that its photo `pathA` gets the adjusted time of `pathB`.
   * @param {string} cam @param {string} pathA @param {string} pathB
   */
  align(cam, pathA, pathB) {
    const a = this.byPath.get(pathA);
    const b = this.byPath.get(pathB);
    if (!a || !b) return;
    if (b.input.cameraId === cam) {
      this.toast('Select a matching photo from a DIFFERENT camera.', true);
      return;
    }
    const offset = Math.round((this.baseTime(b) + this.totalShift(b.input.cameraId)) - (this.baseTime(a) + this.tzShift(cam) * 60000));
    this.setOffset(cam, offset);
    this.selected = cam;
    this.toast(`Matched camera clock (${formatClockOffset(offset, true)})`, false);
    this.pairMatch = null;
    this.similar = null;
    this.rebuild();
    this.runPreview();
  }

  /** @param {string} path */
  async findSimilar(path) {
    if (this.searching) return;
    const source = this.byPath.get(path);
    if (!source) return;
    const cam = source.input.cameraId;
    if (!this.cameras.some((c) => c.cameraId !== cam)) {
      this.toast('Need at least two cameras to search for similar frames.', true);
      return;
    }
    const useRef = this.reference !== null && this.reference !== cam;
    const candidates = this.items.filter((i) => (useRef ? i.input.cameraId === this.reference : i.input.cameraId !== cam));
    if (!candidates.length) return;
    this.searching = true;
    this.buildBanners();
    try {
      const match = await this.api.findSimilarFrame(source.fileId, candidates.map((i) => i.fileId));
      if (this.closed) return;
      if (!match) this.toast('No visually similar candidate frame found.', true);
      else {
        const found = this.byPath.get(match.path) ?? this.items.find((i) => i.fileId === match.fileId);
        const matchPath = found?.input.path ?? match.path;
        this.similar = { sourcePath: path, sourceCamera: cam, match: { ...match, path: matchPath },
          matchCamera: found?.input.cameraId ?? '' };
        this.scrollToPath(matchPath);
      }
    } catch (e) {
      if (!this.closed) this.toast(`Similar frame search failed: ${errorText(e)}`, true);
    } finally {
      this.searching = false;
      if (!this.closed) {
        this.buildBanners();
        this.renderGrid(true);
      }
    }
  }

  /** @param {string} target */
  async suggestOffset(target) {
    if (target === this.reference) {
      this.toast('Unpin this camera first — the reference camera stays locked.', true);
      return;
    }
    const ref = this.reference !== null && this.reference !== target
      ? this.reference : this.cameras.find((c) => c.cameraId !== target)?.cameraId;
    if (!ref) {
      this.toast('Need at least two cameras to suggest a clock offset.', true);
      return;
    }
    try {
      const answer = await this.api.suggestCameraOffset(this.inputs, ref, target, JSON.parse(this.settingsText()));
      if (this.closed) return;
      this.suggestion = { camera: target, answer };
      this.selected = target;
      this.rebuild();
    } catch (e) {
      if (!this.closed) this.toast(`Suggest offset failed: ${errorText(e)}`, true);
    }
  }

  buildBanners() {
    if (this.closed) return;
    const list = [];
    const pm = this.pairMatch;
    if (pm) {
      const b = part('div', 'rn-banner');
      b.append(part('span', 'rn-banner-text', pm.path === null
        ? `Match step 1/2: Click a photo from ${this.cameraLabel(pm.camera)} below.`
        : 'Match step 2/2: Click the matching moment from a different camera.'));
      const cancel = button('Cancel Match');
      cancel.addEventListener('click', () => {
        this.pairMatch = null;
        this.buildBanners();
        this.renderGrid(true);
      });
      b.append(cancel);
      if (pm.path !== null) {
        const find = button(this.searching ? 'Searching…' : 'Find similar frame…');
        find.disabled = this.searching;
        const from = pm.path;
        find.addEventListener('click', () => this.findSimilar(from));
        b.append(find);
      }
      list.push(b);
    } else if (this.searching) {
      list.push(part('div', 'rn-banner', 'Analyzing 32×32 frame signatures…'));
    }
    const sg = this.suggestion;
    if (sg) {
      const ok = !!sg.answer?.supported;
      const b = part('div', `rn-banner ${ok ? 'rn-banner-ok' : 'rn-banner-warn'}`);
      b.append(part('span', 'rn-banner-text', `${this.cameraLabel(sg.camera)}: ${sg.answer?.reason ?? ''}`));
      if (ok && sg.camera !== this.reference) {
        const text = formatClockOffset(Number(sg.answer.offsetMs) || 0);
        const apply = button(`Apply ${text}`, 'sp-btn primary');
        apply.addEventListener('click', () => {
          this.setOffset(sg.camera, Number(sg.answer.offsetMs) || 0);
          this.suggestion = null;
          this.toast(`Applied suggested offset (${text})`, false);
          this.rebuild();
          this.runPreview();
        });
        b.append(apply);
      }
      const dismiss = button('Dismiss');
      dismiss.addEventListener('click', () => {
        this.suggestion = null;
        this.buildBanners();
        this.renderGrid(true);
      });
      b.append(dismiss);
      list.push(b);
    }
    const sim = this.similar;
    if (sim) {
      const b = part('div', 'rn-banner rn-banner-warn');
      const distance = Number(sim.match.distance);
      b.append(part('span', 'rn-banner-text', `Visual estimate — verify manually: ${baseName(sim.sourcePath)} ↔ ${baseName(sim.match.path)} (score distance ${(Number.isFinite(distance) ? distance : 0).toFixed(3)})`));
      const show = button('Show match');
      show.addEventListener('click', () => this.scrollToPath(sim.match.path));
      b.append(show);
      const moveMatch = sim.sourceCamera === this.reference && sim.matchCamera !== this.reference;
      const toMove = moveMatch ? sim.matchCamera : sim.sourceCamera;
      if (toMove && toMove !== this.reference) {
        const alignBtn = button('Align clocks', 'sp-btn primary');
        alignBtn.addEventListener('click', () => (moveMatch
          ? this.align(toMove, sim.match.path, sim.sourcePath)
          : this.align(toMove, sim.sourcePath, sim.match.path)));
        b.append(alignBtn);
      }
      const dismiss = button('Dismiss');
      dismiss.addEventListener('click', () => {
        this.similar = null;
        this.buildBanners();
        this.renderGrid(true);
      });
      b.append(dismiss);
      list.push(b);
    }
    this.banners.replaceChildren(...list);
    this.banners.hidden = list.length === 0;
  }

  // ---- preview grid ----

  /** @returns {{ cols: number, colW: number }} */
  gridGeometry() {
    const w = Math.max(CARD_MIN_W, this.gridBox.clientWidth - 28);
    const cols = Math.max(1, Math.floor((w + GAP) / (CARD_MIN_W + GAP)));
    return { cols, colW: (w - (cols - 1) * GAP) / cols };
  }

  /** @param {boolean} force */
  renderGrid(force) {
    if (this.closed || !this.gridBox) return;
    const shown = this.preview?.shown ?? [];
    const { cols, colW } = this.gridGeometry();
    const rows = Math.ceil(shown.length / cols);
    this.spacer.style.height = `${Math.max(0, rows * ROW_PITCH - GAP)}px`;
    const view = Math.max(200, this.gridBox.clientHeight);
    const top = this.gridBox.scrollTop;
    const firstRow = Math.max(0, Math.floor(top / ROW_PITCH) - 2);
    const lastRow = Math.min(rows - 1, Math.floor((top + view) / ROW_PITCH) + 2);
    const first = firstRow * cols;
    const last = Math.min(shown.length - 1, (lastRow + 1) * cols - 1);
    const key = [this.previewSeq, cols, first, last, Math.round(colW), this.pairMatch?.camera ?? '',
      this.pairMatch?.path ?? '', this.similar?.match.path ?? ''].join('|');
    if (!force && key === this.gridKey) return;
    this.gridKey = key;
    const cards = [];
    for (let i = first; i <= last; i++) {
      const card = this.card(shown[i], i);
      card.style.left = `${14 + (i % cols) * (colW + GAP)}px`;
      card.style.top = `${Math.floor(i / cols) * ROW_PITCH}px`;
      card.style.width = `${colW}px`;
      card.style.height = `${CARD_H}px`;
      cards.push(card);
    }
    this.spacer.replaceChildren(...cards);
  }

  /** @param {RenamePlanItem} item @param {number} index @returns {HTMLElement} */
  card(item, index) {
    const ctx = this.byPath.get(item.originalPath);
    const insert = this.config.template === 'insert';
    const renamed = item.originalPath !== item.newPath;
    const pm = this.pairMatch;
    const card = part('div', 'rn-card-photo');
    card.dataset.path = item.originalPath;
    if ((insert && renamed) || (pm && pm.path === item.originalPath)) card.classList.add('match-selected');
    if (this.similar && this.similar.match.path === item.originalPath) card.classList.add('sim-selected');
    if (item.skipped) card.classList.add('rn-card-skipped');
    if (pm && (pm.path === null ? item.cameraId !== pm.camera : item.cameraId === pm.camera && item.originalPath !== pm.path)) {
      card.classList.add('rn-card-dim');
    }
    const thumb = part('div', 'rn-card-thumb');
    if (ctx) {
      const img = el('img', { alt: '', draggable: false, decoding: 'async', loading: 'lazy' });
      img.src = thumbUrl(ctx.fileId, ctx.versionKey);
      thumb.append(img);
    }
    const meta = part('div', 'rn-card-meta');
    meta.append(part('span', 'rn-card-index', `${insert && renamed ? 'New · ' : ''}#${index + 1}`));
    const dot = part('span', 'rn-card-dot');
    dot.style.background = this.colorOf(item.cameraId);
    dot.title = item.cameraLabel;
    meta.append(dot);
    if (item.companionLabels?.length) meta.append(part('span', 'rn-card-companions', item.companionLabels.join(' ')));
    if (item.missingCaptureTime) {
      const no = part('span', 'rn-card-nodate', 'No EXIF date');
      no.title = 'Missing EXIF capture time';
      meta.append(no);
    }
    card.append(thumb, meta, part('div', 'rn-card-old', item.originalName),
      part('div', 'rn-card-new', item.skipped ? '(skipped)' : `→ ${item.newName}`),
      part('div', 'rn-card-time', item.adjustedTimeText));
    card.addEventListener('click', () => this.cardClicked(item));
    card.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      const few = this.cameras.length < 2;
      showContextMenu(e.clientX, e.clientY, [
        { label: 'Start Match pair from this photo', disabled: few || item.cameraId === this.reference,
          onClick: () => this.startPairMatch(item.cameraId, item.originalPath) },
        { label: 'Find visually similar frame…', disabled: few, onClick: () => this.findSimilar(item.originalPath) },
      ]);
    });
    return card;
  }

  /** @param {string} path */
  scrollToPath(path) {
    const at = (this.preview?.shown ?? []).findIndex((i) => i.originalPath === path);
    if (at < 0 || !this.gridBox) return;
    const row = Math.floor(at / this.gridGeometry().cols);
    this.gridBox.scrollTop = Math.max(0, row * ROW_PITCH - 94);
    this.renderGrid(false);
  }

  // ---- footer ----

  updateFooter() {
    if (this.closed) return;
    const p = this.preview;
    if (!p) this.summary.textContent = '';
    else if (p.error) this.summary.textContent = p.error;
    else {
      const skipped = p.items.filter((i) => i.skipped).length;
      this.summary.textContent = `${p.changedCount} of ${p.items.length} photos renamed${skipped ? ` · ${skipped} skipped` : ''} · ${p.totalFilesToMove} file moves`;
    }
    this.summary.classList.toggle('error', !!p?.error);
    const b = this.renameButton;
    if (this.busy) b.textContent = 'Renaming…';
    else if (!p) b.textContent = `Rename ${this.items.length} Photos`;
    else b.textContent = `Rename ${p.changedCount} Photo${p.changedCount === 1 ? '' : 's'}`;
    b.disabled = this.busy || !!p?.error || (!!p && !p.changedCount);
    this.undoButton.disabled = this.busy;
    this.cancelButton.disabled = this.busy;
    this.closeButton.disabled = this.busy;
    this.gridTimesButton.disabled = this.busy;
  }

  // ---- actions ----

  async rename() {
    if (this.busy || this.closed) return;
    if (!this.previewIsCurrent()) {
      await this.runPreview();
      return;
    }
    const plan = this.preview;
    const config = JSON.parse(this.goodSettings);
    this.busy = true;
    this.updateFooter();
    let result;
    try {
      result = await this.api.executeBatchRename(this.inputs, config, reviewedPairs(plan.items));
    } catch (e) {
      this.busy = false;
      this.toast(`Batch Rename failed: ${errorText(e)}`, true);
      this.rebuild();
      return;
    }
    const n = Number(result?.renamedFiles) || 0;
    this.toast(`Renamed ${n} file${n === 1 ? '' : 's'}`, false);
    const newPaths = this.options.updateSession && config.template === 'insert'
      ? plan.items.filter((i) => i.originalPath !== i.newPath).map((i) => i.newPath) : undefined;
    this.busy = false;
    this.close();
    this.options.onRenamed?.(result?.remapped ?? [], newPaths);
  }

  async undo() {
    if (this.busy || this.closed) return;
    this.busy = true;
    this.updateFooter();
    let result;
    try {
      result = await this.api.undoLastBatchRename();
    } catch (e) {
      this.busy = false;
      this.toast(`Undo failed: ${errorText(e)}`, true);
      this.rebuild();
      return;
    }
    this.toast(`Restored ${Number(result?.renamedFiles) || 0} original filenames`, false);
    this.busy = false;
    this.close();
    this.options.onRenamed?.(result?.remapped ?? []);
  }

  async applyTimesToGrid() {
    if (this.busy || this.closed) return;
    if (!this.previewIsCurrent()) await this.runPreview();
    if (this.closed || !this.previewIsCurrent()) return;
    /** @type {Map<string, number>} */
    const times = new Map();
    for (const i of this.preview.items) if (!i.missingCaptureTime && !i.skipped) times.set(i.originalPath, i.adjustedEpochMs);
    if (!times.size) {
      this.toast('No capture dates available.', true);
      return;
    }
    this.close();
    this.options.onGridTimes?.(times);
  }

  openChanges() {
    if (this.preview && !this.preview.error) openRenameChanges(this.preview);
  }

  requestClose() {
    if (this.busy || this.closed) return;
    if (this.unregister) this.unregister();
    this.close();
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.drag?.cancel();
    this.popover?.remove();
    if (this.typeTimer !== null) clearTimeout(this.typeTimer);
    this.typeTimer = null;
    window.removeEventListener('resize', this.onResize);
    this.unregister?.();
    this.backdrop.remove();
  }
}

/**
 * @typedef {{ kind: string, from: string, to: string, changed: boolean, skipped: boolean }} ChangeEntry
 */

/**
 * Every file change of a preview: one entry per operation (or the photo's own
 * move when it has none), one "skipped" entry per skipped photo.
 * @param {RenamePlanItem[]} items
 * @returns {ChangeEntry[]}
 */
export function changeEntries(items) {
  /** @type {ChangeEntry[]} */
  const out = [];
  for (const item of items ?? []) {
    if (item.skipped) {
      out.push({ kind: 'skipped', from: item.originalName, to: '(unchanged — missing date)', changed: false, skipped: true });
      continue;
    }
    const ops = item.operations?.length ? item.operations : [{ from: item.originalPath, to: item.newPath, kind: 'primary' }];
    for (const op of ops) {
      const from = baseName(op.from);
      const to = baseName(op.to);
      out.push({ kind: op.kind, from, to, changed: from !== to, skipped: false });
    }
  }
  return out;
}

/**
 * "All File Changes": the preview's entries with a filter, above the wizard.
 * @param {RenamePreview} preview
 * @returns {import('../ui/dialog.js').Dialog}
 */
export function openRenameChanges(preview) {
  const entries = changeEntries(preview.items);
  const content = part('div', 'rn-changes');
  const close = button('✕', 'sp-btn icon-only rn-changes-close', 'Close');
  const head = part('div', 'rn-changes-head');
  head.append(part('div', 'rn-changes-title', `All File Changes (${entries.length} entries · ${preview.totalFilesToMove} moves)`), close);
  const filter = el('input', { class: 'sp-input rn-changes-filter', type: 'text', placeholder: 'Filter by filename…' });
  const only = el('input', { type: 'checkbox' });
  only.checked = true;
  const onlyRow = el('label', { class: 'rn-check' });
  onlyRow.append(only, document.createTextNode('Only changed files'));
  const count = part('div', 'rn-changes-count');
  const list = part('div', 'rn-changes-list');
  const tools = part('div', 'rn-changes-tools');
  tools.append(filter, onlyRow);
  content.append(head, part('div', 'rn-note', 'Includes primary photos, RAW/JPEG partners, and exact XMP/ACR sidecars'), tools, count, list);
  const render = () => {
    const q = filter.value.trim().toLowerCase();
    const matching = entries.filter((e) => (!only.checked || e.changed || e.skipped)
      && (!q || e.from.toLowerCase().includes(q) || e.to.toLowerCase().includes(q)));
    if (matching.length > CHANGES_ROWS) count.textContent = `Showing first ${CHANGES_ROWS} of ${matching.length} matching file entries`;
    else count.textContent = `${matching.length} file ${matching.length === 1 ? 'entry' : 'entries'}`;
    if (!matching.length) {
      list.replaceChildren(part('div', 'rn-changes-empty', 'No matching file changes.'));
      return;
    }
    list.replaceChildren(...matching.slice(0, CHANGES_ROWS).map((e) => {
      const row = part('div', `rn-change-row${e.skipped ? ' skipped' : ''}`);
      row.append(part('span', `rn-change-kind kind-${e.kind}`, e.kind), part('span', 'rn-change-from', e.from),
        part('span', 'rn-change-arrow', '→'), part('span', 'rn-change-to', e.to));
      return row;
    }));
  };
  filter.addEventListener('input', render);
  only.addEventListener('change', render);
  render();
  const dialog = openDialog({ className: 'rn-changes-card', label: 'All File Changes', content,
    buttons: [{ label: 'Done', role: 'default' }] });
  close.addEventListener('click', () => dialog.close());
  return dialog;
}
