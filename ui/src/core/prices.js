// Framed-print prices: the price list (built in, or from the service's sales
// preview), the client-price, profit and gift arithmetic, and the custom
// prices sent with drafts and uploads. Integer euro cents throughout.

/**
 * One framed-print size.
 * @typedef {Object} ProductRow
 * @property {string} sizeKey millimetres, "760x560"
 * @property {string} name tier name in capitals
 * @property {string} sizeLabel centimetres, "76 × 56"
 * @property {number} widthCm
 * @property {number} heightCm
 * @property {string} matCm "5", "5.5" or "6"
 * @property {number} baseMinor production price
 * @property {number} defaultRetailMinor the service's client price, 0 when none
 * @property {boolean} popular
 * @property {boolean} isSquare
 * @property {string[]} productIds
 */

/**
 * What the arithmetic reads of the wizard.
 * @typedef {Object} Pricing
 * @property {boolean} isPartner
 * @property {number} markupPercent
 * @property {boolean} roundToNine
 * @property {Record<string, number>} customRetailMinor size key → typed client price
 * @property {number} vatBp
 * @property {boolean} giftEnabled
 * @property {number} giftEur
 */

export const DEFAULT_VAT_BP = 2100;

/**
 * The smallest 9 €, 19 €, 29 € … not below x.
 * @param {number} x cents
 * @returns {number}
 */
export function roundUpToNine(x) {
  if (x <= 900) return 900;
  return 900 + Math.ceil((x - 900) / 1000) * 1000;
}

/**
 * @param {number} base cents
 * @param {number} markupBp
 * @param {boolean} round to …9 €
 * @returns {number}
 */
export function retailFromBase(base, markupBp, round) {
  if (!(base >= 1)) return 0;
  const scaled = Math.round(base) * (10000 + Math.round(markupBp));
  const retail = Math.floor((scaled + 9999) / 10000);
  return round ? roundUpToNine(retail) : retail;
}

const row = (sizeKey, name, w, h, matCm, baseMinor, popular) => ({
  sizeKey, name, sizeLabel: `${w} × ${h}`, widthCm: w, heightCm: h, matCm, baseMinor,
  defaultRetailMinor: retailFromBase(baseMinor, 10000, true), popular, isSquare: Math.abs(w - h) < 1, productIds: [],
});

/** @returns {ProductRow[]} the built-in list */
export function defaultProductRows() {
  return [
    row('540x390', 'ACCENT', 54, 39, '5', 6500, false),
    row('540x540', 'ACCENT', 54, 54, '5', 7500, false),
    row('760x560', 'MEMORY', 76, 56, '5.5', 8500, true),
    row('760x760', 'MEMORY', 76, 76, '5.5', 12700, false),
    row('1060x760', 'LEGACY', 106, 76, '6', 15700, false),
    row('1060x1060', 'LEGACY', 106, 106, '6', 21000, false),
  ];
}

const FOUR_THREE_SIZES = new Set(['540x440', '530x430', '760x620', '740x600', '1060x860']);

/** @param {unknown} v */
const num = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

/**
 * The 3:2 size key a 4:3 variant is sold under.
 * @param {number} w mm
 * @param {number} h mm
 */
function threeTwoKeyOf(w, h) {
  const long = Math.max(w, h);
  if (long >= 1000) return '1060x760';
  if (long >= 700) return w === 740 ? '740x540' : '760x560';
  return w === 530 ? '530x380' : '540x390';
}

/**
 * The rows of a sales-preview answer: framed, standard glass, at least 500 mm
 * on the long side; 4:3 variants add their ids to the 3:2 size they stand for.
 * No row at all gives the built-in list.
 * @param {unknown} answer
 * @returns {ProductRow[]}
 */
export function productRowsFromSalesPreview(answer) {
  const items = answer && typeof answer === 'object' ? /** @type {any} */ (answer).items : null;
  if (!Array.isArray(items) || !items.length) return defaultProductRows();
  /** @type {Map<string, string[]>} */
  const ids = new Map();
  /** @type {Map<string, ProductRow>} */
  const rows = new Map();
  for (const item of items) {
    if (!item || typeof item !== 'object') continue;
    if (item.product_family !== 'framed' || (item.glass_type ?? 'standard') !== 'standard') continue;
    const w = num(item.size_w_mm);
    const h = num(item.size_h_mm);
    if (w <= 0 || h <= 0 || Math.max(w, h) < 500) continue;
    const id = item.product_id === undefined || item.product_id === null ? '' : String(item.product_id);
    const fourThree = id.startsWith('retail_4x3_') || FOUR_THREE_SIZES.has(`${w}x${h}`);
    const key = fourThree ? threeTwoKeyOf(w, h) : `${w}x${h}`;
    if (id) {
      const list = ids.get(key) ?? [];
      if (!list.includes(id)) list.push(id);
      ids.set(key, list);
    }
    if (fourThree || (rows.has(key) && item.frame_color !== 'black')) continue;
    const en = item.display_names && typeof item.display_names.en === 'string' ? item.display_names.en : '';
    const label = typeof item.size_label === 'string' ? item.size_label : '';
    const wc = w / 10;
    const hc = h / 10;
    const long = Math.max(wc, hc);
    rows.set(key, {
      sizeKey: key, name: (en || label || 'FRAMED').toUpperCase(), sizeLabel: `${wc} × ${hc}`, widthCm: wc, heightCm: hc,
      matCm: long >= 100 ? '6' : (long >= 70 ? '5.5' : '5'),
      baseMinor: typeof item.partner_gross_minor === 'number' ? item.partner_gross_minor : 0,
      defaultRetailMinor: typeof item.retail_minor === 'number' ? item.retail_minor : 0,
      popular: key === '760x560' || key === '740x540', isSquare: Math.abs(wc - hc) < 1, productIds: [],
    });
  }
  if (!rows.size) return defaultProductRows();
  return [...rows.values()]
    .sort((a, b) => a.widthCm * a.heightCm - b.widthCm * b.heightCm || (a.sizeKey < b.sizeKey ? -1 : a.sizeKey > b.sizeKey ? 1 : 0))
    .map((r) => ({ ...r, productIds: ids.get(r.sizeKey) ?? [] }));
}

