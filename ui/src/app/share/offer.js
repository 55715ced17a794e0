// Steps 6 and 7 of the share wizard, once the gallery is live: one photo
// shown as a framed print on a wall at its size, with its price; then the
// client message in the gallery's language, its preview, and its delivery
// (the service's e-mail, a curated offer link, the clipboard or the mail
// program).

import { formatEuro, galleryHost, gallerySlug, isValidEmail } from '../../core/gallery.js';
import { GALLERY_LOCALES, buildMessage, frameColorWord, localizeDecimal, orderPrintCta, templatesFor } from '../../core/gallery-locales.js';
import { aspectOf, aspectText, featuredDisplayRows, formatOfferSizeLabel, framedPrintBox, outerCmForRow } from '../../core/featured-print.js';
import { pathKey } from '../../core/paths.js';
import { effectiveGiftMinorForRetail, netCreditMinor, netRewardMinor, retailMinorForRow } from '../../core/prices.js';
import { escapeHtml } from '../../core/text.js';
import { assetUrl, previewUrl, thumbUrl } from '../../core/urls.js';
import { openDialog } from '../../ui/dialog.js';
import { openExternalUrl } from '../../ui/external.js';
import { errorText } from '../../ui/toasts.js';

/** @typedef {import('../share-wizard.js').ShareWizard} ShareWizard */
/** @typedef {import('../../core/types.js').Photo} Photo */
/** @typedef {import('../../core/prices.js').ProductRow} ProductRow */
/** @typedef {import('../../core/featured-print.js').Aspect} Aspect */

const e = escapeHtml;
const SELF_EMAIL_KEY = 'zs_wizard_self_email_v1';
const FRAMES = /** @type {('black' | 'white' | 'oak')[]} */ (['black', 'white', 'oak']);
const CAPITAL = { black: 'Black', white: 'White', oak: 'Oak' };
const STYLES = [['delivery', 'Gallery + Print'], ['only', 'Gallery only'], ['reminder', 'Reminder']];

/** @returns {string} the photographer's own address, "" when none is stored */
export function loadSelfEmail() {
  try {
    return localStorage.getItem(SELF_EMAIL_KEY) || '';
  } catch {
    return '';
  }
}

/**
 * @param {string} address stored trimmed when not empty
 * @returns {void}
 */
export function saveSelfEmail(address) {
  const a = String(address ?? '').trim();
  if (!a) return;
  try {
    localStorage.setItem(SELF_EMAIL_KEY, a);
  } catch {
    // kept for this opening only
  }
}

/**
 * @typedef {Object} FeaturedChoice
 * @property {Photo[]} candidates the included photos, cover first
 * @property {Photo | undefined} photo
 * @property {Aspect} aspect
 * @property {ProductRow[]} offered
 * @property {ProductRow | undefined} row
 * @property {string} label "76 × 56 cm"
 */

/**
 * The featured photo, its aspect and the size chosen for it.
 * @param {ShareWizard} w
 * @returns {FeaturedChoice}
 */
export function featuredChoice(w) {
  const included = w.includedEntries();
  const cover = included.find((p) => p.displayPath === w.coverPath);
  const candidates = cover ? [cover, ...included.filter((p) => p !== cover)] : included;
  const photo = candidates.find((p) => p.displayPath === w.featuredPath) ?? candidates[0];
  const aspect = aspectOf(photo ? w.featuredAspectDims.get(photo.displayPath) : null);
  const offered = featuredDisplayRows(w.productRows, aspect);
  const row = offered.find((r) => r.sizeKey === w.featuredSizeKey) ?? offered.find((r) => r.popular)
    ?? offered[1] ?? offered[0] ?? w.productRows[0];
  return { candidates, photo, aspect, offered, row, label: row ? formatOfferSizeLabel(row, aspect.portrait, aspect.fourThree) : '' };
}

/**
 * The rail's summary of step 6.
 * @param {ShareWizard} w
 * @returns {string}
 */
export function featuredSummary(w) {
  const c = featuredChoice(w);
  return `${c.label} · ${CAPITAL[w.featuredFrameColor]}`;
}

/**
 * @param {ShareWizard} w
 * @param {ProductRow} row
 * @returns {{ retail: number, gift: number, pays: number, profit: number }}
 */
