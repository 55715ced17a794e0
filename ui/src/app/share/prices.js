// Steps 3 and 4 of the share wizard: the framed-print price table (a
// partner's markup and typed prices with the profit after VAT, or the
// service's prices with a partner promotion), the terms consent of guests,
// and a partner's first-print gift. The price list itself is refreshed here.

import { formatEuro, galleryWebUrl } from '../../core/gallery.js';
import {
  clampVatBp, collectProductPricesPayload, effectiveGiftMinorForRetail, matchResumedPrices, netCreditMinor, netRewardMinor,
  parsePriceInput, productRowByKey, productRowsFromSalesPreview, retailMinorForRow,
} from '../../core/prices.js';
import { escapeHtml } from '../../core/text.js';

/** @typedef {import('../share-wizard.js').ShareWizard} ShareWizard */
/** @typedef {import('../../core/prices.js').ProductRow} ProductRow */
/** @typedef {import('../../core/prices.js').Pricing} Pricing */

const e = escapeHtml;
const MARKUP_PRESETS = [50, 75, 100, 125, 150];
const GIFT_PRESETS = [[20, 'Small'], [25, 'Balanced'], [30, 'Suggested'], [50, 'Generous']];

/**
 * What the price arithmetic reads of the wizard.
 * @param {ShareWizard} w
 * @returns {Pricing}
 */
export function pricingOf(w) {
  return { isPartner: !!w.account.isPartner, markupPercent: w.markupPercent, roundToNine: w.roundToNineEnabled,
    customRetailMinor: w.customRetailMinor, vatBp: w.pricebookVatBp, giftEnabled: w.giftEnabled, giftEur: w.giftEur };
}

/**
 * The typed prices of a draft.
 * @param {ShareWizard} w
 * @returns {Record<string, number> | null}
 */
export function pricesPayload(w) {
  return collectProductPricesPayload(w.productRows, w.customRetailMinor, !!w.account.isPartner, w.pricebookLiveLoaded);
}

/**
 * A resumed draft's prices, once the rows know them; they wait for the next list otherwise.
 * @param {ShareWizard} w
 * @returns {void}
 */
export function applyResumedPrices(w) {
  const taken = matchResumedPrices(w.productRows, w.pendingResumedProductPrices);
  if (!taken) return;
  Object.assign(w.customRetailMinor, taken);
  w.activeBulkPercent = null;
  w.pendingResumedProductPrices = null;
}

/**
 * @param {unknown} url
 * @param {RegExp} tail
 * @param {string} replacement
 * @returns {string | null} an https address with its short legal path made whole
 */
function legalUrl(url, tail, replacement) {
  if (typeof url !== 'string' || !url.startsWith('https://')) return null;
  return url.replace(tail, replacement);
}

/**
 * The price list and account facts from the service's sales preview; a
 * failure or an odd answer changes nothing.
 * @param {ShareWizard} w
 * @returns {Promise<void>}
 */
export async function loadLivePricebook(w) {
  const seq = w.openSeq;
  let answer;
  try {
    answer = await w.api.gallerySalesPreview('LT', w.locale, w.markupPercent * 100);
  } catch {
    return;
  }
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return;
  const a = /** @type {Record<string, any>} */ (answer);
  w.productRows = productRowsFromSalesPreview(a);
  w.pricebookLiveLoaded = w.productRows.some((r) => r.productIds.length > 0);
  const vat = a.tax?.vat_basis_points;
  if (typeof vat === 'number' && Number.isFinite(vat)) w.pricebookVatBp = clampVatBp(vat);
  if (seq !== w.openSeq || !w.overlay) return;
  applyResumedPrices(w);
  w.payoutsReady = a.payouts_ready !== false;
  const acc = { ...w.account };
  if (typeof a.terms_accepted === 'boolean') {
    acc.termsAccepted = a.terms_accepted;
    if (a.terms_accepted) w.termsCheckboxChecked = true;
  }
  if (typeof a.required_terms_version === 'string' && a.required_terms_version.trim()) {
    acc.requiredTermsVersion = a.required_terms_version.trim();
  }
  acc.termsUrl = legalUrl(a.terms_url, /\/terms\/?$/, '/terms-of-use/') ?? acc.termsUrl;
  acc.privacyUrl = legalUrl(a.privacy_url, /\/privacy\/?$/, '/privacy-policy/') ?? acc.privacyUrl;
  if (a.direct_sales_opportunity && typeof a.direct_sales_opportunity === 'object') {
    acc.directSalesOpportunity = a.direct_sales_opportunity;
  }
  w.account = acc;
  w.render();
}

