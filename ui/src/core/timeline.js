// Geometry of the multi-camera timeline: the native capture-time axis mapped
// both ways, the pixel scale, the ruler's marks and the clusters of a lane.
// DOM-free; the wizard draws what these answer.

import { formatGapDuration, formatTimeOfDay } from './rename-format.js';

/**
 * One piece of the native axis: a run (one unit a second) or a compressed pause.
 * @typedef {{ tStart: number, tEnd: number, xStart: number, xEnd: number, compressedGap: boolean }} AxisSegment
 */
/** @typedef {{ segments: AxisSegment[], totalX: number }} TimeAxis */

export const CLUSTER_PX = 44;
export const TILE_PX = 42;
export const MAX_LANE_TICKS = 600;
const LABEL_STEP_PX = 72;

/**
 * A piecewise-linear map through sorted segments: slope 1 outside them, the
 * first segment whose end is not before `v` inside, a zero-width segment to
 * its midpoint.
 * @param {AxisSegment[]} segs
 * @param {number} v
 * @param {'tStart' | 'xStart'} fromStart
 * @param {'tEnd' | 'xEnd'} fromEnd
 * @param {'tStart' | 'xStart'} toStart
 * @param {'tEnd' | 'xEnd'} toEnd
 * @returns {number}
 */
function mapThrough(segs, v, fromStart, fromEnd, toStart, toEnd) {
  if (!segs.length) return v;
  const first = segs[0];
  const last = segs[segs.length - 1];
  if (v < first[fromStart]) return first[toStart] - (first[fromStart] - v);
  if (v > last[fromEnd]) return last[toEnd] + (v - last[fromEnd]);
  let lo = 0;
  let hi = segs.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (segs[mid][fromEnd] < v) lo = mid + 1;
    else hi = mid;
  }
  const s = segs[lo];
  const width = s[fromEnd] - s[fromStart];
  if (!(width > 0)) return (s[toStart] + s[toEnd]) / 2;
  const f = Math.max(0, Math.min(1, (v - s[fromStart]) / width));
  return s[toStart] + f * (s[toEnd] - s[toStart]);
}

/**
 * @param {TimeAxis | null | undefined} axis
 * @param {number} t capture seconds
 * @returns {number} axis units
 */
export function timeToAxis(axis, t) {
  return mapThrough(axis?.segments ?? [], t, 'tStart', 'tEnd', 'xStart', 'xEnd');
}

/**
 * @param {TimeAxis | null | undefined} axis
 * @param {number} x axis units
 * @returns {number} capture seconds
 */
export function axisToTime(axis, x) {
  return mapThrough(axis?.segments ?? [], x, 'xStart', 'xEnd', 'tStart', 'tEnd');
}

/**
 * @param {number} visibleWidth the timeline's client width
 * @param {number} zoom
 * @returns {number} the drawn width of lanes and ruler
 */
export function innerTimelineWidth(visibleWidth, zoom) {
  return Math.round(Math.max(280, visibleWidth - 2) * zoom);
}

/**
 * @param {number} totalX the axis length
 * @param {number} width the drawn width
 * @returns {{ toPx: (units: number) => number, toUnits: (px: number) => number }}
 */
export function axisScale(totalX, width) {
  const span = Math.max(1, totalX);
  const usable = Math.max(40, width - 20);
  return { toPx: (u) => 10 + (u / span) * usable, toUnits: (px) => ((px - 10) / usable) * span };
}

/**
 * Ctrl+wheel zoom: ×1.25 up, ×0.8 down, in halves within 1 to 20.
 * @param {number} zoom
 * @param {boolean} up
 * @returns {number}
 */
export function stepZoom(zoom, up) {
  return clampZoom(Math.round(zoom * (up ? 1.25 : 0.8) * 2) / 2);
}

/**
 * @param {number} zoom
 * @returns {number} within 1 to 20
 */
export function clampZoom(zoom) {
  return Math.max(1, Math.min(20, Number(zoom) || 1));
}

/**
 * @typedef {Object} RulerMarks
 * @property {{ x0: number, x1: number, label: string | null, labelX: number }[]} bands compressed pauses
 * @property {{ x0: number, x1: number }[]} baselines runs
 * @property {{ x: number, label: string | null, labelX: number }[]} ticks
 */

/**
 * The ruler over `width` px: an orange band per compressed pause, labelled
 * with its length when that fits with 6 px to spare, else "//" from 14 px;
 * per run max(1, floor(w / 72)) intervals with a tick at every division,
 * those after the first within 28 px of the run's start left out, labels only
 * 6 px clear of the previous one and 4 px inside the right edge.
 * @param {TimeAxis} axis
 * @param {(units: number) => number} toPx
 * @param {number} width
 * @param {(text: string) => number} measure a text's width in px
 * @returns {RulerMarks}
 */
export function rulerMarks(axis, toPx, width, measure) {
  /** @type {RulerMarks} */
  const out = { bands: [], baselines: [], ticks: [] };
  let lastLabelEnd = -Infinity;
  for (const s of axis?.segments ?? []) {
    const x0 = toPx(s.xStart);
    const x1 = toPx(s.xEnd);
    const w = x1 - x0;
    if (s.compressedGap) {
      const text = formatGapDuration(s.tEnd - s.tStart);
      const tw = measure(text);
      let label = null;
      if (tw + 6 <= w) label = text;
      else if (w >= 14) label = '//';
      const lw = label === null ? 0 : (label === text ? tw : measure(label));
      out.bands.push({ x0, x1, label, labelX: x0 + (w - lw) / 2 });
      lastLabelEnd = x1 + 4;
      continue;
    }
    out.baselines.push({ x0, x1 });
    const n = Math.max(1, Math.floor(w / LABEL_STEP_PX));
    for (let i = 0; i <= n; i++) {
      const x = x0 + (w * i) / n;
      if (i > 0 && x - x0 < 28) continue;
      const text = formatTimeOfDay(s.tStart + ((s.tEnd - s.tStart) * i) / n);
      const tw = measure(text);
      const labelX = Math.max(0, x - tw / 2);
      const fits = labelX >= lastLabelEnd + 6 && labelX + tw <= width - 4;
      if (fits) lastLabelEnd = labelX + tw;
      out.ticks.push({ x, label: fits ? text : null, labelX });
    }
  }
  return out;
}

/**
 * @template T
 * @typedef {{ x: number, left: number, first: T, count: number }} LaneCluster
 */

/**
 * A lane's photos placed at `x`: those more than 42 px outside [0, width]
 * are left out; clusters by floor(x / 44), each a 42 px tile centred on its
 * first photo and kept within [2, width - 44]; at most 600 ticks.
 * @template T
 * @param {{ x: number, item: T }[]} placed in lane order
 * @param {number} width
 * @returns {{ ticks: number[], clusters: LaneCluster<T>[] }}
 */
export function laneLayout(placed, width) {
  /** @type {number[]} */
  const ticks = [];
  /** @type {Map<number, LaneCluster<T>>} */
  const byBucket = new Map();
  for (const { x, item } of placed) {
    if (!Number.isFinite(x) || x < -TILE_PX || x > width + TILE_PX) continue;
    if (ticks.length < MAX_LANE_TICKS) ticks.push(x);
    const bucket = Math.floor(x / CLUSTER_PX);
    const have = byBucket.get(bucket);
    if (have) have.count += 1;
    else {
      const left = Math.max(2, Math.min(width - CLUSTER_PX, x - TILE_PX / 2));
      byBucket.set(bucket, { x, left, first: item, count: 1 });
    }
  }
  return { ticks, clusters: [...byBucket.values()] };
}
