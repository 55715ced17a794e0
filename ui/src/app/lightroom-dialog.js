// The Lightroom hand-off: the temporary-originals warning, the import method,
// and the "Add to Lightroom Classic" status dialog that starts the transfer,
// follows it by polling, stays off the screen while it runs smoothly and
// comes back when something needs the photographer.

import { bannerKind, isDone, POLL_LIMIT_MS, POLL_MS, queuedGraceUntil, restartNeeded, settleRestart, SHOW_AFTER_MS,
  shouldPoll, skippedText, transferMessage, visibility } from '../core/lightroom-status.js';
import { openDialog } from '../ui/dialog.js';
import { el } from '../ui/dom.js';
import { errorText } from '../ui/toasts.js';

/** @import { Api } from '../core/types.js' */
/** @import { TransferStatus } from '../core/lightroom-status.js' */

/**
 * @typedef {Object} LightroomTransferOptions
 * @property {number[]} [fileIds]
 * @property {string | null} [folderPath]
 * @property {boolean} [copies]
 * @property {boolean} [develop]
 * @property {string | null} [resumeRequestId]
 * @property {(text: string, isError: boolean) => void} onToast
 */

/**
 * What the dialog needs of the program: the commands and the framework's
 * confirmation dialog.
 * @typedef {{ api: Api, confirm: (args: Record<string, unknown>) => Promise<unknown> }} LightroomDeps
 */

export const PLUGIN_FALLBACK_PATH = '~/.config/Adobe/Lightroom/Modules/Zelnor Select.lrplugin';

/**
 * "Add {n} photos to Lightroom Classic": only these photos, or the whole
 * folder in Lightroom's import window.
 * @param {number} count
 * @returns {Promise<'selected' | 'folder' | null>} null when dismissed
 */
export function openLightroomMethodDialog(count) {
  return new Promise((resolve) => {
    let answer = /** @type {'selected' | 'folder' | null} */ (null);
    const name = `lr-method-${Date.now()}`;
    /** @param {string} value @param {string} title @param {string} text @param {boolean} checked */
    const option = (value, title, text, checked) => {
      const radio = el('input', { type: 'radio', name, value, checked });
      return { radio, row: el('label', { class: 'lr-choice' }, radio,
        el('span', { class: 'lr-choice-text' }, el('strong', { text: title }), el('span', { text }))) };
    };
    const selected = option('selected', 'Only the selected photos', `Slower. Adds only these ${count} photos directly to the catalog.`, true);
    const folder = option('folder', 'Choose in Lightroom',
      'Faster. Lightroom may check the entire folder. Select the photos you want before clicking Import.', false);
    const close = el('button', { type: 'button', class: 'dialog-x', 'aria-label': 'Close', text: '✕' });
    const body = el('div', { class: 'lr-method' },
      el('div', { class: 'print-head' }, el('div', { class: 'dialog-title', text: `Add ${count} photos to Lightroom Classic` }), close),
      el('div', { class: 'lr-choices', role: 'radiogroup', 'aria-label': 'Import method' }, selected.row, folder.row));
    const dialog = openDialog({
      className: 'lr-dialog lr-method-dialog',
      label: `Add ${count} photos to Lightroom Classic`,
      content: body,
      buttons: [
        { label: 'Cancel', role: 'cancel' },
        { label: 'Continue', role: 'default', onClick: (d) => { answer = folder.radio.checked ? 'folder' : 'selected'; d.close(); } },
      ],
      onClose: () => resolve(answer),
    });
    close.addEventListener('click', () => dialog.close());
    selected.radio.focus({ preventScroll: true });
  });
}

/**
 * The transfer and its dialog; answers once the flow ended or the transfer
 * went on in the background (the dialog hidden or shown).
 * @param {LightroomDeps} deps
 * @param {LightroomTransferOptions} options
 * @returns {Promise<void>}
 */