function offerPrices(w, row) {
  const p = w.pricing();
  const retail = retailMinorForRow(row, p);
  const gift = effectiveGiftMinorForRetail(retail, row.baseMinor, p);
  const profit = Math.max(0, netRewardMinor(retail, row.baseMinor, w.pricebookVatBp) - netCreditMinor(gift, w.pricebookVatBp));
  return { retail, gift, pays: Math.max(0, retail - gift), profit };
}

/**
 * @param {'black' | 'white' | 'oak'} colour
 * @returns {string} the oak frame's border picture, through the asset route
 */
const oakBorder = (colour) => (colour === 'oak' ? `border-image:url('${assetUrl('frame-oak.jpg')}') 18 round;` : '');

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
export function renderStep6FeaturedPrint(w) {
  const c = featuredChoice(w);
  if (c.photo && w.featuredPath !== c.photo.displayPath) w.featuredPath = c.photo.displayPath;
  if (!c.row || !c.photo) return '<div class="sw-card">No photo to feature.</div>';
  w.featuredSizeKey = c.row.sizeKey;
  const { retail, gift, pays, profit } = offerPrices(w, c.row);
  const box = framedPrintBox(outerCmForRow(c.row, c.aspect.fourThree), c.aspect);
  const colour = w.featuredFrameColor;
  const partner = !!w.account.isPartner;
  const caption = [c.row.name, c.label, colour, `${localizeDecimal(c.row.matCm, w.locale)} cm mat`, '10 mm border'].join(' · ');
  const thumbs = c.candidates.slice(0, 42).map((p) => `<button type="button" class="sw-pick${p === c.photo ? ' active' : ''}" `
    + `data-path="${e(p.displayPath)}" title="${e(p.fileName)}"><img alt="" src="${e(thumbUrl(p.fileId, p.versionKey))}"></button>`).join('');
  const sizes = c.offered.map((r) => {
    const pr = offerPrices(w, r);
    return `<button type="button" class="sw-size${r === c.row ? ' active' : ''}" data-size="${e(r.sizeKey)}">`
      + `<span class="sw-size-label">${e(formatOfferSizeLabel(r, c.aspect.portrait, c.aspect.fourThree))}${r.popular ? ' ★' : ''}</span>`
      + `<span class="sw-size-sub">${e(`${r.name} · ${localizeDecimal(r.matCm, w.locale)} cm mat`)}</span>`
      + `<span class="sw-size-price">${e(formatEuro(pr.pays))}</span></button>`;
  }).join('');
  const frames = FRAMES.map((f) => `<button type="button" class="sw-frame-card${f === colour ? ' active' : ''}" data-frame="${f}">`
    + `<span class="sw-swatch swatch-${f}"${f === 'oak' ? ` style="background-image:url('${e(assetUrl('frame-oak.jpg'))}')"` : ''}></span>`
    + `<span>${CAPITAL[f]}</span></button>`).join('');
  return '<div class="sw-offer">'
    + `<div class="sw-wall" id="sw-wall" style="background-image:url('${e(assetUrl('room-wood.jpg'))}')"><div class="sw-spot"></div>`
    + `<div class="sw-framed frame-${colour}" id="sw-framed" style="width:${box.width}px;height:${box.height}px;border-width:${box.frame}px;${oakBorder(colour)}">`
    + `<div class="sw-mat" style="padding:${box.mat}px"><div class="sw-paper" style="padding:${box.paper}px">`
    + `<img class="sw-featured-img" id="sw-featured-img" alt="" src="${e(previewUrl(c.photo.fileId, 'fast', c.photo.versionKey))}"></div></div>`
    + '<div class="sw-glass"></div></div>'
    + `<div class="sw-tag"><b>${e(formatEuro(pays))}</b>${gift > 0 ? ` <s>${e(formatEuro(retail))}</s>` : ''}`
    + `${partner ? `<span class="sw-tag-profit">${e(`Your profit +${formatEuro(profit)}`)}</span>` : ''}</div></div>`
    + `<div class="sw-caption" id="sw-caption">${e(caption)}</div>`
    + '<div class="sw-offer-controls">'
    + `<div class="sw-section-head"><span>Photo (cover first)</span></div><div class="sw-picks">${thumbs}</div>`
    + `<div class="sw-section-head"><span>${e(`Size · ${aspectText(c.aspect)}${gift > 0 ? ' (after gift)' : ''}`)}</span></div>`
    + `<div class="sw-sizes">${sizes}</div>`
    + `<div class="sw-section-head"><span>Frame</span></div><div class="sw-frames">${frames}</div>`
    + '<div class="sw-summary">'
    + `<div><span>Price</span><span>${e(formatEuro(retail))}</span></div>`
    + (gift > 0 ? `<div><span>Your gift</span><span>${e(`−${formatEuro(gift)}`)}</span></div>` : '')
    + `<div class="sw-pays"><span>Client pays</span><span>${e(formatEuro(pays))}</span></div>`
    + (partner ? `<div><span>You earn</span><span>${e(`+${formatEuro(profit)}`)}</span></div>` : '')
    + '</div></div></div>';
}

