import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyLabel, applyOutcome, initialSelection, normalizeStatus, presetActive, splitGroups, summaryText, togglePreset }
  from '../../src/core/default-apps.js';

const status = (more = {}) => normalizeStatus({
  extensions: ['.jpg', '.jpeg', '.png', '.heic', '.webp', '.cr3', '.cr2', '.nef', '.dng'],
  registeredExtensions: [], defaultExtensions: [], unclaimedExtensions: [], ...more,
});

test('groups and the first selection', () => {
  assert.deepEqual(splitGroups(['.JPG', '.cr3', '.tif', '.nef']), { standard: ['.JPG', '.tif'], raw: ['.cr3', '.nef'] });
  const cases = [
    [status(), ['.jpg', '.jpeg', '.png', '.heic']],
    [status({ registeredExtensions: ['.nef', '.xyz'] }), ['.nef']],
    [status({ registeredExtensions: ['.nef'], isPackagedMsix: true }), ['.jpg', '.jpeg', '.png', '.heic']],
    [normalizeStatus({ extensions: ['.cr3', '.nef'] }), ['.cr3', '.nef']],
  ];
  for (const [s, want] of cases) assert.deepEqual(initialSelection(s), want);
  const fallback = normalizeStatus(null);
  assert.equal(fallback.extensions.length, 13);
  assert.equal(fallback.folderContextMenuEnabled, false);
  assert.deepEqual(normalizeStatus(null, ['.jpg']).extensions, ['.jpg']);
});

test('summary and the apply label, packaged rows included', () => {
  const s = status({ defaultExtensions: ['.jpg'], unclaimedExtensions: ['.cr3', '.cr2', '.nef'] });
  const pkg = status({ defaultExtensions: ['.jpg'], unclaimedExtensions: ['.cr3'], isPackagedMsix: true });
  const rows = [
    [s, [], '0 selected', 'Unregister All Formats'],
    [s, ['.cr3', '.cr2', '.nef'], '3 selected · ● 3 instant auto-set', 'Apply 3 (Instant — No Settings Needed)'],
    [s, ['.jpg'], '1 selected · ✓ 1 already default', 'Save 1 (All Already Default)'],
    [s, ['.cr3', '.png', '.jpg'], '3 selected · ✓ 1 already default · ● 1 instant auto-set · 1 to confirm in Settings',
      'Auto-set 1 & Confirm 1 in Settings…'],
    [s, ['.png', '.webp', '.zzz'], '2 selected · 2 to confirm in Settings', 'Register 2 & Confirm in Settings…'],
    [pkg, ['.jpg', '.cr3'], '9 formats registered by the installed package · ✓ 1 already default', 'Open Default Apps…'],
    [pkg, [], '9 formats registered by the installed package', 'Open Default Apps…'],
  ];
  for (const [st, sel, summary, label] of rows) {
    assert.equal(summaryText(st, sel), summary, sel.join());
    assert.equal(applyLabel(st, sel), label, sel.join());
  }
});

test('apply outcome texts', () => {
  const rows = [
    [{ registered: 0 }, 'Unregistered photo file associations for Zelnor Select.'],
    [{ registered: 3, autoClaimed: 3, needsSettings: 0 }, 'Done — 3 format(s) now open in Zelnor Select automatically!'],
    [{ registered: 2, autoClaimed: 0, needsSettings: 0 }, 'Saved — all 2 selected format(s) already open in Zelnor Select.'],
    [{ registered: 4, autoClaimed: 1, needsSettings: 3 }, 'Auto-set 1 format(s). Confirm the remaining 3 in Settings.'],
    [{ registered: 4, autoClaimed: 0, needsSettings: 4 }, 'Registered 4 format(s) — confirm 4 in Settings.'],
    [null, 'Unregistered photo file associations for Zelnor Select.'],
  ];
  for (const [answer, want] of rows) assert.equal(applyOutcome(answer), want, JSON.stringify(answer));
});

test('presets: active when all offered members are chosen; pressing toggles only its own', () => {
  const offered = ['.jpg', '.cr3', '.cr2', '.nef'];
  const canon = ['.cr3', '.cr2', '.crw'];
  assert.equal(presetActive(canon, offered, new Set(['.cr3', '.cr2'])), true);
  assert.equal(presetActive(canon, offered, new Set(['.cr3'])), false);
  assert.equal(presetActive(['.raf'], offered, new Set(offered)), false, 'nothing of it offered');
  assert.deepEqual(togglePreset(canon, offered, ['.nef', '.cr2', '.jpg', '.cr3']), ['.nef', '.jpg']);
  assert.deepEqual(togglePreset(canon, offered, ['.nef', '.cr2']), ['.nef', '.cr2', '.cr3']);
});
