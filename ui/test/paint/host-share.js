// host-window's driver of the share wizard in the program's own WebKit view
// (appended to probe.js, run with ZS_TEST_SET=page_script=FILE on a folder of
// quadrant photos). It opens the wizard from the Share ▾ button and reports
// the card, rail and step-1 tiles as painted ("PAINT name ok" or "PAINT name
// FAIL problems"), then the drag ghost beside the pointer.
(async () => {
  const P = window.zsPaint;
  const say = (s) => console.log('PAINT ' + s);
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(pred, ms = 30000) {
    const end = performance.now() + ms;
    while (!pred()) {
      if (performance.now() > end) return false;
      await frame();
    }
    return true;
  }
  const report = (name, problems) => say(`${name} ${problems.length ? 'FAIL ' + JSON.stringify(problems) : 'ok'}`);
  const press = (el) => {
    const r = el.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, button: 0, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
    for (const type of ['mousedown', 'mouseup', 'click']) el.dispatchEvent(new MouseEvent(type, at));
  };
  const painted = async () => { await frame(); await frame(); await sleep(150); };
  async function checked(name, fn) {
    let problems = [];
    for (let i = 0; i < 4; i++) {
      problems = fn(await P.snapshot(name));
      if (!problems.length) break;
      await sleep(400);
    }
    return problems;
  }
  try {
    if (!(await until(() => document.querySelectorAll('#grid-viewport [data-index]').length === 3))) throw new Error('no tiles');
    document.getElementById('btn-share-client').click();
    await until(() => document.querySelector('.ctx-menu .ctx-item'));
    const item = [...document.querySelectorAll('.ctx-menu .ctx-item')]
      .find((b) => b.querySelector('.ctx-label')?.textContent === 'Create Gallery from Folder…');
    if (!item) throw new Error('no Create Gallery entry');
    item.click();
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
    say('done');
  } catch (e) {
    say(`error ${e?.message ?? e}`);
  }
})();
