// The share wizard's pure parts: gallery texts and links, prices, the message
// templates and the featured print drawn to scale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  PASSWORD_ALPHABET, formatEuro, galleryLinkToOpen, gallerySlug, generateLocalPassword, isGalleryLinkAllowed, isValidEmail,
} from '../../src/core/gallery.js';
import {
  clampVatBp, collectProductPricesPayload, defaultProductRows, effectiveGiftMinorForRetail, matchResumedPrices,
  minRetailMinor, netCreditMinor, netRewardMinor, parsePriceInput, productRowByKey, productRowsFromSalesPreview,
  retailFromBase, retailMinorForRow, roundUpToNine, uploadProductPrices,
} from '../../src/core/prices.js';
import {
  EMAIL_TEMPLATES, GALLERY_LOCALES, buildMessage, frameColorWord, localizeDecimal, orderPrintCta, templatesFor,
} from '../../src/core/gallery-locales.js';
import { aspectOf, featuredDisplayRows, formatOfferSizeLabel, framedPrintBox, outerCmForRow } from '../../src/core/featured-print.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const HOST = /kGalleryServiceHost = "([^"]+)"/.exec(readFileSync(join(ROOT, 'zs-gallery/include/zs/gallery/origin.hpp'), 'utf8'))[1];

test('slugs, e-mail addresses and euro amounts', () => {
  for (const [title, slug] of [['Łódź Trip 2024', 'odz-trip-2024'], ['?!…', 'gallery'], ['', 'gallery'],
    ['  Harbour  Party! ', 'harbour-party'], ['Café — Noël', 'cafe-noel'], ['ÅSA_2', 'asa-2']]) {
    assert.equal(gallerySlug(title), slug, title);
  }
  const long = `${'a'.repeat(243)}@example.com`;
  assert.equal(long.length, 255);
  for (const [addr, ok] of [[long, false], [long.slice(1), true], ['ann smith@example.com', false],
    ['ann@b@example.com', false], ['  ann@example.com \t', true], ['ann@example', false], ['', false], ['@x.y', false]]) {
    assert.equal(isValidEmail(addr), ok, addr);
  }
  for (const [minor, text] of [[13900, '139 €'], [1250, '12.50 €'], [-500, '\u22125 €'], [0, '0 €'], [5, '0.05 €'],
    [-7769, '\u221277.69 €']]) {
    assert.equal(formatEuro(minor), text, String(minor));
  }
});

test('gallery links: https on the web host or its www form, default port, no user information', () => {
  for (const [url, ok] of [
    [`https://${HOST}/g/x`, true], [`https://www.${HOST}/en/`, true], [`https://WWW.${HOST.toUpperCase()}/`, true],
    [`https://${HOST}:443/`, true], [`http://${HOST}/`, false], [`https://${HOST}:8443/`, false],
    [`https://ann@${HOST}/`, false], [`https://ann:pw@${HOST}/`, false], [`https://evil.${HOST}/`, false],
    [`https://${HOST}.evil.test/`, false], ['https://example.org/', false], ['', false], ['not a url', false],
  ]) {
    assert.equal(isGalleryLinkAllowed(url, HOST), ok, url);
  }
  assert.equal(galleryLinkToOpen(`http://${HOST}/a`, `https://www.${HOST}/b`, HOST), `https://www.${HOST}/b`);
  assert.equal(galleryLinkToOpen(`https://${HOST}/a`, `https://www.${HOST}/b`, HOST), `https://${HOST}/a`);
  assert.equal(galleryLinkToOpen('', 'https://elsewhere.test/', HOST), null);
  assert.equal(isGalleryLinkAllowed(`https://${HOST}/`, ''), false, 'nothing opens before the host is known');
});

