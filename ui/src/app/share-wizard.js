// The Share with Client wizard: a modal overlay with a step rail that turns
// photos of the open folder into a client gallery, or adds photos to a live
// one. This module is the frame (options, state, opening and closing, the
// rail, header, help and footer, moving between steps with validation, the
// automatic draft, sign-in); each pair of steps draws and wires its own body
// (app/share/). All service work goes through the gallery commands.

import { formatEuro, galleryWebUrl, isValidEmail } from '../core/gallery.js';
import { baseName, pathKey } from '../core/paths.js';
import { DEFAULT_VAT_BP, defaultProductRows, minRetailMinor } from '../core/prices.js';
import { countText, escapeHtml } from '../core/text.js';
import { keepFocusInside } from '../ui/dialog.js';
import { atChildPath, childPath, el, safeSelection } from '../ui/dom.js';
import { openGalleryLink } from '../ui/external.js';
import { registerModal } from '../ui/modals.js';
import { errorText } from '../ui/toasts.js';
import {
  bindStep1, bindStep2, includedEntries, onStep1Key, renderStep1Photos, renderStep2ClientAccess,
} from './share/photos.js';
import {
  bindStep3, bindStep4, loadLivePricebook, pricingOf, renderStep3PrintPrices, renderStep4Gift,
} from './share/prices.js';
import { GROUPS, HELP, STEPS, SUBTITLES } from './share/steps.js';
import { applyResumedDraft, discardResumable, saveDraftNow, scheduleDraftAutosave } from './share/drafts.js';
import { bindStep5, renderStep5ReviewUpload, startUpload, uploadStageTitle } from './share/upload.js';
import { bindStep6, bindStep7, featuredSummary, loadSelfEmail, renderStep6FeaturedPrint, renderStep7MessageSend } from './share/offer.js';

/** @typedef {import('../core/types.js').Api} Api */
/** @typedef {import('../core/types.js').HostBridge} HostBridge */
/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('../core/types.js').GalleryAccountStatus} GalleryAccountStatus */
/** @typedef {import('../core/types.js').GallerySummary} GallerySummary */
/** @typedef {import('../core/types.js').FolderGalleryMapping} FolderGalleryMapping */
/** @typedef {import('../core/types.js').SavedDraftEntry} SavedDraftEntry */
/** @typedef {import('../core/types.js').SavedGalleryDraft} SavedGalleryDraft */
/** @typedef {import('../core/types.js').GalleryUploadProgress} GalleryUploadProgress */
/** @typedef {import('../core/types.js').GalleryUploadResult} GalleryUploadResult */
/** @typedef {import('../core/prices.js').ProductRow} ProductRow */
/** @typedef {import('./share/steps.js').StepInfo} StepInfo */
/** @typedef {import('../core/gallery-locales.js').OfferStyle} OfferStyle */

/**
 * What a caller gives `open`.
 * @typedef {Object} WizardOptions
 * @property {Photo[]} allEntries the open folder's photos in display order
 * @property {Set<number>} selectedIds
 * @property {boolean} [restrictToSelection]
 * @property {boolean} [appendOnly]
 * @property {string | null} [currentFolder]
 * @property {{ pickMode: string, ratingMode: string | number }} [activeFilter]
 * @property {string | null} [presetTargetGalleryId]
 * @property {string | null} [updateKey] the update-review key of the folder
 * @property {(text: string, isError: boolean) => void} [onToast]
 * @property {(account: GalleryAccountStatus) => void} [onAccountChanged]
 * @property {() => unknown} [onForeignFolderRead] files of other folders were read ("+ Add Photos…")
 */

// Folder names that say nothing about the client.
const GENERIC_FOLDERS = new Set(['originals', 'selected', 'export', 'social', 'pictures', 'desktop', 'downloads']);
const DEFAULT_TERMS_VERSION = '2026-12-02';

/**
 * The account in force when gallery_account_status fails.
 * @returns {GalleryAccountStatus}
 */
