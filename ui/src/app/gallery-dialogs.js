// The gallery dialogs beside the share wizard: the framed-print order (the
// explanation for accounts that cannot order, and the order's progress), My
// Galleries with its rows and actions, and the delete confirmation above it.
// All service work goes through the gallery commands.

import { galleryWebUrl } from '../core/gallery.js';
import { escapeHtml, formatBytes } from '../core/text.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { openGalleryLink } from '../ui/external.js';
import { errorText } from '../ui/toasts.js';

/** @typedef {import('../core/types.js').Api} Api */
/** @typedef {import('../core/types.js').HostBridge} HostBridge */
/** @typedef {import('../core/types.js').GalleryAccountStatus} GalleryAccountStatus */
/** @typedef {import('../core/types.js').GallerySummary} GallerySummary */

/**
 * @typedef {Object} OrderOptions
 * @property {Pick<Api, 'galleryAccountStatus' | 'gallerySignIn' | 'galleryOpenPortal' | 'galleryOrderFramedPrint'
 *   | 'galleryUploadCancel'>} api
 * @property {Pick<HostBridge, 'host' | 'listen'>} bridge
 * @property {string[]} photoPaths display paths of the photos to order
 * @property {string | null} [folderTitle] the open folder's name
 * @property {(text: string, isError: boolean) => void} onToast
 * @property {(account: GalleryAccountStatus) => void} [onAccountChanged]
 */

/**
 * @typedef {Object} MyGalleriesOptions
 * @property {Pick<Api, 'galleryList' | 'galleryDelete' | 'galleryOpenPortal'>} api
 * @property {GalleryAccountStatus | null} account the account as last read
 * @property {(galleryId: string) => void} onAddPhotosToGallery
 * @property {(text: string, isError: boolean) => void} onToast
 */

const MAX_ORDER_PHOTOS = 30;
const PARTNER_PORTAL = ['partner', 'Zelnor Dorazer — Apply as Partner'];
const HIDDEN_STATUSES = new Set(['deleted', 'deleting', 'purged']);

// An order flow runs from its account check to its end; another start meanwhile does nothing.
let orderRunning = false;

const plural = (/** @type {number} */ n, /** @type {string} */ one) => `${one}${n === 1 ? '' : 's'}`;

/**
 * A heading row with the title, any buttons beside it, and "✕".
 * @param {string} title
 * @param {...HTMLElement} extra
 * @returns {{ head: HTMLElement, x: HTMLButtonElement }}
 */
function header(title, ...extra) {
  const x = el('button', { type: 'button', class: 'dialog-x', 'aria-label': 'Close', text: '✕' });
  const head = el('div', { class: 'gd-head' }, el('div', { class: 'dialog-title', text: title }),
    el('div', { class: 'gd-head-buttons' }, ...extra, x));
  return { head, x };
}

/**
 * The bar and line of an order's progress for one event.
 * @param {{ message?: unknown, uploadedBytes?: unknown, totalBytes?: unknown, currentIndex?: unknown,
 *   totalPhotos?: unknown } | null | undefined} p
 * @returns {{ percent: number, line: string }}
 */
export function orderProgressView(p) {
  const total = Number(p?.totalBytes) || 0;
  const uploaded = Number(p?.uploadedBytes) || 0;
  if (total > 0) {
    const percent = Math.max(0, Math.min(100, Math.round((uploaded / total) * 100)));
    return { percent, line: `${formatBytes(uploaded)} / ${formatBytes(total)} (${percent}%)` };
  }
  const index = Number(p?.currentIndex) || 0;
  const photos = Number(p?.totalPhotos) || 0;
  const percent = Math.max(0, Math.min(100, Math.round((index / Math.max(1, photos)) * 40)));
  return { percent, line: `Photo ${index} of ${photos}` };
}

/**
 * Order Framed Print for the given photos: partners go on to the order, every
 * other account gets the explanation with sign-in and partner application.
 * @param {OrderOptions} options
 * @returns {Promise<void>}
 */
export async function orderFramedPrintDialog(options) {
  if (orderRunning) return;
  const paths = options.photoPaths ?? [];
  if (!paths.length) {
    options.onToast('Select at least one photo to order a framed print.', true);
    return;
  }
  orderRunning = true;
  /** @type {GalleryAccountStatus | null} */
  let account = null;
  try {
    account = await options.api.galleryAccountStatus(false);
  } catch {
    account = null;
  }
  if (!account?.signedIn || !account.isPartner) {
    orderRunning = false;
    await explainPartnerOrdering(options, account);
    return;
  }
  try {
    await runOrder(options);
  } finally {
    orderRunning = false;
  }
}