test('the local password: XXXX-XXXX, bytes past the last whole alphabet drawn again', () => {
  const fed = [];
  const source = (queue) => (n) => {
    const out = Uint8Array.from(queue.splice(0, n));
    fed.push(out.length);
    return out;
  };
  // 248–255 would map to the first symbols more often than the rest: none is used.
  const queue = [248, 249, 250, 251, 252, 253, 254, 255, 0, 1, 30, 31, 61, 247, 100, 9];
  const pw = generateLocalPassword(source(queue));
  assert.equal(pw, `${PASSWORD_ALPHABET[0]}${PASSWORD_ALPHABET[1]}${PASSWORD_ALPHABET[30]}${PASSWORD_ALPHABET[0]}-`
    + `${PASSWORD_ALPHABET[30]}${PASSWORD_ALPHABET[247 % 31]}${PASSWORD_ALPHABET[100 % 31]}${PASSWORD_ALPHABET[9]}`);
  assert.deepEqual(fed, [8, 8]);
  assert.equal(queue.length, 0);
  assert.match(generateLocalPassword((n) => webcrypto.getRandomValues(new Uint8Array(n))), /^[2-9A-HJKMNP-Z]{4}-[2-9A-HJKMNP-Z]{4}$/);
});

const pricing = (over = {}) => ({ isPartner: false, markupPercent: 100, roundToNine: true, customRetailMinor: {},
  vatBp: 2100, giftEnabled: true, giftEur: 30, ...over });

test('built-in prices, markup, VAT-net profit and the gift within the margin', () => {
  const rows = defaultProductRows();
  assert.deepEqual(rows.map((r) => r.defaultRetailMinor), [13900, 15900, 17900, 25900, 31900, 42900]);
  for (const p of [pricing(), pricing({ isPartner: true })]) {
    assert.deepEqual(rows.map((r) => retailMinorForRow(r, p)), [13900, 15900, 17900, 25900, 31900, 42900]);
    assert.equal(formatEuro(minRetailMinor(rows, p)), '139 €');
  }
  assert.equal(retailMinorForRow(rows[0], pricing({ isPartner: true, markupPercent: 50 })), 9900);
  assert.equal(retailFromBase(6500, 5000, false), 9750);
  assert.equal(retailFromBase(0, 10000, true), 0);
  assert.deepEqual([0, 900, 901, 1900, 9750].map(roundUpToNine), [900, 900, 1900, 1900, 9900]);
  assert.equal(minRetailMinor([], pricing()), 13900);

  const reward = netRewardMinor(17900, 8500, 2100);
  assert.equal(formatEuro(reward), '77.69 €');
  assert.equal(Math.round((reward / 8500) * 100), 91);
  assert.equal(netRewardMinor(8000, 8500, 2100), -500, 'a loss is not VAT-reduced');
  const partner = pricing({ isPartner: true });
  const gift = effectiveGiftMinorForRetail(17900, 8500, partner);
  assert.equal(gift, 3000);
  assert.equal(formatEuro(Math.max(0, reward - netCreditMinor(gift, 2100))), '52.90 €');
  assert.equal(formatEuro(17900 - gift), '149 €');
  assert.equal(effectiveGiftMinorForRetail(12500, 8500, pricing({ isPartner: true, giftEur: 50 })), 4000);
  assert.equal(effectiveGiftMinorForRetail(17900, 8500, pricing()), 0, 'no gift but for partners');
  assert.equal(effectiveGiftMinorForRetail(17900, 8500, pricing({ isPartner: true, giftEnabled: false })), 0);
  // Half up: 121 × 10000 / 12100 = 100 exactly; 6050 / 1.21 = 5000.
  assert.deepEqual([netRewardMinor(121, 0, 2100), netCreditMinor(6050, 2100), netCreditMinor(0, 2100)], [100, 5000, 0]);
  assert.deepEqual([clampVatBp(-4), clampVatBp(2100.4), clampVatBp(9000)], [0, 2100, 3000]);
  assert.equal(productRowByKey(rows, 'nope').sizeKey, '760x560');
  assert.equal(retailMinorForRow(rows[2], pricing({ isPartner: true, customRetailMinor: { '760x560': 14950 } })), 14950);
});

const item = (over) => ({ product_family: 'framed', glass_type: 'standard', frame_color: 'black', ...over });

