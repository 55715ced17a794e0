// What the client sees, in the six gallery languages: the locale list, the
// message templates, the frame colour words, the print call to action, the
// decimal comma of mat widths, and the default message built from them.

/** @typedef {'delivery' | 'only' | 'reminder'} OfferStyle */

/**
 * One language's message parts. Gifts are whole euros, sizes "56 × 76"
 * without the unit, mats already localized.
 * @typedef {Object} EmailTemplate
 * @property {(title: string, gift: number, style: OfferStyle) => string} subject
 * @property {(name: string) => string} greeting
 * @property {(title: string, count: number) => string} bodyGallery
 * @property {string} ctaGallery
 * @property {(size: string, colour: string, mat: string) => string} bodyPrint
 * @property {(gift: number, days: number) => string} bodyGift
 * @property {(title: string, gift: number, days: number) => string} bodyReminder
 * @property {string} passwordLabel
 * @property {(author: string) => string} closing
 */

export const GALLERY_LOCALES = Object.freeze([
  { code: 'en', label: 'English (EN)' },
  { code: 'lt', label: 'Lietuvių (LT)' },
  { code: 'de', label: 'Deutsch (DE)' },
  { code: 'it', label: 'Italiano (IT)' },
  { code: 'es', label: 'Español (ES)' },
  { code: 'pl', label: 'Polski (PL)' },
]);

/** @type {Readonly<Record<string, Record<string, string>>>} */
export const FRAME_COLOR_WORDS = Object.freeze({
  en: { black: 'black', white: 'white', oak: 'oak' },
  lt: { black: 'juodas', white: 'baltas', oak: 'ąžuolinis' },
  de: { black: 'schwarzer', white: 'weißer', oak: 'Eiche' },
  it: { black: 'nera', white: 'bianca', oak: 'rovere' },
  es: { black: 'negro', white: 'blanco', oak: 'roble' },
  pl: { black: 'czarna', white: 'biała', oak: 'dębowa' },
});

/** @type {Readonly<Record<string, string>>} */
export const ORDER_PRINT_CTA = Object.freeze({
  en: 'Order this framed print →',
  lt: 'Užsakyti šį įrėmintą paveikslą →',
  de: 'Diesen gerahmten Druck bestellen →',
  it: 'Ordina questa stampa incorniciata →',
  es: 'Pedir este cuadro enmarcado →',
  pl: 'Zamów ten oprawiony wydruk →',
});

/**
 * The closing line and the author below it, trimmed (no break without an author).
 * @param {string} first
 * @returns {(author: string) => string}
 */
const closingWith = (first) => (author) => `${first}\n${author ?? ''}`.trim();

