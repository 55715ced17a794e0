// The find bar on the controller: words matched in file names, or, for a query
// that starts with "@", in each photo's metadata text, read in batches while
// the user types. Closing the bar gives back the selection it found.

export const SCAN_BATCH = 64;
export const SCAN_RESORT_STEP = 512;
export const SCAN_DELAY_MS = 220;

// The words of a query (already trimmed and lower-cased), without one leading "@".
export function findWordsOf(text) {
  return text.replace(/^@/, '').split(/\s+/).filter(Boolean);
}

export const findMethods = {
  initFindState() {
    this.findWords = [];
    this.findQuery = '';
    this.findMetadata = new Map();
    this.findGeneration = 0;
    this.findOrigin = null;
    this.findSelection = new Set();
    this.findWasExplicit = false;
    this.findScanTimer = null;
  },

  wireFindBar() {
    const bar = document.getElementById('find-bar');
    this.findBar = bar;
    this.findInput = bar.querySelector('input');
    this.findStatus = bar.querySelector('span');
    this.findStatus.className = 'find-status';
    this.findInput.addEventListener('input', () => this.updateFind());
    this.findInput.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        this.closeFind();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        e.stopPropagation();
        this.el.viewport.focus({ preventScroll: true });
      }
    });
    bar.querySelector('button').addEventListener('click', () => this.closeFind());
  },

  isFindBarOpen() {
    return !!this.findBar && this.findBar.style.display !== 'none';
  },

  setFindStatus(text) {
    if (this.findStatus) this.findStatus.textContent = text;
  },

  openFind() {
    if (this.viewer?.isOpen?.() || !this.findBar) return;
    if (!this.isFindBarOpen()) {
      this.findOrigin = this.visiblePhotos[this.grid.getActiveIndex()]?.fileId ?? null;
      this.findWasExplicit = this.grid.explicitSelectionCount() > 0;
      this.findSelection = this.grid.getSelectedIds();
      this.findBar.style.display = '';
    }
    this.findInput.focus();
    this.findInput.select();
  },

  updateFind() {
    const text = this.findInput.value.trim().toLowerCase();
    const gen = ++this.findGeneration;
    this.findQuery = text;
    this.findWords = findWordsOf(text);
    this.setFindStatus('');
    // While dates are read the date run applies the words when it ends.
    if (!this.readingDates) this.resort();
    clearTimeout(this.findScanTimer);
    this.findScanTimer = null;
    if (text.startsWith('@') && this.findWords.length) {
      this.findScanTimer = setTimeout(() => this.scanMetadata(gen), SCAN_DELAY_MS);
    }
  },

  // Reads the metadata texts not yet known, for one query generation.
  async scanMetadata(gen) {
    const known = this.findMetadata;
    const ids = this.allPhotos.filter((p) => !known.has(p.fileId)).map((p) => p.fileId);
    const total = ids.length;
    for (let done = 0; done < total; done += SCAN_BATCH) {
      if (gen !== this.findGeneration) return;
      this.setFindStatus(`EXIF ${done} / ${total}`);
      let pairs;
      try {
        pairs = await this.invoke('read_search_fields', { fileIds: ids.slice(done, done + SCAN_BATCH) });
      } catch {
        if (gen === this.findGeneration) this.setFindStatus('Incomplete EXIF search');
        return;
      }
      if (gen !== this.findGeneration) return;
      for (const pair of Array.isArray(pairs) ? pairs : []) {
        if (Array.isArray(pair) && typeof pair[0] === 'number') known.set(pair[0], String(pair[1] ?? '').toLowerCase());
      }
      const last = done + SCAN_BATCH >= total;
      if (!this.readingDates && (done === 0 || done % SCAN_RESORT_STEP === 0 || last)) this.resort();
    }
    if (gen === this.findGeneration) this.setFindStatus('');
  },

  clearFind() {
    this.findGeneration += 1;
    clearTimeout(this.findScanTimer);
    this.findScanTimer = null;
    this.findWords = [];
    this.findQuery = '';
    if (!this.findBar) return;
    this.findBar.style.display = 'none';
    this.findInput.value = '';
    this.setFindStatus('');
  },

  async closeFind() {
    const originId = this.findOrigin;
    const selection = this.findSelection;
    const explicit = this.findWasExplicit;
    this.clearFind();
    this.el.viewport.focus({ preventScroll: true });
    const origin = this.allPhotos.find((p) => p.fileId === originId) ?? null;
    const done = await this.resort(origin);
    if (done === null || !origin || this.isFindBarOpen()) return;
    const idx = this.visiblePhotos.findIndex((p) => p.fileId === origin.fileId);
    if (idx < 0) return;
    const ids = this.visiblePhotos.filter((p) => selection.has(p.fileId)).map((p) => p.fileId);
    this.grid.setSelection(ids.length ? ids : [origin.fileId], idx, true, explicit);
  },

  // Names the other modules call.
  openFindBar() {
    return this.openFind();
  },

  closeFindBar() {
    return this.closeFind();
  },
};

export function installFind(Controller) {
  Object.assign(Controller.prototype, findMethods);
}
