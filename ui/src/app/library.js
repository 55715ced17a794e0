// The dialogs of the saved-links store: "Add to Collection", "Continue &
// Collections" and "Session folders & history" (session folders in
// "zs.projects", saved filters in "zs.smart").

import { pathKey } from '../core/paths.js';
import { loadSavedLinks, saveSavedLinks } from '../core/saved-links.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { errorText, showToast } from '../ui/toasts.js';
import { collectionNames, setCollectionMembership } from './collections.js';

/** @typedef {import('../core/saved-links.js').SavedLink} SavedLink */
/** @import { Api } from '../core/types.js' */
/** @typedef {import('../core/saved-links.js').LinkFilter} LinkFilter */
/** @typedef {import('../core/types.js').Photo} Photo */

/** @typedef {{ name: string, role: string, path: string }} SessionProject */
/** @typedef {{ name: string, folder: string, filter: LinkFilter }} SavedFilter */

export const PROJECTS_KEY = 'zs.projects';
export const SMART_KEY = 'zs.smart';
export const ROLES = Object.freeze(['Originals', 'Selected', 'Exports', 'Prints']);

let listSeq = 0;

/**
 * A text field offering `options` as suggestions.
 * @param {Record<string, unknown>} attrs
 * @param {string[]} options
 * @returns {{ input: HTMLInputElement, list: HTMLDataListElement }}
 */
function suggestingInput(attrs, options) {
  const id = `zs-suggest-${++listSeq}`;
  const list = el('datalist', { id }, ...options.map((o) => el('option', { value: o })));
  const input = el('input', { type: 'text', class: 'wiz-input', list: id, ...attrs });
  return { input, list };
}

// ---- Add to Collection ----

/**
 * Files the folder (no photos) or the photos under a collection, chosen or
 * typed. Nothing happens without a folder.
 * @param {string} folder
 * @param {string[]} [photos]
 * @returns {import('../ui/dialog.js').Dialog | null}
 */
export function openAddToCollection(folder, photos = []) {
  if (!folder) return null;
  const names = collectionNames();
  const { input, list } = suggestingInput({ maxlength: '80', placeholder: 'Choose or create a collection',
    'aria-label': 'Collection' }, names);
  const content = el('div', { class: 'library-body' },
    el('div', { class: 'library-line', text: photos.length ? `${photos.length} selected photos` : folder }), input, list);
  const d = openDialog({ className: 'filename-selection add-collection', title: 'Add to Collection', content,
    buttons: [
      { label: 'Cancel', role: 'cancel', className: 'wiz-btn sp-btn' },
      { label: 'Add', role: 'default', className: 'wiz-btn sp-btn primary', onClick: (dialog) => {
        const typed = input.value.trim();
        if (!typed) return;
        const name = collectionNames().find((n) => n.toLowerCase() === typed.toLowerCase()) ?? typed;
        if (setCollectionMembership(name, folder, photos)) dialog.close();
      } },
    ] });
  input.focus();
  return d;
}

// ---- Continue & Collections ----

/**
 * The recent sessions and the collections' links; a choice opens, "Remove"
 * forgets a link (never a file). Does nothing when the links are damaged.
 * @param {(link: SavedLink) => void} onOpen
 * @returns {import('../ui/dialog.js').Dialog | null}
 */
export function openContinueDialog(onOpen) {
  let links;
  try {
    links = loadSavedLinks();
  } catch {
    return null;
  }
  const groups = [...new Set(links.filter((l) => l.group).map((l) => l.group))];
  const choice = el('select', { class: 'wiz-select', 'aria-label': 'Group' },
    el('option', { value: '', text: 'Recent sessions' }), ...groups.map((g) => el('option', { value: g, text: g })));
  const results = el('div', { class: 'filename-results' });
  const content = el('div', { class: 'library-body' }, choice, results,
    el('div', { class: 'library-note', text: 'Removing a link leaves files on disk.' }));
  const d = openDialog({ className: 'filename-selection continue-dialog', title: 'Continue & Collections', content,
    buttons: [{ label: 'Close', role: 'cancel', className: 'wiz-btn sp-btn' }] });
  const draw = () => {
    const shown = links.filter((l) => l.group === choice.value);
    if (!shown.length) {
      results.replaceChildren(el('div', { class: 'filename-empty', text: 'No saved links.' }));
      return;
    }
    results.replaceChildren(...shown.map((link) => {
      const open = el('button', { type: 'button', class: 'library-link', text: link.photo || link.folder, title: link.photo || link.folder });
      open.addEventListener('click', () => {
        d.close();
        onOpen(link);
      });
      const remove = el('button', { type: 'button', class: 'sp-btn', text: 'Remove' });
      remove.addEventListener('click', () => {
        try {
          const all = loadSavedLinks();
          const same = (/** @type {SavedLink} */ l) => l.folder === link.folder && l.group === link.group
            && (l.photo ?? '') === (link.photo ?? '');
          saveSavedLinks(all.filter((l) => !same(l)));
          links = loadSavedLinks();
        } catch (e) {
          showToast(errorText(e), 'err');
          return;
        }
        draw();
      });
      return el('div', { class: 'library-row' }, open, remove);
    }));
  };
  choice.addEventListener('change', draw);
  draw();
  return d;
}

