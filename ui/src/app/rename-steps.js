// The rename wizard's two steps: the names pane (template, prefix, numbering,
// missing dates) and the order pane (camera lanes, clock offsets, pins,
// undated photos).

import { formatClockOffset, formatManualDate, formatTzShift, parseClockOffset, parseManualDate } from '../core/rename-format.js';
import { el } from '../ui/dom.js';
import { showContextMenu } from '../ui/menu.js';
import { UNDATED_ROWS, TEMPLATES, EXAMPLE_TEMPLATES, TEMPLATE_FIELDS, MISSING_MODES, part, button, select, cameraColor } from './rename-parts.js';
import { startPairMatch, suggestOffset } from './rename-match.js';
import { drawTimeline, onWheel, setZoom } from './rename-timeline.js';

/** @import { RenameConfig } from '../core/types.js' */
/** @import { RenameCamera } from '../core/types.js' */
/** @import { BatchRenameWizard } from './rename-wizard.js' */

/**
 * @param {BatchRenameWizard} wiz
 * @returns {HTMLElement}
 */
export function namesPane(wiz) {
  const pane = part('div', 'rn-pane');
  const fields = TEMPLATE_FIELDS[wiz.config.template] ?? TEMPLATE_FIELDS.textNumber;
  const template = select(/** @type {[string, string][]} */ (TEMPLATES), wiz.config.template);
  template.classList.add('rn-template');
  template.addEventListener('change', () => changeTemplate(wiz, template.value));
  pane.append(field(wiz, 'Naming template', template));
  if (fields.label !== null) {
    const text = el('input', { class: 'sp-input rn-text', type: 'text', spellcheck: false });
    text.value = wiz.config.text;
    text.addEventListener('input', () => {
      wiz.config.text = text.value;
      wiz.schedulePreview();
    });
    pane.append(field(wiz, fields.label, text));
  }
  if (fields.separator) {
    const sep = select([['_', 'Underscore (_)'], ['-', 'Hyphen (-)'], [' ', 'Space ( )']], wiz.config.separator);
    sep.classList.add('rn-separator');
    sep.addEventListener('change', () => {
      wiz.config.separator = sep.value;
      wiz.runPreview();
    });
    pane.append(field(wiz, 'Separator', sep));
  }
  if (fields.note) pane.append(part('div', 'rn-note', fields.note));
  if (wiz.config.template === 'textNumber') {
    const start = el('input', { class: 'sp-input rn-start', type: 'number', min: '1', max: '999999' });
    start.value = String(wiz.config.startNumber);
    start.addEventListener('change', () => {
      const n = Math.trunc(Number(start.value));
      wiz.config.startNumber = Math.max(1, Number.isFinite(n) && start.value.trim() !== '' ? n : 1);
      start.value = String(wiz.config.startNumber);
      wiz.runPreview();
    });
    pane.append(field(wiz, 'Start number', start),
      checkbox(wiz, 'Automatic digits', 'automaticDigits'), checkbox(wiz, '+1 leading zero', 'extraLeadingZero'));
  } else {
    pane.append(part('div', 'rn-note',
      'Duplicate seconds automatically receive _2, _3 suffixes. RAW + JPG + XMP/ACR companions share the same stem.'));
  }
  const missing = select(MISSING_MODES.map(([v, t]) => [v, t]), wiz.config.missingDateMode || 'mtime');
  missing.classList.add('rn-missing');
  missing.addEventListener('change', () => setMissingMode(wiz, missing.value));
  pane.append(field(wiz, 'Photos missing EXIF capture time', missing));
  return pane;
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} label
 * @param {HTMLElement} control
 * @returns {HTMLElement}
 */
export function field(wiz, label, control) {
  const row = el('label', { class: 'rn-field' });
  row.append(part('span', 'rn-label', label), control);
  return row;
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} label
 * @param {'automaticDigits' | 'extraLeadingZero'} key
 * @returns {HTMLElement}
 */
export function checkbox(wiz, label, key) {
  const box = el('input', { type: 'checkbox' });
  box.checked = !!wiz.config[key];
  box.addEventListener('change', () => {
    wiz.config[key] = box.checked;
    wiz.runPreview();
  });
  const row = el('label', { class: 'rn-check' });
  row.append(box, document.createTextNode(label));
  return row;
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} next
 * @returns {void}
 */
export function changeTemplate(wiz, next) {
  const old = wiz.config.template;
  wiz.config.template = /** @type {RenameConfig['template']} */ (next);
  if (EXAMPLE_TEMPLATES.has(next)) {
    if (!EXAMPLE_TEMPLATES.has(old) || next === 'exactName') wiz.config.text = '';
    wiz.config.orderMode = 'captureTime';
    wiz.config.missingDateMode = 'noDate';
  }
  wiz.rebuild();
  wiz.runPreview();
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} mode
 * @returns {void}
 */
export function setMissingMode(wiz, mode) {
  wiz.config.missingDateMode = mode;
  wiz.rebuild();
  wiz.runPreview();
}