/** @type {Readonly<Record<string, EmailTemplate>>} */
export const EMAIL_TEMPLATES = Object.freeze({
  en: {
    subject: (title, gift, style) => {
      if (style === 'reminder') return gift > 0 ? `Reminder: your ${gift} € print gift is waiting` : 'Reminder: your gallery is ready to view';
      return style === 'delivery' && gift > 0 ? `Your photos are ready — and a ${gift} € print gift` : 'Your photos are ready';
    },
    greeting: (name) => (name ? `Hi ${name},` : 'Hi,'),
    bodyGallery: (title, count) => `Your gallery "${title}" is ready — ${count} photograph${count === 1 ? '' : 's'} to view and download in full resolution.`,
    ctaGallery: 'Open your gallery →',
    bodyPrint: (size, colour, mat) => `I picked one of my favourites and prepared it as a framed print — ${size} cm, ${colour} frame with a ${mat} cm archival mat. You can order it in one click, or choose any other photo from your gallery.`,
    bodyGift: (gift, days) => `As a thank-you, you have a ${gift} € gift toward your first framed print. It is applied automatically at checkout and is valid for ${days} days.`,
    bodyReminder: (title, gift, days) => (gift > 0
      ? `Just a friendly reminder that your gallery "${title}" is open, and your ${gift} € first-print gift is valid for ${days} days.`
      : `Just a friendly reminder that your gallery "${title}" is open to view, download, and order framed prints.`),
    passwordLabel: 'Gallery password',
    closing: closingWith('Enjoy your photographs!'),
  },
  lt: {
    subject: (title, gift, style) => {
      if (style === 'reminder') return gift > 0 ? `Priminimas: jūsų ${gift} € dovana spaudiniui laukia` : 'Priminimas: jūsų galerija paruošta peržiūrai';
      return style === 'delivery' && gift > 0 ? `Jūsų nuotraukos paruoštos — ir ${gift} € dovana spaudiniui` : 'Jūsų nuotraukos paruoštos';
    },
    greeting: (name) => (name ? `Sveiki, ${name},` : 'Sveiki,'),
    bodyGallery: (title, count) => `Jūsų galerija „${title}“ paruošta — ${count} nuotraukos peržiūrai ir atsisiuntimui pilna raiška.`,
    ctaGallery: 'Atidaryti galeriją →',
    bodyPrint: (size, colour, mat) => `Išrinkau vieną mėgstamiausių nuotraukų ir paruošiau ją kaip įrėmintą paveikslą — ${size} cm, ${colour} rėmas su ${mat} cm archyviniu paspartu. Galite jį užsakyti vienu paspaudimu arba pasirinkti bet kurią kitą nuotrauką iš galerijos.`,
    bodyGift: (gift, days) => `Dėkodamas dovanoju ${gift} € nuolaidą pirmajam įrėmintam paveikslui. Ji pritaikoma automatiškai apmokant ir galioja ${days} d.`,
    bodyReminder: (title, gift, days) => (gift > 0
      ? `Primenu, kad jūsų galerija „${title}“ atidaryta, o ${gift} € dovana pirmajam spaudiniui galioja ${days} d.`
      : `Primenu, kad jūsų galerija „${title}“ atidaryta peržiūrai, atsisiuntimui ir įrėmintų paveikslų užsakymui.`),
    passwordLabel: 'Galerijos slaptažodis',
    closing: closingWith('Gražaus žiūrėjimo!'),
  },
  de: {
    subject: (title, gift, style) => {
      if (style === 'reminder') return gift > 0 ? `Erinnerung: Ihr ${gift} € Druckgeschenk wartet` : 'Erinnerung: Ihre Galerie ist bereit';
      return style === 'delivery' && gift > 0 ? `Ihre Fotos sind fertig — und ein ${gift} € Druckgeschenk` : 'Ihre Fotos sind fertig';
    },
    greeting: (name) => (name ? `Hallo ${name},` : 'Hallo,'),
    bodyGallery: (title, count) => `Ihre Galerie „${title}“ ist fertig — ${count} Fotos zum Ansehen und Herunterladen in voller Auflösung.`,
    ctaGallery: 'Galerie öffnen →',
    bodyPrint: (size, colour, mat) => `Ich habe eines meiner Lieblingsbilder ausgewählt und als gerahmten Druck vorbereitet — ${size} cm, ${colour === 'Eiche' ? 'Eichenrahmen' : `${colour} Rahmen`} mit ${mat} cm Passepartout in Archivqualität.`,
    bodyGift: (gift, days) => `Als Dankeschön erhalten Sie ${gift} € Rabatt auf Ihren ersten gerahmten Druck. Er wird an der Kasse automatisch abgezogen und gilt ${days} Tage.`,
    bodyReminder: (title, gift, days) => (gift > 0
      ? `Eine kurze Erinnerung: Ihre Galerie „${title}“ ist geöffnet, und Ihr ${gift} € Geschenk für den ersten Druck gilt ${days} Tage.`
      : `Eine kurze Erinnerung: Ihre Galerie „${title}“ ist geöffnet — zum Ansehen, Herunterladen und Bestellen gerahmter Drucke.`),
    passwordLabel: 'Passwort',
    closing: closingWith('Viel Freude mit den Bildern!'),
  },
  it: {
    subject: (title, gift, style) => {
      if (style === 'reminder') return gift > 0 ? `Promemoria: il tuo regalo di ${gift} € per la stampa ti aspetta` : 'Promemoria: la tua galleria è pronta';
      return style === 'delivery' && gift > 0 ? `Le tue foto sono pronte — e un regalo di ${gift} € per la stampa` : 'Le tue foto sono pronte';
    },
    greeting: (name) => (name ? `Ciao ${name},` : 'Ciao,'),
    bodyGallery: (title, count) => `La tua galleria «${title}» è pronta — ${count} fotografie da vedere e scaricare in piena risoluzione.`,
    ctaGallery: 'Apri la galleria →',
    bodyPrint: (size, colour, mat) => `Ho scelto una delle mie preferite e l'ho preparata come stampa incorniciata — ${size} cm, cornice ${colour} con passe-partout d'archivio di ${mat} cm.`,
    bodyGift: (gift, days) => `Per ringraziarti, hai un regalo di ${gift} € sulla tua prima stampa incorniciata. Viene applicato automaticamente al pagamento ed è valido ${days} giorni.`,
    bodyReminder: (title, gift, days) => (gift > 0
      ? `Un piccolo promemoria: la tua galleria «${title}» è aperta e il tuo regalo di ${gift} € sulla prima stampa è valido ${days} giorni.`
      : `Un piccolo promemoria: la tua galleria «${title}» è aperta per vedere, scaricare e ordinare stampe incorniciate.`),
    passwordLabel: 'Password',
    closing: closingWith('Buona visione!'),
  },
  es: {
    subject: (title, gift, style) => {
      if (style === 'reminder') return gift > 0 ? `Recordatorio: tu regalo de ${gift} € para una impresión te espera` : 'Recordatorio: tu galería está lista';
      return style === 'delivery' && gift > 0 ? `Tus fotos están listas — y un regalo de ${gift} € para una impresión` : 'Tus fotos están listas';
    },
    greeting: (name) => (name ? `Hola ${name},` : 'Hola,'),
    bodyGallery: (title, count) => `Tu galería «${title}» está lista — ${count} fotografías para ver y descargar en resolución completa.`,
    ctaGallery: 'Abrir tu galería →',
    bodyPrint: (size, colour, mat) => `He elegido una de mis favoritas y la he preparado como cuadro enmarcado — ${size} cm, marco ${colour} con paspartú de archivo de ${mat} cm.`,
    bodyGift: (gift, days) => `Como agradecimiento, tienes un regalo de ${gift} € para tu primer cuadro enmarcado. Se aplica automáticamente al pagar y es válido durante ${days} días.`,
    bodyReminder: (title, gift, days) => (gift > 0
      ? `Un recordatorio amable: tu galería «${title}» está abierta y tu regalo de ${gift} € para la primera impresión es válido durante ${days} días.`
      : `Un recordatorio amable: tu galería «${title}» está abierta para ver, descargar y pedir cuadros enmarcados.`),
    passwordLabel: 'Contraseña',
    closing: closingWith('¡Disfruta de tus fotos!'),
  },
  pl: {
    subject: (title, gift, style) => {
      if (style === 'reminder') return gift > 0 ? `Przypomnienie: czeka na Ciebie prezent ${gift} € na wydruk` : 'Przypomnienie: Twoja galeria jest gotowa';
      return style === 'delivery' && gift > 0 ? `Twoje zdjęcia są gotowe — i prezent ${gift} € na wydruk` : 'Twoje zdjęcia są gotowe';
    },
    greeting: (name) => (name ? `Cześć ${name},` : 'Cześć,'),
    bodyGallery: (title, count) => `Twoja galeria „${title}” jest gotowa — ${count} zdjęć do obejrzenia i pobrania w pełnej rozdzielczości.`,
    ctaGallery: 'Otwórz galerię →',
    bodyPrint: (size, colour, mat) => `Wybrałem jedno z moich ulubionych zdjęć i przygotowałem je jako oprawiony wydruk — ${size} cm, ${colour} rama z ${mat} cm archiwalnym passe-partout.`,
    bodyGift: (gift, days) => `W podziękowaniu masz prezent ${gift} € na pierwszy oprawiony wydruk. Zostanie naliczony automatycznie przy zamówieniu i jest ważny ${days} dni.`,
    bodyReminder: (title, gift, days) => (gift > 0
      ? `Przypominam, że Twoja galeria „${title}” jest otwarta, a prezent ${gift} € na pierwszy wydruk jest ważny ${days} dni.`
      : `Przypominam, że Twoja galeria „${title}” jest otwarta do oglądania, pobierania i zamawiania oprawionych wydruków.`),
    passwordLabel: 'Hasło',
    closing: closingWith('Miłego oglądania!'),
  },
});