export function fallbackAccount() {
  return {
    signedIn: false, isDeviceSession: false, isPartner: false, userId: null, displayName: '', email: null,
    accountKind: 'guest', partnerApplicationStatus: null, salesEnabled: false, payoutsReady: false, termsAccepted: false,
    requiredTermsVersion: DEFAULT_TERMS_VERSION, termsUrl: galleryWebUrl('/en/terms-of-use/'),
    privacyUrl: galleryWebUrl('/en/privacy-policy/'), applyUrl: galleryWebUrl('/en/#apply'), defaultMarkupBp: 10000,
    directSalesOpportunity: null, capabilities: null,
  };
}

/** The one wizard of the page, owned by the controller. */
export class ShareWizard {
  /**
   * @param {{ api: Api, bridge: HostBridge }} deps
   */
  constructor({ api, bridge }) {
    this.api = api;
    this.bridge = bridge;
    /** @type {HTMLElement | null} */
    this.overlay = null;
    /** @type {(() => void) | null} */
    this.unlistenProgress = null;
    /** @type {(() => void) | null} */
    this.unlistenAuth = null;
    /** @type {(() => void) | null} */
    this.detachModalDismiss = null;
    /** @type {(() => void) | null} */
    this.releaseFocus = null;
    /** @type {((e: KeyboardEvent) => void) | null} */
    this.windowKeyHandler = null;
    /** @type {WizardOptions} */
    this.opts = { allEntries: [], selectedIds: new Set() };
    this.openSeq = 0;
    // The price list lives from one opening to the next.
    /** @type {ProductRow[]} */
    this.productRows = defaultProductRows();
    this.pricebookVatBp = DEFAULT_VAT_BP;
    this.pricebookLiveLoaded = false;
    /** @type {Record<string, number> | null} */
    this.pendingResumedProductPrices = null;
    /** @type {Set<string>} thumbnail URLs already painted once, set at once on a redraw */
    this.seenThumbs = new Set();
    /** @type {IntersectionObserver | null} */
    this.thumbObserver = null;
    this.resetState();
  }

  resetState() {
    /** @type {GalleryAccountStatus} */
    this.account = fallbackAccount();
    this.currentStep = 1;
    /** @type {string | null} */
    this.footerNotice = null;
    /** @type {GallerySummary[]} */
    this.existingGalleries = [];
    /** @type {FolderGalleryMapping | null} */
    this.folderMapping = null;
    /** @type {string | null} */
    this.clientDraftId = null;
    /** @type {SavedDraftEntry | null} */
    this.resumableDraft = null;
    if (this.draftSaveTimer) clearTimeout(this.draftSaveTimer);
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.draftSaveTimer = null;
    /** @type {Promise<void> | null} the draft save on its way */
    this.draftSaving = null;
    this.draftSaved = false;
    /** @type {string | null} */
    this.targetGalleryId = null;
    /** @type {Photo[]} */
    this.allPool = [];
    /** @type {string[]} */
    this.orderedPaths = [];
    /** @type {Set<string>} */
    this.removedPaths = new Set();
    this.filterPickedOnly = false;
    /** @type {'all' | 'unrated' | number} */
    this.filterRating = 'all';
    /** @type {Set<string>} */
    this.step1Selection = new Set();
    this.step1LastIdx = -1;
    /** @type {string | null} */
    this.coverPath = null;
    this.suppressTileClick = false;
    this.clientName = '';
    this.clientEmail = '';
    this.galleryTitle = '';
    this.titleTouched = false;
    this.authorName = '';
    this.password = '';
    /** @type {string} the password made at opening, set aside while a live gallery is the target */
    this.generatedPassword = '';
    this.locale = 'en';
    this.markupPercent = 100;
    /** @type {number | null} */
    this.activeBulkPercent = 100;
    this.roundToNineEnabled = true;
    /** @type {Record<string, number>} */
    this.customRetailMinor = {};
    this.payoutsReady = true;
    this.termsCheckboxChecked = false;
    this.giftEnabled = true;
    this.giftEur = 30;
    this.lastNonZeroGiftEur = 30;
    this.giftCustomSelected = false;
    this.giftDays = 14;
    this.giftExampleSizeKey = '760x560';
    this.uploading = false;
    this.startingUpload = false;
    this.uploadPaused = false;
    /** @type {GalleryUploadProgress | null} */
    this.uploadProgress = null;
    /** @type {string | null} */
    this.uploadError = null;
    /** @type {GalleryUploadResult | null} */
    this.published = null;
    /** @type {string | null} */
    this.featuredPath = null;
    this.featuredSizeKey = '760x560';
    /** @type {'black' | 'white' | 'oak'} */
    this.featuredFrameColor = 'black';
    /** @type {Map<string, { width: number, height: number }>} */
    this.featuredAspectDims = new Map();
    /** @type {OfferStyle} */
    this.offerStyle = 'delivery';
    this.selfEmail = loadSelfEmail();
    this.includePasswordInMsg = true;
    this.emailSubject = '';
    this.emailMessage = '';
    this.messageTouched = false;
    this.editMessageMode = false;
    /** @type {string | null} */
    this.curatedOfferUrl = null;
    this.sendingEmail = false;
    /** @type {string[]} */
    this.sentLog = [];
    /** @type {number} answers of the duplicate check are dropped once this moves */
    this.jpegCheckSeq = 0;
    /** @type {string | null} the duplicate check's lines */
    this.jpegCheckText = null;
  }