test('the sales preview becomes rows: framed standard glass only, 4:3 variants filed under 3:2, black names the row', () => {
  const only43 = { items: [item({ product_id: 'retail_4x3_a', size_w_mm: 760, size_h_mm: 620 }),
    item({ product_id: 'p2', size_w_mm: 540, size_h_mm: 440 })] };
  assert.deepEqual(productRowsFromSalesPreview(only43), defaultProductRows());
  for (const answer of [null, 'x', {}, { items: [] }, { items: [item({ size_w_mm: 400, size_h_mm: 300 })] }]) {
    assert.deepEqual(productRowsFromSalesPreview(answer), defaultProductRows());
  }
  const rows = productRowsFromSalesPreview({ items: [
    item({ product_id: 'oak76', frame_color: 'oak', size_w_mm: 760, size_h_mm: 560, display_names: { en: 'Oak memory' },
      partner_gross_minor: 9000, retail_minor: 19000 }),
    item({ product_id: 'black76', size_w_mm: 760, size_h_mm: 560, display_names: { en: 'Memory' }, partner_gross_minor: 8500,
      retail_minor: 17900 }),
    item({ product_id: 'retail_4x3_76', size_w_mm: 760, size_h_mm: 620 }),
    item({ product_id: 'sq', size_w_mm: 1060, size_h_mm: 1060, size_label: 'legacy sq' }),
    item({ product_id: 'glass', glass_type: 'museum', size_w_mm: 540, size_h_mm: 390 }),
    item({ product_id: 'poster', product_family: 'poster', size_w_mm: 540, size_h_mm: 390 }),
    item({ size_w_mm: 540, size_h_mm: 390, partner_gross_minor: 'x' }),
  ] });
  assert.deepEqual(rows.map((r) => [r.sizeKey, r.name, r.sizeLabel, r.matCm, r.baseMinor, r.defaultRetailMinor, r.popular,
    r.isSquare, r.productIds]), [
    ['540x390', 'FRAMED', '54 × 39', '5', 0, 0, false, false, []],
    ['760x560', 'MEMORY', '76 × 56', '5.5', 8500, 17900, true, false, ['oak76', 'black76', 'retail_4x3_76']],
    ['1060x1060', 'LEGACY SQ', '106 × 106', '6', 0, 0, false, true, ['sq']],
  ]);
});

test('typed prices: parsing, the draft and upload maps, resumed prices by size or product id', () => {
  assert.deepEqual(['149,5', '149.5', ' 12 ', '0', '-5', 'abc', '', 'Infinity'].map(parsePriceInput),
    [14950, 14950, 1200, null, null, null, null, null]);
  const rows = defaultProductRows().map((r) => (r.sizeKey === '760x560' ? { ...r, productIds: ['a', 'b'] } : r));
  const custom = { '760x560': 15000, '540x390': 9900, '540x540': 0 };
  assert.deepEqual(collectProductPricesPayload(rows, custom, true, false), { a: 15000, b: 15000, '540x390': 9900 });
  assert.deepEqual(collectProductPricesPayload(rows, custom, true, true), { a: 15000, b: 15000 });
  assert.equal(collectProductPricesPayload(rows, custom, false, false), null);
  assert.equal(collectProductPricesPayload(rows, {}, true, false), null);
  assert.deepEqual(uploadProductPrices(rows, custom, true), { a: 15000, b: 15000 });
  assert.equal(uploadProductPrices(defaultProductRows(), custom, true), null);
  assert.equal(uploadProductPrices(rows, custom, false), null);
  assert.deepEqual(matchResumedPrices(rows, { b: 16000, '540x390': 9900, '760x560': 1 }), { '760x560': 16000, '540x390': 9900 });
  assert.equal(matchResumedPrices(rows, { zz: 100 }), null);
  assert.equal(matchResumedPrices(rows, null), null);
});

