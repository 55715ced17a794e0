// The viewer's stage geometry and pointer: the stage's size and the photo's
// fitted, zoomed and current boxes, points on the stage, the press-and-hold
// zoom and pan, the wheel, and the cursor that hides in full screen.

import { clamp } from './viewer-frames.js';

/** @import { PhotoViewer } from './viewer.js' */

const CURSOR_HIDE_MS = 2500;
const WHEEL_RESET_MS = 180;
const WHEEL_NOTCH_PX = 80;
const WHEEL_NOTCH_GAP_MS = 45;
const WHEEL_SMOOTH_SUM = 48;
const WHEEL_SMOOTH_GAP_MS = 65;

// ---- zoom ----
/**
 * @param {PhotoViewer} viewer
 * @returns {number} device pixels per CSS pixel
 */
export function dpr(viewer) {
  return window.devicePixelRatio || 1;
}

/**
 * @param {PhotoViewer} viewer
 * @returns {{ W: number, H: number }}
 */
export function stageSize(viewer) {
  const s = viewer.el.stage;
  return { W: s.clientWidth, H: s.clientHeight };
}

/**
 * @param {PhotoViewer} viewer
 * @returns {{ x: number, y: number, w: number, h: number }} the photo fitted to the stage
 */
export function fitRect(viewer) {
  const { W, H } = stageSize(viewer);
  const s = viewer.fitScale();
  const w = viewer.natW * s;
  const h = viewer.natH * s;
  return { x: (W - w) / 2, y: (H - h) / 2, w, h };
}

// The zoomed image's placement for the current anchor, clamped to the stage.
/**
 * @param {PhotoViewer} viewer
 * @returns {{ x: number, y: number, w: number, h: number }} the photo at the zoom in force, kept at its anchor
 */
export function zoomRect(viewer) {
  const { W, H } = stageSize(viewer);
  const w = viewer.natW * viewer.zoomScale;
  const h = viewer.natH * viewer.zoomScale;
  let x = viewer.zoomScreenX - viewer.zoomRelX * w;
  let y = viewer.zoomScreenY - viewer.zoomRelY * h;
  x = w <= W ? (W - w) / 2 : clamp(x, W - w, 0);
  y = h <= H ? (H - h) / 2 : clamp(y, H - h, 0);
  return { x, y, w, h };
}

/**
 * @param {PhotoViewer} viewer
 * @returns {{ x: number, y: number, w: number, h: number }} the box the photo has now
 */
export function currentRect(viewer) {
  return viewer.isZoomed() ? zoomRect(viewer) : fitRect(viewer);
}

// Stage coordinates of a window point, or null when it is not given.
/**
 * @param {PhotoViewer} viewer
 * @param {number} clientX
 * @param {number} clientY
 * @returns {{ x: number, y: number }}
 */
export function stagePoint(viewer, clientX, clientY) {
  if (!Number.isFinite(clientX) || !Number.isFinite(clientY)) return null;
  const r = viewer.el.stage.getBoundingClientRect();
  return { x: clientX - r.left, y: clientY - r.top };
}

/**
 * @param {PhotoViewer} viewer
 * @param {{ x: number, y: number }} pt
 * @returns {boolean}
 */
export function pointInStage(viewer, pt) {
  if (!pt) return false;
  const { W, H } = stageSize(viewer);
  return pt.x >= 0 && pt.y >= 0 && pt.x <= W && pt.y <= H;
}

/**
 * The zoom anchor at a stage point (the centre without one).
 * @param {PhotoViewer} viewer
 * @param {{ x: number, y: number } | null} [pt]
 * @returns {void}
 */
export function anchorAt(viewer, pt) {
  const { W, H } = stageSize(viewer);
  const p = pt ?? { x: W / 2, y: H / 2 };
  const r = currentRect(viewer);
  viewer.zoomRelX = r.w > 0 ? clamp((p.x - r.x) / r.w, 0, 1) : 0.5;
  viewer.zoomRelY = r.h > 0 ? clamp((p.y - r.y) / r.h, 0, 1) : 0.5;
  viewer.zoomScreenX = p.x;
  viewer.zoomScreenY = p.y;
}

/**
 * 100 % at the pointer, or back to fit when 100 % is locked.
 * @param {PhotoViewer} viewer
 * @param {number} clientX
 * @param {number} clientY
 * @returns {void}
 */
export function toggleLocked100(viewer, clientX, clientY) {
  if (!viewer.natW) return;
  if (viewer.lockedZoom === 'actual') {
    viewer.setFitZoom();
    return;
  }
  const pt = stagePoint(viewer, clientX, clientY);
  anchorAt(viewer, pointInStage(viewer, pt) ? pt : null);
  viewer.lockedZoom = 'actual';
  viewer.zoomScale = 1 / dpr(viewer);
  viewer.applyTransform();
  viewer.updateStats();
  viewer.ensureFullImage();
  viewer.prepareNeighbors();
}

/**
 * Zoom by a factor about the pointer (over the photo, or anywhere once
 * zoomed), up to four times the fit or 400 %; near the fit it snaps to fit.
 * @param {PhotoViewer} viewer
 * @param {number} factor
 * @param {number} clientX
 * @param {number} clientY
 * @returns {void}
 */
