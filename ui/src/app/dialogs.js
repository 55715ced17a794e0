// The informational dialogs: photo information, the first-run welcome, the
// keyboard-shortcut card and About.

import { galleryHost } from '../core/gallery.js';
import { escapeHtml } from '../core/text.js';
import { assetUrl } from '../core/urls.js';
import { openDialog } from '../ui/dialog.js';
import { modalDepth } from '../ui/modals.js';
import { openExternalUrl } from '../ui/external.js';
import { el } from '../ui/dom.js';
import { showError } from '../ui/toasts.js';
import { paintPhotoDetails, renderPhotoDetails } from './inspector.js';

/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('./context.js').AppContext} AppContext */

/**
 * The About dialog's addresses, all on the gallery service's web host.
 * @param {string} [host]
 * @returns {Readonly<{ home: string, terms: string, photographs: string, feedbackAddress: string, feedback: string }>}
 */
export function aboutLinks(host = galleryHost()) {
  return Object.freeze({
    home: `https://${host}/`,
    terms: `https://www.${host}/en/terms-of-use/`,
    photographs: `https://photographs.${host}/`,
    feedbackAddress: `feedback@${host}`,
    feedback: `mailto:feedback@${host}?subject=Zelnor%20Select%20Feedback`,
  });
}

const ICON = 'zelnor-select-icon.png';
const ERROR_RED = '#ff7b7b';

/**
 * @param {string} className
 * @param {string} html
 */

// ---- photo information ----

/**
 * The modal details of one photo (a photo record or its file id). The body
 * shows the loading state until get_photo_details answers; a failure shows
 * its text in red.
 * @param {Pick<AppContext, 'api'>} controller
 * @param {Photo | number} photo a photo record or its file id
 * @param {{ fullRaw?: boolean }} [options]
 * @returns {() => void} closes it
 */
export function openPhotoInfo(controller, photo, { fullRaw = false } = {}) {
  const fileId = typeof photo === 'object' && photo !== null ? photo.fileId : /** @type {number} */ (photo);
  const d = openDialog({
    className: 'info-modal', label: 'Photo Info',
    content: `<div id="info-body" class="info-body">${renderPhotoDetails(null, true)}</div>`,
    actionsClass: 'info-actions', buttons: [{ id: 'info-close', label: 'Close', role: 'default' }],
  });
  d.card.style.width = '356px';
  d.card.style.padding = '20px';
  const body = /** @type {HTMLElement} */ (d.card.querySelector('#info-body'));
  Promise.resolve(controller.api.getPhotoDetails(fileId, !!fullRaw)).then((details) => {
    if (body.isConnected) paintPhotoDetails(body, details);
  }, (e) => {
    if (!body.isConnected) return;
    body.innerHTML = '<div class="inspector-kicker">PHOTO DETAILS</div>'
      + `<div class="info-error" style="color: ${ERROR_RED}">${escapeHtml(e?.message ?? e)}</div>`;
  });
  return d.close;
}

// ---- welcome ----

const WELCOME_CARDS = [
  ['Find your best photos, faster', 'Browse RAW + JPG together. Hold the mouse to inspect detail.',
    'Press C to copy chosen originals to your Selected folder.'],
  ['Deliver a gallery your client can enjoy', 'Share your finished photos in a personal client gallery.',
    'Your client can view and download them in one place.'],
  ['Turn favourite photos into print sales', 'Set your prices. See production costs and estimated earnings.',
    'Zelnor Dorazer handles printing, framing and delivery.'],
];

/**
 * Every way of closing calls onDismiss; "Set as default…" and Enter close it
 * and then call onSetDefault. A backdrop click does nothing.
 * @param {{ onDismiss?: () => void, onSetDefault?: () => void }} [handlers]
 * @returns {() => void} closes it
 */