/**
 * "+77.69 €" or "−5 €".
 * @param {number} minor
 * @returns {string}
 */
const signed = (minor) => `${minor < 0 ? '−' : '+'}${formatEuro(Math.abs(minor))}`;

/**
 * @param {number} part
 * @param {number} base
 * @returns {number} rounded percent of the base, 0 without one
 */
const pctOf = (part, base) => (base > 0 ? Math.round((part / base) * 100) : 0);

/**
 * A price field's euros: whole without decimals, else two.
 * @param {number} minor
 * @returns {string}
 */
const euroField = (minor) => (minor % 100 === 0 ? String(minor / 100) : (minor / 100).toFixed(2));

/**
 * @param {ShareWizard} w
 * @returns {boolean} some row's client price is below its production price
 */
function anyBelowCost(w) {
  const p = w.pricing();
  return w.productRows.some((r) => retailMinorForRow(r, p) < r.baseMinor);
}

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
export function renderStep3PrintPrices(w) {
  const partner = !!w.account.isPartner;
  const p = w.pricing();
  let bar;
  if (partner) {
    bar = '<div class="sw-markup-bar"><span class="sw-markup-label">Markup for all</span>'
      + MARKUP_PRESETS.map((v) => `<button type="button" class="sw-pill${w.activeBulkPercent === v ? ' active' : ''}" data-markup="${v}">+${v}%</button>`).join('')
      + `<input class="sp-input sw-markup-input" id="sw-markup" type="number" min="0" max="1000" step="25" value="${w.markupPercent}"><span>%</span>`
      + '<button type="button" class="sp-btn" id="sw-markup-apply">Apply to all</button>'
      + `<label class="sw-check"><input type="checkbox" id="sw-round9"${w.roundToNineEnabled ? ' checked' : ''}> Round to …9 €</label></div>`;
  } else {
    const opp = w.account.directSalesOpportunity;
    const profit = opp ? (opp.latest_profit_minor ?? opp.potential_profit_minor ?? 0) : 0;
    let text;
    let gold = false;
    if (opp && (opp.orders_count ?? 0) > 0 && profit > 0) {
      text = `A client just ordered a framed print! As a partner you will earn +${formatEuro(profit)} on your next order like this.`;
      gold = true;
    } else if (w.account.partnerApplicationStatus === 'pending') {
      text = 'Your partner application is under review. Until approved, prints are sold directly by Zelnor Dorazer.';
    } else {
      text = 'Want to set your own prices and earn? Apply as a partner (portfolio or Instagram review required).';
    }
    bar = `<div class="sw-promo${gold ? ' gold' : ''}"><span class="sw-promo-text">${e(text)}</span><span class="sw-spacer"></span>`
      + '<button type="button" class="sp-btn" id="sw-apply-partner">Apply as Partner…</button>'
      + (w.account.signedIn ? '' : '<button type="button" class="sp-btn primary" id="sw-sign-in">Sign In…</button>') + '</div>';
  }
  const rows = w.productRows.map((r) => {
    const retail = retailMinorForRow(r, p);
    const reward = netRewardMinor(retail, r.baseMinor, w.pricebookVatBp);
    const price = partner
      ? `<input class="sp-input sw-price" type="number" min="1" max="9999" id="sw-price-${e(r.sizeKey)}" data-size="${e(r.sizeKey)}" value="${euroField(retail)}"> €`
      : `<b>${e(formatEuro(retail))}</b>`;
    return `<tr data-size="${e(r.sizeKey)}"><td><div class="sw-row-name">${e(r.name)}${r.popular ? ' ★' : ''}</div>`
      + `<div class="sw-row-sub">${e(`${r.sizeLabel} cm · frame + ${r.matCm} cm mat`)}</div></td>`
      + (partner ? `<td>${e(formatEuro(r.baseMinor))}</td>` : '')
      + `<td class="sw-client-price">${price}</td>`
      + (partner ? `<td class="sw-profit" id="sw-profit-${e(r.sizeKey)}">${profitCell(reward, r.baseMinor)}</td>` : '')
      + '</tr>';
  }).join('');
  const below = partner && anyBelowCost(w);
  const terms = !w.account.signedIn && !w.account.termsAccepted
    ? '<div class="sw-card sw-terms"><label class="sw-check"><input type="checkbox" id="sw-terms"'
      + `${w.termsCheckboxChecked ? ' checked' : ''}> I hold the rights to these photos and agree to the Terms of Use and Privacy Policy</label>`
      + '<div class="sw-help-line">Allows printing framed orders for gallery recipients. Copyright stays yours.</div>'
      + '<div class="sw-row-buttons"><button type="button" class="sp-btn" id="sw-terms-open">Terms of Use…</button>'
      + '<button type="button" class="sp-btn" id="sw-privacy-open">Privacy Policy…</button></div></div>' : '';
  return '<div class="sw-card"><label class="sw-check"><input type="checkbox" checked disabled> Framed prints included in this gallery</label>'
    + '<div class="sw-help-line">Your client can order museum-framed prints of any photo. Zelnor Dorazer produces and delivers; you earn the difference.</div></div>'
    + bar
    + '<table class="sw-price-table"><thead><tr><th>FRAMED PRINT</th>' + (partner ? '<th>PRODUCTION</th>' : '')
    + '<th>CLIENT PRICE</th>' + (partner ? '<th>YOUR PROFIT</th>' : '') + `</tr></thead><tbody>${rows}</tbody></table>`
    + '<div class="sw-footnote">Prices include the frame and mat. Lithuania courier delivery is €15 (free for 2+ framed prints), paid by your client.</div>'
    + `<div class="sw-banner warn" id="sw-below-cost"${below ? '' : ' hidden'}>⚠ One or more formats are priced below production cost — you will lose money on those orders.</div>`
    + (partner && !w.payoutsReady ? '<div class="sw-banner"><span>Payouts are not set up yet. Clients can still order; your earnings are held until you connect payouts.</span>'
      + '<button type="button" class="sp-btn" id="sw-payouts">Set up payouts…</button></div>' : '')
    + terms;
}