/**
 * @param {string} locale
 * @returns {EmailTemplate} the locale's set, English for any other
 */
export function templatesFor(locale) {
  return EMAIL_TEMPLATES[locale] ?? EMAIL_TEMPLATES.en;
}

/**
 * @param {string} locale
 * @param {string} colour "black", "white" or "oak"
 * @returns {string} the locale's word, else the key
 */
export function frameColorWord(locale, colour) {
  return FRAME_COLOR_WORDS[locale]?.[colour] ?? colour;
}

/**
 * @param {string} locale
 * @returns {string}
 */
export function orderPrintCta(locale) {
  return ORDER_PRINT_CTA[locale] ?? ORDER_PRINT_CTA.en;
}

/**
 * @param {string} locale
 * @returns {string} the locale's label, "English (EN)" when unknown
 */
export function localeLabel(locale) {
  return GALLERY_LOCALES.find((l) => l.code === locale)?.label ?? 'English (EN)';
}

/**
 * A mat width with the locale's decimal comma ("5.5" → "5,5" but in English).
 * @param {unknown} text
 * @param {string} locale
 * @returns {string}
 */
export function localizeDecimal(text, locale) {
  const s = String(text ?? '');
  return locale === 'en' ? s : s.replace('.', ',');
}

/**
 * What the default message is made of.
 * @typedef {Object} MessageParts
 * @property {string} locale
 * @property {OfferStyle} style
 * @property {string} title
 * @property {number} count photos in the gallery
 * @property {string} size the featured size label without " cm"
 * @property {string} colour frame colour key
 * @property {string} matCm the row's mat width
 * @property {number} gift whole euros, 0 for none
 * @property {number} giftDays
 * @property {string | null} password shown when set
 * @property {string} clientName
 * @property {string} author
 */

/**
 * The default subject and text in the locale's templates.
 * @param {MessageParts} m
 * @returns {{ subject: string, body: string }}
 */
export function buildMessage(m) {
  const t = templatesFor(m.locale);
  const lines = [t.greeting(m.clientName.trim()), ''];
  if (m.style === 'reminder') {
    lines.push(t.bodyReminder(m.title, m.gift, m.giftDays));
  } else {
    lines.push(t.bodyGallery(m.title, m.count));
    if (m.style === 'delivery') {
      lines.push('', t.bodyPrint(m.size, frameColorWord(m.locale, m.colour), localizeDecimal(m.matCm, m.locale)));
      if (m.gift > 0) lines.push('', t.bodyGift(m.gift, m.giftDays));
    }
  }
  if (m.password) lines.push('', `${t.passwordLabel}: ${m.password}`);
  lines.push('', t.closing(m.author));
  return { subject: t.subject(m.title, m.gift, m.style), body: lines.join('\n') };
}
