// host-window's driver of the gallery dialogs in the program's own WebKit view
// (appended to probe.js, run with ZS_TEST_SET=page_script=FILE on a folder of
// three photos, fake-gallery as the gallery origin and a user session; the
// test puts `window.zsGalleryGo`, a folder path, first). The fake answers a
// member's profile and 40 galleries: the explanation, My Galleries and the
// delete confirmation are checked as painted. Then the page prints "PAINT
// need partner" and waits until that folder exists (the fake then answers a
// partner and holds the order draft's creation): the progress dialog is
// checked at 4 % and 12 % of its track, from "order-draft-progress" events
// given to the page as the native side sends them. Each check is reported as
// "PAINT name ok" or "PAINT name FAIL problems".
(async () => {
  const P = window.zsPaint;
  const { say, frame, sleep, until, report, press, painted, checked } = P.drive;
  async function fromMenu(trigger, label) {
    document.querySelector(trigger).click();
    await until(() => document.querySelector('.ctx-menu .ctx-item'));
    const item = [...document.querySelectorAll('.ctx-menu .ctx-item')].find((b) => b.querySelector('.ctx-label')?.textContent === label);
    if (!item) throw new Error(`no menu entry ${label}`);
    item.click();
  }
  // A press and release on the middle of `el`, as the grid reads them.
  const gone = (sel) => until(() => !document.querySelector(sel));
  const emit = (payload) => window.__zs.__emit('order-draft-progress', payload);
  try {
    if (!(await until(() => document.querySelectorAll('#grid-viewport [data-index]').length === 3))) throw new Error('no tiles');
    press(P.tileOf('IMG_1.jpg').querySelector('.tile-frame'));

    await fromMenu('.menu-trigger[data-menu="file"]', 'Order Framed Print…');
    if (!(await until(() => document.querySelector('.gd-explain')))) throw new Error('no explanation');
    await painted();
    report('gallery-explain', await checked('gallery-explain', () => P.checkOrderExplain()));
    document.querySelector('.gd-explain .dialog-x').click();
    await gone('.gd-explain');

    await fromMenu('#btn-gg-menu', 'My Galleries…');
    if (!(await until(() => document.querySelectorAll('.gd-galleries .gd-row').length === 40))) throw new Error('My Galleries has no 40 rows');
    await painted();
    report('gallery-list', await checked('gallery-list', (s) => P.checkMyGalleries(s, 40)));
    document.querySelector('.gd-galleries .gd-row .gd-delete').click();
    if (!(await until(() => document.querySelector('.gd-confirm')))) throw new Error('no confirmation');
    await painted();
    report('gallery-confirm', await checked('gallery-confirm', (s) => P.checkDeleteConfirm(s)));
    document.querySelector('.gd-confirm-cancel').click();
    await gone('.gd-confirm');
    document.querySelector('.gd-galleries .dialog-actions button').click();
    await gone('.gd-galleries');

    say('need partner');
    for (;;) {
      const [ready] = await window.__zs.invoke('check_paths_exist', { paths: [window.zsGalleryGo] });
      if (ready) break;
      await sleep(100);
    }
    await fromMenu('.menu-trigger[data-menu="file"]', 'Order Framed Print…');
    if (!(await until(() => document.querySelector('.gd-order')))) throw new Error('no progress dialog');
    // The preparation's own events end at "Photo 1 of 1" while the draft's creation is held.
    if (!(await until(() => document.querySelector('.gd-order-line')?.textContent === 'Photo 1 of 1'))) {
      throw new Error(`the preparation did not end: ${document.querySelector('.gd-order-line')?.textContent}`);
    }
    emit({ stage: 'uploading', message: 'Uploading order_0001.jpg (1 of 1)…', currentIndex: 1, totalPhotos: 1, uploadedBytes: 4, totalBytes: 100 });
    await until(() => document.querySelector('.gd-bar')?.getAttribute('aria-valuenow') === '4');
    await painted();
    report('gallery-order-4', await checked('gallery-order-4', (s) => P.checkOrderProgress(s, 4)));
    emit({ stage: 'preparing', message: 'Preparing photo 3 of 10 (4 threads)…', currentIndex: 3, totalPhotos: 10, uploadedBytes: 0, totalBytes: 0 });
    await until(() => document.querySelector('.gd-bar')?.getAttribute('aria-valuenow') === '12');
    await painted();
    report('gallery-order-12', await checked('gallery-order-12', (s) => P.checkOrderProgress(s, 12)));
    say('done');
  } catch (e) {
    say(`error ${e?.message ?? e}`);
  }
})();