/**
 * @param {number} amount a margin or reward, cents
 * @param {number} base
 * @returns {string}
 */
function profitCell(amount, base) {
  return `<div class="sw-profit-main">${e(signed(amount))}</div><div class="sw-profit-sub">${amount < 0 ? 'below cost'
    : e(`+${pctOf(amount, base)}%`)}</div>`;
}

/**
 * Opens a portal page, else the web page on the service's site.
 * @param {ShareWizard} w
 * @param {string} destination
 * @param {string} title
 * @param {string | null | undefined} url
 * @param {string} fallback
 * @returns {Promise<void>}
 */
export async function openPortalOrLink(w, destination, title, url, fallback) {
  try {
    await w.api.galleryOpenPortal(destination, title, null);
  } catch {
    w.openGalleryLink(url, fallback);
  }
}

/**
 * @param {number} v
 * @returns {number}
 */
const clampMarkup = (v) => Math.min(1000, Math.max(0, Math.round(v)));

/**
 * @param {ShareWizard} w
 * @param {number} v
 */
function applyMarkup(w, v) {
  const m = clampMarkup(v);
  w.markupPercent = m;
  w.activeBulkPercent = m;
  w.customRetailMinor = {};
  w.footerNotice = `+${m}% applied to all prices.`;
  w.render();
}

/**
 * @param {ShareWizard} w
 * @param {HTMLElement} body
 * @returns {void}
 */