/**
 * The explanation for a guest or a signed-in account without partnership,
 * then what its buttons start.
 * @param {OrderOptions} options
 * @param {GalleryAccountStatus | null} account
 * @returns {Promise<void>}
 */
async function explainPartnerOrdering(options, account) {
  const n = options.photoPaths.length;
  const signedIn = !!account?.signedIn;
  const { head, x } = header('Order Framed Print');
  const text = el('p', { class: 'gd-text' });
  text.append(`Direct museum-grade framed print ordering (${n} ${plural(n, 'photo')} selected) is available for approved `,
    el('b', { text: 'Zelnor Dorazer Partners.' }));
  const muted = el('p', { class: 'gd-muted', text: signedIn
    ? 'Your account is signed in, and partner print ordering unlocks as soon as your partner application is approved.'
    : 'Sign in with your photographer account to upload print-resolution files and preview Black, White, or Natural Oak frames.' });
  /** @type {'apply' | 'signIn' | null} */
  let chosen = null;
  const closed = new Promise((resolve) => {
    const d = openDialog({
      className: 'gd-dialog gd-explain', label: 'Order Framed Print',
      content: el('div', { class: 'gd-body' }, head, text, muted),
      buttons: [
        { label: 'Cancel', role: 'cancel' },
        { label: 'Apply as Partner…', className: 'sp-btn gd-apply', onClick: (dlg) => { chosen = 'apply'; dlg.close(); } },
        ...(signedIn ? [] : [/** @type {import('../ui/dialog.js').DialogButton} */ ({ label: 'Sign In…', role: 'default',
          onClick: (dlg) => { chosen = 'signIn'; dlg.close(); } })]),
      ],
      onClose: () => resolve(undefined),
    });
    x.addEventListener('click', () => d.close());
  });
  await closed;
  if (chosen === 'apply') {
    try {
      await options.api.galleryOpenPortal(PARTNER_PORTAL[0], PARTNER_PORTAL[1], null);
    } catch {
      openGalleryLink(options.bridge, account?.applyUrl, galleryWebUrl('/en/#apply'));
    }
  } else if (chosen === 'signIn') {
    let status;
    try {
      status = await options.api.gallerySignIn();
    } catch (e) {
      options.onToast(`Sign-in failed: ${errorText(e)}`, true);
      return;
    }
    options.onAccountChanged?.(status);
    if (status?.signedIn && status.isPartner) await orderFramedPrintDialog(options);
    else options.onToast('Signed in! Apply as a Partner to enable direct framed print orders.', false);
  }
}

/**
 * The order with its progress dialog, which only its Cancel and the order's
 * end remove; the event subscription ends with the order, however it ends.
 * @param {OrderOptions} options
 * @returns {Promise<void>}
 */
