// host-window's driver of the paint probe in the program's own WebKit view
// (appended to probe.js and run with ZS_TEST_SET=page_script=FILE). It marks
// g_marked.jpg through the keys, then reports each check on the console as
// "PAINT name ok" or "PAINT name FAIL problems".
(async () => {
  const P = window.zsPaint;
  const { say, frame, sleep, until, report, tiles, settled, key, painted, checked } = P.drive;
  try {
    if (!(await until(() => settled(9)))) throw new Error(`tiles never settled: ${tiles().length}`);
    const frameEl = P.tileOf('g_marked.jpg').querySelector('.tile-frame');
    const r = frameEl.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, button: 0, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
    for (const type of ['mousedown', 'mouseup', 'click']) frameEl.dispatchEvent(new MouseEvent(type, at));
    key('3', 'Digit3');
    key('p', 'KeyP');
    await until(() => /✓ ★★★/.test(P.tileOf('g_marked.jpg').querySelector('.tile-badge').textContent));
    await painted();
    report('fill', await checked('grid-fill', (s) => ['a_land.jpg', 'b_port.jpg', 'c_small.jpg', 'd_big.jpg', 'e_raw.dng']
      .flatMap((n) => P.checkFill(s, n)).concat(P.checkFill(s, 'f_rot6.jpg', { orient6: true }))));
    report('marks', await checked('grid-fill', (s) => P.checkMarks(s, 'g_marked.jpg')));
    document.getElementById('chk-fill-square').click();
    await painted();
    report('fit', await checked('grid-fit', (s) => [...P.checkFit(s, 'a_land.jpg', 1.5), ...P.checkFit(s, 'b_port.jpg', 2 / 3),
      ...P.checkFit(s, 'c_small.jpg', 0.5), ...P.checkFit(s, 'f_rot6.jpg', 2 / 3, { orient6: true })]));
    const slider = document.getElementById('size-slider');
    slider.value = '48';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    await until(() => document.querySelectorAll('.list-row').length === 9);
    await painted();
    report('list', await checked('grid-list', (s) => [...P.checkList(), ...P.checkFooter(), ...P.checkMarks(s, 'g_marked.jpg')]));
    // Back to filled tiles for the picture of the grid that the test keeps.
    slider.value = '180';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('chk-fill-square').click();
    await until(() => settled(9));
    await painted();
    await P.snapshot('grid');
    // The viewer steps from g_marked.jpg onto the text file named h_broken.jpg:
    // the failure placeholder, the footer on it, and a mark that lands on it.
    key('Enter', 'Enter');
    await until(() => document.getElementById('viewer-photo')?.naturalWidth > 0);
    key('ArrowRight', 'ArrowRight');
    await until(() => document.getElementById('viewer-failure')?.hidden === false);
    await painted();
    const problems = await checked('viewer-failed', (s) => P.checkViewerFailure(s, 'h_broken.jpg'));
    key('2', 'Digit2');
    const pill = document.getElementById('viewer-marks-pill');
    if (!(await until(() => pill.textContent === '★★', 5000))) problems.push(`marks pill reads "${pill.textContent}"`);
    report('viewer', problems);
    // On to the JPEG cut short: what could be decoded, and the note.
    key('ArrowRight', 'ArrowRight');
    await until(() => document.getElementById('viewer-stats').textContent.startsWith('6000 × 4000'));
    const status = document.getElementById('viewer-status-pill');
    await until(() => /cut short/.test(status.textContent) && status.classList.contains('visible'), 8000);
    await painted();
    report('cut', await checked('viewer-cut', (s) => P.checkCutShort(s, 'i_cut.jpg')));
    say('done');
  } catch (e) {
    say(`error ${e?.message ?? e}`);
  }
})();
