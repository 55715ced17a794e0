// Card import: cards or DCIM folders copied into a session's Originals.

import { joinPath } from '../../core/paths.js';
import { openDialog } from '../../ui/dialog.js';
import { el } from '../../ui/dom.js';
import { errorText, showToast } from '../../ui/toasts.js';
import { pickFolders } from '../file-dialogs.js';

/** @import { AppContext } from '../context.js' */

/**
 * @param {AppContext} c
 * @returns {Promise<void>}
 */
export async function importCards(c) {
  if (c.importing) {
    showToast('Import already running.', 'info');
    return;
  }
  const sources = await pickFolders(c, { title: 'Choose cards or DCIM folders', multiple: true });
  if (!sources.length) return;
  const session = await pickFolders(c, { title: 'Choose session folder for Originals' });
  if (!session) return;
  const target = joinPath(session, 'Originals');
  const blocks = sources.map((/** @type {string} */ src) => `${src} — waiting`);
  const lead = el('div', { class: 'fo-lead ci-line', text: `Copy photos and XMP/ACR into ${target}. Existing files stay in place.` });
  const log = el('textarea', { class: 'ci-log', readonly: 'true', rows: '10', spellcheck: 'false', 'aria-label': 'Import progress' });
  const paint = () => {
    log.value = blocks.join('\n\n');
  };
  paint();
  const actions = el('div', { class: 'dialog-actions ci-actions' });
  const d = openDialog({ className: 'fo-dialog filename-selection card-import', title: 'Import cards',
    content: el('div', { class: 'fo-body' }, lead, log, actions) });
  /** @param {string} label @param {() => void} act */
  const button = (label, act) => {
    const b = el('button', { type: 'button', class: 'sp-btn wiz-btn', text: label });
    b.addEventListener('click', act);
    return b;
  };
  let stop = false;
  const run = async (/** @type {boolean} */ organized) => {
    c.setImporting(true);
    const stopButton = button('Stop after current group', () => {
      stop = true;
      stopButton.disabled = true;
      Promise.resolve(c.api.cardProgress(true)).catch(() => {});
    });
    actions.replaceChildren(stopButton);
    let failedCount = 0;
    for (let i = 0; i < sources.length; i += 1) {
      const src = sources[i];
      if (stop) {
        blocks[i] = `${src} — not imported`;
        paint();
        continue;
      }
      blocks[i] = `${src} — copying…`;
      paint();
      let copying = true;
      // The import sends its percent as it goes; a stop that reached no
      // import yet (the next one starts clear) is sent again.
      const unlisten = c.bridge.listen('card-import-progress', (m) => {
        const pct = Number(m?.payload?.progress);
        if (!copying || !Number.isFinite(pct) || pct < 0 || pct > 100) return;
        if (stop) Promise.resolve(c.api.cardProgress(true)).catch(() => {});
        blocks[i] = `${src} — copying ${Math.round(pct)}%`;
        paint();
      });
      try {
        const summary = await c.api.importCard(src, session, organized);
        blocks[i] = `${src}\n${String(summary ?? '')}`;
      } catch (e) {
        failedCount += 1;
        blocks[i] = `${src} — incomplete\n${errorText(e)}`;
      } finally {
        copying = false;
        unlisten();
      }
      paint();
    }
    c.setImporting(false);
    const incomplete = stop ? blocks.filter((b) => !b.includes('identical files skipped')).length : failedCount;
    if (incomplete > 0) showToast(`${incomplete} incomplete imports`, 'err');
    else showToast('Import complete', 'info');
    lead.textContent = `${target} · Use Batch Rename to align cameras.`;
    actions.replaceChildren(button('Close', () => d.close()), button('Open Originals', () => {
      d.close();
      c.openPath(target);
      c.events.emit('folders-changed', { folder: session });
    }));
  };
  actions.replaceChildren(button('Cancel', () => d.close()), button('Keep names', () => run(false)),
    button('Name by capture time', () => run(true)));
}
