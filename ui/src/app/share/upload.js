// Step 5 of the share wizard: the review of everything decided so far (with
// the JPEG duplicate check when adding to a live gallery), the upload with
// its three bars, pause and resume, and the live gallery with its link and
// password. The native side does the upload; this step sends one request.

import { formatEuro, galleryHost, gallerySlug, galleryWebUrl } from '../../core/gallery.js';
import { localeLabel } from '../../core/gallery-locales.js';
import { maxRetailMinor, minRetailMinor, uploadProductPrices } from '../../core/prices.js';
import { countText, escapeHtml, formatBytes } from '../../core/text.js';
import { errorText } from '../../ui/toasts.js';
import { flushDraftSave, galleryFields } from './drafts.js';
import { openPortalOrLink } from './prices.js';

/** @typedef {import('../share-wizard.js').ShareWizard} ShareWizard */
/** @typedef {import('../../core/types.js').GalleryUploadRequest} GalleryUploadRequest */
/** @typedef {import('../../core/types.js').GalleryUploadProgress} GalleryUploadProgress */

const e = escapeHtml;
const DEFAULT_TERMS_VERSION = '2026-12-02';
const ALREADY = 'Already in gallery';

const STAGE_TITLES = {
  preparing: 'Preparing photos', uploading_previews: 'Uploading preview photos', uploading_originals: 'Uploading originals ZIP',
  verifying: 'Verifying gallery files', publishing: 'Publishing gallery',
};

/**
 * @param {string | null | undefined} stage
 * @returns {string} the header's title while uploading
 */
export function uploadStageTitle(stage) {
  return STAGE_TITLES[stage] ?? 'Uploading gallery';
}

/**
 * The request of this run. A live gallery never gets a password: it keeps its own access.
 * @param {ShareWizard} w
 * @returns {GalleryUploadRequest}
 */
export function buildUploadRequest(w) {
  const accessMode = w.isAppendMode() ? 'link' : w.accessMode();
  return galleryFields(w, { clientDraftId: w.clientDraftId, targetGalleryId: w.targetGalleryId, accessMode,
    password: accessMode === 'password' ? w.password.trim() : null,
    productPrices: uploadProductPrices(w.productRows, w.customRetailMinor, !!w.account.isPartner) });
}

/**
 * Starts the upload ("Upload Gallery" or "Add Photos to Gallery"); one at a time.
 * @param {ShareWizard} w
 * @returns {Promise<void>}
 */
export async function startUpload(w) {
  if (w.uploading || w.startingUpload) return;
  w.startingUpload = true;
  const seq = w.openSeq;
  try {
    if (!w.account.signedIn && !w.account.termsAccepted) {
      if (!w.termsCheckboxChecked) {
        if (w.shownSteps().some((s) => s.num === 3)) w.moveTo(3);
        w.toast('Please accept Terms of Use before uploading.', true);
        return;
      }
      const version = w.account.requiredTermsVersion || DEFAULT_TERMS_VERSION;
      try {
        await w.api.galleryAcceptTerms(version);
        w.account = { ...w.account, termsAccepted: true };
      } catch (err) {
        if (seq !== w.openSeq) return;
        const text = `Could not accept Terms of Use (${version}): ${errorText(err)}`;
        w.uploadError = text;
        w.footerNotice = text;
        w.toast(text, true);
        w.api.galleryAccountStatus(false).then((a) => {
          if (seq !== w.openSeq || !a || typeof a !== 'object') return;
          w.account = a;
          w.render();
        }, () => {});
        w.render();
        return;
      }
      if (seq !== w.openSeq) return;
    }
    // A new gallery's run names its saved draft, so that a retry after a failure
    // continues the same server gallery instead of making another.
    if (!w.isAppendMode()) {
      await flushDraftSave(w);
      if (seq !== w.openSeq) return;
    }
    w.uploading = true;
    w.uploadPaused = false;
    w.uploadError = null;
    w.uploadProgress = null;
    w.render();
    let result;
    try {
      result = await w.api.galleryUploadAndPublish(buildUploadRequest(w));
    } catch (err) {
      if (seq !== w.openSeq) return;
      w.uploading = false;
      w.uploadError = errorText(err);
      w.render();
      return;
    }
    if (seq !== w.openSeq) return;
    w.uploading = false;
    w.published = result;
    const key = w.opts.updateKey;
    if (result?.appended && key) {
      try {
        localStorage.setItem(`${key}:published`, new Date().toLocaleString());
        localStorage.removeItem(key);
      } catch {
        // the review offers the list again
      }
    }
    if (result?.clientDraftId) w.clientDraftId = result.clientDraftId;
    w.resumableDraft = null;
    w.messageTouched = false;
    w.toast(result?.appended ? `Added ${result.uploadedCount} photos (${result.skippedDuplicates} duplicates skipped)` : 'Gallery is live!');
    w.currentStep = 5;
    w.footerNotice = null;
    w.render();
  } finally {
    w.startingUpload = false;
  }
}