export async function startLightroomTransfer({ api, confirm }, options) {
  const { fileIds = [], folderPath = null, copies = false, develop = false, resumeRequestId = null, onToast } = options;
  if (develop && !resumeRequestId) {
    let count = 0;
    try {
      count = Number(await api.lightroomTemporaryFiles(fileIds)) || 0;
    } catch {
      count = 0;
    }
    if (count > 0) {
      const ok = await Promise.resolve(confirm({ title: 'Temporary originals', kind: 'warning', okLabel: 'Continue', cancelLabel: 'Cancel',
        message: `${count} photos are in a temporary folder. Lightroom may lose them. Cancel to move them into your session `
          + 'first, or continue with these paths.' })).catch(() => false);
      if (ok !== true) return;
    }
  }
  /** @type {'selected' | 'folder'} */
  let method = 'folder';
  if (!resumeRequestId && !folderPath && fileIds.length > 5) {
    const chosen = await openLightroomMethodDialog(fileIds.length);
    if (!chosen) return;
    method = chosen;
  }
  /** @type {{ lightroomInstalled?: boolean, pluginPath?: string } | null} */
  let lr = null;
  try {
    lr = /** @type {any} */ (await api.lightroomStatus());
  } catch {
    lr = null;
  }
  const t = new Transfer(api, { fileIds, folderPath, method, onToast, lr });
  const showTimer = setTimeout(() => t.show(), SHOW_AFTER_MS);
  let first;
  try {
    first = /** @type {TransferStatus} */ (resumeRequestId ? await api.lightroomResumeTransfer(resumeRequestId)
      : await api.lightroomSendPhotos(fileIds, folderPath, copies, develop, method === 'selected'));
  } catch (e) {
    clearTimeout(showTimer);
    t.fail(`Lightroom transfer failed: ${errorText(e)}`);
    return;
  }
  clearTimeout(showTimer);
  t.requestId = first?.requestId || resumeRequestId || null;
  t.skipped = Number(first?.skippedMissing) || 0;
  t.fresh(first, false);
}

/** One transfer: its state, its poll chain and its dialog while on screen. */
class Transfer {
  /**
   * @param {Api} api
   * @param {{ fileIds: number[], folderPath: string | null, method: 'selected' | 'folder',
   *   onToast: (text: string, isError: boolean) => void, lr: { lightroomInstalled?: boolean, pluginPath?: string } | null }} o
   */
  constructor(api, o) {
    this.api = api;
    this.o = o;
    /** @type {string | null} */
    this.requestId = null;
    /** @type {TransferStatus | null} */
    this.status = null;
    this.skipped = 0;
    this.ownError = '';
    this.restarting = false;
    this.resuming = false;
    this.closed = false;
    this.generation = 0;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.pollTimer = null;
    /** @type {number | null} */
    this.graceUntil = null;
    this.pollUntil = 0;
    /** @type {import('../ui/dialog.js').Dialog | null} */
    this.dialog = null;
    this.hiding = false;
    this.body = el('div', { class: 'lr-body' });
    this.buttons = {
      folder: el('button', { type: 'button', class: 'sp-btn lr-folder', text: 'Show Plug-in Folder' }),
      restart: el('button', { type: 'button', class: 'sp-btn primary lr-restart', text: 'Restart Lightroom Classic' }),
      retry: el('button', { type: 'button', class: 'sp-btn lr-retry', text: 'Retry' }),
      close: el('button', { type: 'button', class: 'sp-btn lr-close', text: 'Close' }),
      x: el('button', { type: 'button', class: 'dialog-x', 'aria-label': 'Close', text: '✕' }),
    };
    this.buttons.folder.addEventListener('click', async () => {
      try {
        await this.api.lightroomOpenPluginFolder();
      } catch (e) {
        this.o.onToast(errorText(e), true);
      }
    });
    this.buttons.restart.addEventListener('click', () => { void this.again(true); });
    this.buttons.retry.addEventListener('click', () => { void this.again(false); });
    this.buttons.close.addEventListener('click', () => this.closeForGood());
    this.buttons.x.addEventListener('click', () => this.closeForGood());
  }

  /** @returns {import('../core/lightroom-status.js').TransferView} */
  view() {
    return { status: this.status, ownError: this.ownError, restarting: this.restarting, resuming: this.resuming,
      skipped: this.skipped, method: this.o.method, photoCount: this.o.fileIds.length, folderPath: this.o.folderPath };
  }

  /** @param {string} text */
  fail(text) {
    this.ownError = text;
    this.show();
  }

  /**
   * A status after a send, resume or restart.
   * @param {TransferStatus} s
   * @param {boolean} afterRestart
   */
  fresh(s, afterRestart) {
    const now = Date.now();
    const status = settleRestart(s ?? {}, { afterRestart });
    this.graceUntil = queuedGraceUntil(status, now);
    this.pollUntil = now + POLL_LIMIT_MS;
    this.handle(status);
  }

  /** @param {TransferStatus} s */
  handle(s) {
    if (this.closed) return;
    this.status = s;
    const v = visibility(this.view());
    if (v === 'close') {
      this.closeForGood();
      return;
    }
    if (v === 'hide') this.hide();
    else this.show();
    if (shouldPoll({ ...this.view(), closed: this.closed }) && this.requestId) this.schedulePoll(this.generation);
  }

  /** @param {number} generation */
  schedulePoll(generation) {
    if (this.pollTimer) clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(() => { void this.poll(generation); }, POLL_MS);
  }

