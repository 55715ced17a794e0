// The find bar: words matched in file names, or, for a query that starts
// with "@", in each photo's metadata text, read in batches while the user
// types. Closing the bar gives back the selection it found on opening, unless
// Enter took the photographer to the photos found: the one chosen then stays.
// Installed with the controller's interface.

/** @typedef {import('./context.js').AppContext} AppContext */

export const SCAN_BATCH = 64;
export const SCAN_RESORT_STEP = 512;
export const SCAN_DELAY_MS = 220;

/**
 * The words of a query (already trimmed and lower-cased), without one leading "@".
 * @param {string} text
 * @returns {string[]}
 */
export function findWordsOf(text) {
  return text.replace(/^@/, '').split(/\s+/).filter(Boolean);
}

/**
 * The find bar's operations.
 * @typedef {Object} FindBar
 * @property {HTMLInputElement} input the query field
 * @property {() => boolean} isOpen
 * @property {() => void} open shows the bar (not over the viewer) and focuses the field
 * @property {() => void} update applies the field's query
 * @property {() => Promise<void>} close hides the bar and gives back the selection it found
 * @property {() => void} clear hides the bar and drops the query
 * @property {() => void} reset clears, and forgets the metadata texts (another folder)
 * @property {() => string[]} words the query's words
 * @property {() => Map<number, string> | null} metadataTexts the texts an "@" query matches, else null
 */

/**
 * Installs the find bar over the controller's interface.
 * @param {AppContext} c
 * @returns {FindBar}
 */
export function installFind(c) {
  const bar = /** @type {HTMLElement} */ (document.getElementById('find-bar'));
  const input = /** @type {HTMLInputElement} */ (bar.querySelector('input'));
  const status = /** @type {HTMLElement} */ (bar.querySelector('span'));
  status.className = 'find-status';
  /** @type {string[]} */
  let words = [];
  let query = '';
  /** @type {Map<number, string>} */
  let metadata = new Map();
  let generation = 0;
  /** @type {number | null} */
  let originId = null;
  /** @type {Set<number>} */
  let selection = new Set();
  let wasExplicit = false;
  // Enter took the photographer to the photos found: closing keeps the one chosen.
  let committed = false;
  /** @type {ReturnType<typeof setTimeout> | null} */
  let scanTimer = null;

  const isOpen = () => bar.style.display !== 'none';
  /** @param {string} text */
  const setStatus = (text) => { status.textContent = text; };
  /** @param {boolean} open */
  const show = (open) => {
    if (isOpen() === open) return;
    bar.style.display = open ? '' : 'none';
    c.events.emit('find-bar-changed', { open });
  };

  function open() {
    if (c.isViewerOpen()) return;
    if (!isOpen()) {
      originId = c.visiblePhotos[c.grid.getActiveIndex()]?.fileId ?? null;
      wasExplicit = c.grid.explicitSelectionCount() > 0;
      selection = c.grid.getSelectedIds();
      committed = false;
      show(true);
    }
    input.focus();
    input.select();
  }

  function update() {
    const text = input.value.trim().toLowerCase();
    const gen = ++generation;
    query = text;
    words = findWordsOf(text);
    setStatus('');
    // While dates are read the date run applies the words when it ends.
    if (!c.culling.isReadingDates()) c.culling.resort();
    if (scanTimer !== null) clearTimeout(scanTimer);
    scanTimer = null;
    if (text.startsWith('@') && words.length) scanTimer = setTimeout(() => scanMetadata(gen), SCAN_DELAY_MS);
  }

  // Reads the metadata texts not yet known, for one query generation.
  /** @param {number} gen */
  async function scanMetadata(gen) {
    const known = metadata;
    const ids = c.allPhotos.filter((p) => !known.has(p.fileId)).map((p) => p.fileId);
    const total = ids.length;
    for (let done = 0; done < total; done += SCAN_BATCH) {
      if (gen !== generation) return;
      setStatus(`EXIF ${done} / ${total}`);
      let pairs;
      try {
        pairs = await c.api.readSearchFields(ids.slice(done, done + SCAN_BATCH));
      } catch {
        if (gen === generation) setStatus('Incomplete EXIF search');
        return;
      }
      if (gen !== generation) return;
      for (const pair of Array.isArray(pairs) ? pairs : []) {
        if (Array.isArray(pair) && typeof pair[0] === 'number') known.set(pair[0], String(pair[1] ?? '').toLowerCase());
      }
      const last = done + SCAN_BATCH >= total;
      if (!c.culling.isReadingDates() && (done === 0 || done % SCAN_RESORT_STEP === 0 || last)) c.culling.resort();
    }
    if (gen === generation) setStatus('');
  }

  function clear() {
    generation += 1;
    if (scanTimer !== null) clearTimeout(scanTimer);
    scanTimer = null;
    words = [];
    query = '';
    show(false);
    input.value = '';
    setStatus('');
  }

  async function close() {
    const found = committed && words.length ? c.visiblePhotos[c.grid.getActiveIndex()] ?? null : null;
    const origin = found ?? c.allPhotos.find((p) => p.fileId === originId) ?? null;
    const kept = found ? c.grid.getSelectedIds() : selection;
    const explicit = found ? c.grid.explicitSelectionCount() > 0 : wasExplicit;
    clear();
    c.focusGrid();
    const done = await c.culling.resort(origin);
    if (done === null || !origin || isOpen()) return;
    const idx = c.visiblePhotos.findIndex((p) => p.fileId === origin.fileId);
    if (idx < 0) return;
    const ids = c.visiblePhotos.filter((p) => kept.has(p.fileId)).map((p) => p.fileId);
    c.grid.setSelection(ids.length ? ids : [origin.fileId], idx, true, explicit);
  }

  input.addEventListener('input', () => update());
  // Back in the field the search goes on: Escape there gives back the opening selection.
  input.addEventListener('focus', () => { committed = false; });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      committed = true;
      c.focusGrid();
    }
  });
  /** @type {HTMLButtonElement} */ (bar.querySelector('button')).addEventListener('click', () => close());

  return {
    input,
    isOpen,
    open,
    update,
    close,
    clear,
    reset() {
      clear();
      metadata = new Map();
    },
    words: () => words,
    metadataTexts: () => (query.startsWith('@') ? metadata : null),
  };
}
