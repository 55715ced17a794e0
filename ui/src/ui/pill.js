// Copy feedback pill. Superseded operations are recognised by `seq`.
import { escapeHtml } from '../core/text.js';

const PENDING_DELAY_MS = 120;

export class CopyFeedbackPill {
  constructor() {
    /** @type {HTMLDivElement | null} */
    this.el = null;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.pendingTimer = null;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.hideTimer = null;
    this.seq = 0;
  }

  element() {
    if (!this.el) {
      this.el = document.createElement('div');
      this.el.className = 'copy-feedback-pill';
      document.body.appendChild(this.el);
    }
    return this.el;
  }

  clearTimers() {
    clearTimeout(this.pendingTimer);
    clearTimeout(this.hideTimer);
    this.pendingTimer = null;
    this.hideTimer = null;
  }

  /**
   * @param {string} circleClass
   * @param {string} circleText
   * @param {string} text
   * @param {boolean} pop
   */
  show(circleClass, circleText, text, pop) {
    const el = this.element();
    el.innerHTML = `<span class="cf-circle ${circleClass}">${circleText}</span>`
      + `<span class="cf-text">${escapeHtml(text)}</span>`;
    el.className = pop ? 'copy-feedback-pill visible pop' : 'copy-feedback-pill visible';
  }

  /**
   * Starts an operation; its "Copying…" shows only if it takes a moment.
   * @returns {number} the operation's token
   */
  beginPending() {
    this.clearTimers();
    const token = ++this.seq;
    this.pendingTimer = setTimeout(() => {
      if (token === this.seq) this.show('pending', '', 'Copying…', false);
    }, PENDING_DELAY_MS);
    return token;
  }

  /**
   * Ends the operation of `token` unless a newer one began.
   * @param {number} token
   * @param {'copied' | 'exists' | 'error'} status
   * @param {string} [text]
   */
  finish(token, status, text) {
    if (token !== this.seq) return;
    this.clearTimers();
    let hideAfter;
    if (status === 'error') {
      this.show('err', '!', text || 'Copy failed', false);
      hideAfter = 2400;
    } else {
      this.show('ok', '✓', text || (status === 'exists' ? 'Already present' : 'Copied'), true);
      hideAfter = 1350;
    }
    this.hideTimer = setTimeout(() => {
      if (token === this.seq) this.el.classList.remove('visible');
    }, hideAfter);
  }
}