/**
 * The three bars of a run from its last progress event.
 * @param {GalleryUploadProgress | null} p
 * @param {number} photos included photos
 * @returns {{ title: string, fill: number, text: string }[]}
 */
export function progressBars(p, photos) {
  const h = p?.totalPhotos || photos || 1;
  const stage = p?.stage ?? 'starting';
  const pct = (/** @type {number} */ a, /** @type {number} */ b) => Math.min(100, Math.round((a / b) * 100));
  let fill1 = 0;
  let text1 = `0 of ${h}`;
  if (p && stage === 'preparing') {
    fill1 = pct(p.preparedCount || 0, h);
    text1 = fill1 >= 100 ? `Prepared · ${h} of ${h}` : `${p.preparedCount || 0} of ${h} (${fill1}%)`;
  } else if (p && stage !== 'starting') {
    fill1 = 100;
    text1 = `Prepared · ${h} of ${h}`;
  }
  let fill2;
  let text2 = 'Waiting…';
  const pt = p?.previewsTotalBytes || 0;
  if (pt > 0) {
    fill2 = pct(p.previewsUploadedBytes || 0, pt);
    text2 = fill2 >= 100 ? `Uploaded · ${formatBytes(pt)} of ${formatBytes(pt)}`
      : `${formatBytes(p.previewsUploadedBytes || 0)} of ${formatBytes(pt)}`;
  } else {
    fill2 = ['uploading_originals', 'verifying', 'publishing'].includes(stage) ? 100 : 0;
  }
  let fill3 = 0;
  let text3 = 'Waiting…';
  const ot = p?.originalsTotalBytes || 0;
  if (ot > 0) {
    fill3 = pct(p.originalsUploadedBytes || 0, ot);
    text3 = `${formatBytes(p.originalsUploadedBytes || 0)} of ${formatBytes(ot)}`;
    if (p.bytesPerSec > 0) text3 += ` · ${(p.bytesPerSec / 1048576).toFixed(1)} MB/s`;
  }
  return [{ title: '1 · Preparing previews', fill: fill1, text: text1 }, { title: '2 · Preview photos', fill: fill2, text: text2 },
    { title: '3 · Originals ZIP', fill: fill3, text: text3 }];
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
function progressView(w) {
  const bars = progressBars(w.uploadProgress, w.includedEntries().length);
  const note = w.isAppendMode()
    ? 'Your original photos stay on your PC. Zelnor Select uploads copies. Back pauses the upload so you can edit earlier steps; Cancel stops adding photos; the gallery stays as it was.'
    : 'Your original photos stay on your PC. Zelnor Select uploads copies. Back pauses the upload so you can edit earlier steps; Cancel removes this gallery and its uploaded files.';
  return '<div class="sw-card sw-progress">'
    + bars.map((b, i) => `<div class="sw-bar" data-bar="${i + 1}"><div class="sw-bar-head"><span>${e(b.title)}</span>`
      + `<span class="sw-bar-text">${e(b.text)}</span></div><div class="sw-bar-track"><div class="sw-bar-fill" style="width:${b.fill}%"></div></div></div>`).join('')
    + `<div class="sw-progress-foot"><span class="sw-progress-msg" id="sw-progress-msg">${e(w.uploadPaused ? 'Upload paused.'
      : (w.uploadProgress?.message || 'Uploading your gallery…'))}</span>`
    + `<button type="button" class="sp-btn" id="sw-pause">${w.uploadPaused ? 'Resume' : 'Pause'}</button></div></div>`
    + `<div class="sw-note">${e(note)}</div>`;
}

/**
 * @param {string} icon
 * @param {string} label
 * @param {string} main markup
 * @param {string} second markup
 * @param {number} step
 * @returns {string}
 */
const reviewRow = (icon, label, main, second, step) => `<div class="sw-review-row" data-edit-row="${step}"><span class="sw-review-icon">${icon}</span>`
  + `<div class="sw-review-text"><div class="sw-review-label">${e(label)}</div><div class="sw-review-main">${main}</div>`
  + `<div class="sw-review-second">${second}</div></div><button type="button" class="sp-btn sw-edit" data-edit="${step}">Edit</button></div>`;

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
function reviewView(w) {
  const included = w.includedEntries();
  const size = included.reduce((s, p) => s + (p.sizeBytes || 0), 0);
  const cover = w.allPool.find((p) => p.displayPath === w.coverPath);
  const rows = [reviewRow('🖼', 'Photos', e(`${countText(included.length, 'photo')} · ${formatBytes(size)}`),
    e(cover ? `Cover: ${cover.fileName}` : '—'), 1)];
  if (w.isAppendMode()) {
    const g = w.existingGalleries.find((x) => x.id === w.targetGalleryId);
    rows.push(reviewRow('📁', 'Destination', e(g?.title || w.targetGalleryId),
      `<button type="button" class="sp-btn" id="sw-jpeg-check">Check JPEG duplicates</button>`
      + `<div class="sw-jpeg-log" id="sw-jpeg-log">${e(w.jpegCheckText ?? 'RAW exports are checked after conversion.')}</div>`, 1));
  } else {
    const title = w.titleText();
    const p = w.pricing();
    const pw = w.accessMode() === 'password';
    rows.push(reviewRow('🏷', 'Gallery', e(`${title || 'Gallery'} · ${localeLabel(w.locale)}`),
      e(`Photographer: ${w.authorName.trim() || w.account.displayName || '—'} · ${galleryHost()}/g/${gallerySlug(title)}`), 2));
    rows.push(reviewRow('👤', 'Client', e(w.clientName.trim() || '—'),
      e(w.clientEmail.trim() || 'No email — you can send or copy the message in the final step'), 2));
    rows.push(reviewRow(pw ? '🔒' : '🔗', 'Access', `<span class="${pw ? 'green' : 'amber'}">${e(pw ? 'Password protected' : 'Open link — no password')}</span>`,
      e(pw ? 'Clients enter the gallery password to open and download' : 'Anyone with the link can open and download'), 2));
    rows.push(reviewRow('🖨', 'Print sales', e(`On · ${formatEuro(minRetailMinor(w.productRows, p))} – ${formatEuro(maxRetailMinor(w.productRows, p))}`),
      e(`${w.productRows.length} framed formats · client orders directly`), 3));
    if (w.account.isPartner) {
      const on = w.giftEnabled && w.giftEur > 0;
      rows.push(reviewRow('🎁', 'First-print gift', e(on ? `${w.giftEur} € · ${w.giftDays} days` : 'Off'),
        e(on ? 'Paid by you, from your profit on the first order' : 'Standard prices shown to client'), 4));
    }
  }
  return (w.uploadError ? `<div class="sw-banner error" id="sw-upload-error">${e(`Upload failed: ${w.uploadError}`)}</div>` : '')
    + `<div class="sw-card sw-review">${rows.join('')}</div>`
    + '<div class="sw-note">After upload, photos, prices and access can only be changed from Manage Gallery.</div>';
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
function liveView(w) {
  const r = w.published;
  const title = w.titleText() || 'Gallery';
  const n = r.uploadedCount || w.includedEntries().length;
  const link = r.shareUrl || `https://${galleryHost()}/g/${gallerySlug(title)}`;
  const pw = r.password || (w.accessMode() === 'password' ? w.password.trim() : '');
  return '<div class="sw-card sw-live">'
    + `<div class="sw-live-title">${e(`✓ “${title}” is live`)}</div>`
    + `<div class="sw-live-sub">${e(`${n} photos · nothing has been sent to your client yet`)}</div>`
    + '<label class="sw-label" for="sw-live-link">Gallery link</label><div class="sw-pw-row">'
    + `<input class="sp-input sw-mono" id="sw-live-link" readonly value="${e(link)}"><button type="button" class="sp-btn" id="sw-live-copy-link">Copy</button></div>`
    + '<label class="sw-label" for="sw-live-password">Password</label><div class="sw-pw-row">'
    + `<input class="sp-input sw-mono" id="sw-live-password" readonly value="${e(pw || 'No password — open link')}">`
    + `<button type="button" class="sp-btn" id="sw-live-copy-pw"${pw ? '' : ' disabled'}>Copy</button></div>`
    + '<div class="sw-row-buttons"><button type="button" class="sp-btn" id="sw-live-open">Open Gallery ↗</button>'
    + '<button type="button" class="sp-btn" id="sw-live-manage">Manage Gallery…</button></div>'
    + '<div class="sw-help-line">Clients can view, download, and order museum-framed prints.</div></div>'
    + '<div class="sw-note">Next: prepare your client offer. Choose a featured framed print on the wall, then send a personal message.</div>';
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
export function renderStep5ReviewUpload(w) {
  if (w.uploading) return progressView(w);
  if (w.published) return liveView(w);
  return reviewView(w);
}

/**
 * The duplicate check of an append: a label per photo from the service's gallery.
 * @param {ShareWizard} w
 * @param {HTMLButtonElement} button
 */
async function checkGalleryJpegs(w, button) {
  const target = w.targetGalleryId;
  if (!target || w.uploading) return;
  const seq = ++w.jpegCheckSeq;
  button.disabled = true;
  const log = w.overlay?.querySelector('#sw-jpeg-log');
  if (log) log.textContent = 'Reading JPEGs and gallery…';
  const included = w.includedEntries();
  let text;
  try {
    const labels = await w.api.checkGalleryJpegs(target, included.map((p) => p.fileId), !w.account.signedIn);
    const list = Array.isArray(labels) ? labels : [];
    const k = list.filter((l) => l === ALREADY).length;
    text = [`${k} already published · final check during upload.`,
      ...included.map((p, i) => `${list[i] ?? ''} · ${p.fileName}`)].join('\n');
  } catch (err) {
    text = `Check unavailable. ${errorText(err)}`;
  }
  if (seq !== w.jpegCheckSeq || !button.isConnected || w.targetGalleryId !== target) return;
  w.jpegCheckText = text;
  const now = w.overlay?.querySelector('#sw-jpeg-log');
  if (now) now.textContent = text;
  button.disabled = false;
}

/**
 * @param {ShareWizard} w
 * @param {HTMLElement} body
 * @returns {void}
 */
export function bindStep5(w, body) {
  const click = (/** @type {string} */ sel, /** @type {(ev: Event) => void} */ fn) => body.querySelector(sel)?.addEventListener('click', fn);
  for (const b of body.querySelectorAll('[data-edit]')) {
    b.addEventListener('click', () => w.goToStep(Number(/** @type {HTMLElement} */ (b).dataset.edit)));
  }
  click('#sw-jpeg-check', (ev) => {
    ev.stopPropagation();
    checkGalleryJpegs(w, /** @type {HTMLButtonElement} */ (ev.currentTarget));
  });
  click('#sw-pause', async () => {
    w.uploadPaused = !w.uploadPaused;
    try {
      await w.api.galleryUploadPause(w.uploadPaused);
    } catch {
      // the run reports its own state
    }
    w.render();
  });
  const r = w.published;
  if (!r) return;
  click('#sw-live-copy-link', async () => {
    await w.copyText(r.shareUrl || '');
    w.toast('Gallery link copied');
  });
  click('#sw-live-copy-pw', async () => {
    const pw = r.password || (w.accessMode() === 'password' ? w.password.trim() : '');
    if (!pw) return;
    await w.copyText(pw);
    w.toast('Password copied');
  });
  click('#sw-live-open', () => { if (r.shareUrl) w.openGalleryLink(r.shareUrl, null); });
  click('#sw-live-manage', () => openPortalOrLink(w, 'galleries', 'Zelnor Dorazer — My Galleries', galleryWebUrl('/photographer/'),
    galleryWebUrl('/photographer/')));
}
