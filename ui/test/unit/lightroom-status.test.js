import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bannerKind, queuedGraceUntil, settleRestart, shouldPoll, skippedText, transferMessage, visibility }
  from '../../src/core/lightroom-status.js';

const st = (state, more = {}) => ({ requestId: 'r1', state, ...more });

test('transferMessage, banner and visibility, row by row', () => {
  const running = { pluginLoaded: true, lightroomRunning: true };
  const rows = [
    // view, message, banner, visibility
    [{ status: null }, 'Preparing Lightroom Classic transfer…', 'info', 'show'],
    [{ status: st('queued'), ownError: 'Lightroom transfer failed: x' }, 'Lightroom transfer failed: x', 'error', 'show'],
    [{ status: st('queued'), restarting: true }, 'Restarting Lightroom Classic to activate the Zelnor Select plug-in…', 'info', 'show'],
    [{ status: st('queued', running), resuming: true }, 'Preparing Lightroom Classic transfer…', 'info', 'show'],
    [{ status: st('queued', { needsRestart: true }) },
      'Your selection is saved. Click Restart Lightroom Classic to load the updated plug-in and continue this import.', 'warn', 'show'],
    [{ status: st('queued', running), method: 'folder', photoCount: 6 }, 'Opening Lightroom Classic’s Import window…', 'info', 'hide'],
    [{ status: st('queued', running), method: 'folder', photoCount: 5 }, 'Sent to Lightroom Classic — opening your photos…', 'info', 'hide'],
    [{ status: st('queued', { pluginLoaded: true }), method: 'selected', photoCount: 9 },
      'Sent to Lightroom Classic — opening your photos…', 'info', 'show'],
    [{ status: st('queued') }, 'Opening Lightroom Classic and waiting for the catalog to finish loading…', 'info', 'show'],
    [{ status: st('awaitingAdd'), folderPath: '/p' }, 'In Lightroom Classic, click Import at the bottom right.', 'info', 'hide'],
    [{ status: st('awaitingAdd'), folderPath: null },
      'Lightroom shows the entire source folder. Check the selection before clicking Import.', 'info', 'hide'],
    [{ status: st('waiting') }, 'Waiting for Lightroom Classic catalog access…', 'info', 'hide'],
    [{ status: st('working') }, 'Applying stars & ✓ picks inside Lightroom Classic…', 'info', 'hide'],
    [{ status: st('working', { fileErrors: ['a'] }) }, 'Applying stars & ✓ picks inside Lightroom Classic…', 'info', 'show'],
    [{ status: st('complete', { added: 3, existing: 2 }) },
      'Done! Added 3, updated 2 existing photo(s) with synced stars & picks.', 'info', 'close'],
    [{ status: st('complete', { added: 3 }), skipped: 1 }, 'Done! Added 3, updated 0 existing photo(s) with synced stars & picks.', 'info', 'show'],
    [{ status: st('complete', { needsRestart: true }) }, 'Done! Added 0, updated 0 existing photo(s) with synced stars & picks.', 'info', 'close'],
    [{ status: st('partial', { added: 2, existing: 1, failed: 1 }) }, 'Finished with warnings: 2 added, 1 updated, 1 failed.', 'info', 'show'],
    [{ status: st('busy') }, 'Lightroom Classic is busy. Finish its current dialog and click Retry.', 'error', 'show'],
    [{ status: st('blocked', { error: 'Catalog is locked' }) }, 'Catalog is locked', 'error', 'show'],
    [{ status: st('odd') }, 'Status: odd', 'info', 'show'],
  ];
  for (const [view, message, banner, vis] of rows) {
    const name = JSON.stringify(view);
    assert.equal(transferMessage(view), message, name);
    assert.equal(bannerKind(view), banner, name);
    assert.equal(visibility(view), vis, name);
  }
});

test('polling: running states with a request id, never while a restart is needed or after closing', () => {
  const rows = [
    [{ status: st('queued') }, true], [{ status: st('working') }, true], [{ status: st('complete') }, false],
    [{ status: st('busy') }, false], [{ status: st('queued', { needsRestart: true }) }, false],
    [{ status: st('queued', { needsRestart: true }), restarting: true }, true],
    [{ status: st('waiting'), closed: true }, false], [{ status: { state: 'waiting' } }, false], [{ status: null }, false],
  ];
  for (const [view, want] of rows) assert.equal(shouldPoll(view), want, JSON.stringify(view));
});

test('the queued grace period and the state after a restart', () => {
  assert.equal(queuedGraceUntil(st('queued'), 1000), 31000);
  assert.equal(queuedGraceUntil(st('queued', { pluginLoaded: true }), 1000), null);
  assert.equal(queuedGraceUntil(st('queued', { needsRestart: true }), 1000), null);
  assert.equal(queuedGraceUntil(st('working'), 1000), null);
  const asks = st('queued', { needsRestart: true });
  assert.equal(settleRestart(asks, { graceUntil: 31000, now: 30999 }).needsRestart, false);
  assert.equal(settleRestart(asks, { graceUntil: 31000, now: 31000 }).needsRestart, true);
  assert.equal(settleRestart(asks, { graceUntil: null, now: 0 }).needsRestart, true);
  assert.equal(settleRestart(asks, { afterRestart: true }).needsRestart, false);
  assert.equal(settleRestart(st('working', { needsRestart: true }), { afterRestart: true }).needsRestart, true);
  assert.equal(settleRestart(st('queued', { needsRestart: true, pluginLoaded: true }), { graceUntil: 9, now: 0 }).needsRestart, true);
  assert.equal(skippedText(1), 'Skipped 1 missing file that no longer existed on disk.');
  assert.equal(skippedText(3), 'Skipped 3 missing files that no longer existed on disk.');
});
