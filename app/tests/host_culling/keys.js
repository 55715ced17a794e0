// host-culling's page script for the fast hand (ZS_TEST_SET=page_script): real X
// keys typed by xdotool into the viewer while every frame is slow to decode and the
// visible list is sorted again every 50 ms (each time also a settings save). PAGE_ROWS (prepended by the
// test) gives each row's first photo index. For each row the page opens the viewer
// there, starts the re-sorting, says "PAGE-KEYS ready ROW" and counts the trusted
// key presses; after the twelfth it stops re-sorting, waits for the viewer to settle
// and says "PAGE-KEYS row ROW keys=N shown=NAME", then closes the viewer. PAGE_COUNT
// is the number of photos in the folder. Appended to ui/test/paint/probe.js, whose
// driver helpers it uses; its reports keep their own prefix.
(async () => {
  const { sleep, tiles, settled } = window.zsPaint.drive;
  const say = (t) => console.log('PAGE-KEYS ' + t);
  // Waits of up to 90 s: every decode is held 1.5 s, on a machine that may be loaded.
  const until = (pred, ms = 90000) => window.zsPaint.drive.until(pred, ms);
  const viewerOpen = () => !!document.getElementById('viewer-layer')?.classList.contains('active');
  const shownName = () => {
    const img = document.getElementById('viewer-photo');
    return img && img.style.visibility === 'visible' ? document.getElementById('viewer-filename')?.textContent ?? '' : '';
  };
  let keys = 0;
  let clicked = false;
  window.addEventListener('keydown', (e) => { if (e.isTrusted) keys += 1; }, true);
  window.addEventListener('mousedown', (e) => { if (e.isTrusted) clicked = true; }, true);
  try {
    if (!(await until(() => settled(PAGE_COUNT)))) throw new Error(`the grid never settled: ${tiles().length} tiles`);
    const first = tiles().find((t) => t.dataset.index === '0').getBoundingClientRect();
    // The runner clicks there with the pointer: the view then holds the keyboard focus.
    say(`focus ${Math.round(first.left + first.width / 2)},${Math.round(first.top + first.height / 2)}`);
    if (!(await until(() => clicked))) throw new Error('no click from the runner');
    await sleep(300);
    for (let row = 0; row < PAGE_ROWS.length; row++) {
      const start = PAGE_ROWS[row];
      const tile = tiles().find((t) => t.dataset.index === String(start));
      const nameAt = (i) => tiles().find((t) => t.dataset.index === String(i))?.querySelector('.tile-filename')?.textContent;
      const want = nameAt(start);
      const end = nameAt(start + 6);
      tile.querySelector('.tile-frame').dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
      if (!(await until(() => viewerOpen() && shownName() === want))) throw new Error(`row ${row}: the viewer never showed ${want}`);
      // The list replaced under the viewer while its steps wait for their frames, as
      // when capture dates arrive under a date sort or the folder is read again.
      const sort = document.getElementById('sel-sort');
      const resorts = setInterval(() => sort.dispatchEvent(new Event('change', { bubbles: true })), 50);
      const before = keys;
      say(`ready ${row}`);
      const all = await until(() => keys - before >= 12, 60000);
      clearInterval(resorts);
      // Six steps were typed: the viewer ends on the sixth photo after the first.
      await until(() => shownName() === end, 60000);
      say(`row ${row} keys=${keys - before}${all ? '' : ' (missing)'} shown=${shownName()}`);
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true }));
      if (!(await until(() => !viewerOpen()))) throw new Error(`row ${row}: the viewer did not close`);
      await sleep(300);
    }
    say('done');
  } catch (e) {
    say(`error ${e?.message ?? e}`);
  }
})();