export function openWelcomeDialog({ onDismiss, onSetDefault } = {}) {
  const e = escapeHtml;
  const cards = WELCOME_CARDS.map(([title, a, b], i) =>
    `<div class="welcome-card${i === 2 ? ' emph' : ''}"><div class="welcome-card-title">${e(title)}</div>`
    + `<div>${e(a)}</div><div>${e(b)}</div></div>`).join('');
  const content = [
    `<div class="welcome-header"><img class="welcome-icon" src="${e(assetUrl(ICON))}" alt="Zelnor Select">`,
    `<div><div class="welcome-title">${e('Welcome to Zelnor Select')}</div>`,
    `<div class="welcome-sub">${e('Zelnor Select is free. Print sales support you and Zelnor Dorazer.')}</div></div></div>`,
    `<div class="welcome-cards">${cards}</div>`,
    `<div class="welcome-prompt"><div class="welcome-prompt-title">${e('Open photos with Zelnor Select by default?')}</div>`,
    `<div>${e('Choose the image formats you want to open from File Manager.')}</div></div>`,
  ].join('');
  const d = openDialog({
    className: 'welcome-modal', label: 'Welcome to Zelnor Select', content, allowBackdropClose: false,
    onClose: () => onDismiss?.(), actionsClass: 'welcome-actions',
    buttons: [
      { id: 'welcome-start', label: 'Start using Zelnor Select', role: 'cancel' },
      { id: 'welcome-default', label: 'Set as default…', role: 'default', onClick: (dialog) => {
        dialog.close();
        onSetDefault?.();
      } },
    ],
  });
  return d.close;
}

/**
 * The controller's welcome: either way out marks welcomeCompleted once and
 * saves the settings; the set-as-default choice then runs `openDefaultApps`.
 * @param {Pick<AppContext, 'settings' | 'persistSettings'>} controller
 * @param {() => void} [openDefaultApps]
 * @returns {() => void} closes it
 */
export function openWelcome(controller, openDefaultApps) {
  let done = false;
  const complete = () => {
    if (done) return;
    done = true;
    controller.settings.welcomeCompleted = true;
    controller.persistSettings();
  };
  return openWelcomeDialog({
    onDismiss: complete,
    onSetDefault: () => {
      complete();
      openDefaultApps?.();
    },
  });
}

// ---- keyboard shortcuts ----

const CARD_KEYS = new Set(['?', 'h', 'H', '/']);
let shortcutsClose = null;

/** @param {import('./actions.js').ShortcutCard} card */
function shortcutsHtml(card) {
  const e = escapeHtml;
  const keepers = card.keepers.map(({ key, title, text }) =>
    `<div class="keeper-card ${e(key.toLowerCase())}"><div class="keeper-key">${e(key)}</div>`
    + `<div class="keeper-title">${e(title)}</div><div class="keeper-text">${e(text)}</div></div>`).join('');
  const columns = card.columns.map((sections) => `<div class="sc-column">${sections.map(({ title, rows }) =>
    `<div class="sc-section-title">${e(title)}</div><table class="sc-table">${rows.map(({ keys, text }) =>
      `<tr><td class="sc-key">${e(keys)}</td><td class="sc-desc">${e(text)}</td></tr>`).join('')}</table>`).join('')}</div>`)
    .join('');
  return [
    `<div class="sc-title">${e('Keyboard shortcuts')}</div>`,
    `<div class="sc-sub">${e('Three keys for choosing your keepers. No Ctrl key needed.')}</div>`,
    `<div class="keeper-cards">${keepers}</div>`,
    `<div class="sc-columns">${columns}</div>`,
    `<div class="sc-note">${e('Green dot = copied to the chosen folder. Z also works as Ctrl+Z.')}</div>`,
  ].join('');
}

/**
 * @returns {boolean}
 */
export function isShortcutsCardOpen() {
  return shortcutsClose !== null;
}

/**
 * Opens the card, or closes it when open. While open, ?, H or / (no Ctrl,
 * Alt or Meta, not repeated) close it; that listener starts one tick after
 * opening so the key that opened the card does not close it.
 * @param {import('./actions.js').ShortcutCard} card what it lists (actions.js builds it from the action table)
 * @returns {boolean} the card is open now
 */
