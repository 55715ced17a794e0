// The photo details panel: its markup, the histogram under it, and the
// viewer's inspector with a small cache of details by photo version, kept on
// the viewer's photo by the application's events.

import { escapeHtml, formatBytes } from '../core/text.js';
import { drawHistogram } from '../ui/histogram.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('../core/types.js').PhotoDetails} PhotoDetails */

export const DETAILS_CACHE_LIMIT = 48;

const present = (/** @type {unknown} */ v) => v !== null && v !== undefined && String(v) !== '';
const orDash = (/** @type {unknown} */ v) => (present(v) ? String(v) : '—');

/**
 * @param {PhotoDetails} d
 * @returns {string} format · bit depth · size
 */
export function formatLine(d) {
  const parts = [];
  if (present(d.formatLabel)) parts.push(String(d.formatLabel));
  const bits = Number(d.bitDepth);
  if (present(d.bitDepth) && bits !== 0 && Number.isFinite(bits)) parts.push(`${bits} bit`);
  parts.push(formatBytes(d.fileSize));
  return parts.join(' · ');
}

/**
 * @param {PhotoDetails} d
 * @returns {string} "W × H · N MP", or "—"
 */
export function sizeLine(d) {
  const w = Number(d.width) || 0;
  const h = Number(d.height) || 0;
  if (w <= 0 || h <= 0) return '—';
  return `${w} × ${h} · ${(Number(d.megapixels) || 0).toFixed(1)} MP`;
}

/**
 * HTML of the panel; the loading state when `loading` is set or no details are given.
 * @param {PhotoDetails | null} details
 * @param {boolean} [loading]
 * @returns {string} HTML
 */
export function renderPhotoDetails(details, loading = false) {
  const kicker = '<div class="inspector-kicker">PHOTO DETAILS</div>';
  if (loading || !details) return `${kicker}<div class="inspector-camera muted">Reading metadata…</div>`;
  const d = details;
  const e = (/** @type {unknown} */ v) => escapeHtml(v);
  const card = (/** @type {string} */ label, /** @type {unknown} */ value) =>
    `<div class="exposure-card"><div class="ec-label">${e(label)}</div><div class="ec-val">${e(orDash(value))}</div></div>`;
  const lines = [];
  if (present(d.captureDate)) lines.push(`<div>${e(d.captureDate)}</div>`);
  lines.push(`<div class="bold-white file-name">${e(d.fileName)}</div>`);
  lines.push(`<div class="bold-white">${e(formatLine(d))}</div>`);
  lines.push(`<div>${e(sizeLine(d))}</div>`);
  lines.push(`<div>${e(present(d.colorProfile) ? d.colorProfile : 'Color profile unspecified')}</div>`);
  if (present(d.histogramSource)) lines.push(`<div>${e(d.histogramSource)}</div>`);
  return [
    kicker,
    `<div class="inspector-camera">${e(present(d.camera) ? d.camera : 'Unknown Camera')}</div>`,
    present(d.lens) ? `<div class="inspector-lens">${e(d.lens)}</div>` : '',
    `<div class="exposure-cards">${card('Shutter speed', d.shutterSpeed)}${card('Aperture', d.aperture)}${card('ISO', d.iso)}</div>`,
    `<div class="inspector-focal-row"><span>${e(present(d.focalLength) ? d.focalLength : '')}</span>`
      + `<span>${e(present(d.exposureBias) ? d.exposureBias : '')}</span></div>`,
    `<div class="inspector-meta-lines">${lines.join('')}</div>`,
    '<div class="inspector-divider"></div>',
    '<div class="histogram-header"><span class="h-title">Histogram</span><span class="h-sub">RGB</span></div>',
    '<canvas class="histogram-canvas" width="268" height="128"></canvas>',
    '<div class="histogram-axis"><span>0</span><span>255</span></div>',
  ].join('');
}

/**
 * Places the panel's HTML in `container` and draws the histogram of `details`.
 * @param {HTMLElement} container
 * @param {PhotoDetails | null} details
 * @param {boolean} [loading]
 * @returns {void}
 */
export function paintPhotoDetails(container, details, loading = false) {
  container.innerHTML = renderPhotoDetails(details, loading);
  const canvas = /** @type {HTMLCanvasElement | null} */ (container.querySelector('.histogram-canvas'));
  if (canvas) drawHistogram(canvas, details?.histogram ?? null);
}

/**
 * @param {Photo} photo
 * @param {boolean} fullRaw
 * @returns {string}
 */