/**
 * @param {ShareWizard} w
 * @param {HTMLElement} body
 * @returns {void}
 */
export function bindStep6(w, body) {
  const pick = (/** @type {string} */ sel, /** @type {(b: HTMLElement) => void} */ fn) => {
    for (const b of body.querySelectorAll(sel)) {
      b.addEventListener('click', () => {
        fn(/** @type {HTMLElement} */ (b));
        w.curatedOfferUrl = null;
        w.render();
      });
    }
  };
  pick('[data-path]', (b) => { w.featuredPath = b.dataset.path; });
  pick('[data-size]', (b) => { w.featuredSizeKey = b.dataset.size; });
  pick('[data-frame]', (b) => { w.featuredFrameColor = /** @type {'black' | 'white' | 'oak'} */ (b.dataset.frame); });
  const img = /** @type {HTMLImageElement | null} */ (body.querySelector('#sw-featured-img'));
  const path = w.featuredPath;
  const record = () => {
    if (!img.naturalWidth || !path || w.featuredAspectDims.has(path) || !w.overlay) return;
    w.featuredAspectDims.set(path, { width: img.naturalWidth, height: img.naturalHeight });
    w.render();
  };
  if (img) {
    if (img.complete) record();
    else img.addEventListener('load', record, { once: true });
  }
}

// ---- step 7 ----

/**
 * @param {ShareWizard} w
 * @returns {string | null} the password the message and the link bar show
 */
function galleryPassword(w) {
  return w.published?.password || (w.accessMode() === 'password' ? w.password.trim() : '') || null;
}

/**
 * The subject and text from the locale's templates.
 * @param {ShareWizard} w
 * @returns {{ subject: string, body: string }}
 */
export function buildDefaultMessage(w) {
  const c = featuredChoice(w);
  const pw = galleryPassword(w);
  return buildMessage({
    locale: w.locale, style: w.offerStyle, title: w.titleText() || 'Gallery',
    count: w.published?.uploadedCount || w.includedEntries().length,
    size: c.label.replace(/ cm$/, ''), colour: w.featuredFrameColor, matCm: c.row?.matCm ?? '',
    gift: w.account.isPartner && w.giftEnabled ? Math.max(0, w.giftEur) : 0, giftDays: w.giftDays,
    password: pw && w.includePasswordInMsg ? pw : null, clientName: w.clientName,
    author: w.authorName.trim() || w.account.displayName || '',
  });
}

/**
 * @param {ShareWizard} w
 * @returns {string} the link the client gets
 */
