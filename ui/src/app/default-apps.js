// "Set Zelnor Select as Default Photo Viewer": which photo and RAW types open
// in the program, File Manager RAW thumbnails and the folder menu entry. The
// two switches act at once; the selection waits for the apply button.

import { applyLabel, applyOutcome, CAMERA_PRESETS, initialSelection, normalizeStatus, presetActive, splitGroups,
  STANDARD_EXTENSIONS, summaryText, togglePreset } from '../core/default-apps.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { errorText } from '../ui/toasts.js';

/** @import { Api } from '../core/types.js' */
/** @import { DefaultAppStatus } from '../core/default-apps.js' */

const PACKAGED_TEXT = 'The system protects existing file associations so apps cannot override them silently. Click below to '
  + 'open Zelnor Select directly in Settings, or right-click any photo → Open with → Always.';
const TIP_TEXT = 'Tip: formats that already open in another program keep it until you change them in Settings. Pick only '
  + 'your camera’s formats below — unclaimed RAW types (●) are set automatically.';

/**
 * The status, falling back to the offered extensions, then to the standard ones.
 * @param {Api} api
 * @returns {Promise<DefaultAppStatus>}
 */
async function readStatus(api) {
  try {
    return normalizeStatus(await api.getDefaultAppStatus());
  } catch {
    try {
      const offered = await api.getDefaultAppExtensions();
      return normalizeStatus(null, Array.isArray(offered) ? offered.map(String) : STANDARD_EXTENSIONS);
    } catch {
      return normalizeStatus(null);
    }
  }
}

/**
 * A switch card: title, text and the switch.
 * @param {string} id
 * @param {string} title
 * @param {string} text
 * @param {boolean} on
 * @returns {{ card: HTMLElement, box: HTMLInputElement }}
 */
function switchCard(id, title, text, on) {
  const box = el('input', { type: 'checkbox', role: 'switch', id, checked: on });
  const card = el('label', { class: 'def-switch', for: id },
    el('span', { class: 'def-switch-text' }, el('strong', { text: title }), el('span', { text })), box);
  return { card, box };
}

/**
 * Opens the dialog after reading the status.
 * @param {Api} api
 * @param {{ onToast: (text: string, isError: boolean) => void }} options
 * @returns {Promise<void>}
 */
