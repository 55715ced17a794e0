// The file-operation dialogs: the copy folder of a session, organising a shoot
// into Originals, the workflow folder names, folder rename, delete
// confirmation, transfer review and details, new folder and the recovery of
// interrupted operations. Each runs its commands and hands the outcome to the
// controller's callback; while a command that changes files runs, its dialog
// stays open (busy state).

import { joinPath, parentPath, pathKey } from '../core/paths.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { errorText, showError, showToast, showUnshownWarnings } from '../ui/toasts.js';

/** @typedef {import('../core/types.js').Settings} Settings */
/** @typedef {import('./context.js').AppContext} AppContext */
/** @typedef {import('../ui/dialog.js').Dialog} Dialog */

/**
 * The framework's folder picker: a path, a list of paths (multiple) or null.
 * @param {Pick<AppContext, 'bridge'>} c
 * @param {{ title?: string, multiple?: boolean }} [options]
 * @returns {Promise<any>} string | null, or string[] when multiple
 */
export async function pickFolders(c, { title, multiple = false } = {}) {
  /** @type {Record<string, unknown>} */
  const args = { directory: true, multiple };
  if (title) args.title = title;
  let answer;
  try {
    answer = await c.bridge.host('dialog.open', args);
  } catch (e) {
    showError(e);
    return multiple ? [] : null;
  }
  const list = (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === 'string' && p);
  return multiple ? list : (list[0] ?? null);
}

/**
 * @param {string} tag
 * @param {string} className
 * @param {string} [text]
 */
const line = (tag, className, text = '') => el(/** @type {'div'} */ (tag), { class: className, text });

/**
 * A checkbox with its label.
 * @param {string} label
 * @param {boolean} on
 * @returns {{ row: HTMLLabelElement, box: HTMLInputElement }}
 */
function checkbox(label, on) {
  const box = el('input', { type: 'checkbox' });
  box.checked = on;
  return { row: el('label', { class: 'toolbar-check' }, box, ` ${label}`), box };
}

// ---- copy destination and organise ----

/**
 * @typedef {Object} CopySuggestion
 * @property {string} shootFolderName
 * @property {string} sourceFolder
 * @property {string} suggestedSelectedName
 * @property {string} suggestedSelectedPath
 * @property {string} suggestedOriginalsName
 * @property {string} suggestedOriginalsPath
 * @property {boolean} canOfferOriginalsMove
 * @property {string} exportName
 * @property {string} socialName
 */

/**
 * @typedef {Object} CopyFolderCallbacks
 * @property {(settings: Settings) => void} onUpdateSettings
 * @property {() => void} onBeforeOriginalsMove
 * @property {() => void} onOriginalsMoveFailed
 * @property {(destDir: string, movedToOriginalsFolder?: string) => void} onConfirm
 */

