// host-window's driver of the photo tools in the program's own WebKit view
// (appended to probe.js, run with ZS_TEST_SET=page_script=FILE on the paint
// folder). It checks the print dialog's sheet as painted, then opens the
// contact sheet and the preview copy; their copy buttons need a real click
// (the clipboard takes a picture only inside one), so it prints where they
// are ("PAINT click NAME x,y") and waits for the test's X click. Then Related
// Photos' thumbnail, the default-apps cards and a failed Lightroom transfer as
// painted. Each check is reported as "PAINT name ok" or "PAINT name FAIL problems".
(async () => {
  const P = window.zsPaint;
  const { say, frame, sleep, until, report, tiles, settled, key, press, painted, checked } = P.drive;
  const frameOf = (name) => P.tileOf(name).querySelector('.tile-frame');
  const toasted = (text) => [...document.querySelectorAll('.toast-pill')].some((p) => p.lastChild?.textContent === text);
  const entry = (menu, label) => [...document.querySelectorAll(`${menu} .ctx-item`)]
    .find((b) => b.querySelector('.ctx-label')?.textContent.startsWith(label));
  const select = (sel, value) => {
    const s = document.querySelector(sel);
    s.value = value;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  };
  try {
    if (!(await until(() => settled(9)))) throw new Error(`tiles never settled: ${tiles().length}`);

    // Ctrl+P on a_land.jpg (600 × 400): A4 with 1 cm, landscape; then portrait; then borderless and filled.
    press(frameOf('a_land.jpg'));
    key('p', 'KeyP', { ctrlKey: true });
    const photoLoaded = () => {
      const img = document.querySelector('.print-dialog .print-photo');
      return !!img?.complete && img.naturalWidth > 0;
    };
    if (!(await until(photoLoaded))) throw new Error('the print dialog shows no picture');
    await painted();
    report('print-fit', await checked('print-fit', (s) => P.checkPrintSheet(s,
      { pageW: 29.7, pageH: 21, marginCm: 1, fill: false, aspect: 1.5 })));
    const rotate = document.querySelector('.print-dialog .print-check input');
    rotate.click();
    await painted();
    report('print-portrait', await checked('print-portrait', (s) => P.checkPrintSheet(s,
      { pageW: 21, pageH: 29.7, marginCm: 1, fill: false, aspect: 1.5 })));
    rotate.click();
    select('.print-dialog .print-control:nth-child(3) select', '0');
    select('.print-dialog .print-control:nth-child(2) select', 'fill');
    await painted();
    report('print-fill', await checked('print-fill', (s) => P.checkPrintSheet(s,
      { pageW: 29.7, pageH: 21, marginCm: 0, fill: true, aspect: 1.5 })));
    key('Escape', 'Escape');
    if (!(await until(() => !document.querySelector('.print-dialog'), 5000))) throw new Error('Escape kept the print dialog');

    // The contact sheet of the seven pictures a … g (4 columns: 1600 × 688), from Batch ▾.
    press(frameOf('a_land.jpg'));
    press(frameOf('g_marked.jpg'), { shiftKey: true });
    press(document.getElementById('btn-batch-options'));
    const sheetEntry = entry('.ctx-menu', 'Contact Sheet');
    if (!sheetEntry) throw new Error('no Contact Sheet entry under Batch ▾');
    sheetEntry.click();
    if (!(await until(() => document.querySelector('.contact-sheet')))) throw new Error('no contact sheet card');
    const line = document.querySelector('.contact-sheet .library-line').textContent;
    if (!line.startsWith('7 photos')) throw new Error(`contact sheet of ${line}`);
    // The sheet as it is encoded: its cells read back from the canvas (f_rot6.jpg is cell 5, turned).
    let cells = null;
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (...args) {
      if (cells === null && this.width === 1600) cells = P.checkSheetCells(this, { columns: 4, header: 16, cells: 7, turned: [5] });
      return toBlob.apply(this, args);
    };
    const copy = [...document.querySelectorAll('.contact-sheet button')].find((b) => b.textContent === 'Copy image');
    const where = (el) => {
      const r = el.getBoundingClientRect();
      return `${Math.round(r.left + r.width / 2)},${Math.round(r.top + r.height / 2)}`;
    };
    say(`click copy-sheet ${where(copy)}`);
    const status = () => document.querySelector('.contact-status')?.textContent ?? '';
    const sheetDone = await until(() => toasted('Contact sheet copied')
      || (!!document.querySelector('.contact-sheet') && !copy.disabled && status() !== '' && !status().startsWith('Preparing')), 60000);
    HTMLCanvasElement.prototype.toBlob = toBlob;
    report('sheet-cells', cells ?? ['the sheet was never encoded']);
    report('sheet-copy', sheetDone && toasted('Contact sheet copied') ? [] : [`no copy: status "${status()}"`]);

    // The 3000 × 2000 d_big.jpg from its context menu (1600 × 1067).
    const big = frameOf('d_big.jpg');
    const r = big.getBoundingClientRect();
    big.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
      clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
    const exportEntry = entry('.ctx-menu', 'Resize & Export');
    if (!exportEntry) throw new Error('no Resize & Export entry');
    exportEntry.click();
    const previewEntry = entry('.ctx-submenu', 'Copy Preview for Chat');
    if (!previewEntry) throw new Error('no Copy Preview for Chat entry');
    say(`click copy-preview ${where(previewEntry)}`);
    const copied = await until(() => toasted('Preview copied')
      || [...document.querySelectorAll('.toast-pill')].some((p) => p.lastChild?.textContent.startsWith('Cannot copy preview')), 60000);
    const texts = [...document.querySelectorAll('.toast-pill')].map((p) => p.lastChild?.textContent);
    report('preview-copy', copied && toasted('Preview copied') ? [] : [`toasts: ${JSON.stringify(texts)}`]);

    // Related Photos of a_land.jpg (the test recorded a copy of it): its thumbnail in its line.
    const land = frameOf('a_land.jpg');
    const lr = land.getBoundingClientRect();
    land.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
      clientX: lr.left + lr.width / 2, clientY: lr.top + lr.height / 2 }));
    entry('.ctx-menu', 'Photo Tools')?.click();
    const relatedEntry = entry('.ctx-submenu', 'Find Related Photos');
    if (!relatedEntry) throw new Error('no Find Related Photos entry');
    relatedEntry.click();
    const thumbsIn = () => {
      const imgs = [...document.querySelectorAll('.related-photos img.related-thumb')];
      return imgs.length > 0 && imgs.every((img) => img.complete && img.naturalWidth > 0);
    };
    if (!(await until(thumbsIn))) throw new Error(`no related thumbnail: ${document.querySelector('.related-results')?.textContent}`);
    await painted();
    report('related', await checked('related', (snap) => P.checkRelatedThumbs(snap)));
    key('Escape', 'Escape');

    // Default apps: its cards inside the dialog, apart, the tip in the information colour.
    press(document.querySelector('.menu-trigger[data-menu="edit"]'));
    const defaultsEntry = entry('.ctx-menu', 'Set as Default');
    if (!defaultsEntry) throw new Error('no Set as Default entry');
    defaultsEntry.click();
    if (!(await until(() => document.getElementById('def-apply')))) throw new Error('no default apps dialog');
    await painted();
    report('default-apps', await checked('default-apps', (snap) => P.checkDialogParts(snap, '.default-apps-dialog', [
      { sel: '.def-switch', tint: null }, { sel: '.def-banner', tint: 'info' }, { sel: '.def-pick', tint: null },
      { sel: '.def-card', tint: null }, { sel: '.def-legend', tint: null }])));
    key('Escape', 'Escape');
    if (!(await until(() => !document.querySelector('.default-apps-dialog'), 5000))) throw new Error('Escape kept default apps');

    // One photo to Lightroom Classic, which is not installed here: the failure's banner, the
    // not-detected line and the plug-in card inside the dialog, the banner in the error colour.
    press(frameOf('a_land.jpg'));
    press(document.getElementById('btn-add-lr'));
    if (!(await until(() => document.querySelector('.lr-transfer-dialog .lr-banner-error')))) {
      throw new Error(`no failed transfer: ${document.querySelector('.lr-transfer-dialog')?.textContent ?? 'no dialog'}`);
    }
    await painted();
    report('lightroom', await checked('lightroom', (snap) => P.checkDialogParts(snap, '.lr-transfer-dialog', [
      { sel: '.lr-banner-info', tint: 'info' }, { sel: '.lr-banner-warn', tint: 'warn' }, { sel: '.lr-banner-error', tint: 'error' },
      { sel: '.lr-missing', tint: null }, { sel: '.lr-card', tint: null }])));
    key('Escape', 'Escape');
    say('done');
  } catch (e) {
    say(`error ${e?.message ?? e}`);
  }
})();
