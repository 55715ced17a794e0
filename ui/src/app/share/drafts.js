// The wizard's automatic draft: when to save, what the draft store keeps
// (never the password), and resuming or discarding a saved draft.

import { pathKey } from '../../core/paths.js';
import { applyResumedPrices, pricesPayload } from './prices.js';

/** @typedef {import('../share-wizard.js').ShareWizard} ShareWizard */
/** @typedef {import('../../core/types.js').SavedGalleryDraft} SavedGalleryDraft */
/** @typedef {import('../../core/types.js').GalleryUploadRequest} GalleryUploadRequest */

const AUTOSAVE_MS = 900;

/**
 * The automatic save, 900 ms after the last change that may be worth keeping.
 * @param {ShareWizard} w
 * @returns {void}
 */
export function scheduleDraftAutosave(w) {
  if (!w.overlay || w.published || w.uploading || w.opts.appendOnly || w.isAppendMode()
    || w.resumableDraft || !w.includedEntries().length) return;
  if (w.currentStep === 1 && !w.clientName.trim() && !w.titleTouched && !w.removedPaths.size
    && !w.draftSaved) return;
  if (w.draftSaveTimer) clearTimeout(w.draftSaveTimer);
  w.draftSaveTimer = setTimeout(() => {
    w.draftSaveTimer = null;
    saveDraftNow(w);
  }, AUTOSAVE_MS);
}

/**
 * @param {ShareWizard} w
 * @returns {Promise<void>}
 */
export async function saveDraftNow(w) {
  if (!w.overlay || w.published || w.uploading || w.isAppendMode() || !w.includedEntries().length) return;
  const seq = w.openSeq;
  w.draftSaved = true;
  const saving = (async () => {
    try {
      const id = await w.api.gallerySaveDraft(buildDraft(w));
      if (seq === w.openSeq && typeof id === 'string' && id) w.clientDraftId = id;
    } catch {
      // a later change saves again
    }
  })();
  w.draftSaving = saving;
  await saving;
  if (w.draftSaving === saving) w.draftSaving = null;
}

/**
 * Before an upload: the pending automatic save is made now, after one that is
 * on its way, so the run names the draft that a retry names as well.
 * @param {ShareWizard} w
 * @returns {Promise<void>}
 */
export async function flushDraftSave(w) {
  if (w.draftSaveTimer) clearTimeout(w.draftSaveTimer);
  w.draftSaveTimer = null;
  if (w.draftSaving) await w.draftSaving;
  if (!w.clientDraftId) await saveDraftNow(w);
}

/**
 * The gallery being prepared, in the field order both the draft store and the
 * upload take it, with the fields of `own` set.
 * `password` is left out where `own` has none.
 * @param {ShareWizard} w
 * @param {Pick<GalleryUploadRequest, 'clientDraftId' | 'targetGalleryId' | 'accessMode' | 'password' | 'productPrices'>} own
 * @returns {GalleryUploadRequest}
 */
export function galleryFields(w, own) {
  const included = w.includedEntries();
  const partner = !!w.account.isPartner;
  const gift = w.activeGiftMinor();
  return {
    clientDraftId: own.clientDraftId,
    targetGalleryId: own.targetGalleryId,
    sourceFolder: w.opts.currentFolder || null,
    photoPaths: included.map((p) => p.displayPath),
    coverPhotoPath: w.coverPath,
    recommendedPhotoPaths: w.coverPath ? [w.coverPath] : [],
    title: w.titleText(),
    clientName: w.clientName.trim(),
    authorName: w.authorName.trim() || null,
    locale: w.locale,
    category: 'other',
    accessMode: own.accessMode,
    ...(own.password !== undefined ? { password: own.password } : {}),
    markupBasisPoints: partner ? w.markupPercent * 100 : null,
    roundToNine: partner ? w.roundToNineEnabled : null,
    productPrices: own.productPrices,
    printCreditMinor: gift,
    printCreditDays: gift > 0 ? w.giftDays : null,
    printCreditFirstOnly: gift > 0 ? true : null,
    recipientEmail: w.clientEmail.trim() || null,
    useDeviceSession: !w.account.signedIn,
  };
}

/**
 * The gallery being prepared, as the draft store keeps it (never with the password).
 * @param {ShareWizard} w
 * @returns {SavedGalleryDraft}
 */
export function buildDraft(w) {
  return galleryFields(w, { clientDraftId: w.clientDraftId ?? '', targetGalleryId: null, accessMode: w.accessMode(),
    productPrices: pricesPayload(w) });
}

/**
 * @param {ShareWizard} w
 * @returns {void}
 */
export function discardResumable(w) {
  const offer = w.resumableDraft;
  if (!offer) return;
  w.resumableDraft = null;
  const id = offer.draft.clientDraftId;
  if (w.clientDraftId === id) w.clientDraftId = null;
  Promise.resolve(w.api.galleryDiscardDraft(id)).catch(() => {});
  w.render();
}

/**
 * @param {ShareWizard} w
 * @returns {void}
 */
export function applyResumedDraft(w) {
  const offer = w.resumableDraft;
  if (!offer) return;
  const d = offer.draft;
  w.clientDraftId = d.clientDraftId;
  w.resumableDraft = null;
  if (d.clientName) w.clientName = d.clientName;
  if (d.title) {
    w.galleryTitle = d.title;
    w.titleTouched = true;
  }
  if (d.authorName) w.authorName = d.authorName;
  if (d.recipientEmail) w.clientEmail = d.recipientEmail;
  if (['en', 'lt', 'de', 'it', 'es', 'pl'].includes(d.locale)) w.locale = d.locale;
  if (typeof d.markupBasisPoints === 'number') {
    w.markupPercent = Math.round(d.markupBasisPoints / 100);
    w.activeBulkPercent = w.markupPercent;
  }
  if (typeof d.roundToNine === 'boolean') w.roundToNineEnabled = d.roundToNine;
  if (d.productPrices && Object.keys(d.productPrices).length) {
    w.pendingResumedProductPrices = { ...d.productPrices };
    applyResumedPrices(w);
  }
  const credit = Number(d.printCreditMinor) || 0;
  w.giftEnabled = credit > 0;
  if (credit > 0) {
    w.giftEur = Math.round(credit / 100);
    w.lastNonZeroGiftEur = w.giftEur;
  }
  if (typeof d.printCreditDays === 'number') w.giftDays = d.printCreditDays;
  if (d.accessMode === 'link') w.password = '';
  const photos = Array.isArray(d.photoPaths) ? d.photoPaths : [];
  if (photos.length) {
    const byKey = new Map(w.orderedPaths.map((p) => [pathKey(p), p]));
    const matched = [...new Set(photos.map((p) => byKey.get(pathKey(p))).filter(Boolean))];
    if (matched.length) {
      const taken = new Set(matched);
      const rest = w.orderedPaths.filter((p) => !taken.has(p));
      w.orderedPaths = [...matched, ...rest];
      w.removedPaths = new Set(rest);
    }
    const cover = d.coverPhotoPath ? byKey.get(pathKey(d.coverPhotoPath)) : undefined;
    if (cover) {
      w.coverPath = cover;
      w.featuredPath = cover;
    }
  }
  const resumes = !!offer.publication?.galleryId;
  w.toast(`Resumed saved draft${resumes ? ' (upload will resume where it left off)' : ''}.`);
  w.render();
}
