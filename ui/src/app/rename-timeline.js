// The rename wizard's timeline: lanes of the cameras' photos on a common
// time axis, its ruler and zoom, the hover popover and the lane and divider drags.

import { formatClockOffset, formatTimeOfDay } from '../core/rename-format.js';
import { axisScale, axisToTime, clampZoom, innerTimelineWidth, laneLayout, rulerMarks, stepZoom, timeToAxis } from '../core/timeline.js';
import { thumbUrl } from '../core/urls.js';
import { el } from '../ui/dom.js';
import { LANE_H, RULER_H, RULER_FONT, part, cameraColor } from './rename-parts.js';
import { renderGrid } from './rename-preview.js';

/** @import { RenameContextItem } from '../core/types.js' */
/** @import { RenameCamera } from '../core/types.js' */
/** @import { BatchRenameWizard } from './rename-wizard.js' */

// ---- timeline ----

/**
 * @param {BatchRenameWizard} wiz
 * @returns {number}
 */
export function timelineWidth(wiz) {
  return innerTimelineWidth(wiz.timeline?.clientWidth ?? 0, wiz.zoom);
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {number} width
 * @returns {ReturnType<typeof axisScale>}
 */
export function scaleFor(wiz, width) {
  return axisScale(wiz.axis.totalX, Math.max(200, width));
}

/**
 * @param {BatchRenameWizard} wiz
 * @returns {void}
 */
export function drawTimeline(wiz) {
  if (wiz.tab !== 'order' || !wiz.timeline || wiz.closed) return;
  const width = timelineWidth(wiz);
  const { toPx } = scaleFor(wiz, width);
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
    const marks = rulerMarks(wiz.axis, toPx, width, (t) => g.measureText(t).width);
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
  for (const cam of wiz.cameras) content.append(laneStrip(wiz, cam, width, toPx, dpr));
  wiz.timeline.replaceChildren(content);
  wiz.timeline.scrollLeft = wiz.scrollX;
  wiz.updateOffsetDisplay();
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {RenameCamera} cam
 * @param {number} width
 * @param {(u: number) => number} toPx
 * @param {number} dpr
 * @returns {HTMLElement}
 */
export function laneStrip(wiz, cam, width, toPx, dpr) {
  const id = cam.cameraId;
  const color = cameraColor(cam.colorIndex);
  const strip = part('div', `rn-strip${id === wiz.reference ? ' pinned' : ''}`);
  strip.dataset.camera = id;
  strip.style.width = `${width}px`;
  strip.style.height = `${LANE_H}px`;
  const canvas = el('canvas', { class: 'rn-strip-canvas' });
  canvas.width = Math.round(width * dpr);
  canvas.height = Math.round(LANE_H * dpr);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${LANE_H}px`;
  const placed = (wiz.byCamera.get(id) ?? []).map((item) => ({
    x: toPx(timeToAxis(wiz.axis, wiz.adjustedTime(item) / 1000)), item,
  }));
  const lane = laneLayout(placed, width);
  const g = canvas.getContext('2d');
  if (g) {
    g.scale(dpr, dpr);
    g.fillStyle = 'rgba(255, 159, 10, 0.10)';
    for (const s of wiz.axis.segments ?? []) {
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
    tile.addEventListener('mouseenter', (e) => showPopover(wiz, cluster.first, cluster.count, e));
    tile.addEventListener('mousemove', (e) => placePopover(wiz, e));
    tile.addEventListener('mouseleave', () => hidePopover(wiz));
    strip.append(tile);
  }
  strip.addEventListener('mouseleave', () => hidePopover(wiz));
  strip.addEventListener('mousedown', (e) => startLaneDrag(wiz, id, e));
  return strip;
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {RenameContextItem} item @param {number} count @param {MouseEvent} e
 * @returns {void}
 */
export function showPopover(wiz, item, count, e) {
  if (wiz.drag || !wiz.popover) return;
  const img = el('img', { alt: '', decoding: 'async' });
  img.src = thumbUrl(item.fileId, item.versionKey);
  const line = `${formatTimeOfDay(wiz.adjustedTime(item) / 1000)}${count > 1 ? ` · ${count} photos in cluster` : ''}`;
  wiz.popover.replaceChildren(img, part('div', 'rn-pop-name', item.fileName), part('div', 'rn-pop-time', line));
  wiz.popover.hidden = false;
  placePopover(wiz, e);
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {MouseEvent} e
 * @returns {void}
 */
export function placePopover(wiz, e) {
  if (!wiz.popover || wiz.popover.hidden) return;
  wiz.popover.style.left = `${Math.min(window.innerWidth - 196, e.clientX + 14)}px`;
  wiz.popover.style.top = `${Math.max(10, e.clientY - 154)}px`;
}

/**
 * @param {BatchRenameWizard} wiz
 * @returns {void}
 */
export function hidePopover(wiz) {
  if (wiz.popover) wiz.popover.hidden = true;
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {number} zoom @param {number} [anchorPx] pointer x within the timeline box
 * @returns {void}
 */
export function setZoom(wiz, zoom, anchorPx) {
  const next = clampZoom(zoom);
  if (wiz.timeline && anchorPx !== undefined) {
    const before = timelineWidth(wiz);
    const contentX = wiz.timeline.scrollLeft + anchorPx;
    wiz.zoom = next;
    wiz.scrollX = Math.max(0, (contentX * timelineWidth(wiz)) / Math.max(1, before) - anchorPx);
  } else {
    wiz.zoom = next;
  }
  if (wiz.zoomReadout) wiz.zoomReadout.textContent = `${wiz.zoom.toFixed(1)}×`;
  if (wiz.zoomRange) wiz.zoomRange.value = String(wiz.zoom);
  drawTimeline(wiz);
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {WheelEvent} e
 * @returns {void}
 */
export function onWheel(wiz, e) {
  if (!e.ctrlKey) return;
  e.preventDefault();
  const box = wiz.timeline.getBoundingClientRect();
  setZoom(wiz, stepZoom(wiz.zoom, e.deltaY < 0), e.clientX - box.left);
}

/**
 * A drag that Escape cancels before the layer's own Escape, and that a
 * release or the window losing focus ends.
 * @param {BatchRenameWizard} wiz
 * @param {(e: MouseEvent) => void} move
 * @param {() => void} cancel
 * @param {() => void} end
 * @returns {void}
 */
export function beginDrag(wiz, move, cancel, end) {
  const stop = () => {
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', finish, true);
    window.removeEventListener('blur', finish);
    window.removeEventListener('keydown', onKey, true);
    wiz.drag = null;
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
  wiz.drag = { cancel: () => { stop(); cancel(); }, end: finish };
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} id @param {MouseEvent} e
 * @returns {void}
 */
export function startLaneDrag(wiz, id, e) {
  if (e.button !== 0 || id === wiz.reference || wiz.drag || wiz.busy) return;
  e.preventDefault();
  hidePopover(wiz);
  wiz.selectCamera(id);
  // The strips are redrawn while the drag runs: positions go by the scroll box.
  const timeAt = (/** @type {MouseEvent} */ ev) => {
    const box = wiz.timeline.getBoundingClientRect();
    const x = ev.clientX - box.left + wiz.timeline.scrollLeft;
    return axisToTime(wiz.axis, scaleFor(wiz, timelineWidth(wiz)).toUnits(x));
  };
  const startTime = timeAt(e);
  const startOffset = wiz.clockOffset(id);
  const show = () => {
    const field = /** @type {HTMLInputElement | null} */ (wiz.laneHeaders?.querySelector(`.rn-lane-header[data-camera="${CSS.escape(id)}"] .rn-offset`));
    if (field) field.value = formatClockOffset(wiz.clockOffset(id));
    drawTimeline(wiz);
  };
  beginDrag(wiz, (ev) => {
    const secs = timeAt(ev) - startTime;
    const shift = ev.shiftKey ? Math.round(secs * 10) * 100 : Math.round(secs) * 1000;
    if (startOffset + shift === wiz.clockOffset(id)) return;
    wiz.setOffset(id, startOffset + shift);
    show();
    wiz.schedulePreview();
  }, () => {
    wiz.setOffset(id, startOffset);
    show();
    wiz.runPreview();
  }, () => wiz.runPreview());
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {MouseEvent} e
 * @returns {void}
 */
export function startDividerDrag(wiz, e) {
  if (e.button !== 0 || wiz.drag) return;
  e.preventDefault();
  const x0 = e.clientX;
  const w0 = wiz.leftWidth;
  const set = (/** @type {number} */ w) => {
    wiz.leftWidth = Math.max(340, Math.min(680, Math.round(w)));
    wiz.left.style.width = `${wiz.leftWidth}px`;
    drawTimeline(wiz);
    renderGrid(wiz, true);
  };
  beginDrag(wiz, (ev) => set(w0 + ev.clientX - x0), () => set(w0), () => {});
}
