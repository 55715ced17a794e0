// Lining up the cameras' clocks: pair match of two frames, the similar-frame
// search, the activity suggestion and the banners that offer them.

import { baseName } from '../core/paths.js';
import { formatClockOffset } from '../core/rename-format.js';
import { errorText } from '../ui/toasts.js';
import { part, button } from './rename-parts.js';
import { renderGrid, scrollToPath } from './rename-preview.js';

/** @import { RenamePlanItem } from '../core/types.js' */
/** @import { BatchRenameWizard } from './rename-wizard.js' */

// ---- pair match, similar frame, suggestion ----

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} camera @param {string | null} path
 * @returns {void}
 */
export function startPairMatch(wiz, camera, path) {
  if (wiz.cameras.length < 2 || camera === wiz.reference) return;
  wiz.pairMatch = { camera, path };
  buildBanners(wiz);
  renderGrid(wiz, true);
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {RenamePlanItem} item
 * @returns {void}
 */
export function cardClicked(wiz, item) {
  const pm = wiz.pairMatch;
  if (!pm) return;
  const cam = item.cameraId;
  if (pm.path === null) {
    if (cam !== pm.camera) {
      wiz.toast('Step 1: select a photo from the camera you are aligning.', true);
      return;
    }
    pm.path = item.originalPath;
    buildBanners(wiz);
    renderGrid(wiz, true);
    return;
  }
  if (cam === pm.camera) {
    wiz.toast('Step 2: choose a matching photo from a DIFFERENT camera.', true);
    return;
  }
  align(wiz, pm.camera, pm.path, item.originalPath);
}

/**
 * Moves camera `cam` so that its photo `pathA` gets the adjusted time of `pathB`.
 * @param {BatchRenameWizard} wiz
 * @param {string} cam @param {string} pathA @param {string} pathB
 * @returns {void}
 */
export function align(wiz, cam, pathA, pathB) {
  const a = wiz.byPath.get(pathA);
  const b = wiz.byPath.get(pathB);
  if (!a || !b) return;
  if (b.input.cameraId === cam) {
    wiz.toast('Select a matching photo from a DIFFERENT camera.', true);
    return;
  }
  const offset = Math.round((wiz.baseTime(b) + wiz.totalShift(b.input.cameraId)) - (wiz.baseTime(a) + wiz.tzShift(cam) * 60000));
  wiz.setOffset(cam, offset);
  wiz.selected = cam;
  wiz.toast(`Matched camera clock (${formatClockOffset(offset, true)})`, false);
  wiz.pairMatch = null;
  wiz.similar = null;
  wiz.rebuild();
  wiz.runPreview();
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} path
 * @returns {Promise<void>}
 */
export async function findSimilar(wiz, path) {
  if (wiz.searching) return;
  const source = wiz.byPath.get(path);
  if (!source) return;
  const cam = source.input.cameraId;
  if (!wiz.cameras.some((c) => c.cameraId !== cam)) {
    wiz.toast('Need at least two cameras to search for similar frames.', true);
    return;
  }
  const useRef = wiz.reference !== null && wiz.reference !== cam;
  const candidates = wiz.items.filter((i) => (useRef ? i.input.cameraId === wiz.reference : i.input.cameraId !== cam));
  if (!candidates.length) return;
  wiz.searching = true;
  buildBanners(wiz);
  try {
    const match = await wiz.api.findSimilarFrame(source.fileId, candidates.map((i) => i.fileId));
    if (wiz.closed) return;
    if (!match) wiz.toast('No visually similar candidate frame found.', true);
    else {
      const found = wiz.byPath.get(match.path) ?? wiz.items.find((i) => i.fileId === match.fileId);
      const matchPath = found?.input.path ?? match.path;
      wiz.similar = { sourcePath: path, sourceCamera: cam, match: { ...match, path: matchPath },
        matchCamera: found?.input.cameraId ?? '' };
      scrollToPath(wiz, matchPath);
    }
  } catch (e) {
    if (!wiz.closed) wiz.toast(`Similar frame search failed: ${errorText(e)}`, true);
  } finally {
    wiz.searching = false;
    if (!wiz.closed) {
      buildBanners(wiz);
      renderGrid(wiz, true);
    }
  }
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} target
 * @returns {Promise<void>}
 */
export async function suggestOffset(wiz, target) {
  if (target === wiz.reference) {
    wiz.toast('Unpin this camera first — the reference camera stays locked.', true);
    return;
  }
  const ref = wiz.reference !== null && wiz.reference !== target
    ? wiz.reference : wiz.cameras.find((c) => c.cameraId !== target)?.cameraId;
  if (!ref) {
    wiz.toast('Need at least two cameras to suggest a clock offset.', true);
    return;
  }
  try {
    const answer = await wiz.api.suggestCameraOffset(wiz.inputs, ref, target, JSON.parse(wiz.settingsText()));
    if (wiz.closed) return;
    wiz.suggestion = { camera: target, answer };
    wiz.selected = target;
    wiz.rebuild();
  } catch (e) {
    if (!wiz.closed) wiz.toast(`Suggest offset failed: ${errorText(e)}`, true);
  }
}

/**
 * @param {BatchRenameWizard} wiz
 * @returns {void}
 */
export function buildBanners(wiz) {
  if (wiz.closed) return;
  const list = [];
  const pm = wiz.pairMatch;
  if (pm) {
    const b = part('div', 'rn-banner');
    b.append(part('span', 'rn-banner-text', pm.path === null
      ? `Match step 1/2: Click a photo from ${wiz.cameraLabel(pm.camera)} below.`
      : 'Match step 2/2: Click the matching moment from a different camera.'));
    const cancel = button('Cancel Match');
    cancel.addEventListener('click', () => {
      wiz.pairMatch = null;
      buildBanners(wiz);
      renderGrid(wiz, true);
    });
    b.append(cancel);
    if (pm.path !== null) {
      const find = button(wiz.searching ? 'Searching…' : 'Find similar frame…');
      find.disabled = wiz.searching;
      const from = pm.path;
      find.addEventListener('click', () => findSimilar(wiz, from));
      b.append(find);
    }
    list.push(b);
  } else if (wiz.searching) {
    list.push(part('div', 'rn-banner', 'Analyzing 32×32 frame signatures…'));
  }
  const sg = wiz.suggestion;
  if (sg) {
    const ok = !!sg.answer?.supported;
    const b = part('div', `rn-banner ${ok ? 'rn-banner-ok' : 'rn-banner-warn'}`);
    b.append(part('span', 'rn-banner-text', `${wiz.cameraLabel(sg.camera)}: ${sg.answer?.reason ?? ''}`));
    if (ok && sg.camera !== wiz.reference) {
      const text = formatClockOffset(Number(sg.answer.offsetMs) || 0);
      const apply = button(`Apply ${text}`, 'sp-btn primary');
      apply.addEventListener('click', () => {
        wiz.setOffset(sg.camera, Number(sg.answer.offsetMs) || 0);
        wiz.suggestion = null;
        wiz.toast(`Applied suggested offset (${text})`, false);
        wiz.rebuild();
        wiz.runPreview();
      });
      b.append(apply);
    }
    const dismiss = button('Dismiss');
    dismiss.addEventListener('click', () => {
      wiz.suggestion = null;
      buildBanners(wiz);
      renderGrid(wiz, true);
    });
    b.append(dismiss);
    list.push(b);
  }
  const sim = wiz.similar;
  if (sim) {
    const b = part('div', 'rn-banner rn-banner-warn');
    const distance = Number(sim.match.distance);
    b.append(part('span', 'rn-banner-text', `Visual estimate — verify manually: ${baseName(sim.sourcePath)} ↔ ${baseName(sim.match.path)} (score distance ${(Number.isFinite(distance) ? distance : 0).toFixed(3)})`));
    const show = button('Show match');
    show.addEventListener('click', () => scrollToPath(wiz, sim.match.path));
    b.append(show);
    const moveMatch = sim.sourceCamera === wiz.reference && sim.matchCamera !== wiz.reference;
    const toMove = moveMatch ? sim.matchCamera : sim.sourceCamera;
    if (toMove && toMove !== wiz.reference) {
      const alignBtn = button('Align clocks', 'sp-btn primary');
      alignBtn.addEventListener('click', () => (moveMatch
        ? align(wiz, toMove, sim.match.path, sim.sourcePath)
        : align(wiz, toMove, sim.sourcePath, sim.match.path)));
      b.append(alignBtn);
    }
    const dismiss = button('Dismiss');
    dismiss.addEventListener('click', () => {
      wiz.similar = null;
      buildBanners(wiz);
      renderGrid(wiz, true);
    });
    b.append(dismiss);
    list.push(b);
  }
  wiz.banners.replaceChildren(...list);
  wiz.banners.hidden = list.length === 0;
}