// ---- Session folders & history ----

/**
 * A list under a key; null when the value is damaged.
 * @param {string} key
 * @returns {any[] | null}
 */
function readList(key) {
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? '[]');
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

/**
 * @typedef {Object} SessionDialogOptions
 * @property {string} folder the open folder
 * @property {LinkFilter} filter the filter in force
 * @property {Photo[]} visible the visible photos, for the gallery check
 * @property {(path: string, filter: LinkFilter | null) => void} onOpenLinked
 * @property {() => void} onMyGalleries
 * @property {(fileIds: number[]) => void} onSelectNew the new JPEGs of the gallery check
 * @property {Pick<Api, 'checkPathsExist' | 'sessionHistory' | 'galleryGetFolderMapping' | 'checkGalleryJpegs'>} api
 */

/**
 * Session folders, saved filters and the folder's history. Does not open
 * when "zs.projects" or "zs.smart" is damaged.
 * @param {SessionDialogOptions} options
 * @returns {import('../ui/dialog.js').Dialog | null}
 */
export function openSessionFoldersDialog({ folder, filter, visible, onOpenLinked, onMyGalleries, onSelectNew, api }) {
  const projects0 = readList(PROJECTS_KEY);
  const smart0 = readList(SMART_KEY);
  if (!projects0 || !smart0) return null;
  /** @type {SessionProject[]} */
  const projects = projects0.filter((p) => p && typeof p.path === 'string');
  /** @type {SavedFilter[]} */
  const smart = smart0.filter((f) => f && typeof f.folder === 'string');
  const sessionNames = () => [...new Set(projects.map((p) => String(p.name)))];
  const key = pathKey(folder);
  const mine = projects.find((p) => pathKey(p.path) === key);

  const folderLine = el('div', { class: 'library-line session-folder-line', text: folder });
  const galleryRow = el('div', { class: 'session-gallery' });
  const { input: name, list: nameList } = suggestingInput({ placeholder: 'Session or saved filter name',
    'aria-label': 'Session name' }, sessionNames());
  name.value = mine?.name ?? '';
  const role = el('select', { class: 'wiz-select', 'aria-label': 'Role' }, ...ROLES.map((r) => el('option', { value: r, text: r })));
  role.value = mine && ROLES.includes(mine.role) ? mine.role : 'Originals';
  const scope = el('select', { class: 'wiz-select', 'aria-label': 'Filter scope' },
    el('option', { value: '', text: 'Filter scope · current folder' }),
    ...sessionNames().map((n) => el('option', { value: n, text: `All linked folders · ${n}` })));
  const link = el('button', { type: 'button', class: 'sp-btn', text: 'Link current folder' });
  const save = el('button', { type: 'button', class: 'sp-btn', text: 'Save current filter' });
  const results = el('div', { class: 'filename-results' });
  const history = el('div', { class: 'session-history' });
  const content = el('div', { class: 'library-body' }, folderLine, galleryRow,
    el('div', { class: 'library-fields' }, name, nameList, role, scope),
    el('div', { class: 'library-actions' }, link, save), results, history);
  const d = openDialog({ className: 'filename-selection session-folders', title: 'Session folders & history', content,
    buttons: [
      { label: 'My Galleries', className: 'wiz-btn sp-btn', onClick: (dialog) => {
        dialog.close();
        onMyGalleries();
      } },
      { label: 'Close', role: 'cancel', className: 'wiz-btn sp-btn' },
    ] });
  const closed = () => !d.card.isConnected;

  const persist = () => {
    try {
      localStorage.setItem(PROJECTS_KEY, JSON.stringify(projects));
      localStorage.setItem(SMART_KEY, JSON.stringify(smart));
    } catch (e) {
      showToast(errorText(e), 'err');
    }
  };

  let drawGeneration = 0;
  const draw = () => {
    const gen = ++drawGeneration;
    /** @type {{ text: string, path: string, filter: LinkFilter | null, unlink: () => void }[]} */
    const rows = [
      ...projects.map((p) => ({ text: `${p.name} · ${p.role} · ${p.path}`, path: p.path, filter: null,
        unlink: () => projects.splice(projects.indexOf(p), 1) })),
      ...smart.map((f) => ({
        text: `${f.name} · ${f.filter?.pickMode} · ★ ${f.filter?.ratingMode}${f.filter?.copiedOnly ? ' · copied' : ''} · ${f.folder}`,
        path: f.folder, filter: f.filter ?? null, unlink: () => smart.splice(smart.indexOf(f), 1) })),
    ];
    const buttons = rows.map((r) => {
      const b = el('button', { type: 'button', class: 'library-link', text: r.text, title: r.path });
      b.addEventListener('click', () => {
        d.close();
        onOpenLinked(r.path, r.filter);
      });
      const unlink = el('button', { type: 'button', class: 'sp-btn', text: 'Unlink' });
      unlink.addEventListener('click', () => {
        r.unlink();
        persist();
        draw();
      });
      return { row: el('div', { class: 'library-row' }, b, unlink), b, r };
    });
    results.replaceChildren(...buttons.map((x) => x.row));
    if (!rows.length) return;
    Promise.resolve(api.checkPathsExist(rows.map((r) => r.path))).then((answer) => {
      if (gen !== drawGeneration || closed()) return;
      buttons.forEach(({ b, r }, i) => {
        const exists = Array.isArray(answer) ? answer[i] !== false : answer?.[r.path] !== false;
        if (exists) return;
        b.disabled = true;
        b.textContent = `Offline or missing · ${r.text}`;
      });
    }).catch(() => {});
  };

  link.addEventListener('click', () => {
    const n = name.value.trim();
    if (!n) {
      name.focus();
      return;
    }
    if (!projects.some((p) => p.path === folder && p.name === n && p.role === role.value)) {
      projects.push({ name: n, role: role.value, path: folder });
    }
    if (![...scope.options].some((o) => o.value === n)) scope.append(el('option', { value: n, text: `All linked folders · ${n}` }));
    persist();
    draw();
  });
  save.addEventListener('click', () => {
    const n = name.value.trim();
    if (!n) {
      name.focus();
      return;
    }
    const paths = scope.value ? projects.filter((p) => p.name === scope.value).map((p) => p.path) : [folder];
    for (const path of [...new Set(paths)]) {
      const record = { name: n, folder: path, filter: { ...filter } };
      const text = JSON.stringify(record);
      if (!smart.some((f) => JSON.stringify(f) === text)) smart.push(record);
    }
    persist();
    draw();
  });
  draw();

  fillSessionHistory(history, api, folder, closed);
  offerGalleryCheck({ api, folder, visible, folderLine, galleryRow, closed, onPick: (ids) => {
    d.close();
    onSelectNew(ids);
  } });
  return d;
}