/**
 * @param {BatchRenameWizard} wiz
 * @returns {HTMLElement}
 */
export function orderPane(wiz) {
  const pane = part('div', 'rn-pane');
  const order = select([['captureTime', 'Capture time (EXIF + camera offset)'], ['filename', 'Natural file name'],
    ['custom', 'Keep current order']], wiz.config.orderMode);
  order.classList.add('rn-order');
  order.addEventListener('change', () => {
    wiz.config.orderMode = order.value;
    wiz.runPreview();
  });
  pane.append(field(wiz, 'Final photo order', order));
  wiz.offsetDisplay = part('div', 'rn-offset-display');
  pane.append(wiz.offsetDisplay);

  const sync = part('div', 'rn-card rn-sync');
  const head = part('div', 'rn-card-head');
  wiz.zoomReadout = part('span', 'rn-zoom-readout', `${wiz.zoom.toFixed(1)}×`);
  const range = el('input', { type: 'range', class: 'rn-zoom', min: '1', max: '20', step: '0.5' });
  range.value = String(wiz.zoom);
  range.title = 'Timeline zoom (or Ctrl+Wheel)';
  range.addEventListener('input', () => setZoom(wiz, Number(range.value)));
  wiz.zoomRange = range;
  const fit = button('Fit', 'sp-btn rn-fit', 'Fit timeline');
  fit.addEventListener('click', () => {
    wiz.scrollX = 0;
    setZoom(wiz, 1);
  });
  head.append(part('span', 'rn-card-title', 'Multi-Camera Time Sync'), wiz.zoomReadout, range, fit);
  sync.append(head, part('div', 'rn-note',
    'Drag a non-pinned thumbnail lane horizontally (Esc cancels drag). Pauses >10 min are compressed in orange.'));
  wiz.laneHeaders = part('div', 'rn-lane-headers');
  for (const cam of wiz.cameras) wiz.laneHeaders.append(laneHeader(wiz, cam));
  wiz.timeline = part('div', 'rn-timeline');
  wiz.timeline.addEventListener('wheel', (e) => onWheel(wiz, e), { passive: false });
  wiz.timeline.addEventListener('scroll', () => { wiz.scrollX = wiz.timeline.scrollLeft; });
  sync.append(wiz.laneHeaders, wiz.timeline);
  pane.append(sync);
  if (wiz.undated.length) pane.append(undatedCard(wiz));
  return pane;
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {RenameCamera} cam @returns {HTMLElement}
 */
export function laneHeader(wiz, cam) {
  const id = cam.cameraId;
  const isRef = id === wiz.reference;
  const row = part('div', 'rn-lane-header');
  row.dataset.camera = id;
  row.classList.toggle('selected', id === wiz.selected);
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
  minus.addEventListener('click', (e) => { e.stopPropagation(); shiftTz(wiz, id, -60); });
  plus.addEventListener('click', (e) => { e.stopPropagation(); shiftTz(wiz, id, 60); });
  row.append(minus, plus);
  if (wiz.tzShift(id)) row.append(part('span', 'rn-tz-text', formatTzShift(wiz.tzShift(id))));
  const pin = button(isRef ? 'Pinned' : 'Pin', `sp-btn rn-pin${isRef ? ' active-toggle' : ''}`, 'Pin as reference camera');
  pin.addEventListener('click', (e) => { e.stopPropagation(); togglePin(wiz, id); });
  const offset = el('input', { class: 'sp-input rn-offset', type: 'text', spellcheck: false });
  offset.title = 'Clock offset (±HH:MM:SS.SSS)';
  offset.value = formatClockOffset(wiz.clockOffset(id));
  offset.readOnly = isRef;
  offset.addEventListener('click', (e) => e.stopPropagation());
  offset.addEventListener('change', () => offsetFieldChanged(wiz, id, offset));
  const more = button('•••', 'sp-btn rn-more', 'Camera sync actions');
  more.addEventListener('click', (e) => {
    e.stopPropagation();
    const r = more.getBoundingClientRect();
    cameraMenu(wiz, id, r.left, r.bottom + 4);
  });
  row.append(pin, offset, more);
  row.addEventListener('click', () => selectCamera(wiz, id));
  return row;
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} id
 * @returns {void}
 */
export function selectCamera(wiz, id) {
  if (wiz.selected === id) return;
  wiz.selected = id;
  for (const row of wiz.laneHeaders?.querySelectorAll('.rn-lane-header') ?? []) {
    row.classList.toggle('selected', /** @type {HTMLElement} */ (row).dataset.camera === id);
  }
  updateOffsetDisplay(wiz);
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} id @param {number} delta minutes
 * @returns {void}
 */
export function shiftTz(wiz, id, delta) {
  if (id === wiz.reference) return;
  const v = wiz.tzShift(id) + delta;
  if (v) wiz.config.cameraTzOffsetsMins[id] = v;
  else delete wiz.config.cameraTzOffsetsMins[id];
  wiz.selected = id;
  wiz.rebuild();
  wiz.runPreview();
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} id
 * @returns {void}
 */
export function togglePin(wiz, id) {
  wiz.reference = wiz.reference === id ? null : id;
  if (wiz.pairMatch && wiz.pairMatch.camera === wiz.reference) wiz.pairMatch = null;
  wiz.rebuild();
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} id @param {HTMLInputElement} input
 * @returns {void}
 */
export function offsetFieldChanged(wiz, id, input) {
  if (id === wiz.reference) {
    input.value = formatClockOffset(wiz.clockOffset(id));
    return;
  }
  const v = parseClockOffset(input.value);
  if (v === null) {
    input.value = formatClockOffset(wiz.clockOffset(id));
    return;
  }
  wiz.setOffset(id, v);
  selectCamera(wiz, id);
  input.value = formatClockOffset(wiz.clockOffset(id));
  drawTimeline(wiz);
  wiz.runPreview();
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} id @param {number} x @param {number} y
 * @returns {void}
 */
export function cameraMenu(wiz, id, x, y) {
  const isRef = id === wiz.reference;
  const few = wiz.cameras.length < 2;
  const shift = wiz.tzShift(id);
  showContextMenu(x, y, [
    { label: 'Suggest offset (activity match)…', disabled: few || isRef, onClick: () => suggestOffset(wiz, id) },
    { label: 'Match photo pair…', disabled: few || isRef, onClick: () => startPairMatch(wiz, id, null) },
    { separator: true },
    { label: 'Reset timezone shift to 0h', disabled: isRef || shift === 0, onClick: () => {
      delete wiz.config.cameraTzOffsetsMins[id];
      wiz.rebuild();
      wiz.runPreview();
    } },
    { label: 'Reset clock offset to 00:00:00.000', disabled: isRef || (wiz.clockOffset(id) === 0 && shift === 0),
      onClick: () => {
        wiz.setOffset(id, 0);
        delete wiz.config.cameraTzOffsetsMins[id];
        wiz.rebuild();
        wiz.runPreview();
      } },
  ]);
}

/**
 * @param {BatchRenameWizard} wiz
 * @returns {void}
 */
export function updateOffsetDisplay(wiz) {
  if (!wiz.offsetDisplay || !wiz.selected) return;
  const id = wiz.selected;
  const shift = wiz.tzShift(id);
  const label = `${wiz.cameraLabel(id)}${id === wiz.reference ? ' (Reference — Pinned)' : ''}${shift ? ` · TZ ${formatTzShift(shift)}` : ''}`;
  const value = part('div', `rn-offset-value${id === wiz.reference ? ' pinned' : ''}`, formatClockOffset(wiz.clockOffset(id), true));
  wiz.offsetDisplay.replaceChildren(part('div', 'rn-offset-label', label), value);
}

/**
 * @param {BatchRenameWizard} wiz
 * @returns {HTMLElement}
 */
export function undatedCard(wiz) {
  const card = part('div', 'rn-card rn-undated');
  card.append(part('div', 'rn-card-title', `No capture time (${wiz.undated.length})`));
  const modes = part('div', 'rn-undated-modes');
  for (const [v, , short] of MISSING_MODES) {
    const b = button(short, `sp-btn${(wiz.config.missingDateMode || 'mtime') === v ? ' active-toggle' : ''}`);
    b.addEventListener('click', () => setMissingMode(wiz, v));
    modes.append(b);
  }
  card.append(modes, part('div', 'rn-note', 'Assign a manual date/time below or choose fallback handling.'));
  for (const item of wiz.undated.slice(0, UNDATED_ROWS)) {
    const path = item.input.path;
    const row = part('div', 'rn-undated-row');
    const input = el('input', { class: 'sp-input rn-manual-date', type: 'datetime-local', step: '1' });
    const manual = wiz.config.manualDatesMs[path];
    if (typeof manual === 'number') input.value = formatManualDate(manual);
    input.addEventListener('change', () => {
      if (!input.value.trim()) delete wiz.config.manualDatesMs[path];
      else {
        const ms = parseManualDate(input.value);
        if (ms === null) return;
        wiz.config.manualDatesMs[path] = ms;
      }
      wiz.rebuild();
      wiz.runPreview();
    });
    row.append(part('span', 'rn-undated-name', item.fileName), input);
    if (typeof manual === 'number') {
      const clear = button('✕', 'sp-btn icon-only rn-clear-date', 'Clear manual date');
      clear.addEventListener('click', () => {
        delete wiz.config.manualDatesMs[path];
        wiz.rebuild();
        wiz.runPreview();
      });
      row.append(clear);
    }
    card.append(row);
  }
  if (wiz.undated.length > UNDATED_ROWS) card.append(part('div', 'rn-note', `+${wiz.undated.length - UNDATED_ROWS} more undated photos`));
  return card;
}