function shownLink(w) {
  return w.curatedOfferUrl || w.published?.shareUrl
    || `https://${galleryHost()}/g/${gallerySlug(w.galleryTitle.trim() || w.clientName.trim())}`;
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
function messagePreview(w) {
  const t = templatesFor(w.locale);
  const paras = w.emailMessage.split(/\n{2,}/).filter((p) => p.length);
  const para = (/** @type {string} */ p) => `<p>${e(p).replace(/\n/g, '<br>')}</p>`;
  let mock = '';
  const c = featuredChoice(w);
  const photo = c.photo ?? w.includedEntries()[0];
  if (w.offerStyle === 'delivery' && photo && c.row) {
    const { retail, gift, pays } = offerPrices(w, c.row);
    const caption = [c.row.name, c.label, frameColorWord(w.locale, w.featuredFrameColor),
      `${localizeDecimal(c.row.matCm, w.locale)} cm mat`].join(' · ');
    mock = `<div class="sw-mock"><div class="sw-mock-frame frame-${w.featuredFrameColor}" style="${oakBorder(w.featuredFrameColor)}">`
      + `<div class="sw-mock-mat"><img alt="" src="${e(thumbUrl(photo.fileId, photo.versionKey))}"></div></div>`
      + `<div class="sw-mock-caption">${e(caption)}</div>`
      + `<div class="sw-mock-price"><b>${e(formatEuro(pays))}</b>${gift > 0 ? ` <s>${e(formatEuro(retail))}</s> <span class="sw-badge">${e(`−${formatEuro(gift)} gift`)}</span>` : ''}</div>`
      + `<div class="sw-mock-cta">${e(orderPrintCta(w.locale))}</div></div>`;
  }
  return '<div class="sw-preview" id="sw-preview"><div class="sw-preview-head"><b>Preview</b> — what your client will see</div>'
    + `<div class="sw-preview-from"><b>From:</b> ${e(w.authorName.trim() || w.account.displayName || 'Zelnor Dorazer')}</div>`
    + `<div class="sw-preview-subject" id="sw-preview-subject">${e(w.emailSubject)}</div>`
    + paras.slice(0, 2).map(para).join('')
    + `<div class="sw-preview-cta">${e(t.ctaGallery)}</div>`
    + paras.slice(2).map(para).join('')
    + mock + '</div>';
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
export function renderStep7MessageSend(w) {
  if (!w.messageTouched) {
    const m = buildDefaultMessage(w);
    w.emailSubject = m.subject;
    w.emailMessage = m.body;
  }
  const link = shownLink(w);
  const pw = galleryPassword(w);
  const busy = w.sendingEmail ? ' disabled' : '';
  const styles = STYLES.map(([v, label]) => `<button type="button" class="sw-seg-btn${w.offerStyle === v ? ' active' : ''}" data-style="${v}">${e(label)}</button>`).join('');
  const locales = GALLERY_LOCALES.map((l) => `<option value="${l.code}"${l.code === w.locale ? ' selected' : ''}>${e(l.label)}</option>`).join('');
  return '<div class="sw-linkbar"><span class="sw-live-dot">●</span>'
    + `<span class="sw-link-text" id="sw-link-text" title="${e(link)}">${e(link.replace(/^https?:\/\//, ''))}</span>`
    + '<button type="button" class="sp-btn" id="sw-copy-link">Copy Link</button><span class="sw-spacer"></span>'
    + (pw ? `<span class="sw-mono">${e(pw)}</span><button type="button" class="sp-btn" id="sw-copy-pw">Copy</button>` : '<span>Open link</span>')
    + '</div><div class="sw-msg-cols"><div class="sw-msg-left" id="sw-msg-left">'
    + '<div class="sw-section-head"><span>Message</span></div>'
    + `<div class="sw-seg">${styles}</div>`
    + `<div class="sw-row-buttons"><select class="sp-input" id="sw-msg-locale">${locales}</select>`
    + `<button type="button" class="sp-btn" id="sw-edit-toggle">${w.editMessageMode ? 'Done Editing' : 'Edit Text…'}</button></div>`
    + `<div class="sw-section-head"><span>Subject</span>${w.messageTouched ? '<button type="button" class="sp-btn" id="sw-reset-msg">Reset to template</button>' : ''}</div>`
    + `<input class="sp-input" id="sw-subject" type="text" value="${e(w.emailSubject)}">`
    + (pw ? `<label class="sw-check"><input type="checkbox" id="sw-include-pw"${w.includePasswordInMsg ? ' checked' : ''}> Include the password in the message</label>` : '')
    + '<div class="sw-card sw-self"><div class="sw-section-head"><span>Send to myself first</span><span class="sw-pill active">Recommended</span></div>'
    + '<div class="sw-help-line">Check it in your inbox, then forward it to your client from your own email.</div>'
    + `<div class="sw-pw-row"><input class="sp-input" id="sw-self-email" type="email" placeholder="me@example.com" value="${e(w.selfEmail)}">`
    + `<button type="button" class="sp-btn primary" id="sw-send-me"${busy}>Send to Me</button></div></div>`
    + '<div class="sw-section-head"><span>Or share it another way</span></div>'
    + '<div class="sw-row-buttons"><button type="button" class="sp-btn" id="sw-copy-wa">Copy for WhatsApp</button>'
    + '<button type="button" class="sp-btn" id="sw-open-mail">Open in Mail</button></div>'
    + `<div class="sw-pw-row"><input class="sp-input" id="sw-client-email2" type="email" placeholder="client@example.com" value="${e(w.clientEmail)}">`
    + `<button type="button" class="sp-btn" id="sw-send-client"${busy}>${w.sendingEmail ? 'Sending…' : 'Send to Client'}</button></div>`
    + '<div class="sw-help-line">Sent by Zelnor Dorazer on your behalf. Replies go to you.</div>'
    + (w.sentLog.length ? `<div class="sw-sent-log" id="sw-sent-log">${w.sentLog.map((t) => `<div>${e(`✓ ${t}`)}</div>`).join('')}</div>` : '')
    + '</div><div class="sw-msg-right" id="sw-msg-right">'
    + (w.editMessageMode ? `<div class="sw-section-head"><span>Edit message text</span></div><textarea class="sp-input sw-message" id="sw-message">${e(w.emailMessage)}</textarea>`
      : messagePreview(w))
    + '</div></div>';
}

/**
 * The card that asks before an edited message is rebuilt; "Keep Edits" is the default.
 * @returns {Promise<boolean>} true only for "Replace"
 */
export function confirmOverwriteManualMessage() {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (/** @type {boolean} */ v) => {
      if (answered) return;
      answered = true;
      resolve(v);
    };
    const d = openDialog({
      className: 'sw-replace-card', title: 'Replace your edited message?',
      content: '<div class="dialog-text">Switching the message style or language will overwrite your custom edits.</div>',
      buttons: [
        { label: 'Replace', onClick: (dlg) => { answer(true); dlg.close(); } },
        { label: 'Keep Edits', role: 'default', onClick: (dlg) => { answer(false); dlg.close(); } },
      ],
      onClose: () => answer(false),
    });
    d.card.style.width = '400px';
  });
}