/**
 * The folder's recorded activity, a line each, into `history` once it answers.
 * @param {HTMLElement} history
 * @param {Pick<Api, 'sessionHistory'>} api
 * @param {string} folder
 * @param {() => boolean} closed the dialog is gone
 * @returns {void}
 */
function fillSessionHistory(history, api, folder, closed) {
  Promise.resolve(api.sessionHistory(folder)).then((text) => {
    if (closed()) return;
    const lines = String(text ?? '').split('\n').filter((l) => l.trim());
    if (!lines.length) {
      history.replaceChildren(el('div', { class: 'filename-empty', text: 'No recorded activity in this folder.' }));
      return;
    }
    history.replaceChildren(...lines.map((l) => {
      const tab = l.indexOf('\t');
      const secs = Number(tab >= 0 ? l.slice(0, tab) : l);
      const what = tab >= 0 ? l.slice(tab + 1) : '';
      return el('div', { class: 'session-history-line', text: `${new Date(secs * 1000).toLocaleString()} · ${what}` });
    }));
  }, () => {
    if (!closed()) history.replaceChildren(el('div', { class: 'filename-empty', text: 'History unavailable' }));
  });
}

/**
 * For a folder mapped to a gallery: its title on the folder line and a check
 * of the visible photos against the gallery, which offers the new JPEGs.
 * @param {{ api: Pick<Api, 'galleryGetFolderMapping' | 'checkGalleryJpegs'>, folder: string, visible: Photo[],
 *   folderLine: HTMLElement, galleryRow: HTMLElement, closed: () => boolean, onPick: (ids: number[]) => void }} parts
 * @returns {void}
 */
function offerGalleryCheck({ api, folder, visible, folderLine, galleryRow, closed, onPick }) {
  Promise.resolve(api.galleryGetFolderMapping(folder)).then((mapping) => {
    if (closed() || !mapping?.galleryId) return;
    const title = String(mapping.galleryTitle ?? '');
    folderLine.textContent = `${folder} · ${title}`;
    const check = el('button', { type: 'button', class: 'sp-btn', text: 'Check visible exports against gallery' });
    /** @type {number[] | null} */
    let fresh = null;
    check.addEventListener('click', async () => {
      if (fresh) {
        onPick(fresh);
        return;
      }
      check.disabled = true;
      check.textContent = 'Checking…';
      const ids = visible.map((p) => p.fileId);
      let labels;
      try {
        labels = await api.checkGalleryJpegs(mapping.galleryId, ids, false);
      } catch {
        if (closed()) return;
        check.disabled = false;
        check.textContent = 'Unknown status · retry gallery check';
        return;
      }
      if (closed()) return;
      const list = Array.isArray(labels) ? labels : [];
      const newIds = ids.filter((_, i) => list[i] === 'New JPEG');
      const published = list.filter((l) => l === 'Already in gallery').length;
      folderLine.textContent = `${title} · ${published} published · ${newIds.length} new JPEG · `
        + `${ids.length - published - newIds.length} other or unverified`;
      if (newIds.length) {
        fresh = newIds;
        check.textContent = 'Select new JPEGs for review';
        check.disabled = false;
      } else {
        check.textContent = 'No new JPEGs';
      }
    });
    galleryRow.replaceChildren(check);
  }).catch(() => {});
}