  // ---- derived values ----

  /** @returns {boolean} */
  isOpen() {
    return this.overlay !== null;
  }

  /** @returns {'password' | 'link'} */
  accessMode() {
    return this.password.trim() ? 'password' : 'link';
  }

  /** @returns {boolean} */
  isAppendMode() {
    return !!this.targetGalleryId;
  }

  /** @returns {number} */
  activeGiftMinor() {
    return this.account.isPartner && this.giftEnabled ? Math.max(0, this.giftEur) * 100 : 0;
  }

  /** @returns {Photo[]} */
  includedEntries() {
    return includedEntries(this);
  }

  /** @returns {import('../core/prices.js').Pricing} */
  pricing() {
    return pricingOf(this);
  }

  /** @returns {string} the trimmed title, else the trimmed client name */
  titleText() {
    return this.galleryTitle.trim() || this.clientName.trim();
  }

  /**
   * @param {string} text
   * @param {boolean} [isError]
   */
  toast(text, isError = false) {
    this.opts.onToast?.(text, isError);
  }

  /**
   * Opens the first acceptable of the two URLs in the browser.
   * @param {string | null | undefined} url
   * @param {string | null | undefined} fallback
   * @returns {boolean} whether one was opened
   */
  openGalleryLink(url, fallback) {
    return openGalleryLink(this.bridge, url, fallback);
  }

