// The grid's pointer: a press selects, extends or toggles; a drag from a
// selected tile carries the photos out (to a folder, the tray or the desktop);
// a drag from elsewhere draws the marquee.

import { trackDrag } from '../ui/drag.js';
import { itemRect } from './grid-layout.js';

/** @import { PhotoGrid } from './grid.js' */

/**
 * @param {PhotoGrid} grid
 * @param {MouseEvent} e
 * @returns {void}
 */
export function onMouseDown(grid, e) {
  // A press on the photos takes the keys from whatever had them (a dropdown
  // keeps them otherwise, since the marquee's default is prevented).
  if (document.activeElement !== grid.viewport) grid.viewport.focus({ preventScroll: true });
  const i = grid.indexFromEvent(e);
  if (e.button === 2) {
    if (i >= 0 && !grid.selectedIds.has(grid.photos[i].fileId)) grid.selectIndex(i, false);
    return;
  }
  if (e.button !== 0) return;
  if (i < 0) {
    if (e.target !== grid.viewport && e.target !== grid.spacer) return;
    if (e.ctrlKey || e.metaKey || e.shiftKey) return;
    beginMarqueeSelection(grid, e, -1);
    return;
  }
  if (e.ctrlKey || e.metaKey) {
    if (!grid.explicitSelection) grid.selectedIds = new Set();
    const id = grid.photos[i].fileId;
    if (grid.selectedIds.has(id)) grid.selectedIds.delete(id);
    else grid.selectedIds.add(id);
    grid.activeIndex = i;
    grid.shiftAnchor = i;
    grid.explicitSelection = grid.selectedIds.size > 0;
    grid.repaintSelection();
    grid.report();
    return;
  }
  if (e.shiftKey) {
    grid.selectRange(grid.shiftAnchor, i);
    return;
  }
  if (grid.selectedIds.has(grid.photos[i].fileId)) beginPointerDrag(grid, e, i);
  else beginMarqueeSelection(grid, e, i);
}

// A press on a selected tile: 6 px of movement starts the drag of the
// selection; a release within 5 px selects the tile alone (when several
// were selected or the selection was implicit).
/**
 * @param {PhotoGrid} grid
 * @param {MouseEvent} e
 * @param {number} i the tile pressed
 * @returns {void}
 */
export function beginPointerDrag(grid, e, i) {
  let ghost = null;
  let hot = null;
  const count = () => grid.selectedIds.size;
  const targetAt = (x, y) => {
    const hit = document.elementFromPoint(x, y);
    if (!hit) return null;
    const dest = hit.closest('[data-transfer-destination]');
    if (dest) return { el: dest, path: dest.getAttribute('data-transfer-destination') };
    const tray = hit.closest('#batch-tray');
    if (tray && !tray.classList.contains('hidden')) return { el: tray, tray: true };
    const toggle = hit.closest('#btn-batch-toggle');
    if (toggle) return { el: toggle, tray: true };
    return null;
  };
  const setHot = (t) => {
    if (hot?.tray) hot.el.classList.remove('drag-over');
    hot = t;
    if (hot?.tray) hot.el.classList.add('drag-over');
    const n = count();
    if (hot?.path) ghost.textContent = `Review transfer → ${hot.path}`;
    else if (hot) ghost.textContent = `+ ${n} photo${n === 1 ? '' : 's'} → Batch Queue (or drag outside window)`;
    else ghost.textContent = `${n} photos → folder or Batch Queue`;
    ghost.classList.toggle('over-target', !!hot);
  };
  const stop = trackDrag(e, {
    onStart: () => {
      ghost = document.createElement('div');
      ghost.className = 'batch-drag-ghost';
      const n = count();
      ghost.textContent = `+ ${n} photo${n === 1 ? '' : 's'} → Batch Queue (or drag outside window)`;
      ghost.style.position = 'fixed';
      ghost.style.pointerEvents = 'none';
      document.body.appendChild(ghost);
    },
    onMove: (m) => {
      ghost.style.left = `${m.clientX + 14}px`;
      ghost.style.top = `${m.clientY + 14}px`;
      if (grid.cb.onNativeDragOut && (m.clientX <= 3 || m.clientY <= 3
        || m.clientX >= window.innerWidth - 3 || m.clientY >= window.innerHeight - 3)) {
        const ids = [...grid.getSelectedPhotos().map((p) => p.fileId)];
        stop();
        grid.cb.onNativeDragOut(ids);
        return;
      }
      const t = targetAt(m.clientX, m.clientY);
      if (t?.el !== hot?.el) setHot(t);
    },
    onDrop: () => {
      if (hot?.path) grid.cb.onFolderDrop?.(hot.path);
      else if (hot?.tray) document.getElementById('batch-tray')?.dispatchEvent(new CustomEvent('zs-batch-pointer-drop'));
    },
    onRelease: (u) => {
      if (Math.hypot(u.clientX - e.clientX, u.clientY - e.clientY) < 5 && (grid.selectedIds.size > 1 || !grid.explicitSelection)) {
        grid.selectIndex(i, false);
      }
    },
    onEnd: () => {
      if (hot?.tray) hot.el.classList.remove('drag-over');
      ghost?.remove();
      ghost = null;
    },
  });
}