export function zoomBy(viewer, factor, clientX, clientY) {
  const f = Number(factor);
  if (!viewer.natW || !Number.isFinite(f) || f <= 0) return;
  const fit = viewer.fitScale();
  const cur = viewer.isZoomed() ? viewer.zoomScale : fit;
  const next = Math.min(Math.max(4, fit * 4), cur * f);
  if (next <= fit * 1.03) {
    viewer.setFitZoom();
    return;
  }
  const pt = stagePoint(viewer, clientX, clientY);
  let use = null;
  if (pointInStage(viewer, pt)) {
    const r = currentRect(viewer);
    const over = pt.x >= r.x && pt.x <= r.x + r.w && pt.y >= r.y && pt.y <= r.y + r.h;
    if (viewer.isZoomed() || over) use = pt;
  }
  anchorAt(viewer, use);
  viewer.lockedZoom = 'manual';
  viewer.zoomScale = next;
  viewer.applyTransform();
  viewer.updateStats();
  viewer.ensureFullImage();
}

// ---- pointer ----
/**
 * @param {PhotoViewer} viewer
 * @param {PointerEvent} e
 * @returns {void}
 */
export function onPointerDown(viewer, e) {
  if (viewer.isFullscreen) pokeCursor(viewer);
  if (!viewer.open || e.button !== 0) return;
  const { panel, marks, hotzone } = viewer.el;
  const target = /** @type {Node} */ (e.target);
  if (panel.contains(target) || marks.contains(target) || hotzone.contains(target)) return;
  if (e.altKey) {
    viewer.trackDragOut(e);
    return;
  }
  if (!viewer.natW) return;
  e.preventDefault();
  viewer.holdPointerId = e.pointerId;
  viewer.panLastX = e.clientX;
  viewer.panLastY = e.clientY;
  try {
    viewer.el.stage.setPointerCapture(e.pointerId);
  } catch {
    // a synthetic pointer cannot be captured; panning still follows it
  }
  if (!viewer.lockedZoom) {
    anchorAt(viewer, stagePoint(viewer, e.clientX, e.clientY));
    viewer.isHoldingZoom = true;
    viewer.zoomScale = viewer.holdTargetScale();
  }
  viewer.el.stage.classList.add('zooming');
  viewer.applyTransform();
  viewer.updateInspector();
  viewer.updateStats();
  viewer.ensureFullImage();
}

/**
 * @param {PhotoViewer} viewer
 * @param {PointerEvent} e
 * @returns {void}
 */
export function onPointerMove(viewer, e) {
  if (viewer.isFullscreen) pokeCursor(viewer);
  if (viewer.holdPointerId === null || e.pointerId !== viewer.holdPointerId) return;
  const dx = e.clientX - viewer.panLastX;
  const dy = e.clientY - viewer.panLastY;
  viewer.panLastX = e.clientX;
  viewer.panLastY = e.clientY;
  if (!dx && !dy) return;
  viewer.zoomScreenX += dx;
  viewer.zoomScreenY += dy;
  viewer.applyTransform();
}

/**
 * @param {PhotoViewer} viewer
 * @param {PointerEvent} e
 * @returns {void}
 */
export function onPointerUp(viewer, e) {
  if (viewer.holdPointerId === null || e.pointerId !== viewer.holdPointerId) return;
  viewer.holdPointerId = null;
  viewer.el.stage.classList.remove('zooming');
  if (viewer.isHoldingZoom) {
    viewer.isHoldingZoom = false;
    if (!viewer.lockedZoom) viewer.leaveZoom();
    else viewer.applyTransform();
  }
  viewer.updateInspector();
  viewer.updateStats();
}

// ---- wheel ----
/**
 * @param {PhotoViewer} viewer
 * @param {WheelEvent} e
 * @returns {void}
 */
export function onWheel(viewer, e) {
  if (!viewer.open) return;
  if (viewer.isFullscreen) pokeCursor(viewer);
  e.preventDefault();
  if (e.ctrlKey) {
    viewer.zoomBy(Math.exp(-e.deltaY * 0.008), e.clientX, e.clientY);
    return;
  }
  const now = performance.now();
  const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (!delta) return;
  if (now - viewer.wheelAccumAt > WHEEL_RESET_MS) viewer.wheelAccum = 0;
  viewer.wheelAccumAt = now;
  const dir = delta > 0 ? 1 : -1;
  if (e.deltaMode !== 0 || Math.abs(delta) >= WHEEL_NOTCH_PX) {
    if (now - viewer.wheelCooldown < WHEEL_NOTCH_GAP_MS) return;
    viewer.wheelCooldown = now;
    viewer.wheelAccum = 0;
    viewer.step(dir);
    return;
  }
  viewer.wheelAccum += delta;
  if (Math.abs(viewer.wheelAccum) >= WHEEL_SMOOTH_SUM && now - viewer.wheelCooldown >= WHEEL_SMOOTH_GAP_MS) {
    viewer.wheelCooldown = now;
    viewer.step(viewer.wheelAccum > 0 ? 1 : -1);
    viewer.wheelAccum = 0;
  }
}

/**
 * @param {PhotoViewer} viewer
 * @returns {void}
 */
export function showCursor(viewer) {
  clearTimeout(viewer.cursorHideTimer);
  viewer.cursorHideTimer = null;
  viewer.el.stage.classList.remove('cursor-hidden');
}

/**
 * @param {PhotoViewer} viewer
 * @returns {void}
 */
export function pokeCursor(viewer) {
  showCursor(viewer);
  if (!viewer.isFullscreen || viewer.inspectorHovering || viewer.inspectorPinned) return;
  viewer.cursorHideTimer = setTimeout(() => {
    viewer.cursorHideTimer = null;
    if (viewer.open && viewer.isFullscreen) viewer.el.stage.classList.add('cursor-hidden');
  }, CURSOR_HIDE_MS);
}