export function bindStep3(w, body) {
  const click = (/** @type {string} */ sel, /** @type {() => void} */ fn) => body.querySelector(sel)?.addEventListener('click', fn);
  for (const b of body.querySelectorAll('[data-markup]')) {
    b.addEventListener('click', () => applyMarkup(w, Number(/** @type {HTMLElement} */ (b).dataset.markup)));
  }
  const field = /** @type {HTMLInputElement | null} */ (body.querySelector('#sw-markup'));
  field?.addEventListener('change', () => {
    const v = Number(field.value);
    if (Number.isFinite(v) && field.value !== '') applyMarkup(w, v);
  });
  click('#sw-markup-apply', () => {
    const v = Number(field?.value);
    if (field && field.value !== '' && Number.isFinite(v)) applyMarkup(w, v);
  });
  body.querySelector('#sw-round9')?.addEventListener('change', () => {
    w.roundToNineEnabled = !w.roundToNineEnabled;
    if (w.activeBulkPercent !== null) w.customRetailMinor = {};
    w.render();
  });
  for (const input of /** @type {NodeListOf<HTMLInputElement>} */ (body.querySelectorAll('.sw-price'))) {
    const key = input.dataset.size;
    input.addEventListener('input', () => {
      const price = parsePriceInput(input.value);
      if (price === null) return;
      w.customRetailMinor[key] = price;
      w.activeBulkPercent = null;
      const r = w.productRows.find((x) => x.sizeKey === key);
      const cell = body.querySelector(`#sw-profit-${CSS.escape(key)}`);
      if (r && cell) cell.innerHTML = profitCell(price - r.baseMinor, r.baseMinor);
      const banner = /** @type {HTMLElement | null} */ (body.querySelector('#sw-below-cost'));
      if (banner) banner.hidden = !anyBelowCost(w);
      const sum = w.overlay?.querySelector('#sw-sum-3');
      if (sum) sum.textContent = w.stepSummary(3);
    });
    input.addEventListener('change', () => w.render());
  }
  click('#sw-apply-partner', () => openPortalOrLink(w, 'partner', 'Zelnor Dorazer — Apply as Partner', w.account.applyUrl,
    galleryWebUrl('/en/#apply')));
  click('#sw-sign-in', () => w.triggerSignIn());
  click('#sw-payouts', () => openPortalOrLink(w, 'statements', 'Zelnor Dorazer — Monthly Statements & Payouts',
    galleryWebUrl('/photographer/?tab=payouts'), galleryWebUrl('/photographer/?tab=payouts')));
  click('#sw-terms-open', () => w.openGalleryLink(w.account.termsUrl, galleryWebUrl('/en/terms-of-use/')));
  click('#sw-privacy-open', () => w.openGalleryLink(w.account.privacyUrl, galleryWebUrl('/en/privacy-policy/')));
  body.querySelector('#sw-terms')?.addEventListener('change', (ev) => {
    w.termsCheckboxChecked = /** @type {HTMLInputElement} */ (ev.target).checked;
  });
}

// ---- step 4 ----

/**
 * @param {ShareWizard} w
 * @returns {string}
 */
