// The "Batch Rename & Time Sync" wizard: builds the rename settings, shows the
// native plan of the new names in final order, lines up the cameras' clocks
// (timeline lanes, ±1 h, pair match, activity suggestion, similar frame),
// takes manual dates, renames through the preview the user saw, and undoes.
// All planning and every file change are the native commands'.

import { naturalCompare } from '../core/text.js';
import { el } from '../ui/dom.js';
import { registerModal } from '../ui/modals.js';
import { errorText } from '../ui/toasts.js';
import { CAMERA_COLORS, TYPE_DELAY_MS, part, button, cameraColor, reviewedPairs } from './rename-parts.js';
import { buildBanners, cardClicked, findSimilar, startPairMatch, suggestOffset } from './rename-match.js';
import { gridGeometry, openRenameChanges, renderGrid, scrollToPath } from './rename-preview.js';
import { namesPane, orderPane, selectCamera, updateOffsetDisplay } from './rename-steps.js';
import { drawTimeline, startDividerDrag } from './rename-timeline.js';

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
    // The order step's parts, built with its pane (rename-steps.js).
    /** @type {HTMLElement | undefined} */
    this.timeline = undefined;
    /** @type {HTMLElement | undefined} */
    this.laneHeaders = undefined;
    /** @type {HTMLElement | undefined} */
    this.offsetDisplay = undefined;
    /** @type {HTMLElement | undefined} */
    this.zoomReadout = undefined;
    /** @type {HTMLInputElement | undefined} */
    this.zoomRange = undefined;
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
      drawTimeline(this);
      renderGrid(this, true);
    };
  }

  /** @returns {Promise<void>} once built and previewed */
  // ---- what the parts below call back (the preview cards, the timeline), and the suggestion ----
  /** @param {RenamePlanItem} item */
  cardClicked(item) {
    cardClicked(this, item);
  }

  /** @param {string} path */
  findSimilar(path) {
    return findSimilar(this, path);
  }

  /**
   * @param {string} camera
   * @param {string | null} path
   */
  startPairMatch(camera, path) {
    startPairMatch(this, camera, path);
  }

  /**
   * The activity suggestion for the target camera's clock offset.
   * @param {string} target
   */
  suggestOffset(target) {
    return suggestOffset(this, target);
  }

  /** The preview grid's columns and card width (rename-preview.js). */
  gridGeometry() {
    return gridGeometry(this);
  }

  /** @param {string} id */
  selectCamera(id) {
    selectCamera(this, id);
  }

  updateOffsetDisplay() {
    updateOffsetDisplay(this);
  }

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
    renderGrid(this, true);
    if (!answer.error && insert) {
      const first = shown.find((i) => i.originalPath !== i.newPath);
      if (first && first.originalPath !== this.scrolledTo) {
        scrollToPath(this, first.originalPath);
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
    this.divider.addEventListener('mousedown', (e) => startDividerDrag(this, e));
    const right = part('div', 'rn-right');
    this.banners = part('div', 'rn-banners');
    this.gridBox = part('div', 'rn-grid');
    this.spacer = part('div', 'rn-grid-spacer');
    this.gridBox.append(this.spacer);
    this.gridBox.addEventListener('scroll', () => renderGrid(this, false));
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
    this.left.replaceChildren(this.tab === 'names' ? namesPane(this) : orderPane(this));
    if (this.tab === 'order') drawTimeline(this);
    buildBanners(this);
    renderGrid(this, true);
    this.updateFooter();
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
