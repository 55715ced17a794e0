// Histogram chart: three channels blended with "screen" over a dim grid.

const CHANNELS = [
  ['r', 'rgba(232, 48, 48, 0.78)', 'rgba(255, 92, 92, 0.95)'],
  ['g', 'rgba(44, 212, 68, 0.78)', 'rgba(92, 240, 114, 0.95)'],
  ['b', 'rgba(48, 104, 245, 0.80)', 'rgba(104, 152, 255, 0.95)'],
];

/**
 * @param {HTMLCanvasElement} canvas
 * @param {import('../core/types.js').Histogram | null | undefined} hist
 * @returns {void}
 */
export function drawHistogram(canvas, hist) {
  const w = canvas.clientWidth || 268;
  const h = canvas.clientHeight || 128;
  const dpr = window.devicePixelRatio || 1;
  const bw = Math.max(1, Math.round(w * dpr));
  const bh = Math.max(1, Math.round(h * dpr));
  // Assigning width or height clears and reallocates the store: only on change.
  if (canvas.width !== bw) canvas.width = bw;
  if (canvas.height !== bh) canvas.height = bh;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.globalCompositeOperation = 'source-over';
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = 'rgba(10, 10, 12, 0.55)';
  ctx.fillRect(0, 0, w, h);
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.08)';
  ctx.lineWidth = 1;
  for (const f of [0.25, 0.5, 0.75]) {
    const x = Math.round(w * f) + 0.5;
    ctx.beginPath();
    ctx.moveTo(x, 0);
    ctx.lineTo(x, h);
    ctx.stroke();
  }
  if (!hist || !Array.isArray(hist.r) || hist.r.length < 256) return;
  const peak = Math.max(1, Number(hist.peak) || 0);
  const usable = h - 4;
  const step = w / 255;
  ctx.globalCompositeOperation = 'screen';
  for (const [key, fill, line] of CHANNELS) {
    const counts = hist[key] ?? [];
    /** @type {(x: number) => [number, number]} */
    const point = (x) => [x * step, h - Math.min(1, (Number(counts[x]) || 0) / peak) * usable];
    ctx.beginPath();
    ctx.moveTo(0, h);
    for (let x = 0; x < 256; x++) ctx.lineTo(...point(x));
    ctx.lineTo(w, h);
    ctx.closePath();
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.beginPath();
    for (let x = 0; x < 256; x++) {
      const [px, py] = point(x);
      if (x === 0) ctx.moveTo(px, py);
      else ctx.lineTo(px, py);
    }
    ctx.strokeStyle = line;
    ctx.lineWidth = 0.85;
    ctx.stroke();
  }
  ctx.globalCompositeOperation = 'source-over';
}