  /**
   * @param {string} text
   * @returns {Promise<void>}
   */
  async copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // the toast still shows
    }
  }

  /** @returns {StepInfo[]} the steps of this account and mode, in order */
  shownSteps() {
    if (this.isAppendMode()) return STEPS.filter((s) => s.num === 1 || s.num === 5 || s.num === 7);
    const a = this.account;
    return STEPS.filter((s) => (s.num === 4 ? a.isPartner : s.num === 6 ? (a.isPartner || a.signedIn) : true));
  }

  /**
   * @param {number} num
   * @returns {boolean}
   */
  isLocked(num) {
    return (num === 6 || num === 7) && !this.published;
  }

  /**
   * The rail's one-line summary of a step.
   * @param {number} num
   * @returns {string}
   */
  stepSummary(num) {
    switch (num) {
      case 1: return countText(this.includedEntries().length, 'photo');
      case 2: {
        const access = this.accessMode() === 'password' ? 'Password' : 'Open link';
        const title = this.titleText();
        return title ? `${title} · ${access}` : access;
      }
      case 3: return `From ${formatEuro(minRetailMinor(this.productRows, this.pricing()))}`;
      case 4: return this.giftEnabled && this.giftEur > 0 ? `${this.giftEur} € · ${this.giftDays} d.` : 'Off';
      case 5: return this.published ? 'Live ✓' : (this.uploading ? 'Uploading...' : 'Not uploaded yet');
      case 6: return featuredSummary(this);
      default: return this.sentLog.length ? 'Sent ✓' : 'Not sent yet';
    }
  }

  // ---- opening and closing ----

  /**
   * Shows the wizard; an open one is closed first.
   * @param {WizardOptions} opts
   * @returns {Promise<void>} once shown, or once it decided not to show
   */
  async open(opts) {
    this.close();
    const seq = ++this.openSeq;
    const entries = opts.allEntries ?? [];
    const selected = opts.selectedIds ?? new Set();
    this.opts = opts;
    if (opts.appendOnly && !entries.some((p) => selected.has(p.fileId))) {
      this.toast('Select photos to add first.', true);
      return;
    }
    this.existingGalleries = [];
    this.resetState();
    const preset = opts.presetTargetGalleryId ?? null;
    const folder = opts.currentFolder || null;
    const api = this.api;
    const [account, mapping, generated, drafts] = await Promise.all([
      api.galleryAccountStatus(false).then((a) => (a && typeof a === 'object' ? a : fallbackAccount()), () => fallbackAccount()),
      folder ? api.galleryGetFolderMapping(folder).catch(() => null) : Promise.resolve(null),
      api.galleryGeneratePassword().then((p) => (typeof p === 'string' ? p : ''), () => ''),
      preset ? Promise.resolve([]) : api.galleryListSavedDrafts().then((d) => (Array.isArray(d) ? d : []), () => []),
    ]);
    if (seq !== this.openSeq) return;
    this.folderMapping = mapping ?? null;
    if (!opts.appendOnly && folder && !preset && drafts.length) {
      const key = pathKey(folder);
      this.resumableDraft = drafts.find((d) => d?.draft && !d.draft.targetGalleryId
        && pathKey(d.draft.sourceFolder ?? '') === key) ?? null;
    }
    this.takeAccount(account);
    this.generatedPassword = generated;
    if (generated && !preset) this.password = generated;
    if (preset) this.targetGalleryId = preset;
    loadLivePricebook(this);

    if (account.signedIn || account.isDeviceSession) {
      api.galleryList().then((list) => {
        if (seq !== this.openSeq || !this.overlay) return;
        this.existingGalleries = (Array.isArray(list) ? list : []).filter((g) => g && g.status !== 'deleted');
        const mapped = this.folderMapping?.galleryId;
        if (opts.appendOnly && mapped && !this.targetGalleryId && this.currentStep === 1) {
          const i = this.existingGalleries.findIndex((g) => g.id === mapped);
          if (i >= 0) {
            const [g] = this.existingGalleries.splice(i, 1);
            this.existingGalleries.unshift(g);
            this.setTarget(g.id);
          }
        }
        if (opts.appendOnly && !this.existingGalleries.length) this.toast('No existing galleries available.', true);
        this.render();
      }, () => {
        if (seq === this.openSeq && this.overlay && opts.appendOnly) this.toast('Could not load galleries. Check your connection.', true);
      });
    } else if (opts.appendOnly) {
      this.toast('Sign in to your gallery account first.', true);
      return;
    }

    const restrict = !!opts.restrictToSelection && selected.size > 0;
    const chosen = restrict ? entries.filter((p) => selected.has(p.fileId)) : entries;
    this.allPool = (restrict && !chosen.length ? entries : chosen).slice();
    this.orderedPaths = this.allPool.map((p) => p.displayPath);
    if (!opts.restrictToSelection && opts.activeFilter) {
      const f = opts.activeFilter;
      if (f.pickMode === 'picked') this.filterPickedOnly = true;
      if (f.ratingMode === 'unrated') this.filterRating = 'unrated';
      else if (typeof f.ratingMode === 'number' && f.ratingMode >= 1) this.filterRating = Math.min(5, f.ratingMode);
      if (this.allPool.length && !this.includedEntries().length) {
        this.filterPickedOnly = false;
        this.filterRating = 'all';
      }
    }
    this.coverPath = (this.includedEntries()[0] ?? this.allPool[0])?.displayPath ?? null;
    this.featuredPath = this.coverPath;
    const name = folder ? baseName(folder) : '';
    if (name && !GENERIC_FOLDERS.has(name.toLowerCase())) {
      this.clientName = name;
      this.galleryTitle = name;
    }

    this.unlistenProgress = this.bridge.listen('gallery-upload-progress', ({ payload }) => {
      this.uploadProgress = payload;
      this.render();
    });
    this.unlistenAuth = this.bridge.listen('gallery-auth-changed', ({ payload }) => {
      if (!payload || typeof payload !== 'object') return;
      this.account = payload;
      if (payload.termsAccepted === true) this.termsCheckboxChecked = true;
      if (!this.selfEmail) this.selfEmail = payload.email || '';
      if (!this.authorName) this.authorName = payload.displayName || '';
      this.opts.onAccountChanged?.(payload);
      loadLivePricebook(this);
      this.render();
    });

    const backdrop = el('div', { class: 'wizard-backdrop', id: 'share-wizard-backdrop', tabindex: '-1' });
    document.body.append(backdrop);
    this.overlay = backdrop;
    this.detachModalDismiss = registerModal(backdrop, () => this.close(),
      { canClose: () => !this.uploading, allowBackdropClose: false });
    this.releaseFocus = keepFocusInside(backdrop);
    this.windowKeyHandler = (e) => onStep1Key(this, e);
    window.addEventListener('keydown', this.windowKeyHandler, true);
    backdrop.focus({ preventScroll: true });
    this.render();
  }

  /**
   * The account's facts the wizard takes over at opening.
   * @param {GalleryAccountStatus} account
   */
  takeAccount(account) {
    this.account = account;
    this.authorName = account.displayName || '';
    this.selfEmail = account.email || this.selfEmail || '';
    this.payoutsReady = account.payoutsReady !== false;
    const bp = Number(account.defaultMarkupBp) || 10000;
    this.markupPercent = Math.round(bp / 100);
    this.activeBulkPercent = this.markupPercent;
    this.termsCheckboxChecked = !!account.termsAccepted;
  }

  /** Removes the wizard at once; a running upload is asked to cancel. */
  close() {
    // Answers of this opening that come later are dropped.
    this.openSeq++;
    if (this.draftSaveTimer) clearTimeout(this.draftSaveTimer);
    this.draftSaveTimer = null;
    if (this.uploading) {
      Promise.resolve(this.api.galleryUploadCancel()).catch(() => {});
      this.uploading = false;
      this.clientDraftId = null;
    }
    this.unlistenProgress?.();
    this.unlistenAuth?.();
    this.unlistenProgress = null;
    this.unlistenAuth = null;
    if (this.windowKeyHandler) window.removeEventListener('keydown', this.windowKeyHandler, true);
    this.windowKeyHandler = null;
    this.releaseFocus?.();
    this.releaseFocus = null;
    this.thumbObserver?.disconnect();
    this.thumbObserver = null;
    const overlay = this.overlay;
    this.overlay = null;
    this.jpegCheckSeq++;
    this.detachModalDismiss?.();
    this.detachModalDismiss = null;
    overlay?.remove();
  }

  /**
   * A live gallery as the target (or none): its password is set aside, and
   * "New gallery" brings it back, so no password reaches a live gallery.
   * @param {string | null} id
   */
  setTarget(id) {
    const was = this.targetGalleryId;
    this.targetGalleryId = id || null;
    if (!was && this.targetGalleryId) this.password = '';
    else if (was && !this.targetGalleryId && !this.password) this.password = this.generatedPassword;
    this.jpegCheckSeq++;
    this.jpegCheckText = null;
  }

  // ---- drawing ----

  /** Redraws the whole overlay from the state; a focused control keeps its focus and caret. */
  render() {
    const overlay = this.overlay;
    if (!overlay) return;
    const shown = this.shownSteps();
    if (!shown.some((s) => s.num === this.currentStep)) this.currentStep = shown[0].num;
    const included = this.includedEntries();
    if (included.length) {
      if (!included.some((p) => p.displayPath === this.coverPath)) this.coverPath = included[0].displayPath;
      if (!included.some((p) => p.displayPath === this.featuredPath)) this.featuredPath = this.coverPath;
    }

    const active = /** @type {HTMLInputElement | null} */ (document.activeElement);
    const keep = active && active !== overlay && overlay.contains(active)
      ? { id: active.id, path: childPath(overlay, active), tag: active.tagName, cls: active.className,
        start: safeSelection(active, 'selectionStart'), end: safeSelection(active, 'selectionEnd') } : null;
    const hadFocus = active === overlay || (active && overlay.contains(active));
    const scrolls = [...overlay.querySelectorAll('[data-keep-scroll]')]
      .map((n) => [n.getAttribute('data-keep-scroll'), n.scrollTop, n.scrollLeft]);
    const step = this.currentStep;

    overlay.innerHTML = this.frameMarkup(shown);

    for (const [name, top, left] of scrolls) {
      const n = overlay.querySelector(`[data-keep-scroll="${name}"]`);
      if (n && n.getAttribute('data-step') === String(step)) {
        n.scrollTop = Number(top);
        n.scrollLeft = Number(left);
      }
    }
    if (keep) {
      // The same control again: by its id, or else the element at the same
      // place in the redrawn markup, so a redraw under the keyboard keeps it.
      const n = /** @type {HTMLInputElement | null} */ (keep.id ? overlay.querySelector(`#${CSS.escape(keep.id)}`)
        : atChildPath(overlay, keep.path, keep.tag, keep.cls));
      if (n && !n.disabled) {
        n.focus({ preventScroll: true });
        if (keep.start !== null && typeof n.setSelectionRange === 'function') {
          try {
            n.setSelectionRange(keep.start, keep.end);
          } catch {
            // not a text field
          }
        }
      } else {
        overlay.focus({ preventScroll: true });
      }
    } else if (hadFocus && document.activeElement === document.body) {
      overlay.focus({ preventScroll: true });
    }
    this.bindEvents();
    this.scheduleDraftAutosave();
  }

  /**
   * @param {StepInfo[]} shown
   * @returns {string}
   */
  frameMarkup(shown) {
    const e = escapeHtml;
    const num = this.currentStep;
    const pos = shown.findIndex((s) => s.num === num);
    const title = this.titleText();
    const rail = GROUPS.map((g) => {
      const steps = shown.filter((s) => s.group === g);
      if (!steps.length) return '';
      return `<div class="sw-rail-group">${e(g)}</div>${steps.map((s) => {
        const i = shown.indexOf(s);
        const locked = this.isLocked(s.num);
        const done = !locked && ((i < pos) || (s.num === 5 && this.published && s.num !== num));
        const cls = ['wizard-step-btn', s.num === num ? 'active' : '', done ? 'done' : '', locked ? 'locked' : '']
          .filter(Boolean).join(' ');
        return `<button type="button" class="${cls}" data-step="${s.num}" id="sw-rail-${s.num}"${locked ? ' title="Unlocks after upload"' : ''}`
          + `${locked || this.uploading ? ' disabled' : ''}><span class="sw-dot">${done ? '✓' : (locked ? '🔒' : i + 1)}</span>`
          + `<span class="sw-step-text"><span class="sw-step-label">${e(s.label)}</span>`
          + `<span class="sw-step-sum" id="sw-sum-${s.num}">${e(this.stepSummary(s.num))}</span></span></button>`;
      }).join('')}`;
    }).join('');
    const [helpTitle, bullets] = HELP[num];
    const phase = num <= 4 ? 'Prepare' : (num === 5 ? 'Publish' : 'Client offer');
    const [headTitle, subtitle] = this.headerTexts(num);
    const next = shown[pos + 1];
    let primary;
    if (num === 5) {
      if (this.uploading) primary = '<button type="button" class="sp-btn primary" id="sw-next" disabled>Uploading…</button>';
      else if (this.published) primary = `<button type="button" class="sp-btn primary" id="sw-next">Next: ${e(next?.label ?? '')} →</button>`;
      else primary = `<button type="button" class="sp-btn primary" id="sw-next" data-action="upload">${this.isAppendMode() ? 'Add Photos to Gallery' : 'Upload Gallery'}</button>`;
    } else if (num === 7) {
      primary = '<button type="button" class="sp-btn primary" id="sw-next" data-action="done">Done</button>';
    } else {
      primary = `<button type="button" class="sp-btn primary" id="sw-next">Next: ${e(next?.label ?? '')} →</button>`;
    }
    const backDisabled = pos <= 0 || (num === 5 && !!this.published);
    return `<div class="wizard-shell mac-wizard share-wizard" role="dialog" aria-modal="true" aria-label="Share with Client">`
      + `<div class="sw-titlebar"><span class="sw-title" id="sw-title">${e(title ? `Share with Client — ${title}` : 'Share with Client')}</span>`
      + `<button type="button" class="sw-close" id="sw-close" title="Close"${this.uploading ? ' disabled' : ''}>✕</button></div>`
      + '<div class="sw-main"><aside class="sw-rail"><nav class="sw-steps">'
      + rail
      + `</nav><div class="sw-help"><div class="sw-help-head"><span class="sw-help-i">i</span><span class="sw-help-title">${e(helpTitle)}</span></div>`
      + `<ul>${bullets.map((b) => `<li>${e(b)}</li>`).join('')}</ul></div></aside>`
      + '<section class="sw-area">'
      + `<header class="sw-head"><div class="sw-eyebrow">Step ${pos + 1} of ${shown.length} · ${phase}</div>`
      + `<div class="sw-step-title" id="sw-step-title">${e(headTitle)}</div><div class="sw-subtitle">${e(subtitle)}</div></header>`
      + `<div class="sw-body" id="sw-body" data-keep-scroll="body" data-step="${num}">${this.renderCurrentStepBody()}</div>`
      + `<footer class="sw-footer"><button type="button" class="sp-btn" id="sw-cancel">${this.published ? 'Close' : 'Cancel'}</button>`
      + `<span class="sw-status" id="sw-status">${e(this.footerNotice ?? this.defaultStatus(num))}</span>`
      + `<span class="sw-spacer"></span><button type="button" class="sp-btn" id="sw-back"${backDisabled ? ' disabled' : ''}>Back</button>`
      + `${primary}</footer></section></div></div>`;
  }

  /**
   * @param {number} num
   * @returns {[string, string]} the header's title and subtitle
   */
  headerTexts(num) {
    if (num === 3) {
      return ['Print Prices', this.account.isPartner
        ? 'Type what your client pays for each framed print. Your profit updates as you type.'
        : 'Museum-grade framed prints are built into every gallery.'];
    }
    if (num === 5) {
      if (this.uploading) return [uploadStageTitle(this.uploadProgress?.stage), this.titleText() || 'Uploading your gallery…'];
      if (this.published) return ['Review & Upload', 'Your gallery is live and ready to share with your client.'];
      return ['Review & Upload', 'Check everything once, then publish. Nothing is sent to your client yet.'];
    }
    return [STEPS[num - 1].label, SUBTITLES[num]];
  }

  /**
   * @param {number} num
   * @returns {string}
   */
  defaultStatus(num) {
    switch (num) {
      case 1: return 'Your draft is saved automatically.';
      case 2: return 'Available for 45 days. Nothing is sent automatically.';
      case 3: return 'Clients can order framed prints.';
      case 4: return this.giftEnabled && this.giftEur > 0
        ? `${this.giftEur} € first-print gift valid for ${this.giftDays} days.` : 'No gift coupon attached.';
      case 5:
        if (this.uploading) return 'You can pause or go Back safely.';
        return this.published ? 'Gallery is live. Nothing has been sent to your client yet.'
          : 'The gallery goes live after upload. Nothing is sent to your client.';
      case 6: return 'Your client can order this framed print or swap to any photo in one click.';
      default: return 'Nothing is sent until you choose a delivery option above.';
    }
  }

  /** @returns {string} the body of the current step */
  renderCurrentStepBody() {
    switch (this.currentStep) {
      case 1: return renderStep1Photos(this);
      case 2: return renderStep2ClientAccess(this);
      case 3: return renderStep3PrintPrices(this);
      case 4: return renderStep4Gift(this);
      case 5: return renderStep5ReviewUpload(this);
      case 6: return renderStep6FeaturedPrint(this);
      default: return renderStep7MessageSend(this);
    }
  }

  /** Wires the frame's controls and the current step's. */
  bindEvents() {
    const o = this.overlay;
    const on = (/** @type {string} */ sel, /** @type {() => void} */ fn) => o.querySelector(sel)?.addEventListener('click', fn);
    on('#sw-close', () => { if (!this.uploading) this.close(); });
    on('#sw-cancel', () => this.cancelOrClose());
    on('#sw-back', () => this.back());
    on('#sw-next', () => this.primary());
    for (const b of o.querySelectorAll('.wizard-step-btn')) {
      b.addEventListener('click', () => this.goToStep(Number(/** @type {HTMLElement} */ (b).dataset.step)));
    }
    const body = /** @type {HTMLElement} */ (o.querySelector('#sw-body'));
    const binders = { 1: bindStep1, 2: bindStep2, 3: bindStep3, 4: bindStep4, 5: bindStep5, 6: bindStep6, 7: bindStep7 };
    binders[this.currentStep](this, body);
  }

  // ---- moving between steps ----

  /** The footer's left button: Cancel waits for the upload to stop, then closes. */
  async cancelOrClose() {
    if (this.uploading) {
      const seq = this.openSeq;
      try {
        await this.api.galleryUploadCancel();
        if (seq === this.openSeq) this.uploading = false;
      } catch {
        // closing asks again
      }
      if (seq !== this.openSeq) return;
    }
    this.close();
  }

  async primary() {
    const n = this.currentStep;
    if (n === 5 && !this.published) {
      await startUpload(this);
      return;
    }
    if (n === 7) {
      this.close();
      return;
    }
    const shown = this.shownSteps();
    const next = shown[shown.findIndex((s) => s.num === n) + 1];
    if (next && await this.validateBeforeLeaving(n)) this.moveTo(next.num);
  }

  back() {
    const shown = this.shownSteps();
    const prev = shown[shown.findIndex((s) => s.num === this.currentStep) - 1];
    if (!prev || (this.currentStep === 5 && this.published)) return;
    if (this.uploading) {
      this.uploadPaused = true;
      Promise.resolve(this.api.galleryUploadPause(true)).catch(() => {});
    }
    this.moveTo(prev.num);
  }

  /**
   * A rail button or an "Edit" of the review.
   * @param {number} num
   * @returns {Promise<void>}
   */
  async goToStep(num) {
    if (num === this.currentStep || this.uploading || this.isLocked(num)) return;
    if (!this.shownSteps().some((s) => s.num === num)) return;
    if (num > this.currentStep && !(await this.validateBeforeLeaving(this.currentStep))) return;
    this.moveTo(num);
  }

  /** @param {number} num */
  moveTo(num) {
    if (!this.overlay) return;
    this.currentStep = num;
    this.footerNotice = null;
    this.step1LastIdx = -1;
    this.step1Selection.clear();
    this.render();
  }

  /**
   * Whether the step may be left forward; a failed rule toasts its text.
   * @param {number} num
   * @returns {Promise<boolean>}
   */
  async validateBeforeLeaving(num) {
    const fail = (/** @type {string} */ text) => {
      this.toast(text, true);
      return false;
    };
    if (this.opts.appendOnly && !this.targetGalleryId) return fail('Choose an existing gallery first.');
    if (num === 1 && !this.includedEntries().length) return fail('Select at least one photo to continue.');
    if (num === 2) {
      if (!this.clientName.trim()) return fail('Enter your client\'s name to continue.');
      if (this.clientEmail.trim() && !isValidEmail(this.clientEmail)) return fail('Client email doesn\'t look valid.');
      const pw = this.password.trim();
      if (pw.length > 0 && pw.length < 8) return fail('Password must be at least 8 characters — or clear it for an open link.');
    }
    if (num === 3 && !this.account.signedIn && !this.account.termsAccepted) {
      if (!this.termsCheckboxChecked) return fail('Please accept the Terms of Use and Privacy Policy to continue.');
      try {
        await this.api.galleryAcceptTerms(this.account.requiredTermsVersion || DEFAULT_TERMS_VERSION);
      } catch (e) {
        return fail(`Could not record Terms consent: ${errorText(e)}`);
      }
      this.account = { ...this.account, termsAccepted: true };
    }
    return true;
  }

  // ---- drafts (app/share/drafts.js) ----

  scheduleDraftAutosave() { scheduleDraftAutosave(this); }

  saveDraftNow() { return saveDraftNow(this); }

  discardResumable() { discardResumable(this); }

  applyResumedDraft() { applyResumedDraft(this); }

  // ---- sign-in ----

  async triggerSignIn() {
    this.toast('Opening Zelnor Dorazer sign-in window…');
    let account;
    try {
      account = await this.api.gallerySignIn();
    } catch (e) {
      this.toast(`Sign-in did not complete: ${errorText(e)}`, true);
      return;
    }
    if (!account || typeof account !== 'object') return;
    this.account = account;
    if (!this.selfEmail) this.selfEmail = account.email || '';
    if (!this.authorName) this.authorName = account.displayName || '';
    this.opts.onAccountChanged?.(account);
    this.toast(`Signed in as ${account.displayName || account.email || 'Photographer'}`);
    await loadLivePricebook(this);
    this.render();
  }

}