/**
 * @param {unknown} v
 * @returns {number} VAT basis points within 0–3000
 */
export function clampVatBp(v) {
  return Math.min(3000, Math.max(0, Math.round(Number(v))));
}

/**
 * @param {ProductRow} r
 * @param {Pricing} p
 * @returns {number} what the client pays
 */
export function retailMinorForRow(r, p) {
  const typed = p.customRetailMinor?.[r.sizeKey];
  if (typed > 0) return typed;
  if (!p.isPartner && r.defaultRetailMinor > 0) return r.defaultRetailMinor;
  return retailFromBase(r.baseMinor, p.markupPercent * 100, p.roundToNine);
}

/**
 * @param {number} amount cents
 * @param {number} vatBp
 * @returns {number} the amount without VAT, rounded half up
 */
function withoutVat(amount, vatBp) {
  const d = 10000 + vatBp;
  return Math.floor((amount * 10000 * 2 + d) / (2 * d));
}

/**
 * The margin with VAT taken out; a loss as it stands.
 * @param {number} retail
 * @param {number} base
 * @param {number} vatBp
 * @returns {number}
 */
export function netRewardMinor(retail, base, vatBp) {
  const d = retail - base;
  return d <= 0 ? d : withoutVat(d, vatBp);
}

/**
 * @param {number} credit
 * @param {number} vatBp
 * @returns {number}
 */
export function netCreditMinor(credit, vatBp) {
  return credit <= 0 ? 0 : withoutVat(credit, vatBp);
}

/**
 * The first-print gift on one row, never above the partner's margin.
 * @param {number} retail
 * @param {number} base
 * @param {Pricing} p
 * @returns {number}
 */
export function effectiveGiftMinorForRetail(retail, base, p) {
  if (!p.giftEnabled || !p.isPartner || !(p.giftEur > 0)) return 0;
  return Math.max(0, Math.min(retail, Math.max(0, retail - Math.max(0, base)), p.giftEur * 100));
}

/**
 * @param {ProductRow[]} rows
 * @param {string | null | undefined} key
 * @returns {ProductRow | undefined} the row, else the popular one, else the first
 */
export function productRowByKey(rows, key) {
  return rows.find((r) => r.sizeKey === key) ?? rows.find((r) => r.popular) ?? rows[0];
}

/**
 * @param {ProductRow[]} rows
 * @param {Pricing} p
 * @returns {number}
 */
export function minRetailMinor(rows, p) {
  return rows.length ? Math.min(...rows.map((r) => retailMinorForRow(r, p))) : 13900;
}

/**
 * @param {ProductRow[]} rows
 * @param {Pricing} p
 * @returns {number}
 */
export function maxRetailMinor(rows, p) {
  return rows.length ? Math.max(...rows.map((r) => retailMinorForRow(r, p))) : 42900;
}

/**
 * A typed client price: "149,5" is 14950; anything but a positive number is null.
 * @param {unknown} text
 * @returns {number | null}
 */
export function parsePriceInput(text) {
  const s = String(text ?? '').trim().replace(',', '.');
  if (!s) return null;
  const v = Number(s);
  return Number.isFinite(v) && v > 0 ? Math.round(v * 100) : null;
}

/**
 * The typed prices of a draft: by product id, or by size key while the
 * service's list is not in; null when none.
 * @param {ProductRow[]} rows
 * @param {Record<string, number>} custom
 * @param {boolean} isPartner
 * @param {boolean} liveLoaded
 * @returns {Record<string, number> | null}
 */
export function collectProductPricesPayload(rows, custom, isPartner, liveLoaded) {
  if (!isPartner) return null;
  /** @type {Record<string, number>} */
  const out = {};
  for (const [key, price] of Object.entries(custom ?? {})) {
    if (!(price > 0)) continue;
    const r = rows.find((x) => x.sizeKey === key);
    if (r?.productIds.length) for (const id of r.productIds) out[id] = price;
    else if (!liveLoaded) out[key] = price;
  }
  return Object.keys(out).length ? out : null;
}

/**
 * The typed prices of an upload, by product id; null when none.
 * @param {ProductRow[]} rows
 * @param {Record<string, number>} custom
 * @param {boolean} isPartner
 * @returns {Record<string, number> | null}
 */
export function uploadProductPrices(rows, custom, isPartner) {
  if (!isPartner) return null;
  /** @type {Record<string, number>} */
  const out = {};
  for (const r of rows) {
    const price = custom?.[r.sizeKey];
    if (price > 0) for (const id of r.productIds) out[id] = price;
  }
  return Object.keys(out).length ? out : null;
}

/**
 * A resumed draft's prices matched to the rows: by size key, then by the
 * first product id that has one. Null when nothing matched.
 * @param {ProductRow[]} rows
 * @param {Record<string, number> | null} pending
 * @returns {Record<string, number> | null} size key → price
 */
export function matchResumedPrices(rows, pending) {
  if (!pending) return null;
  /** @type {Record<string, number>} */
  const taken = {};
  for (const r of rows) {
    if (pending[r.sizeKey] > 0) taken[r.sizeKey] = pending[r.sizeKey];
    const id = r.productIds.find((x) => pending[x] > 0);
    if (id !== undefined) taken[r.sizeKey] = pending[id];
  }
  return Object.keys(taken).length ? taken : null;
}