test('templates: counts, quotes, colours, greetings, closings and the decimal comma', () => {
  assert.deepEqual(GALLERY_LOCALES.map((l) => l.code), ['en', 'lt', 'de', 'it', 'es', 'pl']);
  const en = EMAIL_TEMPLATES.en;
  assert.equal(en.bodyGallery('Harbour', 1), 'Your gallery "Harbour" is ready — 1 photograph to view and download in full resolution.');
  assert.equal(en.bodyGallery('Harbour', 12), 'Your gallery "Harbour" is ready — 12 photographs to view and download in full resolution.');
  assert.match(EMAIL_TEMPLATES.de.bodyPrint('56 × 76', frameColorWord('de', 'oak'), '5,5'), /Eichenrahmen/);
  assert.match(EMAIL_TEMPLATES.de.bodyPrint('56 × 76', frameColorWord('de', 'black'), '5,5'), /schwarzer Rahmen/);
  assert.deepEqual([en.greeting(''), EMAIL_TEMPLATES.lt.greeting(''), en.greeting('Ann')], ['Hi,', 'Sveiki,', 'Hi Ann,']);
  assert.deepEqual([en.closing(''), en.closing('Studio \n'), EMAIL_TEMPLATES.pl.closing('')],
    ['Enjoy your photographs!', 'Enjoy your photographs!\nStudio', 'Miłego oglądania!']);
  assert.deepEqual([localizeDecimal('5.5', 'pl'), localizeDecimal('5.5', 'en'), localizeDecimal('6', 'de')], ['5,5', '5.5', '6']);
  assert.equal(en.subject('T', 30, 'reminder'), 'Reminder: your 30 € print gift is waiting');
  assert.equal(en.subject('T', 0, 'reminder'), 'Reminder: your gallery is ready to view');
  assert.equal(en.subject('T', 30, 'delivery'), 'Your photos are ready — and a 30 € print gift');
  assert.equal(en.subject('T', 30, 'only'), 'Your photos are ready');
  for (const [code, open, close] of [['lt', '„', '“'], ['de', '„', '“'], ['it', '«', '»'], ['es', '«', '»'], ['pl', '„', '”']]) {
    const t = EMAIL_TEMPLATES[code];
    assert.ok(t.bodyGallery('X', 3).includes(`${open}X${close}`), code);
    assert.ok(t.bodyReminder('X', 0, 14).includes(`${open}X${close}`), code);
    assert.ok(t.subject('X', 25, 'reminder').includes('25 €') && t.subject('X', 25, 'delivery').includes('25 €'), code);
    assert.notEqual(t.subject('X', 0, 'reminder'), t.subject('X', 0, 'delivery'), code);
    assert.ok(t.bodyGift(25, 14).includes('25 €') && t.bodyReminder('X', 25, 14).includes('25 €'), code);
  }
  assert.ok(EMAIL_TEMPLATES.lt.bodyGift(30, 14).includes('14 d.') && EMAIL_TEMPLATES.lt.bodyReminder('X', 30, 14).includes('14 d.'));
  assert.equal(templatesFor('fr'), EMAIL_TEMPLATES.en);
  assert.deepEqual([frameColorWord('fr', 'oak'), frameColorWord('lt', 'teak'), orderPrintCta('xx')], ['oak', 'teak', 'Order this framed print →']);
});

const parts = (over) => ({ locale: 'en', style: 'delivery', title: 'Harbour', count: 12, size: '56 × 76', colour: 'oak',
  matCm: '5.5', gift: 30, giftDays: 14, password: 'ABCD-EFGH', clientName: ' Ann ', author: 'Studio', ...over });

test('the default message: paragraphs by style, the gift and the password when given', () => {
  const d = buildMessage(parts());
  assert.equal(d.subject, 'Your photos are ready — and a 30 € print gift');
  assert.deepEqual(d.body.split('\n\n'), ['Hi Ann,', EMAIL_TEMPLATES.en.bodyGallery('Harbour', 12),
    EMAIL_TEMPLATES.en.bodyPrint('56 × 76', 'oak', '5.5'), EMAIL_TEMPLATES.en.bodyGift(30, 14), 'Gallery password: ABCD-EFGH',
    'Enjoy your photographs!\nStudio']);
  assert.deepEqual(buildMessage(parts({ style: 'only', password: null, author: '' })).body.split('\n\n'),
    ['Hi Ann,', EMAIL_TEMPLATES.en.bodyGallery('Harbour', 12), 'Enjoy your photographs!']);
  const r = buildMessage(parts({ style: 'reminder', locale: 'pl' }));
  assert.equal(r.body.split('\n\n')[1], EMAIL_TEMPLATES.pl.bodyReminder('Harbour', 30, 14));
  assert.ok(buildMessage(parts({ locale: 'pl' })).body.includes('5,5 cm'));
});