/**
 * A point of the window in the grid's content, scroll included.
 * @param {PhotoGrid} grid
 * @param {number} clientX
 * @param {number} clientY
 * @returns {{ x: number, y: number }}
 */
export function contentPoint(grid, clientX, clientY) {
  const r = grid.viewport.getBoundingClientRect();
  return { x: clientX - r.left + grid.viewport.scrollLeft, y: clientY - r.top + grid.viewport.scrollTop };
}

// Rubber band from a tile (i ≥ 0) or the background (i = -1).
/**
 * @param {PhotoGrid} grid
 * @param {MouseEvent} e
 * @param {number} i the tile pressed, -1 for none
 * @returns {void}
 */
export function beginMarqueeSelection(grid, e, i) {
  e.preventDefault();
  const start = contentPoint(grid, e.clientX, e.clientY);
  const saved = { ids: new Set(grid.selectedIds), explicit: grid.explicitSelection, active: grid.activeIndex, anchor: grid.shiftAnchor };
  let active = false;
  let last = { x: e.clientX, y: e.clientY };
  let raf = 0;
  const box = grid.marquee;
  const update = () => {
    const p = contentPoint(grid, last.x, last.y);
    const x1 = Math.min(start.x, p.x);
    const y1 = Math.min(start.y, p.y);
    const x2 = Math.max(start.x, p.x);
    const y2 = Math.max(start.y, p.y);
    Object.assign(box.style, { display: 'block', position: 'absolute', left: `${x1}px`, top: `${y1}px`,
      width: `${x2 - x1}px`, height: `${y2 - y1}px` });
    const ids = new Set();
    let hi = -1;
    for (let k = 0; k < grid.photos.length; k++) {
      const r = itemRect(grid.layout, k);
      if (r.x < x2 && r.x + r.w > x1 && r.y < y2 && r.y + r.h > y1) {
        ids.add(grid.photos[k].fileId);
        hi = k;
      }
    }
    grid.selectedIds = ids;
    if (hi >= 0) {
      grid.activeIndex = hi;
      grid.shiftAnchor = hi;
    }
    grid.explicitSelection = ids.size > 0;
    grid.repaintSelection();
    grid.report();
  };
  const autoscroll = () => {
    raf = 0;
    if (!active) return;
    const vp = grid.viewport;
    const r = vp.getBoundingClientRect();
    const list = grid.layout.isList;
    const pos = list ? last.x : last.y;
    const lo = list ? r.left : r.top;
    const hiEdge = list ? r.right : r.bottom;
    let delta = 0;
    if (pos < lo + 36) delta = -Math.max(6, Math.round(((lo + 36 - pos) / 36) * 18));
    else if (pos > hiEdge - 36) delta = Math.max(6, Math.round(((pos - (hiEdge - 36)) / 36) * 18));
    if (delta) {
      const prop = list ? 'scrollLeft' : 'scrollTop';
      const max = list ? vp.scrollWidth - vp.clientWidth : vp.scrollHeight - vp.clientHeight;
      const next = Math.min(max, Math.max(0, vp[prop] + delta));
      if (next !== vp[prop]) {
        vp[prop] = next;
        update();
      }
    }
    raf = requestAnimationFrame(autoscroll);
  };
  const finish = () => {
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', up, true);
    window.removeEventListener('keydown', key, true);
    window.removeEventListener('blur', cancel);
    cancelAnimationFrame(raf);
    box.style.display = 'none';
  };
  const move = (m) => {
    last = { x: m.clientX, y: m.clientY };
    if (!active) {
      if (Math.hypot(m.clientX - e.clientX, m.clientY - e.clientY) < 6) return;
      active = true;
      raf = requestAnimationFrame(autoscroll);
    }
    update();
  };
  const up = () => {
    const was = active;
    finish();
    if (was) return;
    if (i >= 0) grid.selectIndex(i, false);
    else {
      grid.selectedIds = new Set();
      grid.explicitSelection = false;
      grid.repaintSelection();
      grid.report();
    }
  };
  const cancel = () => {
    finish();
    grid.selectedIds = saved.ids;
    grid.explicitSelection = saved.explicit;
    grid.activeIndex = saved.active;
    grid.shiftAnchor = saved.anchor;
    grid.repaintSelection();
    grid.report();
  };
  const key = (k) => {
    if (k.key !== 'Escape') return;
    k.preventDefault();
    k.stopPropagation();
    cancel();
  };
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', up, true);
  window.addEventListener('keydown', key, true);
  window.addEventListener('blur', cancel);
}