export function toggleShortcutsCard(card) {
  if (shortcutsClose) {
    shortcutsClose();
    return false;
  }
  /** @type {((e: KeyboardEvent) => void) | null} */
  let listener = null;
  /** @type {ReturnType<typeof setTimeout> | null} */
  let timer = null;
  const d = openDialog({
    className: 'shortcuts-modal', label: 'Keyboard shortcuts', content: shortcutsHtml(card), actionsClass: 'sc-footer',
    actionsLead: el('span', { text: 'Esc / Enter to close · ? / H to reopen' }),
    buttons: [{ id: 'sc-done', label: 'Done', role: 'default' }],
    onClose: () => {
      shortcutsClose = null;
      if (timer !== null) clearTimeout(timer);
      if (listener) window.removeEventListener('keydown', listener, true);
    },
  });
  const close = d.close;
  shortcutsClose = close;
  const depth = modalDepth();
  timer = setTimeout(() => {
    listener = (e) => {
      if (e.repeat || e.ctrlKey || e.altKey || e.metaKey || !CARD_KEYS.has(e.key) || modalDepth() !== depth) return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };
    window.addEventListener('keydown', listener, true);
  }, 0);
  return true;
}

// ---- About ----

const ABOUT_TEXT = {
  credit: 'Built by the Zelnor Select project for photographers who cull at speed.',
  photographsName: 'Photographs from the Zelnor Select project',
  footerCredit: 'Zelnor Select project',
};

/**
 * @param {Pick<AppContext, 'api' | 'bridge'>} controller
 * @returns {() => void} closes it
 */
export function openAboutDialog(controller) {
  const e = escapeHtml;
  const host = galleryHost();
  const links = aboutLinks(host);
  const d = openDialog({ className: 'about-modal', label: 'About Zelnor Select', content: [
    `<div class="about-header"><img class="about-icon" src="${e(assetUrl(ICON))}" alt="Zelnor Select">`,
    '<div class="about-heading"><div class="about-title-row"><span class="about-title">Zelnor Select</span>',
    '<span id="about-version-badge" class="about-badge"></span></div>',
    `<div class="about-tagline">${e('Less sorting. More photography.')}</div></div></div>`,
    `<div class="about-headline">${e('Made by a photographer.')} <span class="sage">${e('Shared with photographers.')}</span></div>`,
    `<div class="about-credit">${e(ABOUT_TEXT.credit)}</div>`,
    '<div class="about-cards">',
    '<div class="about-card"><div class="about-card-media framed"><div class="about-print-tilt">',
    `<img src="${e(assetUrl('about-printing.jpg'))}" alt="Zelnor Dorazer printing"></div></div>`,
    `<div class="about-card-kicker">FOR YOUR PHOTOGRAPHY</div><div class="about-card-domain">${e(host)}</div>`,
    `<div class="about-card-title">${e('Fine art printing & framing')}</div>`,
    `<div class="about-card-text">${e('Your photographs, beautifully printed and framed for your clients\' walls.')}</div>`,
    `<button id="about-printing" class="sp-btn" type="button">${e('↗ Explore printing & framing')}</button></div>`,
    '<div class="about-card"><div class="about-card-media">',
    `<img src="${e(assetUrl('about-photograph.jpg'))}" alt=""></div>`,
    `<div class="about-card-kicker">MY PERSONAL WORK</div><div class="about-card-domain">${e(`photographs.${host}`)}</div>`,
    `<div class="about-card-title">${e(ABOUT_TEXT.photographsName)}</div>`,
    `<div class="about-card-text">${e('Explore my photographic collections and discover limited edition prints.')}</div>`,
    `<button id="about-photographs" class="sp-btn" type="button">${e('↗ Discover my photographs')}</button></div>`,
    '</div>',
    `<div class="about-line">${e('Zelnor Select is free. If it helps your work, take a look at what else I create.')}</div>`,
    `<div class="about-footer"><span>${e(ABOUT_TEXT.footerCredit)}</span><span class="muted">Free to use</span>`,
    '<span class="about-footer-buttons"><button id="about-terms" class="sp-btn" type="button">Terms</button>',
    '<button id="about-feedback" class="sp-btn" type="button">Feedback…</button></span></div>',
  ].join('') });
  const c = d.card;
  const open = (url) => Promise.resolve(openExternalUrl(controller.bridge, url))
    .catch((err) => showError(err));
  for (const [id, url] of [['#about-printing', links.home], ['#about-photographs', links.photographs],
    ['#about-terms', links.terms], ['#about-feedback', links.feedback]]) {
    c.querySelector(id).addEventListener('click', () => open(url));
  }
  const badge = c.querySelector('#about-version-badge');
  Promise.resolve(controller.api.appInfo()).then((info) => {
    if (badge.isConnected && info) badge.textContent = `${info.version} · Build ${info.build}`;
  }, () => {});
  return d.close;
}
