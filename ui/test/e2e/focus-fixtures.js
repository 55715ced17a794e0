// The focus round of a dialog: where Tab and Shift+Tab take the focus.
import assert from 'node:assert/strict';

// The focused element as its place in the dialog `sel` (null outside it) and a label.
const focused = (page, sel) => page.evaluate((s) => {
  const card = document.querySelector(s);
  const a = document.activeElement;
  if (!card || !a || !card.contains(a)) return { at: null, label: a ? `${a.tagName} ${a.className}` : 'nothing' };
  const label = a.id || a.getAttribute('aria-label') || a.value || a.textContent?.trim().slice(0, 24) || a.type || a.tagName;
  return { at: [...card.querySelectorAll('*')].indexOf(a), label: `${a.tagName.toLowerCase()} ${label}` };
}, sel);

// Tab from the focused control of the dialog `sel` until the focus comes round
// to it again, never leaving the dialog; then Shift+Tab walks the same round
// backwards. Returns the labels of the round, from the control after the start.
export async function tabRound(page, sel, max = 120) {
  const start = await focused(page, sel);
  assert.notEqual(start.at, null, `the focus is not inside ${sel}: ${start.label}`);
  const round = [];
  for (;;) {
    await page.keyboard.press('Tab');
    const now = await focused(page, sel);
    assert.notEqual(now.at, null, `Tab left ${sel} after ${round.map((r) => r.label).join(', ')}: ${now.label}`);
    round.push(now);
    if (now.at === start.at) break;
    assert.ok(round.length < max, `Tab never came round in ${sel}: ${round.map((r) => r.label).join(', ')}`);
  }
  assert.ok(round.length >= 2, `${sel} has a round of ${round.length}`);
  const back = [];
  for (let i = 0; i < round.length; i++) {
    await page.keyboard.press('Shift+Tab');
    back.push((await focused(page, sel)).at);
  }
  // Backwards from the start: the round's controls in reverse order, ending on the start again.
  const expected = [...round.slice(0, -1)].reverse().map((r) => r.at).concat(start.at);
  assert.deepEqual(back, expected, `Shift+Tab in ${sel}`);
  return round.map((r) => r.label);
}
