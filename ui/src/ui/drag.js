// Press-and-drag with the primary button, as the grid's folder drops, the
// tray's reorder and the tree's favourites use it: the drag starts after
// DRAG_START_PX of movement; Escape or the window losing focus cancels it.

export const DRAG_START_PX = 6;

/**
 * @typedef {Object} DragHandlers
 * @property {(m: MouseEvent) => void} onStart the first movement past the threshold
 * @property {(m: MouseEvent) => void} onMove every movement once started, the first included
 * @property {(u: MouseEvent) => void} onDrop the release after a start
 * @property {(u: MouseEvent) => void} [onRelease] a release before the drag started
 * @property {(started: boolean) => void} [onCancel] Escape or the window losing focus
 * @property {() => void} [onEnd] after every way out, before onDrop and onCancel
 */

/**
 * Follows the pointer from a press until its release or a cancel, with
 * window listeners in the capture phase.
 * @param {MouseEvent} down the press
 * @param {DragHandlers} handlers
 * @returns {() => void} stops following without a drop
 */
export function trackDrag(down, { onStart, onMove, onDrop, onRelease, onCancel, onEnd }) {
  let started = false;
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', up, true);
    window.removeEventListener('keydown', key, true);
    window.removeEventListener('blur', blur);
    onEnd?.();
  };
  const move = (/** @type {MouseEvent} */ m) => {
    if (!started) {
      if (Math.hypot(m.clientX - down.clientX, m.clientY - down.clientY) < DRAG_START_PX) return;
      started = true;
      onStart(m);
    }
    onMove(m);
  };
  const up = (/** @type {MouseEvent} */ u) => {
    stop();
    if (started) onDrop(u);
    else onRelease?.(u);
  };
  const key = (/** @type {KeyboardEvent} */ k) => {
    if (k.key !== 'Escape') return;
    k.preventDefault();
    k.stopPropagation();
    stop();
    onCancel?.(started);
  };
  const blur = () => {
    stop();
    onCancel?.(started);
  };
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', up, true);
  window.addEventListener('keydown', key, true);
  window.addEventListener('blur', blur);
  return stop;
}