const ILLEGAL_NAME_CHARS = /[\\/:*?"<>|]/;
export const ILLEGAL_NAME_MESSAGE = 'Folder name cannot contain \\ / : * ? " < > |';

/**
 * The copy-destination dialog's first failing check, or ''.
 * @param {'suggested' | 'last' | 'manual'} mode
 * @param {string} name the folder name field (suggested mode)
 * @param {string} dest the resolved destination
 * @param {string} sourceFolder
 * @returns {string}
 */
export function copyDestinationProblem(mode, name, dest, sourceFolder) {
  if (mode === 'suggested') {
    const n = name.trim();
    if (!n) return 'Enter a folder name.';
    if (ILLEGAL_NAME_CHARS.test(n) || n === '.' || n === '..') return ILLEGAL_NAME_MESSAGE;
    if (/[. ]$/.test(n)) return 'Folder name cannot end with a space or period.';
  }
  if (!dest) return 'Choose a destination folder.';
  if (pathKey(dest) === pathKey(sourceFolder)) return 'Destination folder must be different from the source folder.';
  return '';
}

/**
 * "Selecting: {shootFolderName}": where the copies of this session go.
 * @param {Pick<AppContext, 'api' | 'bridge'>} c
 * @param {CopyFolderCallbacks & { suggestion: CopySuggestion, photoCount: number, settings: Settings }} options
 * @returns {Dialog}
 */
export function openCopyDestinationDialog(c, options) {
  const { photoCount, onUpdateSettings, onBeforeOriginalsMove, onOriginalsMoveFailed, onConfirm } = options;
  let suggestion = options.suggestion;
  let settings = { ...options.settings };
  /** @type {'suggested' | 'last' | 'manual'} */
  let mode = 'suggested';
  let manual = String(settings.copyDestination ?? '');
  let name = suggestion.suggestedSelectedName;

  const offersOrganise = () => !!suggestion.canOfferOriginalsMove && settings.suggestFolderStructure === true
    && settings.originalsAutoMode !== 'keep';
  const destination = () => {
    if (mode === 'suggested') return joinPath(parentPath(suggestion.suggestedSelectedPath), name.trim() || suggestion.suggestedSelectedName);
    return mode === 'last' ? String(settings.copyDestination ?? '') : manual;
  };
  const problem = () => copyDestinationProblem(mode, name, destination(), suggestion.sourceFolder);

  const body = el('div', { class: 'fo-body' });
  const message = line('div', 'fo-message dialog-error');
  const d = openDialog({
    className: 'fo-dialog copy-destination', title: `Selecting: ${suggestion.shootFolderName}`, content: body,
    buttons: [
      { id: 'cd-folder-names', label: 'Folder names…', onClick: () => editFolderNames() },
      { label: 'Cancel', role: 'cancel' },
      { id: 'cd-primary', label: 'Start', role: 'default', onClick: () => confirm() },
    ],
  });
  const primary = /** @type {HTMLButtonElement} */ (d.defaultButton);
  const title = /** @type {HTMLElement} */ (d.card.querySelector('.dialog-title'));

  const refresh = () => {
    const p = problem();
    message.textContent = p;
    message.hidden = !p;
    primary.disabled = !!p;
    const dest = destination();
    const shown = body.querySelector('.cd-destination');
    if (shown) shown.textContent = dest || 'No folder chosen';
  };

  /** @param {string} label @param {'suggested' | 'last' | 'manual'} m @param {() => void} act */
  const option = (label, m, act) => {
    const b = el('button', { type: 'button', class: `cd-option${mode === m ? ' selected' : ''}`, text: label });
    b.addEventListener('click', act);
    return b;
  };
  const browse = async () => {
    const picked = await pickFolders(c);
    if (!picked || !d.card.isConnected) return;
    manual = picked;
    mode = 'manual';
    render();
  };

  const render = () => {
    title.textContent = `Selecting: ${suggestion.shootFolderName}`;
    primary.textContent = offersOrganise() ? 'Next' : 'Start';
    const options = el('div', { class: 'cd-options' },
      option('Suggested Selected folder', 'suggested', () => { mode = 'suggested'; render(); }));
    if (settings.copyDestination) {
      options.append(option(`Last used: ${settings.copyDestination}`, 'last', () => { mode = 'last'; render(); }));
    }
    options.append(option('Choose Folder…', 'manual', () => browse()));
    /** @type {HTMLElement} */
    let field;
    if (mode === 'suggested') {
      const input = el('input', { type: 'text', class: 'fo-input cd-name', 'aria-label': 'Folder name', spellcheck: 'false' });
      input.value = name;
      input.addEventListener('input', () => {
        name = input.value;
        refresh();
      });
      field = input;
    } else {
      const browseButton = el('button', { type: 'button', class: 'sp-btn', text: 'Browse…' });
      browseButton.addEventListener('click', () => browse());
      field = el('div', { class: 'cd-path-row' }, line('div', 'fo-path cd-path', destination()), browseButton);
    }
    body.replaceChildren(
      line('div', 'fo-lead', `${photoCount} ${photoCount === 1 ? 'photograph' : 'photographs'} · selected copies keep the source format`),
      line('div', 'fo-muted', `Source folder: ${suggestion.sourceFolder}`),
      options, field,
      el('div', { class: 'fo-row' }, line('span', 'fo-muted', 'Destination: '), line('span', 'fo-path cd-destination')),
      line('div', 'fo-muted', `Export: ${suggestion.exportName} · Social: ${suggestion.socialName}`),
      line('div', 'fo-muted', 'Folders are created only when used.'),
      message);
    refresh();
    if (field instanceof HTMLInputElement) field.focus({ preventScroll: true });
  };

  const editFolderNames = () => {
    openFolderNamesDialog(settings, async (next) => {
      const oldName = suggestion.suggestedSelectedName;
      settings = next;
      onUpdateSettings({ ...next });
      Promise.resolve(c.api.saveSettings(next)).catch(() => {});
      try {
        suggestion = await c.api.suggestCopyDestination(suggestion.sourceFolder);
      } catch {
        // the dialog keeps the suggestion it had
      }
      if (name === oldName) name = suggestion.suggestedSelectedName;
      if (d.card.isConnected) render();
    });
  };

  const confirm = async () => {
    const p = problem();
    if (p) {
      refresh();
      return;
    }
    const dest = destination();
    d.close();
    if (!offersOrganise()) {
      onConfirm(dest);
      return;
    }
    if (settings.originalsAutoMode === 'move') {
      let moved;
      try {
        moved = await moveShootToOriginals(c, suggestion, options);
      } catch (e) {
        showError(e, 'Could not move to Originals: ');
        onConfirm(dest);
        return;
      }
      onConfirm(dest, moved);
      return;
    }
    openOrganizeShootDialog(c, { suggestion, destDir: dest, settings, onUpdateSettings, onBeforeOriginalsMove,
      onOriginalsMoveFailed, onConfirm });
  };

  render();
  return d;
}

/**
 * "Organize shoot folders?": move the shoot's originals into its Originals
 * folder, or keep them where they are.
 * @param {Pick<AppContext, 'api'>} c
 * @param {CopyFolderCallbacks & { suggestion: CopySuggestion, destDir: string, settings: Settings }} options
 * @returns {Dialog}
 */
export function openOrganizeShootDialog(c, options) {
  const { suggestion, destDir, settings, onUpdateSettings, onConfirm } = options;
  const remember = checkbox('Remember my choice for future folders', false);
  const d = openDialog({
    className: 'fo-dialog organize-shoot', title: 'Organize shoot folders?', allowBackdropClose: false,
    content: el('div', { class: 'fo-body' },
      line('div', 'fo-lead', 'Keeping original photographs in a separate Originals folder keeps Selected, Export, and Social folders tidy.'),
      line('div', 'fo-path', `Current folder: ${suggestion.sourceFolder}`),
      line('div', 'fo-path', `Originals destination: ${suggestion.suggestedOriginalsPath}`),
      line('div', 'fo-muted', 'Moves all photographs and matching sidecars from this folder. Other folders and documents stay in place.'),
      remember.row),
    buttons: [
      { id: 'os-keep', label: 'Keep in Current Folder', onClick: () => keep() },
      { id: 'os-move', label: 'Move to Originals', role: 'default', onClick: () => move() },
    ],
  });
  const moveButton = /** @type {HTMLButtonElement} */ (d.defaultButton);

  const keep = () => {
    const declined = Array.isArray(settings.originalsDeclinedFolders) ? [...settings.originalsDeclinedFolders] : [];
    if (!declined.some((f) => pathKey(f) === pathKey(suggestion.sourceFolder))) declined.push(suggestion.sourceFolder);
    const next = { ...settings, originalsDeclinedFolders: declined };
    if (remember.box.checked) next.originalsAutoMode = 'keep';
    onUpdateSettings(next);
    d.close();
    onConfirm(destDir);
  };

  const move = async () => {
    if (remember.box.checked) onUpdateSettings({ ...settings, originalsAutoMode: 'move' });
    d.clearError();
    moveButton.textContent = 'Moving…';
    const busy = d.busy({ text: 'Moving…' });
    let moved;
    try {
      moved = await moveShootToOriginals(c, suggestion, options);
    } catch (e) {
      busy.done();
      moveButton.textContent = 'Move to Originals';
      d.showError(`Could not move to Originals: ${errorText(e)}`);
      return;
    }
    busy.done();
    d.close();
    onConfirm(destDir, moved);
  };
  return d;
}

/**
 * Moves the shoot's photos into its Originals folder between the two
 * callbacks; answers that folder.
 * @param {Pick<AppContext, 'api'>} c
 * @param {CopySuggestion} suggestion
 * @param {Pick<CopyFolderCallbacks, 'onBeforeOriginalsMove' | 'onOriginalsMoveFailed'>} callbacks
 * @returns {Promise<string | undefined>}
 */
async function moveShootToOriginals(c, suggestion, { onBeforeOriginalsMove, onOriginalsMoveFailed }) {
  onBeforeOriginalsMove();
  try {
    const moved = await c.api.executeMoveToOriginals(suggestion.sourceFolder, suggestion.suggestedOriginalsName);
    showUnshownWarnings(c.api, 'info');
    return moved?.originalsFolder;
  } catch (e) {
    onOriginalsMoveFailed();
    throw e;
  }
}

const SUFFIX_DEFAULTS = /** @type {const} */ ({ originals: 'Originals', selected: 'Selected', export: 'Export', social: 'Social' });

/**
 * "Folder names": the workflow folder names and what happens to originals.
 * @param {Settings} settings
 * @param {(next: Settings) => void} onSave
 * @returns {Dialog}
 */
export function openFolderNamesDialog(settings, onSave) {
  const suffixes = /** @type {Record<string, string>} */ ({ ...SUFFIX_DEFAULTS, ...(settings.workflowSuffixes ?? {}) });
  const suggest = checkbox('Suggest folder structure', settings.suggestFolderStructure !== false);
  /** @type {Record<string, HTMLInputElement>} */
  const fields = {};
  const grid = el('div', { class: 'fn-grid' });
  for (const [key, label] of Object.entries(SUFFIX_DEFAULTS)) {
    const input = el('input', { type: 'text', class: 'fo-input', 'aria-label': label, spellcheck: 'false' });
    input.value = String(suffixes[key] ?? '');
    input.dataset.suffix = key;
    fields[key] = input;
    grid.append(el('label', { class: 'fo-muted', text: label }), input);
  }
  const modes = [['ask', 'Ask for each new folder'], ['keep', 'Keep originals in place'], ['move', 'Move originals automatically']];
  const current = settings.originalsAutoMode ?? 'ask';
  const radios = el('div', { class: 'fn-modes' }, line('div', 'fo-muted', 'Original files'));
  for (const [value, label] of modes) {
    const r = el('input', { type: 'radio', name: 'fn-originals-mode', value });
    r.checked = value === current;
    radios.append(el('label', { class: 'toolbar-check' }, r, ` ${label}`));
  }
  const d = openDialog({
    className: 'fo-dialog folder-names', title: 'Folder names',
    content: el('div', { class: 'fo-body' }, suggest.row, grid, radios),
    buttons: [
      { label: 'Cancel', role: 'cancel' },
      { id: 'fn-save', label: 'Save', role: 'default', onClick: () => {
        /** @type {Record<string, string>} */
        const names = {};
        for (const [key, fallback] of Object.entries(SUFFIX_DEFAULTS)) names[key] = fields[key].value.trim() || fallback;
        const picked = /** @type {HTMLInputElement | null} */ (radios.querySelector('input:checked'));
        const next = { ...settings, suggestFolderStructure: suggest.box.checked,
          originalsAutoMode: /** @type {any} */ (picked?.value ?? current),
          workflowSuffixes: /** @type {any} */ ({ ...(settings.workflowSuffixes ?? {}), ...names }) };
        d.close();
        onSave(next);
      } },
    ],
  });
  return d;
}

// ---- folder rename ----

export const FOLDER_TYPE_WORDS = Object.freeze(['Wedding', 'Portrait', 'Family', 'Event', 'Commercial']);

/**
 * A folder name split into its leading date, its type word and the rest.
 * @param {string} name
 * @returns {{ date: string, type: string, rest: string }}
 */
export function splitFolderName(name) {
  let rest = String(name ?? '');
  let date = '';
  const m = /^(\d{4}-\d{2}-\d{2})\s+([\s\S]*)$/.exec(rest);
  if (m) {
    date = m[1];
    rest = m[2];
  }
  let type = '';
  for (const word of FOLDER_TYPE_WORDS) {
    const t = new RegExp(`^${word}\\s`, 'i');
    if (t.test(rest)) {
      type = word;
      rest = rest.slice(word.length).trim();
      break;
    }
  }
  return { date, type, rest };
}

/**
 * @typedef {Object} FolderRenameItem
 * @property {string} currentName
 * @property {string} newName
 * @property {string} currentPath
 * @property {string} newPath
 */

/**
 * The folder rename dialog; opens nothing when the suggestion fails.
 * @param {Pick<AppContext, 'api'>} c
 * @param {string} folder
 * @param {(plan: { items: FolderRenameItem[] }) => void} onRenamed
 * @returns {Promise<Dialog | null>}
 */
export async function openFolderRenameDialog(c, folder, onRenamed) {
  let suggestion;
  try {
    suggestion = await c.api.getFolderRenameSuggestion(folder);
  } catch {
    return null;
  }
  const currentName = String(suggestion?.currentName ?? '');
  const parts = splitFolderName(currentName);
  const date = suggestion?.exifDate || parts.date;

  const nameField = el('input', { type: 'text', class: 'fo-input fr-name', 'aria-label': 'Folder name', spellcheck: 'false' });
  nameField.value = currentName;
  const includeDate = checkbox('Include date', !!date);
  const dateField = el('input', { type: 'text', class: 'fo-input fr-date', 'aria-label': 'Date', placeholder: 'YYYY-MM-DD' });
  dateField.value = date;
  dateField.disabled = !date;
  const typeList = el('datalist', { id: `fr-types-${Date.now()}` }, ...FOLDER_TYPE_WORDS.map((w) => el('option', { value: w })));
  const typeField = el('input', { type: 'text', class: 'fo-input fr-type', 'aria-label': 'Type', placeholder: 'Wedding, Portrait…',
    list: typeList.id });
  typeField.value = parts.type;
  const restField = el('input', { type: 'text', class: 'fo-input fr-rest', 'aria-label': 'Name', spellcheck: 'false' });
  restField.value = parts.rest;
  const useSuggested = el('button', { type: 'button', class: 'sp-btn', id: 'fr-use-suggested', text: 'Use suggested name' });
  const subfolders = checkbox('Update photo session subfolder names', true);
  const preview = el('div', { class: 'fo-list fr-preview' });

  const d = openDialog({
    className: 'fo-dialog folder-rename', title: 'Rename folder',
    content: el('div', { class: 'fo-body' },
      el('label', { class: 'fo-label', text: 'Folder name' }), nameField,
      el('div', { class: 'fr-parts' },
        includeDate.row, dateField,
        el('label', { class: 'fo-label', text: 'Type' }), typeField, typeList,
        el('label', { class: 'fo-label', text: 'Name' }), restField),
      line('div', 'fo-muted', 'Folder format: YYYY-MM-DD · type · name'),
      line('div', 'fo-muted', suggestion?.exifDate && suggestion.exifSourcePhoto ? `EXIF date: ${suggestion.exifSourcePhoto}`
        : 'No EXIF date found in first photo'),
      el('div', { class: 'fo-row' }, useSuggested), subfolders.row,
      line('div', 'fo-label', 'Current name → New name'), preview,
      line('div', 'fo-muted', 'Photographs keep their file names. Other subfolders keep their names.'),
      line('div', 'fo-muted', 'If cataloged in Lightroom, rename the folders there instead.')),
    buttons: [
      { label: 'Cancel', role: 'cancel' },
      { id: 'fr-rename', label: 'Rename', role: 'default', onClick: () => rename() },
    ],
  });
  const renameButton = /** @type {HTMLButtonElement} */ (d.defaultButton);
  renameButton.disabled = true;

  let seq = 0;
  const runPreview = async () => {
    const mine = ++seq;
    d.clearError();
    const name = nameField.value.trim();
    if (!name) {
      preview.replaceChildren();
      d.showError('Enter a folder name.');
      renameButton.disabled = true;
      return;
    }
    renameButton.disabled = true;
    try {
      const plan = await c.api.previewFolderRename(folder, name, subfolders.box.checked);
      if (mine !== seq || !d.card.isConnected) return;
      preview.replaceChildren(...(plan?.items ?? []).map((/** @type {FolderRenameItem} */ it) => el('div', { class: 'fr-item' },
        line('div', 'fr-current', it.currentName), line('div', 'fr-new', `→ ${it.newName}`))));
      renameButton.disabled = name === currentName;
    } catch (e) {
      if (mine !== seq || !d.card.isConnected) return;
      preview.replaceChildren(line('div', 'fr-failed', errorText(e)));
      renameButton.disabled = true;
    }
  };

  const rename = async () => {
    const name = nameField.value.trim();
    if (!name || renameButton.disabled) return;
    d.clearError();
    const busy = d.busy({ text: 'Renaming…' });
    let plan;
    try {
      plan = await c.api.executeFolderRename(folder, name, subfolders.box.checked);
    } catch (e) {
      busy.done();
      d.showError(errorText(e));
      return;
    }
    busy.done();
    d.close();
    showUnshownWarnings(c.api, 'info');
    onRenamed(plan ?? { items: [] });
  };

  nameField.addEventListener('input', () => runPreview());
  subfolders.box.addEventListener('change', () => runPreview());
  includeDate.box.addEventListener('change', () => { dateField.disabled = !includeDate.box.checked; });
  useSuggested.addEventListener('click', () => {
    const joined = [includeDate.box.checked ? dateField.value.trim() : '', typeField.value.trim(), restField.value.trim()]
      .filter(Boolean).join(' ');
    if (!joined) return;
    nameField.value = joined;
    runPreview();
  });

  await runPreview();
  if (d.card.isConnected) {
    nameField.focus({ preventScroll: true });
    nameField.select();
  }
  return d;
}

// ---- delete ----

/**
 * The delete confirmation; Enter confirms.
 * @param {{ photoCount: number, files: string[], permanent: boolean, onConfirm: (dontAskAgain: boolean) => void }} options
 * @returns {Dialog}
 */
export function openDeleteConfirmDialog({ photoCount, files, permanent, onConfirm }) {
  const photos = `${photoCount} ${photoCount === 1 ? 'photograph' : 'photographs'}`;
  const dontAsk = checkbox(permanent ? 'Don\'t ask again for Permanent Delete' : 'Don\'t ask again for Move to Trash', false);
  const d = openDialog({
    className: 'fo-dialog delete-confirm',
    title: permanent ? `Delete ${photos} permanently?` : `Move ${photos} to Trash?`,
    content: el('div', { class: 'fo-body' },
      line('div', 'fo-lead', permanent
        ? 'These files will be deleted permanently and cannot be undone in Zelnor Select. Matching RAW/JPG and XMP/ACR companions are included below.'
        : 'These original files will be moved to the Trash. You can restore them from the Trash. Matching RAW/JPG and XMP/ACR companions are included below.'),
      line('div', 'fo-label dc-count', `${files.length} ${files.length === 1 ? 'file' : 'files'}`),
      el('div', { class: 'fo-list dc-files' }, ...files.map((f) => line('div', 'fo-path', f))),
      dontAsk.row,
      line('div', 'fo-muted', 'Enter to confirm · Esc to cancel')),
    buttons: [
      { label: 'Cancel', role: 'cancel' },
      { id: 'dc-confirm', label: permanent ? 'Delete Permanently' : 'Move to Trash', role: 'default',
        className: permanent ? 'sp-btn danger' : 'sp-btn primary', onClick: (dialog) => {
          dialog.close();
          onConfirm(dontAsk.box.checked);
        } },
    ],
  });
  return d;
}

// ---- new folder ----

/**
 * "New folder" under `parent`; the created folder is handed to `onCreated`.
 * @param {Pick<AppContext, 'api'>} c
 * @param {string} parent
 * @param {(folder: string) => void} onCreated
 * @returns {Dialog}
 */
export function openNewFolderDialog(c, parent, onCreated) {
  const field = el('input', { type: 'text', class: 'fo-input nf-name', placeholder: 'Folder name', 'aria-label': 'Folder name',
    spellcheck: 'false' });
  const create = el('button', { type: 'button', class: 'sp-btn primary', id: 'nf-create', text: 'Create and open' });
  const cancel = el('button', { type: 'button', class: 'sp-btn', text: 'Cancel' });
  const d = openDialog({
    className: 'fo-dialog new-folder', title: 'New folder',
    content: el('div', { class: 'fo-body' }, line('div', 'fo-path', parent), field,
      el('div', { class: 'dialog-actions' }, cancel, create)),
    cancelButton: cancel,
  });
  cancel.addEventListener('click', () => d.close());
  create.addEventListener('click', async () => {
    create.disabled = true;
    let made;
    try {
      made = await c.api.createPhotoFolder(parent, field.value.trim());
    } catch (e) {
      create.disabled = false;
      showError(e);
      return;
    }
    d.close();
    onCreated(typeof made === 'string' && made ? made : joinPath(parent, field.value.trim()));
  });
  field.focus({ preventScroll: true });
  return d;
}

// ---- transfer details ----

/**
 * @typedef {Object} TransferItem
 * @property {string} source
 * @property {string | null} [target]
 * @property {boolean} moved
 * @property {string | null} [error]
 */

/**
 * The rows of the last clipboard transfer.
 * @param {{ items?: TransferItem[] } | null | undefined} transfer
 * @returns {Dialog}
 */
export function openTransferDetailsDialog(transfer) {
  const items = Array.isArray(transfer?.items) ? transfer.items : [];
  const list = el('div', { class: 'fo-list td-items' });
  if (!items.length) list.append(line('div', 'fo-muted', 'No file clipboard transfers have run in this session yet.'));
  for (const it of items) {
    const row = el('div', { class: 'td-item' }, line('div', 'fo-path', `${it.moved ? 'Moved' : 'Copied'}: ${it.source}`));
    if (it.target) row.append(line('div', 'fo-path', `→ ${it.target}`));
    if (it.error) row.append(line('div', 'td-error', String(it.error)));
    list.append(row);
  }
  return openDialog({
    className: 'fo-dialog transfer-details', title: 'Transfer details', content: list,
    buttons: [{ label: 'Close', role: 'default' }],
  });
}

// ---- photo transfer ----

/**
 * The answer of photo_transfer: the text (the plan of a review, else the
 * message), whether it failed, and the [from, to] pairs moved.
 * @typedef {[string, boolean, [string, string][]]} TransferAnswer
 */

/**
 * The review lines of a plan: "{source} → {destination}", reversed for an undo.
 * @param {string} plan one line per file: identity, source and destination, tab-separated
 * @param {boolean} undo
 * @returns {string[]}
 */
export function transferPlanLines(plan, undo) {
  return String(plan ?? '').split('\n').filter((l) => l.trim()).map((l) => {
    const [, source = '', dest = ''] = l.replace(/\r$/, '').split('\t');
    return undo ? `${dest} → ${source}` : `${source} → ${dest}`;
  });
}

/**
 * Reviews a copy or move of photos into `folder` (or the undo of the last
 * move) and runs the chosen action with the reviewed plan, unchanged.
 * @param {Pick<AppContext, 'api'>} c
 * @param {{ fileIds: number[], folder: string, undo: boolean, mode: 'copy' | 'move' | null,
 *   onDone: (answer: TransferAnswer) => void }} options
 * @returns {Promise<Dialog | null>} null when the review failed
 */
export async function openTransferReviewDialog(c, { fileIds, folder, undo, mode, onDone }) {
  /** @type {TransferAnswer} */
  let review;
  try {
    review = await c.api.photoTransfer(fileIds, folder, undo ? 'reviewUndo' : 'review', '');
  } catch (e) {
    showError(e);
    return null;
  }
  const [plan, failed] = Array.isArray(review) ? review : [String(review ?? ''), false];
  if (failed) {
    showToast(String(plan), 'err');
    return null;
  }
  const lines = transferPlanLines(plan, undo);
  const run = async (/** @type {'copy' | 'move' | 'undo'} */ action) => {
    d.close();
    let answer;
    try {
      answer = await c.api.photoTransfer(fileIds, folder, action, plan);
    } catch (e) {
      showError(e);
      return;
    }
    onDone(Array.isArray(answer) ? /** @type {TransferAnswer} */ (answer) : [String(answer ?? ''), false, []]);
  };
  /** @type {import('../ui/dialog.js').DialogButton[]} */
  const buttons = [{ label: 'Cancel', role: 'cancel' }];
  if (!undo && mode !== 'move') buttons.push({ id: 'tr-copy', label: 'Copy', onClick: () => run('copy') });
  if (undo) buttons.push({ id: 'tr-move', label: 'Undo Move', className: 'sp-btn primary', onClick: () => run('undo') });
  else if (mode !== 'copy') buttons.push({ id: 'tr-move', label: 'Move', className: 'sp-btn primary', onClick: () => run('move') });
  const d = openDialog({
    className: 'fo-dialog transfer-review',
    title: undo ? `Undo move · ${lines.length} files` : `Review transfer · ${lines.length} files`,
    content: el('div', { class: 'fo-body' },
      line('div', 'fo-lead', mode === 'copy' ? 'Originals will stay in their current folder.'
        : 'Moving may break Lightroom links. Move replaces the previous Undo Move. Across drives each file is copied and verified before its source is removed.'),
      el('div', { class: 'fo-list tr-lines' }, ...lines.map((l) => line('div', 'fo-path', l)))),
    buttons,
  });
  return d;
}

// ---- interrupted operations ----

/**
 * @typedef {Object} InterruptedOperation
 * @property {string} operation
 * @property {string} state "malformed" for an unreadable journal
 * @property {string} rootFolder
 * @property {unknown[]} [moves]
 */

/**
 * "An interrupted file operation was detected": recover or archive the journals.
 * @param {Pick<AppContext, 'api'>} c
 * @param {InterruptedOperation[]} list
 * @param {(recovered: boolean) => void} onDone
 * @returns {Dialog}
 */
export function openInterruptedOperationsDialog(c, list, onDone) {
  const status = line('div', 'fo-muted io-status');
  status.hidden = true;
  const blocks = list.map((op) => el('div', { class: 'io-entry' },
    line('div', 'fo-path', `${op.operation} (${op.state}) · ${op.rootFolder}`),
    line('div', 'fo-muted', op.state === 'malformed'
      ? 'Malformed journal file preserved verbatim on disk for manual inspection.'
      : `${Array.isArray(op.moves) ? op.moves.length : 0} recorded file/folder steps`)));
  /** @type {import('../ui/dialog.js').DialogButton[]} */
  const buttons = [{ id: 'io-dismiss', label: 'Dismiss & archive', onClick: () => dismiss() }];
  if (list.some((op) => op.state !== 'malformed')) buttons.push({ id: 'io-recover', label: 'Recover safely', className: 'sp-btn primary', onClick: () => recover() });
  const d = openDialog({
    className: 'fo-dialog interrupted-ops', title: 'An interrupted file operation was detected',
    content: el('div', { class: 'fo-body' },
      line('div', 'fo-lead', 'A previous file or folder operation did not finish cleanly. You can run a safe non-overwriting recovery pass or inspect the folder for temporary .korvid-* names before dismissing.'),
      el('div', { class: 'fo-list' }, ...blocks), status),
    buttons,
  });
  const actionButtons = () => /** @type {HTMLButtonElement[]} */ ([...d.card.querySelectorAll('#io-dismiss, #io-recover')]);
  const setEnabled = (on) => { for (const b of actionButtons()) b.disabled = !on; };

  const recover = async () => {
    setEnabled(false);
    status.hidden = true;
    const busy = d.busy({ text: 'Attempting safe non-overwriting recovery…' });
    let report;
    try {
      report = await c.api.recoverInterruptedOperations();
    } catch (e) {
      busy.done();
      status.textContent = `Recovery failed: ${errorText(e)}`;
      status.hidden = false;
      setEnabled(true);
      return;
    }
    busy.done();
    if (!(Number(report?.remainingJournals) > 0)) {
      d.close();
      onDone(true);
      return;
    }
    const messages = Array.isArray(report.messages) ? report.messages : [];
    status.textContent = messages.length ? messages.join(' ')
      : `Recovered ${Number(report.recoveredJournals) || 0}, ${report.remainingJournals} still require manual inspection.`;
    status.hidden = false;
    setEnabled(true);
  };

  const dismiss = async () => {
    setEnabled(false);
    const busy = d.busy({ text: 'Archiving…' });
    try {
      await c.api.dismissInterruptedOperations();
    } catch (e) {
      busy.done();
      setEnabled(true);
      showError(e);
      return;
    }
    busy.done();
    d.close();
    onDone(false);
  };
  return d;
}

