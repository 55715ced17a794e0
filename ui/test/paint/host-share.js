// host-window's driver of the share wizard in the program's own WebKit view
// (appended to probe.js, run with ZS_TEST_SET=page_script=FILE on a folder of
// quadrant photos, fake-gallery as the gallery origin with a signed-in
// session). It opens the wizard from the Share ▾ button and reports the card,
// rail and step-1 tiles as painted ("PAINT name ok" or "PAINT name FAIL
// problems"), the drag ghost beside the pointer, step 5's bars while the
// service holds the run, then, once it has published, step 6's framed print
// and step 7's preview.
(async () => {
  const P = window.zsPaint;
  const { say, frame, sleep, until, report, press, painted, checked } = P.drive;
  try {
    if (!(await until(() => document.querySelectorAll('#grid-viewport [data-index]').length === 3))) throw new Error('no tiles');
    document.getElementById('btn-share-client').click();
    await until(() => document.querySelector('.ctx-menu .ctx-item'));
    const item = [...document.querySelectorAll('.ctx-menu .ctx-item')]
      .find((b) => b.querySelector('.ctx-label')?.textContent === 'Create Gallery from Folder…');
    if (!item) throw new Error('no Create Gallery entry');
    item.click();
    // The account the service reports (signed in) is in place before the checks.
    if (!(await until(() => document.querySelectorAll('.wizard-step-btn').length === 6))) throw new Error('no signed-in rail');
    const loaded = () => {
      const imgs = [...document.querySelectorAll('.share-wizard .sw-tile img')];
      return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0);
    };
    if (!(await until(loaded))) throw new Error('the wizard\'s tiles never loaded');
    await painted();
    report('share-step1', await checked('share-step1', (s) => P.checkShareWizard(s)));

    // A press on the first tile and a move past 6 px: the ghost 12 px right of and below the pointer.
    const tiles = [...document.querySelectorAll('.sw-tile')];
    const a = tiles[0].getBoundingClientRect();
    const b = tiles[2].getBoundingClientRect();
    const opts = (x, y) => ({ bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y });
    tiles[0].dispatchEvent(new MouseEvent('mousedown', opts(a.left + 20, a.top + 20)));
    const x = Math.round(b.left + b.width * 0.75);
    const y = Math.round(b.top + b.height / 2);
    window.dispatchEvent(new MouseEvent('mousemove', opts(x, y)));
    await painted();
    const ghost = document.querySelector('.batch-drag-ghost');
    const problems = [];
    if (!ghost) problems.push('no ghost');
    else {
      const g = ghost.getBoundingClientRect();
      if (Math.abs(g.left - (x + 12)) > 0.5 || Math.abs(g.top - (y + 12)) > 0.5) problems.push(`ghost at ${g.left},${g.top} for ${x},${y}`);
      if (!ghost.classList.contains('over-target')) problems.push('the ghost is not over a target');
    }
    window.dispatchEvent(new MouseEvent('mouseup', opts(x, y)));
    await painted();
    const names = [...document.querySelectorAll('.sw-tile .sw-tile-name')].map((n) => n.textContent);
    if (names.join(',') !== 'b_port.jpg,c_land.jpg,a_land.jpg') problems.push(`order after the drag: ${names.join(',')}`);
    report('share-drag', problems);

    // Step 5: the run held by the service (until the test has read "PAINT
    // share-bars"), its bars from a progress event.
    document.getElementById('sw-rail-5').click();
    if (!(await until(() => document.getElementById('sw-next')?.textContent === 'Upload Gallery'))) throw new Error('no review step');
    document.getElementById('sw-next').click();
    // The run's own first event, sent before it asks for the capabilities, comes first.
    const message = () => document.getElementById('sw-progress-msg')?.textContent;
    if (!(await until(() => message() === 'Checking server capabilities…'))) throw new Error(`the upload did not start: ${message()}`);
    const MB = 1048576;
    window.__zs.__emit('gallery-upload-progress', { stage: 'uploading_originals', message: '', preparedCount: 3, totalPhotos: 3,
      skippedDuplicates: 0, previewsUploadedBytes: 3 * MB, previewsTotalBytes: 5 * MB, originalsUploadedBytes: MB,
      originalsTotalBytes: 4 * MB, bytesPerSec: 0, paused: false });
    const fills = () => [...document.querySelectorAll('.sw-bar-fill')].map((f) => f.style.width).join(',');
    if (!(await until(() => fills() === '100%,60%,25%'))) throw new Error(`bars at ${fills()}`);
    await painted();
    report('share-bars', await checked('share-bars', (s) => P.checkProgressBars(s)));

    // The run goes on and publishes; step 6's landscape print in the oak frame.
    if (!(await until(() => document.querySelector('.sw-live'), 120000))) {
      throw new Error(`never live: ${document.getElementById('sw-upload-error')?.textContent ?? 'no error shown'}`);
    }
    document.getElementById('sw-rail-6').click();
    if (!(await until(() => document.querySelector('.sw-pick[title="a_land.jpg"]')))) throw new Error('no featured print step');
    document.querySelector('.sw-pick[title="a_land.jpg"]').click();
    const caption = () => document.getElementById('sw-caption')?.textContent ?? '';
    if (!(await until(() => caption().includes('76 × 56 cm')))) throw new Error(`caption ${caption()}`);
    document.querySelector('[data-frame="oak"]').click();
    const oak = new Image();
    oak.src = getComputedStyle(document.getElementById('sw-framed')).borderImageSource.replace(/^url\("?|"?\)$/g, '');
    await oak.decode();
    const photo = () => document.getElementById('sw-featured-img');
    await until(() => photo()?.complete && photo().naturalWidth > 0);
    await painted();
    const frameProblems = [];
    if (caption() !== 'MEMORY · 76 × 56 cm · oak · 5.5 cm mat · 10 mm border') frameProblems.push(`caption ${caption()}`);
    if (!/\/asset\/frame-oak\.jpg/.test(getComputedStyle(document.getElementById('sw-framed')).borderImageSource)) {
      frameProblems.push('the oak band is not the asset route\'s picture');
    }
    frameProblems.push(...await checked('share-frame', (s) => P.checkFramedPrint(s,
      { width: 217, height: 160, frame: 9, mat: 16, paper: 3, oak: true })));
    report('share-frame', frameProblems);

    // Step 7: the preview and its mock-up in the right column.
    document.getElementById('sw-rail-7').click();
    if (!(await until(() => document.querySelector('#sw-msg-right .sw-preview')))) throw new Error('no message preview');
    await painted();
    await P.snapshot('share-message');
    report('share-message', P.checkMessagePreview());
    say('done');
  } catch (e) {
    say(`error ${e?.message ?? e}`);
  }
})();
