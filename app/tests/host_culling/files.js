// host-culling's page script for the file work as WebKit paints it (appended to
// ui/test/paint/probe.js; ZS_TEST_SET=page_script and snapshot_dir). The runner
// selects every photo and presses C with real keys; the copy into a full disk fails
// part-way and the pill's failure state is checked on a snapshot. Then the page
// starts an export from the File menu, cancels it after its first photo and checks
// the dock that stays. PAGE_COUNT, PAGE_COPY_TEXT (a pattern of the pill's text) and PAGE_EXPORT
// (the export folder) are prepended by the test. Each check says "PAINT name ok" or "PAINT name FAIL problems".
(async () => {
  const P = window.zsPaint;
  const { say, frame, sleep, until, report, tiles, settled, key } = P.drive;
  const box = (el) => el.getBoundingClientRect();
  const fmt = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;
  const inView = (r) => r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
  const near = ([r, g, b], [R, G, B], d = 40) => Math.abs(r - R) < d && Math.abs(g - G) < d && Math.abs(b - B) < d;
  const light = ([r, g, b]) => r > 150 && g > 150 && b > 150;
  // Text painted in `el`: light pixels on the dark card, and nothing cut off.
  function textPainted(snap, el, label) {
    const out = [];
    const r = box(el);
    if (snap.count(r, light) < 20) out.push(`${label}: no text painted in ${fmt(r)}`);
    if (el.scrollWidth > el.clientWidth + 1) out.push(`${label}: "${el.textContent}" is cut off (${el.scrollWidth} > ${el.clientWidth})`);
    return out;
  }
  try {
    if (!(await until(() => settled(PAGE_COUNT), 90000))) throw new Error(`the grid never settled: ${tiles().length} tiles`);
    const first = box(tiles().find((t) => t.dataset.index === '0'));
    say(`focus ${Math.round(first.left + first.width / 2)},${Math.round(first.top + first.height / 2)}`);

    // The copy: a failure pill, red mark, the reason and the photos left out, whole.
    const pill = () => document.querySelector('.copy-feedback-pill.visible');
    if (!(await until(() => pill()?.querySelector('.cf-circle.err'), 90000))) throw new Error('no copy failure shown');
    let problems = [];
    for (let i = 0; i < 4; i++) {
      // Once the pill has grown to its size (its transitions take a quarter second). A
      // pill that fades while a busy machine takes the snapshot is asked for again: C
      // once more fails the same way.
      if (i > 0) {
        await until(() => !pill(), 20000);
        key('c', 'KeyC');
        if (!(await until(() => pill()?.querySelector('.cf-circle.err'), 30000))) break;
      }
      await until(() => pill() && getComputedStyle(pill()).opacity === '1', 5000);
      await frame(); await frame();
      const snap = await P.snapshot('copy-failed');
      const el = pill();
      if (!el) { problems = ['the pill went before it was painted']; continue; }
      const r = box(el);
      const circle = el.querySelector('.cf-circle');
      const text = el.querySelector('.cf-text');
      problems = [];
      if (!inView(r)) problems.push(`pill ${fmt(r)} leaves the window`);
      if (snap.count(box(circle), (px) => near(px, [219, 48, 46])) < 150) problems.push('the failure mark is not painted red');
      if (snap.count(box(circle), light) < 5) problems.push('no "!" in the failure mark');
      if (snap.count(box(circle), (px) => near(px, [26, 173, 77])) > 0) problems.push('green success colour in the mark');
      problems.push(...textPainted(snap, text, 'pill text'));
      if (!new RegExp(PAGE_COPY_TEXT).test(text.textContent)) problems.push(`pill reads "${text.textContent}"`);
      problems.push(...P.checkBoxes('pill', [circle, text], r));
      if (!problems.length) break;
    }
    report('copy', problems);
    // The pill has gone; the next check needs the whole window.
    await until(() => !pill(), 20000);

    // The export: File → Export / Resize… → Export, then Cancel after the first photo.
    document.querySelector('#menubar .menu-trigger[data-menu="file"]')?.click();
    const item = () => [...document.querySelectorAll('.ctx-menu .ctx-item')]
      .find((b) => b.querySelector('.ctx-label')?.textContent === 'Export / Resize…');
    if (!(await until(item, 20000))) throw new Error('no Export / Resize… in the File menu');
    item().click();
    if (!(await until(() => document.querySelector('.ex-dialog #ex-export'), 20000))) throw new Error('no export dialog');
    document.querySelector('.ex-dialog #ex-export').click();
    const dock = () => document.getElementById('zs-bg-export-dock');
    if (!(await until(() => /^[1-9]\d* \//.test(dock()?.querySelector('.bed-count')?.textContent ?? ''), 90000))) {
      throw new Error(`the export never finished a photo: ${dock()?.textContent}`);
    }
    dock().querySelector('.bed-cancel').click();
    if (!(await until(() => /^Export cancelled \(/.test(dock()?.querySelector('.bed-title')?.textContent ?? ''), 90000))) {
      throw new Error(`the export never ended cancelled: ${dock()?.textContent}`);
    }
    // The toasts of the end fade; the dock stays.
    await until(() => !document.querySelector('.toast-pill'), 20000);
    await frame(); await frame(); await sleep(300);
    const snap = await P.snapshot('export-cancelled');
    const d = dock();
    const r = box(d);
    problems = [];
    if (!inView(r)) problems.push(`dock ${fmt(r)} leaves the window`);
    const title = d.querySelector('.bed-title');
    const sub = d.querySelector('.bed-sub');
    const saved = Number(/\((\d+) saved\)/.exec(title.textContent)?.[1]);
    if (!(saved >= 1 && saved < PAGE_COUNT)) problems.push(`title reads "${title.textContent}"`);
    const where = `${saved} ${saved === 1 ? 'photo' : 'photos'} in ${PAGE_EXPORT}`;
    if (sub.textContent !== where) problems.push(`summary reads "${sub.textContent}", wanted "${where}"`);
    problems.push(...textPainted(snap, title, 'dock title'), ...textPainted(snap, sub, 'dock summary'));
    const buttons = [...d.querySelectorAll('.bed-buttons button')];
    if (buttons.map((b) => b.textContent).join() !== 'Show folder,Dismiss') {
      problems.push(`buttons ${buttons.map((b) => b.textContent).join()}`);
    }
    for (const b of buttons) problems.push(...textPainted(snap, b, `button ${b.textContent}`));
    problems.push(...P.checkBoxes('dock', [d.querySelector('.bed-head'), d.querySelector('.bed-bar'), sub,
      d.querySelector('.bed-buttons')], r));
    if (d.classList.contains('has-err')) problems.push('the dock shows an error');
    report('export', problems);
    say('done');
  } catch (e) {
    say(`error ${e?.message ?? e}`);
  }
})();