export function detailsKey(photo, fullRaw) {
  return `${photo.fileId}:${photo.versionKey ?? ''}:${fullRaw ? 'raw' : 'fast'}`;
}

/** Details by key; past the limit the entry inserted first goes. */
export class DetailsCache {
  constructor(limit = DETAILS_CACHE_LIMIT) {
    this.limit = limit;
    /** @type {Map<string, PhotoDetails>} */
    this.map = new Map();
  }

  /** @param {string} key */
  get(key) {
    return this.map.get(key);
  }

  /** @param {string} key */
  has(key) {
    return this.map.has(key);
  }

  /**
   * @param {string} key
   * @param {PhotoDetails} value
   */
  set(key, value) {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value);
  }

  keys() {
    return [...this.map.keys()];
  }
}

/**
 * The viewer's inspector panel. `show(photo, fullRaw, isCurrent)` paints a
 * cached entry at once, or the loading state and one get_photo_details per
 * key; an answer is painted only while `isCurrent(fileId)` holds and its key
 * is still the one asked for last. A failure leaves the loading state.
 * @param {HTMLElement} panelEl
 * @param {Pick<import('../core/types.js').Api, 'getPhotoDetails'>} api
 * @returns {{ cache: DetailsCache, show: (photo: Photo | null, fullRaw?: boolean, isCurrent?: (fileId: number) => boolean) => void, repaintHistogram: () => void, lastDetails: () => PhotoDetails | null }}
 */
export function createInspector(panelEl, api) {
  const cache = new DetailsCache();
  /** @type {Set<string>} */
  const inFlight = new Set();
  /** @type {string | null} */
  let shownKey = null;
  /** @type {PhotoDetails | null} */
  let lastDetails = null;

  const paint = (/** @type {PhotoDetails | null} */ details) => {
    lastDetails = details;
    paintPhotoDetails(panelEl, details, !details);
  };

  return {
    cache,
    /**
     * @param {Photo | null} photo
     * @param {boolean} [fullRaw]
     * @param {(fileId: number) => boolean} [isCurrent]
     */
    show(photo, fullRaw = false, isCurrent = () => true) {
      if (!photo) return;
      const key = detailsKey(photo, fullRaw);
      shownKey = key;
      if (cache.has(key)) {
        paint(cache.get(key));
        return;
      }
      paint(null);
      if (inFlight.has(key)) return;
      inFlight.add(key);
      const fileId = photo.fileId;
      Promise.resolve(api.getPhotoDetails(fileId, !!fullRaw)).then((details) => {
        inFlight.delete(key);
        cache.set(key, details);
        if (shownKey === key && isCurrent(fileId)) paint(details);
      }, () => {
        inFlight.delete(key);
      });
    },
    repaintHistogram() {
      const canvas = /** @type {HTMLCanvasElement | null} */ (panelEl.querySelector('.histogram-canvas'));
      if (canvas && lastDetails) drawHistogram(canvas, lastDetails.histogram ?? null);
    },
    lastDetails: () => lastDetails,
  };
}

/**
 * @typedef {Object} InspectorView what the inspector reads of the viewer
 * @property {HTMLElement} panel
 * @property {() => boolean} shown the panel is open (pinned or hovered, no zoom held)
 * @property {() => Photo | null} displayed the photo on the stage while the viewer is open
 */

/**
 * The viewer's inspector, following "current-photo-changed": each photo or
 * frame (fast or full RAW) the stage goes to is painted while the panel is
 * open; `reveal()` paints the last one when the panel opens. Closing the
 * viewer forgets it. The histogram is redrawn on window resizes.
 * @param {import('./events.js').AppEvents} events
 * @param {Pick<import('../core/types.js').Api, 'getPhotoDetails'>} api
 * @param {InspectorView} view
 * @returns {ReturnType<typeof createInspector> & { reveal: () => void }}
 */
export function installInspector(events, api, view) {
  const inspector = createInspector(view.panel, api);
  /** @type {{ photo: Photo, raw: boolean } | null} */
  let current = null;
  const isCurrent = (/** @type {number} */ fileId) => view.displayed()?.fileId === fileId;
  const paint = () => {
    if (current) inspector.show(current.photo, current.raw, isCurrent);
  };
  events.on('current-photo-changed', ({ photo, raw }) => {
    current = photo ? { photo, raw: !!raw } : null;
    if (view.shown()) paint();
  });
  events.on('view-mode-changed', ({ viewer }) => {
    if (!viewer) current = null;
  });
  window.addEventListener('resize', () => {
    if (view.shown()) inspector.repaintHistogram();
  });
  return { ...inspector, reveal: paint };
}
