// bench/ui's driver of the share wizard in the program's own WebKit view (run
// through the page_script hook after webkit-page-lib.js and the config
// ZS_BENCH = { photos, rounds }): it opens the wizard from Share ▾, then times
// rail clicks from step 2 to the painted step 1 against step 1's markup set
// into a plain container of the same page, and reports one "ZS-BENCH" line.
(async () => {
  const { say, frame, until } = ZS_PAGE;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now());
    ch.port2.postMessage(0);
  }));
  // What the page shows, for a failure's text: the grid (or its absence, as on
  // the placeholder page of a build without the web interface), its tiles, its
  // text, and any open dialog.
  const seen = () => {
    const grid = document.getElementById('grid-viewport');
    return JSON.stringify({
      grid: !!grid, tiles: grid ? grid.querySelectorAll('[data-index]').length : 0,
      text: (grid ?? document.body)?.textContent.trim().replace(/\s+/g, ' ').slice(0, 160) ?? '',
      dialogs: [...document.querySelectorAll('.modal-backdrop, .wizard-backdrop, dialog[open]')].map((d) => d.className || d.tagName),
    });
  };
  try {
    if (!(await until(() => document.querySelectorAll('#grid-viewport [data-index]').length > 0, 60000))) throw new Error(`no tiles: ${seen()}`);
    document.getElementById('btn-share-client').click();
    await until(() => document.querySelector('.ctx-menu .ctx-item'), 10000);
    const item = [...document.querySelectorAll('.ctx-menu .ctx-item')]
      .find((b) => b.querySelector('.ctx-label')?.textContent === 'Create Gallery from Folder…');
    if (!item) throw new Error('no Create Gallery entry');
    item.click();
    if (!(await until(() => document.querySelectorAll('.share-wizard .sw-tile').length === ZS_BENCH.photos, 60000))) {
      throw new Error(`the wizard never showed its ${ZS_BENCH.photos} tiles: ${document.querySelectorAll('.share-wizard .sw-tile').length}`);
    }
    await frame();
    const o = document.getElementById('share-wizard-backdrop');
    const step1 = o.innerHTML;
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;width:1080px;height:736px;overflow:hidden;z-index:5';
    document.body.append(host);
    const ours = [];
    const fixed = [];
    for (let r = 0; r < ZS_BENCH.rounds; r++) {
      o.querySelector('#sw-rail-2').click();
      await nextFrame();
      let t0 = performance.now();
      o.querySelector('#sw-rail-1').click();
      o.querySelector('#sw-grid').getBoundingClientRect();
      ours.push((await nextFrame()) - t0);
      t0 = performance.now();
      host.innerHTML = step1;
      host.querySelector('#sw-grid').getBoundingClientRect();
      fixed.push((await nextFrame()) - t0);
      host.innerHTML = '';
    }
    host.remove();
    say({ done: true, ours, fixed });
  } catch (e) {
    say({ done: true, error: String(e?.message ?? e) });
  }
})();