  /** @param {number} generation */
  async poll(generation) {
    this.pollTimer = null;
    if (this.closed || generation !== this.generation || !this.requestId) return;
    if (!this.dialog && Date.now() > this.pollUntil) return;
    let s;
    try {
      s = /** @type {TransferStatus} */ (await this.api.lightroomPollTransfer(this.requestId));
    } catch {
      if (!this.closed && generation === this.generation) this.schedulePoll(generation);
      return;
    }
    if (this.closed || generation !== this.generation) return;
    this.handle(settleRestart(s ?? {}, { graceUntil: this.graceUntil, now: Date.now() }));
  }

  /** @param {boolean} restart */
  async again(restart) {
    if (!this.requestId || this.closed || this.restarting || this.resuming) return;
    this.generation += 1;
    if (this.pollTimer) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    if (restart) this.restarting = true;
    else this.resuming = true;
    this.ownError = '';
    this.render();
    let s;
    try {
      s = /** @type {TransferStatus} */ (restart ? await this.api.lightroomRestartAndResume(this.requestId)
        : await this.api.lightroomResumeTransfer(this.requestId));
    } catch (e) {
      this.restarting = false;
      this.resuming = false;
      if (this.closed) return;
      this.ownError = errorText(e);
      this.render();
      return;
    }
    this.restarting = false;
    this.resuming = false;
    if (this.closed) return;
    this.fresh(s, restart);
  }

  /** The primary button of the footer: Restart when one is needed, else Done or Close. */
  primary() {
    const v = this.view();
    return this.requestId && restartNeeded(v) ? this.buttons.restart : this.buttons.close;
  }

  show() {
    if (this.closed) return;
    this.render();
    if (this.dialog) {
      if (this.dialog.defaultButton === this.primary()) return;
      this.hide();
    }
    const footer = el('div', { class: 'dialog-actions lr-actions' }, this.buttons.folder, this.buttons.restart,
      this.buttons.retry, this.buttons.close);
    const content = el('div', { class: 'lr-content' },
      el('div', { class: 'print-head' }, el('div', { class: 'dialog-title', text: 'Add to Lightroom Classic' }), this.buttons.x),
      this.body, footer);
    this.dialog = openDialog({
      className: 'lr-dialog lr-transfer-dialog',
      label: 'Add to Lightroom Classic',
      content,
      defaultButton: this.primary(),
      cancelButton: this.buttons.close,
      onClose: () => {
        this.dialog = null;
        if (!this.hiding) this.closeForGood();
      },
    });
  }

  hide() {
    if (!this.dialog) return;
    this.hiding = true;
    this.dialog.close();
    this.hiding = false;
  }

  closeForGood() {
    this.closed = true;
    this.generation += 1;
    if (this.pollTimer) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.dialog?.close();
  }

  render() {
    const v = this.view();
    const s = this.status;
    const kind = bannerKind(v);
    const parts = [el('div', { class: `lr-banner lr-banner-${kind}` }, el('strong', { text: transferMessage(v) }))];
    if (this.skipped > 0) parts.push(el('div', { class: 'lr-banner lr-banner-warn lr-skipped', text: skippedText(this.skipped) }));
    const errors = Array.isArray(s?.fileErrors) ? s.fileErrors : [];
    if (errors.length) {
      parts.push(el('div', { class: 'lr-banner lr-banner-error lr-file-errors' },
        ...errors.map((t) => el('div', { text: `• ${t}` }))));
    }
    if (!this.o.lr || !this.o.lr.lightroomInstalled) {
      parts.push(el('div', { class: 'lr-missing', text: 'Lightroom Classic was not detected in standard Program Files locations. '
        + 'Make sure Adobe Lightroom Classic is installed.' }));
    }
    parts.push(el('div', { class: 'lr-card' },
      el('div', { class: 'lr-card-title', text: 'Lightroom Plug-in (Auto-Installed)' }),
      el('div', {}, el('code', { text: 'Zelnor Select.lrplugin' }), ' is installed automatically at:'),
      el('code', { class: 'lr-path', text: this.o.lr?.pluginPath || PLUGIN_FALLBACK_PATH }),
      el('div', { class: 'lr-hint', text: 'If Lightroom Classic was already open before installing or updating Zelnor Select, '
        + 'restart Lightroom Classic once (or reload via File → Plug-in Manager…).' })));
    this.body.replaceChildren(...parts);
    const done = isDone(s);
    const needRestart = restartNeeded(v);
    const running = this.restarting || this.resuming;
    this.buttons.restart.hidden = !(this.requestId && needRestart);
    this.buttons.retry.hidden = !(this.requestId && !done);
    this.buttons.restart.disabled = running;
    this.buttons.retry.disabled = running;
    this.buttons.close.textContent = done ? 'Done' : 'Close';
    this.buttons.close.className = `sp-btn lr-close${done || !needRestart ? ' primary' : ''}`;
  }
}