export async function openDefaultAppsDialog(api, { onToast }) {
  const status = await readStatus(api);
  let thumbs = false;
  try {
    thumbs = (await api.rawExplorerThumbnails(null)) === true;
  } catch {
    thumbs = false;
  }
  let folderMenu = status.folderContextMenuEnabled;
  const packaged = status.isPackagedMsix;
  const offered = status.extensions;
  const groups = splitGroups(offered);
  /** @type {string[]} */
  let selection = initialSelection(status);

  const body = el('div', { class: 'def-body' });
  const close = el('button', { type: 'button', class: 'dialog-x', 'aria-label': 'Close', text: '✕' });
  body.append(el('div', { class: 'print-head' },
    el('div', { class: 'dialog-title', text: 'Set Zelnor Select as Default Photo Viewer' }), close));

  /** @type {{ card: HTMLElement, box: HTMLInputElement } | null} */
  let thumbSwitch = null;
  /** @type {{ card: HTMLElement, box: HTMLInputElement } | null} */
  let menuSwitch = null;
  if (!packaged) {
    thumbSwitch = switchCard('def-thumbs', 'RAW thumbnails in File Manager', 'Show embedded JPEGs from RAW files. Uncheck to '
      + 'disable immediately for this user account. Updates keep your choice.', thumbs);
    menuSwitch = switchCard('def-folder-menu', 'Add “Open in Zelnor Select” to folder right-click menu', 'Works immediately '
      + 'with zero Settings clicks. Right-click any shoot folder to cull all photos inside (where the menu is shortened: '
      + 'Shift+Right-click or Show more options).', folderMenu);
    body.append(el('div', { class: 'def-switches' }, thumbSwitch.card, menuSwitch.card));
  }
  body.append(el('div', { class: 'def-banner def-banner-info', text: packaged ? PACKAGED_TEXT : TIP_TEXT }));

  /** @type {[HTMLButtonElement, () => boolean][]} */
  const pills = [];
  if (!packaged) {
    const row = el('div', { class: 'def-pills' });
    /** @param {string} text @param {() => void} press @param {() => boolean} active */
    const pill = (text, press, active) => {
      const b = el('button', { type: 'button', class: 'def-pill', text });
      b.addEventListener('click', () => { press(); render(); });
      pills.push([b, active]);
      row.append(b);
    };
    for (const p of CAMERA_PRESETS) {
      pill(p.label, () => { selection = togglePreset(p.extensions, offered, selection); },
        () => presetActive(p.extensions, offered, new Set(selection)));
    }
    pill(`All (${offered.length})`, () => { selection = [...selection, ...offered.filter((e) => !selection.includes(e))]; },
      () => offered.every((e) => selection.includes(e)));
    pill(`RAW Only (${groups.raw.length})`, () => { selection = [...groups.raw]; },
      () => selection.length === groups.raw.length && groups.raw.every((e) => selection.includes(e)));
    pill('Clear', () => { selection = []; }, () => false);
    body.append(el('div', { class: 'def-pick' }, el('div', { class: 'def-pick-title', text: 'Quick pick by camera (click to toggle):' }), row));
  }

  /** @type {Map<string, HTMLInputElement>} */
  const boxes = new Map();
  const defaults = new Set(status.defaultExtensions);
  const unclaimed = new Set(status.unclaimedExtensions);
  /** @param {string} title @param {string[]} exts */
  const groupCard = (title, exts) => {
    const grid = el('div', { class: 'def-grid' });
    for (const ext of exts) {
      const box = el('input', { type: 'checkbox', disabled: packaged, value: ext });
      box.addEventListener('change', () => {
        selection = box.checked ? [...selection.filter((e) => e !== ext), ext] : selection.filter((e) => e !== ext);
        render();
      });
      boxes.set(ext, box);
      const label = el('label', { class: 'def-ext' }, box, el('span', { text: ext.replace(/^\./, '').toUpperCase() }));
      if (defaults.has(ext)) label.append(el('span', { class: 'def-dot def-dot-ok', title: 'Already opens in Zelnor Select', text: '✓' }));
      else if (!packaged && unclaimed.has(ext)) {
        label.append(el('span', { class: 'def-dot def-dot-auto', title: 'Will be set automatically (no Settings click needed)', text: '●' }));
      }
      grid.append(label);
    }
    return el('div', { class: 'def-card' }, el('div', { class: 'def-card-title', text: `${title} (${exts.length})` }), grid);
  };
  body.append(groupCard('Standard Photo Formats', groups.standard), groupCard('Camera RAW Formats', groups.raw));
  body.append(el('div', { class: 'def-legend' }, el('span', { text: '✓ Already Zelnor Select' }),
    ...(packaged ? [] : [el('span', { text: '● Unclaimed (auto-set instantly)' })])));
  const summary = el('span', { class: 'def-summary' });

  const dialog = openDialog({
    className: 'default-apps-dialog',
    label: 'Set Zelnor Select as Default Photo Viewer',
    content: body,
    actionsLead: summary,
    buttons: [
      { label: 'Cancel', role: 'cancel', onClick: (d) => { if (!d.isBusy()) d.close(); } },
      { label: '', role: 'default', id: 'def-apply', onClick: () => { void apply(); } },
    ],
  });
  const applyButton = /** @type {HTMLButtonElement} */ (dialog.defaultButton);
  const cancelButton = /** @type {HTMLButtonElement} */ (dialog.cancelButton);
  close.addEventListener('click', () => { if (!dialog.isBusy()) dialog.close(); });

  function render() {
    const chosen = new Set(selection);
    for (const [ext, box] of boxes) box.checked = chosen.has(ext);
    for (const [b, active] of pills) b.classList.toggle('active', active());
    summary.textContent = summaryText(status, selection);
    applyButton.textContent = applyLabel(status, selection);
    const busy = dialog.isBusy();
    cancelButton.disabled = busy;
    close.disabled = busy;
  }

  async function apply() {
    if (dialog.isBusy()) return;
    const busy = dialog.busy({ text: 'Applying…' });
    render();
    try {
      if (packaged) {
        await api.openDefaultAppsSettings();
        busy.done();
        onToast('Opened Default Apps — select Zelnor Select for your camera formats.', false);
      } else {
        const answer = /** @type {{ registered?: number, autoClaimed?: number, needsSettings?: number }} */ (
          await api.applyDefaultApps([...selection], folderMenu, selection.length > 0));
        busy.done();
        onToast(applyOutcome(answer), false);
      }
    } catch (e) {
      busy.done();
      render();
      onToast(`Could not register file types: ${errorText(e)}`, true);
      return;
    }
    dialog.close();
  }

  thumbSwitch?.box.addEventListener('change', async () => {
    const box = /** @type {HTMLInputElement} */ (thumbSwitch?.box);
    box.disabled = true;
    try {
      thumbs = (await api.rawExplorerThumbnails(box.checked)) === true;
      onToast(thumbs ? 'RAW thumbnails enabled in File Manager' : 'File Manager handler disabled', false);
    } catch (e) {
      onToast(`Could not change RAW thumbnails. ${errorText(e)}`, true);
    }
    box.checked = thumbs;
    box.disabled = false;
  });
  menuSwitch?.box.addEventListener('change', async () => {
    const box = /** @type {HTMLInputElement} */ (menuSwitch?.box);
    const wanted = box.checked;
    box.disabled = true;
    try {
      const answer = await api.setFolderContextMenu(wanted);
      folderMenu = typeof answer === 'boolean' ? answer : wanted;
      onToast(folderMenu ? 'Added “Open in Zelnor Select” to File Manager folder menu.'
        : 'Removed “Open in Zelnor Select” from File Manager folder menu.', false);
    } catch (e) {
      onToast(`Could not update File Manager menu: ${errorText(e)}`, true);
    }
    box.checked = folderMenu;
    box.disabled = false;
  });
  render();
}
