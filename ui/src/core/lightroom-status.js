// What the Lightroom transfer dialog says and does for a transfer status:
// its message and banner, whether it shows, hides or closes, and whether it
// polls again.

/**
 * @typedef {Object} TransferStatus
 * @property {string} [requestId]
 * @property {string} [state]
 * @property {number} [added]
 * @property {number} [existing]
 * @property {number} [failed]
 * @property {string} [error]
 * @property {string[]} [fileErrors]
 * @property {number} [skippedMissing]
 * @property {boolean} [pluginLoaded]
 * @property {boolean} [lightroomRunning]
 * @property {boolean} [needsRestart]
 */

/**
 * The dialog's state as these rules read it.
 * @typedef {Object} TransferView
 * @property {TransferStatus | null} status
 * @property {string} [ownError]
 * @property {boolean} [restarting]
 * @property {boolean} [resuming]
 * @property {number} [skipped]
 * @property {'selected' | 'folder'} [method]
 * @property {number} [photoCount]
 * @property {string | null} [folderPath]
 */

export const POLL_MS = 1000;
export const SHOW_AFTER_MS = 300;
export const QUEUED_GRACE_MS = 30_000;
export const POLL_LIMIT_MS = 5 * 60_000;

const RUNNING = new Set(['queued', 'awaitingAdd', 'waiting', 'working']);

/**
 * @param {TransferStatus | null | undefined} status
 * @returns {boolean}
 */
export function isDone(status) {
  return status?.state === 'complete' || status?.state === 'partial';
}

/**
 * @param {TransferView} v
 * @returns {boolean}
 */
export function restartNeeded(v) {
  return !!v.status && !isDone(v.status) && !!v.status.needsRestart && !v.restarting;
}

const n = (x) => Number(x) || 0;

/**
 * The banner's message; the first rule that matches wins.
 * @param {TransferView} v
 * @returns {string}
 */
export function transferMessage(v) {
  const s = v.status;
  if (v.ownError) return v.ownError;
  if (v.restarting) return 'Restarting Lightroom Classic to activate the Zelnor Select plug-in…';
  if (!s || v.resuming) return 'Preparing Lightroom Classic transfer…';
  if (restartNeeded(v)) {
    return 'Your selection is saved. Click Restart Lightroom Classic to load the updated plug-in and continue this import.';
  }
  switch (s.state) {
    case 'queued':
      if (!s.pluginLoaded) return 'Opening Lightroom Classic and waiting for the catalog to finish loading…';
      return v.method === 'folder' && n(v.photoCount) > 5
        ? 'Opening Lightroom Classic’s Import window…' : 'Sent to Lightroom Classic — opening your photos…';
    case 'awaitingAdd':
      return v.folderPath ? 'In Lightroom Classic, click Import at the bottom right.'
        : 'Lightroom shows the entire source folder. Check the selection before clicking Import.';
    case 'waiting': return 'Waiting for Lightroom Classic catalog access…';
    case 'working': return 'Applying stars & ✓ picks inside Lightroom Classic…';
    case 'complete': return `Done! Added ${n(s.added)}, updated ${n(s.existing)} existing photo(s) with synced stars & picks.`;
    case 'partial': return `Finished with warnings: ${n(s.added)} added, ${n(s.existing)} updated, ${n(s.failed)} failed.`;
    case 'busy':
    case 'blocked':
      return s.error || 'Lightroom Classic is busy. Finish its current dialog and click Retry.';
    default: return `Status: ${s.state}`;
  }
}

/**
 * @param {TransferView} v
 * @returns {'error' | 'warn' | 'info'}
 */
export function bannerKind(v) {
  if (v.ownError || v.status?.state === 'busy' || v.status?.state === 'blocked') return 'error';
  return restartNeeded(v) ? 'warn' : 'info';
}

/**
 * Closed for good on a clean "complete", off the screen while the transfer
 * runs smoothly, else on screen.
 * @param {TransferView} v
 * @returns {'close' | 'hide' | 'show'}
 */
export function visibility(v) {
  const s = v.status;
  const clean = s && !v.ownError && !v.restarting && !v.resuming && !restartNeeded(v) && !s.error && !n(s.failed)
    && !(s.fileErrors?.length) && !n(v.skipped);
  if (!clean) return 'show';
  if (s.state === 'complete') return 'close';
  if (s.state === 'queued') return s.lightroomRunning && s.pluginLoaded ? 'hide' : 'show';
  return RUNNING.has(String(s.state)) ? 'hide' : 'show';
}

/**
 * @param {TransferView & { closed?: boolean }} v
 * @returns {boolean}
 */
export function shouldPoll(v) {
  return !v.closed && !!v.status?.requestId && !restartNeeded(v) && RUNNING.has(String(v.status?.state));
}

/**
 * Within the first 30 s of a "queued" transfer without a loaded plug-in the
 * native side's restart request is not taken yet.
 * @param {TransferStatus} status
 * @param {{ afterRestart?: boolean, graceUntil?: number | null, now?: number }} when
 * @returns {TransferStatus}
 */
export function settleRestart(status, { afterRestart = false, graceUntil = null, now = 0 } = {}) {
  if (status?.state !== 'queued') return status;
  if (afterRestart || (!status.pluginLoaded && graceUntil !== null && now < graceUntil)) {
    return { ...status, needsRestart: false };
  }
  return status;
}

/**
 * The end of the queued grace period for a fresh status, or null.
 * @param {TransferStatus} status
 * @param {number} now
 * @returns {number | null}
 */
export function queuedGraceUntil(status, now) {
  return status?.state === 'queued' && !status.pluginLoaded && !status.needsRestart ? now + QUEUED_GRACE_MS : null;
}

/**
 * @param {number} count
 * @returns {string}
 */
export function skippedText(count) {
  return `Skipped ${count} missing ${count === 1 ? 'file' : 'files'} that no longer existed on disk.`;
}