/**
 * The curated offer of this gallery and choice.
 * @param {ShareWizard} w
 * @param {boolean} send
 * @param {string | null} recipient
 * @returns {import('../../core/types.js').CuratedOfferRequest}
 */
function offerRequest(w, send, recipient) {
  const c = featuredChoice(w);
  const ids = w.published?.assetIdsByPath ?? {};
  const path = c.photo?.displayPath;
  const asset = path ? (ids[path] ?? Object.entries(ids).find(([k]) => pathKey(k) === pathKey(path))?.[1]) : undefined;
  return {
    galleryId: w.published.galleryId, assetIds: asset ? [asset] : [], sizeLabel: c.label, frameColor: w.featuredFrameColor,
    creditMinor: w.activeGiftMinor(), creditDays: w.giftDays, preset: w.offerStyle === 'reminder' ? 'seasonal' : 'delivery',
    locale: w.locale, customSubject: w.emailSubject, customMessage: w.emailMessage, sendEmail: send, recipientEmail: recipient,
  };
}

/**
 * The link to share: a curated offer for a signed-in account, else the gallery's link.
 * @param {ShareWizard} w
 * @returns {Promise<string>}
 */
export async function ensureShareOrOfferUrl(w) {
  const share = w.published?.shareUrl || '';
  if (!w.published || !w.account.signedIn || w.offerStyle === 'only') return share;
  if (w.curatedOfferUrl) return w.curatedOfferUrl;
  try {
    const answer = await w.api.galleryCreateCuratedOffer(offerRequest(w, false, null));
    if (typeof answer?.url === 'string' && answer.url.startsWith('https://')) {
      w.curatedOfferUrl = answer.url;
      const t = w.overlay?.querySelector('#sw-link-text');
      if (t) {
        t.textContent = answer.url.replace(/^https?:\/\//, '');
        t.setAttribute('title', answer.url);
      }
      return answer.url;
    }
  } catch {
    // the gallery's own link
  }
  return share;
}

/**
 * Sends the message to the address: a curated offer by e-mail for a
 * signed-in account, else the service's invitation.
 * @param {ShareWizard} w
 * @param {string} address
 * @param {boolean} test to the photographer
 * @returns {Promise<void>}
 */
export async function sendEmail(w, address, test) {
  if (!w.published || w.sendingEmail) return;
  if (test) saveSelfEmail(address);
  w.sendingEmail = true;
  w.render();
  const seq = w.openSeq;
  try {
    if (w.account.signedIn && (w.offerStyle === 'delivery' || w.offerStyle === 'reminder')) {
      const answer = await w.api.galleryCreateCuratedOffer(offerRequest(w, true, address));
      if (typeof answer?.url === 'string') w.curatedOfferUrl = answer.url;
    } else {
      await w.api.gallerySendInvitation(w.published.galleryId, address, test);
    }
    if (seq !== w.openSeq) return;
    const text = test ? `Preview queued for ${address}` : `Queued for ${address}`;
    w.sentLog.push(text);
    w.toast(text);
  } catch (err) {
    if (seq === w.openSeq) w.toast(`Email failed: ${errorText(err)}`, true);
  } finally {
    if (seq === w.openSeq) {
      w.sendingEmail = false;
      w.render();
    }
  }
}

/**
 * A style or language change; an edited message is replaced only when the user says so.
 * @param {ShareWizard} w
 * @param {() => void} apply
 */
async function changeMessageKind(w, apply) {
  if (w.messageTouched && !(await confirmOverwriteManualMessage())) {
    w.render();
    return;
  }
  apply();
  w.curatedOfferUrl = null;
  w.messageTouched = false;
  w.render();
}

/**
 * @param {ShareWizard} w
 * @param {HTMLElement} body
 * @returns {void}
 */
export function bindStep7(w, body) {
  const click = (/** @type {string} */ sel, /** @type {() => void} */ fn) => body.querySelector(sel)?.addEventListener('click', fn);
  const input = (/** @type {string} */ sel, /** @type {(v: string) => void} */ fn) => body.querySelector(sel)
    ?.addEventListener('input', (ev) => fn(/** @type {HTMLInputElement} */ (ev.target).value));
  click('#sw-copy-link', async () => {
    await w.copyText(w.curatedOfferUrl || w.published?.shareUrl || '');
    w.toast('Gallery link copied');
  });
  click('#sw-copy-pw', async () => {
    await w.copyText(w.published?.password || w.password.trim());
    w.toast('Password copied');
  });
  for (const b of body.querySelectorAll('[data-style]')) {
    b.addEventListener('click', () => {
      const v = /** @type {import('../../core/gallery-locales.js').OfferStyle} */ (/** @type {HTMLElement} */ (b).dataset.style);
      if (v !== w.offerStyle) changeMessageKind(w, () => { w.offerStyle = v; });
    });
  }
  body.querySelector('#sw-msg-locale')?.addEventListener('change', (ev) => {
    const v = /** @type {HTMLSelectElement} */ (ev.target).value;
    changeMessageKind(w, () => { w.locale = v; });
  });
  click('#sw-edit-toggle', () => {
    w.editMessageMode = !w.editMessageMode;
    w.render();
  });
  click('#sw-reset-msg', () => {
    w.messageTouched = false;
    w.render();
  });
  input('#sw-subject', (v) => {
    w.emailSubject = v;
    w.messageTouched = true;
    const s = body.querySelector('#sw-preview-subject');
    if (s) s.textContent = v;
  });
  input('#sw-message', (v) => {
    w.emailMessage = v;
    w.messageTouched = true;
  });
  body.querySelector('#sw-include-pw')?.addEventListener('change', (ev) => {
    w.includePasswordInMsg = /** @type {HTMLInputElement} */ (ev.target).checked;
    w.messageTouched = false;
    w.render();
  });
  input('#sw-self-email', (v) => {
    w.selfEmail = v;
    saveSelfEmail(v);
  });
  input('#sw-client-email2', (v) => { w.clientEmail = v; });
  click('#sw-copy-wa', async () => {
    const link = await ensureShareOrOfferUrl(w);
    await w.copyText(`${w.emailMessage}\n\n${link}`.trim());
    w.toast('Message copied for WhatsApp');
  });
  click('#sw-open-mail', async () => {
    const link = await ensureShareOrOfferUrl(w);
    const url = `mailto:${encodeURIComponent(w.clientEmail.trim())}?subject=${encodeURIComponent(w.emailSubject)}`
      + `&body=${encodeURIComponent(`${w.emailMessage}\n\n${link}`.trim())}`;
    Promise.resolve(openExternalUrl(w.bridge, url)).catch(() => {});
  });
  click('#sw-send-me', () => {
    if (!isValidEmail(w.selfEmail)) w.toast('Enter your email address first.', true);
    else sendEmail(w, w.selfEmail.trim(), true);
  });
  click('#sw-send-client', () => {
    if (!isValidEmail(w.clientEmail)) w.toast('Enter a valid client email address.', true);
    else sendEmail(w, w.clientEmail.trim(), false);
  });
}
