// The rename wizard's preview: the cards of the new names in final order,
// and the dialog of every change of a plan.

import { baseName } from '../core/paths.js';
import { thumbUrl } from '../core/urls.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { showContextMenu } from '../ui/menu.js';
import { CARD_H, CARD_MIN_W, GAP, ROW_PITCH, CHANGES_ROWS, part, button } from './rename-parts.js';

/** @import { RenamePreview } from '../core/types.js' */
/** @import { RenamePlanItem } from '../core/types.js' */
/** @import { BatchRenameWizard } from './rename-wizard.js' */

// ---- preview grid ----

/**
 * @param {BatchRenameWizard} wiz
 * @returns {{ cols: number, colW: number }}
 */
export function gridGeometry(wiz) {
  const w = Math.max(CARD_MIN_W, wiz.gridBox.clientWidth - 28);
  const cols = Math.max(1, Math.floor((w + GAP) / (CARD_MIN_W + GAP)));
  return { cols, colW: (w - (cols - 1) * GAP) / cols };
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {boolean} force
 * @returns {void}
 */
export function renderGrid(wiz, force) {
  if (wiz.closed || !wiz.gridBox) return;
  const shown = wiz.preview?.shown ?? [];
  const { cols, colW } = gridGeometry(wiz);
  const rows = Math.ceil(shown.length / cols);
  wiz.spacer.style.height = `${Math.max(0, rows * ROW_PITCH - GAP)}px`;
  const view = Math.max(200, wiz.gridBox.clientHeight);
  const top = wiz.gridBox.scrollTop;
  const firstRow = Math.max(0, Math.floor(top / ROW_PITCH) - 2);
  const lastRow = Math.min(rows - 1, Math.floor((top + view) / ROW_PITCH) + 2);
  const first = firstRow * cols;
  const last = Math.min(shown.length - 1, (lastRow + 1) * cols - 1);
  const key = [wiz.previewSeq, cols, first, last, Math.round(colW), wiz.pairMatch?.camera ?? '',
    wiz.pairMatch?.path ?? '', wiz.similar?.match.path ?? ''].join('|');
  if (!force && key === wiz.gridKey) return;
  wiz.gridKey = key;
  const cards = [];
  for (let i = first; i <= last; i++) {
    const card = previewCard(wiz, shown[i], i);
    card.style.left = `${14 + (i % cols) * (colW + GAP)}px`;
    card.style.top = `${Math.floor(i / cols) * ROW_PITCH}px`;
    card.style.width = `${colW}px`;
    card.style.height = `${CARD_H}px`;
    cards.push(card);
  }
  wiz.spacer.replaceChildren(...cards);
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {RenamePlanItem} item @param {number} index @returns {HTMLElement}
 */
export function previewCard(wiz, item, index) {
  const ctx = wiz.byPath.get(item.originalPath);
  const insert = wiz.config.template === 'insert';
  const renamed = item.originalPath !== item.newPath;
  const pm = wiz.pairMatch;
  const card = part('div', 'rn-card-photo');
  card.dataset.path = item.originalPath;
  if ((insert && renamed) || (pm && pm.path === item.originalPath)) card.classList.add('match-selected');
  if (wiz.similar && wiz.similar.match.path === item.originalPath) card.classList.add('sim-selected');
  if (item.skipped) card.classList.add('rn-card-skipped');
  if (pm && (pm.path === null ? item.cameraId !== pm.camera : item.cameraId === pm.camera && item.originalPath !== pm.path)) {
    card.classList.add('rn-card-dim');
  }
  const thumb = part('div', 'rn-card-thumb');
  if (ctx) {
    const img = el('img', { alt: '', draggable: false, decoding: 'async', loading: 'lazy' });
    img.src = thumbUrl(ctx.fileId, ctx.versionKey);
    thumb.append(img);
  }
  const meta = part('div', 'rn-card-meta');
  meta.append(part('span', 'rn-card-index', `${insert && renamed ? 'New · ' : ''}#${index + 1}`));
  const dot = part('span', 'rn-card-dot');
  dot.style.background = wiz.colorOf(item.cameraId);
  dot.title = item.cameraLabel;
  meta.append(dot);
  if (item.companionLabels?.length) meta.append(part('span', 'rn-card-companions', item.companionLabels.join(' ')));
  if (item.missingCaptureTime) {
    const no = part('span', 'rn-card-nodate', 'No EXIF date');
    no.title = 'Missing EXIF capture time';
    meta.append(no);
  }
  card.append(thumb, meta, part('div', 'rn-card-old', item.originalName),
    part('div', 'rn-card-new', item.skipped ? '(skipped)' : `→ ${item.newName}`),
    part('div', 'rn-card-time', item.adjustedTimeText));
  card.addEventListener('click', () => wiz.cardClicked(item));
  card.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const few = wiz.cameras.length < 2;
    showContextMenu(e.clientX, e.clientY, [
      { label: 'Start Match pair from this photo', disabled: few || item.cameraId === wiz.reference,
        onClick: () => wiz.startPairMatch(item.cameraId, item.originalPath) },
      { label: 'Find visually similar frame…', disabled: few, onClick: () => wiz.findSimilar(item.originalPath) },
    ]);
  });
  return card;
}