const r76 = defaultProductRows().find((r) => r.sizeKey === '760x560');

test('featured print: aspect classes, offered rows, outer sizes and the frame to scale', () => {
  const four3 = aspectOf({ width: 3000, height: 2200 });
  assert.deepEqual(four3, { square: false, fourThree: true, portrait: false });
  assert.equal(formatOfferSizeLabel(r76, false, true), '76 × 62 cm');
  assert.equal(formatOfferSizeLabel(r76, true, true), '62 × 76 cm');
  assert.equal(framedPrintBox(outerCmForRow(r76, true), four3).matCm, 5.5);
  assert.deepEqual(aspectOf(null), { square: false, fourThree: false, portrait: true });
  assert.equal(formatOfferSizeLabel(r76, aspectOf(null).portrait, false), '56 × 76 cm');
  assert.deepEqual(aspectOf({ width: 1000, height: 1100 }), { square: true, fourThree: false, portrait: false });
  assert.deepEqual(aspectOf({ width: 2000, height: 3000 }), { square: false, fourThree: false, portrait: true });

  const landscape = framedPrintBox(outerCmForRow(r76, false), { square: false, fourThree: false, portrait: false });
  assert.deepEqual([landscape.width, landscape.height, landscape.frame, landscape.mat, landscape.paper], [217, 160, 9, 16, 3]);
  const portrait = framedPrintBox(outerCmForRow(r76, false), { square: false, fourThree: false, portrait: true });
  assert.deepEqual([portrait.width, portrait.height, portrait.frame, portrait.mat, portrait.paper], [137, 186, 7, 13, 2]);

  const rows = defaultProductRows();
  assert.deepEqual(featuredDisplayRows(rows, { square: true, fourThree: false, portrait: false }).map((r) => r.sizeKey),
    ['540x540', '760x760', '1060x1060']);
  assert.deepEqual(featuredDisplayRows(rows, aspectOf(null)).map((r) => r.sizeKey), ['540x390', '760x560', '1060x760']);
  const noSquares = rows.filter((r) => !r.isSquare);
  assert.deepEqual(featuredDisplayRows(noSquares, { square: true, fourThree: false, portrait: false }), noSquares.slice(0, 3));
  const sq = rows.find((r) => r.sizeKey === '760x760');
  assert.equal(formatOfferSizeLabel(sq, true, true), '76 × 76 cm');
});

test('the gallery host lives in one place: no copy of it in the interface sources', () => {
  assert.ok(HOST.length > 3);
  const src = join(ROOT, 'ui/src');
  const copies = readdirSync(src, { recursive: true }).map(String).filter((f) => /\.(js|css|ts)$/.test(f))
    .filter((f) => readFileSync(join(src, f), 'utf8').toLowerCase().includes(HOST.toLowerCase()));
  assert.deepEqual(copies, []);
});

test('the order progress view: bytes when there is a total (rounded, at most 100), else the preparation share of 40 %', async () => {
  const { orderProgressView } = await import('../../src/app/gallery-dialogs.js');
  const cases = [
    [{ currentIndex: 3, totalPhotos: 10, uploadedBytes: 0, totalBytes: 0 }, 12, 'Photo 3 of 10'],
    [{ currentIndex: 0, totalPhotos: 0 }, 0, 'Photo 0 of 0'],
    [{ currentIndex: 10, totalPhotos: 10 }, 40, 'Photo 10 of 10'],
    [{ uploadedBytes: 1536000, totalBytes: 4096000 }, 38, '1.5 MB / 3.9 MB (38%)'],
    [{ uploadedBytes: 5000, totalBytes: 4000, currentIndex: 1, totalPhotos: 2 }, 100, '4.9 KB / 3.9 KB (100%)'],
    [null, 0, 'Photo 0 of 0'],
  ];
  for (const [event, percent, line] of cases) assert.deepEqual(orderProgressView(event), { percent, line }, JSON.stringify(event));
});