export function renderStep4Gift(w) {
  const on = w.giftEnabled;
  const dis = on ? '' : ' disabled';
  const p = w.pricing();
  const presets = GIFT_PRESETS.map(([v, label]) => {
    const active = on && !w.giftCustomSelected && w.giftEur === v;
    return `<button type="button" class="sw-gift-card${active ? ' active' : ''}" data-gift="${v}"${dis}>`
      + `<span class="sw-gift-amount">${v} €</span><span class="sw-gift-label">${e(label)}${v === 30 ? ' <span class="gold">★</span>' : ''}</span></button>`;
  }).join('');
  const days = [7, 14, 30].map((d) => `<button type="button" class="sp-btn${w.giftDays === d ? ' primary' : ''}" data-days="${d}"${dis}>`
    + `${d} days${d === 14 ? ' ★' : ''}</button>`).join('');
  const example = productRowByKey(w.productRows, w.giftExampleSizeKey);
  const options = w.productRows.map((r) => `<option value="${e(r.sizeKey)}"${r === example ? ' selected' : ''}>`
    + `${e(`${r.name} · ${r.sizeLabel} cm`)}</option>`).join('');
  let figures = '';
  if (example) {
    const retail = retailMinorForRow(example, p);
    const base = example.baseMinor;
    const gift = effectiveGiftMinorForRetail(retail, base, p);
    const profit = Math.max(0, netRewardMinor(retail, base, w.pricebookVatBp) - netCreditMinor(gift, w.pricebookVatBp));
    const fig = (/** @type {string} */ label, /** @type {number} */ v, /** @type {string} */ note) => `<div class="sw-fig">`
      + `<div class="sw-fig-label">${e(label)}</div><div class="sw-fig-value">${e(formatEuro(v))}</div><div class="sw-fig-note">${e(note)}</div></div>`;
    figures = fig('Your price', retail, `+${pctOf(retail - base, base)}% markup`)
      + fig('Client pays', Math.max(0, retail - gift), gift > 0 ? `−${formatEuro(gift)} gift` : 'No gift')
      + fig('Production', base, 'Frame + print')
      + fig('Your profit', profit, 'After gift');
  }
  const exceeds = on && w.productRows.some((r) => Math.max(0, retailMinorForRow(r, p) - r.baseMinor) < w.giftEur * 100);
  const from = (w.authorName.trim() || w.account.displayName || 'YOUR PHOTOGRAPHER').toUpperCase();
  return '<div class="sw-card"><label class="sw-check"><input type="checkbox" id="sw-gift-on"'
    + `${on ? ' checked' : ''}> Give your client a first-print gift</label>`
    + '<div class="sw-help-line">A one-time discount on the first framed print ordered from this gallery.</div></div>'
    + `<div class="sw-gift-body${on ? '' : ' dimmed'}">`
    + '<div class="sw-section-head"><span>Gift amount</span><span class="sw-note-gold">★ Suggested</span></div>'
    + `<div class="sw-gift-cards">${presets}<div class="sw-gift-card custom${on && w.giftCustomSelected ? ' active' : ''}">`
    + '<span class="sw-gift-label">Custom</span>'
    + `<span><input class="sp-input sw-gift-input" id="sw-gift-custom" type="number" min="0" max="500" value="${w.giftCustomSelected ? w.giftEur : 0}"${dis}> €</span></div></div>`
    + `<div class="sw-section-head"><span>Valid for</span></div><div class="sw-row-buttons">${days}</div>`
    + '<div class="sw-card sw-impact"><div class="sw-section-head"><span>Your prices with this gift</span>'
    + `<select class="sp-input" id="sw-gift-example"${dis}>${options}</select></div><div class="sw-figs">${figures}</div></div>`
    + (exceeds ? '<div class="sw-banner warn">⚠ This gift exceeds your margin on at least one print size — on those sizes it will be capped at your margin (€0 profit).</div>' : '')
    + `<div class="sw-voucher"><div class="sw-voucher-from">${e(`A GIFT FROM ${from}`)}</div>`
    + `<div class="sw-voucher-amount">${e(on && w.giftEur > 0 ? `${w.giftEur} €` : 'Off')}</div>`
    + '<div class="sw-voucher-line">toward your first framed print</div>'
    + `<div class="sw-voucher-foot"><span>${e(`Valid ${w.giftDays} days`)}</span><span>Applied automatically</span></div></div>`
    + '<div class="sw-info"><div><b>Who pays for it? You do.</b> It’s your discount, taken from your profit on the first order only. Production prices don’t change.</div>'
    + '<div><b>How it works</b> No code to type. Applied automatically at checkout, one per gallery, shown in your message.</div></div>'
    + '</div>';
}

/**
 * @param {ShareWizard} w
 * @param {HTMLElement} body
 * @returns {void}
 */
export function bindStep4(w, body) {
  body.querySelector('#sw-gift-on')?.addEventListener('change', (ev) => {
    const on = /** @type {HTMLInputElement} */ (ev.target).checked;
    if (on && w.giftEur <= 0) w.giftEur = w.lastNonZeroGiftEur || 30;
    if (!on && w.giftEur > 0) w.lastNonZeroGiftEur = w.giftEur;
    w.giftEnabled = on;
    w.render();
  });
  for (const b of body.querySelectorAll('[data-gift]')) {
    b.addEventListener('click', () => {
      const v = Number(/** @type {HTMLElement} */ (b).dataset.gift);
      w.giftEur = v;
      w.lastNonZeroGiftEur = v;
      w.giftCustomSelected = false;
      w.render();
    });
  }
  const custom = /** @type {HTMLInputElement | null} */ (body.querySelector('#sw-gift-custom'));
  custom?.addEventListener('change', () => {
    const v = Math.min(500, Math.max(0, Math.round(Number(custom.value) || 0)));
    w.giftEur = v;
    w.giftCustomSelected = true;
    if (v > 0) w.lastNonZeroGiftEur = v;
    w.render();
  });
  for (const b of body.querySelectorAll('[data-days]')) {
    b.addEventListener('click', () => {
      w.giftDays = Number(/** @type {HTMLElement} */ (b).dataset.days);
      w.render();
    });
  }
  body.querySelector('#sw-gift-example')?.addEventListener('change', (ev) => {
    w.giftExampleSizeKey = /** @type {HTMLSelectElement} */ (ev.target).value;
    w.render();
  });
}