async function runOrder(options) {
  const { api, bridge, photoPaths, onToast } = options;
  const n = photoPaths.length;
  if (n > MAX_ORDER_PHOTOS) {
    onToast(`Direct framed print orders support up to ${MAX_ORDER_PHOTOS} photos — sending the first ${MAX_ORDER_PHOTOS} of ${n} selected.`,
      false);
  }
  const k = Math.min(n, MAX_ORDER_PHOTOS);
  const status = el('div', { class: 'gd-order-status', text: `Preparing ${k} ${plural(k, 'photo')}…` });
  const fill = el('div', { class: 'gd-bar-fill' });
  const bar = el('div', { class: 'gd-bar', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' }, fill);
  const line = el('div', { class: 'gd-order-line', text: 'Starting…' });
  /** @param {number} percent */
  const setBar = (percent) => {
    fill.style.width = `${percent}%`;
    bar.setAttribute('aria-valuenow', String(percent));
  };
  setBar(4);
  const d = openDialog({
    className: 'gd-dialog gd-order', label: 'Order Framed Print', refuseEscape: true, allowBackdropClose: false,
    content: el('div', { class: 'gd-body' }, el('div', { class: 'dialog-title', text: 'Order Framed Print' }), status, bar, line),
    buttons: [{ label: 'Cancel', className: 'sp-btn gd-order-cancel', onClick: () => {
      cancel.disabled = true;
      Promise.resolve().then(() => api.galleryUploadCancel()).catch((e) => {
        cancel.disabled = false;
        onToast(errorText(e), true);
      });
    } }],
  });
  const cancel = /** @type {HTMLButtonElement} */ (d.card.querySelector('.gd-order-cancel'));
  // Its backdrop dims without blurring: the bar changes many times a second,
  // and each change would blur the page behind it again.
  d.card.parentElement?.classList.add('gd-order-backdrop');
  const unlisten = bridge.listen('order-draft-progress', ({ payload }) => {
    if (!payload || typeof payload !== 'object') return;
    if (typeof payload.message === 'string') status.textContent = payload.message;
    const view = orderProgressView(payload);
    setBar(view.percent);
    line.textContent = view.line;
  });
  try {
    await api.galleryOrderFramedPrint(photoPaths, options.folderTitle || null);
    onToast('Opened framed print configurator', false);
  } catch (e) {
    onToast(`Order Framed Print failed: ${errorText(e)}`, true);
  } finally {
    unlisten();
    d.close();
  }
}

/**
 * My Galleries: the account's client galleries, loaded afresh at each
 * opening and after each delete.
 * @param {MyGalleriesOptions} options
 * @returns {Promise<void>}
 */
export async function myGalleriesDialog({ api, account, onAddPhotosToGallery, onToast }) {
  const portal = el('button', { type: 'button', class: 'sp-btn gd-portal', text: 'Open Web Portal…' });
  const { head, x } = header('My Galleries', portal);
  const body = el('div', { class: 'gd-list', text: 'Loading galleries…' });
  const d = openDialog({
    className: 'gd-dialog gd-galleries', label: 'My Galleries',
    content: el('div', { class: 'gd-galleries-top' }, head), buttons: [{ label: 'Done', role: 'default' }],
  });
  // The scrolling body sits between the heading and the footer.
  d.card.insertBefore(body, d.card.querySelector('.dialog-actions'));
  x.addEventListener('click', () => d.close());
  const closed = () => !d.card.isConnected;

  portal.addEventListener('click', async () => {
    try {
      await api.galleryOpenPortal('galleries', 'Zelnor Dorazer — My Galleries', null);
    } catch (e) {
      onToast(`Could not open portal: ${errorText(e)}`, true);
    }
  });

  let loads = 0;
  const load = async () => {
    const mine = ++loads;
    /** @type {GallerySummary[]} */
    let list;
    try {
      list = await api.galleryList();
    } catch (e) {
      if (closed() || mine !== loads) return;
      body.replaceChildren(el('div', { class: 'gd-banner error', role: 'alert', text: `Could not load galleries: ${errorText(e)}` }));
      return;
    }
    if (closed() || mine !== loads) return;
    draw(Array.isArray(list) ? list : []);
  };

  /** @param {GallerySummary[]} list */
  const draw = (list) => {
    const shown = list.filter((g) => !HIDDEN_STATUSES.has(String(g?.status ?? '')));
    /** @type {HTMLElement[]} */
    const parts = [];
    const profit = Number(account?.directSalesOpportunity?.potential_profit_minor) || 0;
    if (account && !account.isPartner && profit > 0) {
      const orders = Number(account.directSalesOpportunity?.orders_count) || 0;
      const apply = el('button', { type: 'button', class: 'sp-btn gd-apply', text: 'Apply as Partner…' });
      apply.addEventListener('click', async () => {
        try {
          await api.galleryOpenPortal(PARTNER_PORTAL[0], PARTNER_PORTAL[1], null);
        } catch (e) {
          onToast(errorText(e), true);
        }
      });
      const text = el('div', { class: 'gd-banner-text' }, el('b', { text: 'Partner Earnings Opportunity:' }),
        ` Clients placed ${orders} framed print order(s). As a partner you would have earned `,
        el('b', { text: `€${Math.round(profit / 100)}` }), '!');
      parts.push(el('div', { class: 'gd-banner opportunity' }, text, apply));
    }
    if (!shown.length) {
      parts.push(el('div', { class: 'gd-empty' }, 'No client galleries yet. Use ', el('b', { text: 'Share with Client…' }),
        ' to publish your first 45-day gallery.'));
    } else {
      for (const g of shown) parts.push(row(g));
    }
    body.replaceChildren(...parts);
  };

  /**
   * @param {GallerySummary} g
   * @returns {HTMLElement}
   */
  const row = (g) => {
    const name = g.title || g.clientName || 'Untitled';
    const published = g.status === 'published';
    const node = el('div', { class: 'gd-row', 'data-gallery-id': String(g.id) });
    node.innerHTML = `<div class="gd-row-head"><b class="gd-row-title">${escapeHtml(name)}</b>`
      + `<span class="gd-pill gd-status${published ? ' live' : ''}">${escapeHtml(g.status)}</span>`
      + `<span class="gd-count">${escapeHtml(Number(g.photoCount) || 0)} photos</span></div>`
      + `<div class="gd-row-link">${g.shareUrl ? `<span class="gd-link">${escapeHtml(g.shareUrl)}</span>`
        : '<span class="gd-draft">Draft</span>'}`
      + (g.password ? `<span class="gd-pill gd-password">Password: <b>${escapeHtml(g.password)}</b></span>`
        : g.accessMode === 'link' ? '<span class="gd-pill gd-open">Open link</span>' : '')
      + '</div>';
    const actions = el('div', { class: 'gd-row-actions' });
    /**
     * @param {string} label
     * @param {string} cls
     * @param {(b: HTMLButtonElement) => unknown} act
     */
    const button = (label, cls, act) => {
      const b = el('button', { type: 'button', class: `sp-btn ${cls}`, text: label });
      b.addEventListener('click', () => { act(b); });
      actions.append(b);
    };
    /**
     * @param {string} text
     * @param {string} done
     */
    const copy = async (text, done) => {
      try {
        await navigator.clipboard.writeText(text);
      } catch (e) {
        onToast(`Could not copy: ${errorText(e)}`, true);
        return;
      }
      onToast(done, false);
    };
    if (g.shareUrl) button('Copy Link', 'gd-copy-link', () => copy(String(g.shareUrl), 'Gallery link copied'));
    if (g.password) button('Copy Password', 'gd-copy-password', () => copy(String(g.password), 'Password copied'));
    if (published && account?.isPartner) {
      button('Offer Studio…', 'gd-offer', async () => {
        try {
          await api.galleryOpenPortal('offer_studio', 'Zelnor Dorazer — Offer Studio', { gallery_id: g.id });
        } catch (e) {
          onToast(`Could not open Offer Studio: ${errorText(e)}`, true);
        }
      });
    }
    if (published) {
      button('+ Add photos', 'gd-add', () => {
        d.close();
        onAddPhotosToGallery(g.id);
      });
    }
    button('Delete', 'danger gd-delete', async (b) => {
      // The confirmation gives the focus back here when it is cancelled.
      b.focus({ preventScroll: true });
      if (!(await confirmDeleteGallery(name))) return;
      b.disabled = true;
      b.textContent = 'Deleting…';
      try {
        await api.galleryDelete(g.id);
      } catch (e) {
        b.disabled = false;
        b.textContent = 'Delete';
        onToast(`Delete failed: ${errorText(e)}`, true);
        return;
      }
      onToast(`Deleted "${g.title || g.clientName || 'gallery'}"`, false);
      if (closed()) return;
      await load();
      // The row and its button are gone: the focus stays in the dialog.
      if (!closed() && !d.card.contains(document.activeElement)) d.defaultButton?.focus({ preventScroll: true });
    });
    node.append(actions);
    return node;
  };

  await load();
}

/**
 * "Delete gallery {name}?" above the dialog that asks. "Cancel" has the focus
 * and is the default, so Enter, Escape, "✕" and a backdrop press answer false;
 * "Delete Gallery" answers true. It answers once.
 * @param {string} name
 * @returns {Promise<boolean>}
 */
export function confirmDeleteGallery(name) {
  return new Promise((resolve) => {
    let answer = false;
    const { head, x } = header('Delete Gallery');
    const question = el('p', { class: 'gd-text' }, 'Delete gallery ', el('b', { text: String(name) }), '?');
    const muted = el('p', { class: 'gd-muted',
      text: 'This permanently removes hosted files and disables the client link. Your local originals are not affected.' });
    const d = openDialog({
      className: 'gd-dialog gd-confirm', label: 'Delete Gallery',
      content: el('div', { class: 'gd-body' }, head, question, muted),
      buttons: [
        { label: 'Cancel', role: 'default', className: 'sp-btn gd-confirm-cancel' },
        { label: 'Delete Gallery', className: 'sp-btn danger gd-confirm-delete', onClick: (dlg) => {
          answer = true;
          dlg.close();
        } },
      ],
      onClose: () => resolve(answer),
    });
    x.addEventListener('click', () => d.close());
  });
}