/**
 * @param {BatchRenameWizard} wiz
 * @param {string} path
 * @returns {void}
 */
export function scrollToPath(wiz, path) {
  const at = (wiz.preview?.shown ?? []).findIndex((i) => i.originalPath === path);
  if (at < 0 || !wiz.gridBox) return;
  const row = Math.floor(at / gridGeometry(wiz).cols);
  wiz.gridBox.scrollTop = Math.max(0, row * ROW_PITCH - 94);
  renderGrid(wiz, false);
}


/**
 * @typedef {{ kind: string, from: string, to: string, changed: boolean, skipped: boolean }} ChangeEntry
 */

/**
 * Every file change of a preview: one entry per operation (or the photo's own
 * move when it has none), one "skipped" entry per skipped photo.
 * @param {RenamePlanItem[]} items
 * @returns {ChangeEntry[]}
 */
export function changeEntries(items) {
  /** @type {ChangeEntry[]} */
  const out = [];
  for (const item of items ?? []) {
    if (item.skipped) {
      out.push({ kind: 'skipped', from: item.originalName, to: '(unchanged — missing date)', changed: false, skipped: true });
      continue;
    }
    const ops = item.operations?.length ? item.operations : [{ from: item.originalPath, to: item.newPath, kind: 'primary' }];
    for (const op of ops) {
      const from = baseName(op.from);
      const to = baseName(op.to);
      out.push({ kind: op.kind, from, to, changed: from !== to, skipped: false });
    }
  }
  return out;
}

/**
 * "All File Changes": the preview's entries with a filter, above the wizard.
 * @param {RenamePreview} preview
 * @returns {import('../ui/dialog.js').Dialog}
 */
export function openRenameChanges(preview) {
  const entries = changeEntries(preview.items);
  const content = part('div', 'rn-changes');
  const close = button('✕', 'sp-btn icon-only rn-changes-close', 'Close');
  const head = part('div', 'rn-changes-head');
  head.append(part('div', 'rn-changes-title', `All File Changes (${entries.length} entries · ${preview.totalFilesToMove} moves)`), close);
  const filter = el('input', { class: 'sp-input rn-changes-filter', type: 'text', placeholder: 'Filter by filename…' });
  const only = el('input', { type: 'checkbox' });
  only.checked = true;
  const onlyRow = el('label', { class: 'rn-check' });
  onlyRow.append(only, document.createTextNode('Only changed files'));
  const count = part('div', 'rn-changes-count');
  const list = part('div', 'rn-changes-list');
  const tools = part('div', 'rn-changes-tools');
  tools.append(filter, onlyRow);
  content.append(head, part('div', 'rn-note', 'Includes primary photos, RAW/JPEG partners, and exact XMP/ACR sidecars'), tools, count, list);
  const render = () => {
    const q = filter.value.trim().toLowerCase();
    const matching = entries.filter((e) => (!only.checked || e.changed || e.skipped)
      && (!q || e.from.toLowerCase().includes(q) || e.to.toLowerCase().includes(q)));
    if (matching.length > CHANGES_ROWS) count.textContent = `Showing first ${CHANGES_ROWS} of ${matching.length} matching file entries`;
    else count.textContent = `${matching.length} file ${matching.length === 1 ? 'entry' : 'entries'}`;
    if (!matching.length) {
      list.replaceChildren(part('div', 'rn-changes-empty', 'No matching file changes.'));
      return;
    }
    list.replaceChildren(...matching.slice(0, CHANGES_ROWS).map((e) => {
      const row = part('div', `rn-change-row${e.skipped ? ' skipped' : ''}`);
      row.append(part('span', `rn-change-kind kind-${e.kind}`, e.kind), part('span', 'rn-change-from', e.from),
        part('span', 'rn-change-arrow', '→'), part('span', 'rn-change-to', e.to));
      return row;
    }));
  };
  filter.addEventListener('input', render);
  only.addEventListener('change', render);
  render();
  const dialog = openDialog({ className: 'rn-changes-card', label: 'All File Changes', content,
    buttons: [{ label: 'Done', role: 'default' }] });
  close.addEventListener('click', () => dialog.close());
  return dialog;
}
