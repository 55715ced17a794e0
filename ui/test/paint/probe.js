// Pixel and layout checks of the culling screen, run inside the page in both
// engines: Chromium (browser tests, window.zsPaintSnapshot from a playwright
// screenshot) and the program's WebKit view (host-window, the host's
// "zssnapshot" handler). Each check returns a list of problems; empty is a pass.
// The photos are zs-fixtures quadrant pictures: red, green / blue, yellow.
(() => {
  async function snapshot(name) {
    const b64 = window.zsPaintSnapshot
      ? await window.zsPaintSnapshot(name)
      : await window.webkit.messageHandlers.zssnapshot.postMessage(name);
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = document.createElement('canvas');
    canvas.width = bmp.width;
    canvas.height = bmp.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(bmp, 0, 0);
    const data = ctx.getImageData(0, 0, bmp.width, bmp.height).data;
    const scale = bmp.width / window.innerWidth;
    return {
      at(x, y) {
        const px = Math.min(bmp.width - 1, Math.max(0, Math.round(x * scale)));
        const py = Math.min(bmp.height - 1, Math.max(0, Math.round(y * scale)));
        const o = (py * bmp.width + px) * 4;
        return [data[o], data[o + 1], data[o + 2]];
      },
      // Pixels of a CSS rectangle that satisfy `pred`.
      count(r, pred) {
        let n = 0;
        for (let y = Math.ceil(r.top); y < Math.floor(r.bottom); y++) {
          for (let x = Math.ceil(r.left); x < Math.floor(r.right); x++) if (pred(this.at(x, y))) n++;
        }
        return n;
      },
    };
  }

  // Quadrant colours with JPEG noise and the fixtures' gentle gradient.
  function kind([r, g, b]) {
    if (r > 150 && g > 150 && b < 120) return 'yellow';
    if (r > 150 && g < 120 && b < 120) return 'red';
    if (g > 140 && r < 130 && b < 130) return 'green';
    if (b > 150 && r < 130 && g < 130) return 'blue';
    return 'other';
  }
  const starPixel = ([r, g, b]) => r > 200 && g > 150 && g < 225 && b < 90;
  const pickPixel = ([r, g, b]) => g > 140 && g - r > 60 && g - b > 40;

  const tileOf = (name) => [...document.querySelectorAll('#grid-viewport [data-index]')]
    .find((n) => n.querySelector('.tile-filename, .list-name')?.textContent === name);
  const box = (el) => el.getBoundingClientRect();
  const inside = (a, b, slack = 0.5) => a.left >= b.left - slack && a.top >= b.top - slack
    && a.right <= b.right + slack && a.bottom <= b.bottom + slack;
  // Closer than `gap` pixels counts as overlapping (texts that run together).
  const overlap = (a, b, gap = 0) => a.left < b.right + gap - 0.5 && b.left < a.right + gap - 0.5
    && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const fmt = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;

  // Expects `want` colour kinds at points given as fractions of the rectangle.
  function expectKinds(snap, r, label, points) {
    const out = [];
    for (const [fx, fy, want] of points) {
      const px = snap.at(r.left + fx * r.width, r.top + fy * r.height);
      const got = kind(px);
      const ok = want === 'none' ? got === 'other' : got === want;
      if (!ok) out.push(`${label}: at (${fx}, ${fy}) wanted ${want}, got ${got} rgb(${px.join(',')})`);
    }
    return out;
  }

  // The image area of a tile: the frame less its 2 px border.
  function frameBox(name) {
    const node = tileOf(name);
    if (!node) return null;
    const r = box(node.querySelector('.tile-frame'));
    return { left: r.left + 2, top: r.top + 2, right: r.right - 2, bottom: r.bottom - 2,
      width: r.width - 4, height: r.height - 4 };
  }

  // Fill square: a centred crop, so the four quadrants meet at the centre and
  // the whole square is picture. `orient6` is a landscape photo turned a
  // quarter clockwise (blue, red / yellow, green).
  function checkFill(snap, name, { orient6 = false } = {}) {
    const r = frameBox(name);
    if (!r) return [`${name}: no tile`];
    const [tl, tr, bl, br] = orient6 ? ['blue', 'red', 'yellow', 'green'] : ['red', 'green', 'blue', 'yellow'];
    return expectKinds(snap, r, `${name} fill`, [
      [0.35, 0.35, tl], [0.65, 0.35, tr], [0.35, 0.65, bl], [0.65, 0.65, br],
      [0.06, 0.06, tl], [0.94, 0.06, tr], [0.06, 0.94, bl], [0.94, 0.94, br],
    ]);
  }

  // Fit: the whole picture letterboxed and centred; `aspect` is width / height
  // of the picture as shown.
  function checkFit(snap, name, aspect, { orient6 = false } = {}) {
    const r = frameBox(name);
    if (!r) return [`${name}: no tile`];
    const [tl, tr, bl, br] = orient6 ? ['blue', 'red', 'yellow', 'green'] : ['red', 'green', 'blue', 'yellow'];
    const w = aspect >= 1 ? 1 : aspect;
    const h = aspect >= 1 ? 1 / aspect : 1;
    const x0 = 0.5 - w / 2;
    const y0 = 0.5 - h / 2;
    const pts = [
      [x0 + w * 0.2, y0 + h * 0.2, tl], [x0 + w * 0.8, y0 + h * 0.2, tr],
      [x0 + w * 0.2, y0 + h * 0.8, bl], [x0 + w * 0.8, y0 + h * 0.8, br],
    ];
    if (aspect > 1.1) pts.push([0.5, y0 / 2, 'none'], [0.5, 1 - y0 / 2, 'none']);
    if (aspect < 0.9) pts.push([x0 / 2, 0.5, 'none'], [1 - x0 / 2, 0.5, 'none']);
    return expectKinds(snap, r, `${name} fit`, pts);
  }

  // Stars and the pick mark painted inside the tile (or list row), not clipped.
  function checkMarks(snap, name, { stars = true, pick = true } = {}) {
    const node = tileOf(name);
    if (!node) return [`${name}: no tile`];
    const marks = node.querySelector('.tile-badge, .list-marks');
    const outer = box(node.querySelector('.tile-frame') || node);
    const r = box(marks);
    const out = [];
    if (r.width < 4 || r.height < 4) out.push(`${name}: marks box ${fmt(r)} is empty`);
    if (!inside(r, outer)) out.push(`${name}: marks ${fmt(r)} outside the tile ${fmt(outer)}`);
    const clip = { left: Math.max(r.left, outer.left), top: Math.max(r.top, outer.top),
      right: Math.min(r.right, outer.right), bottom: Math.min(r.bottom, outer.bottom) };
    if (stars && snap.count(clip, starPixel) < 6) out.push(`${name}: no star pixels inside the tile`);
    if (pick && snap.count(clip, pickPixel) < 4) out.push(`${name}: no pick-mark pixels inside the tile`);
    return out;
  }

  // Boxes of `els` neither overlap one another (nor come within `gap` pixels
  // side by side) nor leave `within`.
  function checkBoxes(label, els, within, gap = 0) {
    const out = [];
    const rs = els.map(box);
    for (let i = 0; i < rs.length; i++) {
      if (rs[i].width <= 0) continue;
      if (within && !inside(rs[i], within)) out.push(`${label}: ${describe(els[i])} ${fmt(rs[i])} leaves ${fmt(within)}`);
      for (let j = i + 1; j < rs.length; j++) {
        if (rs[j].width > 0 && overlap(rs[i], rs[j], gap)) {
          out.push(`${label}: ${describe(els[i])} ${fmt(rs[i])} overlaps ${describe(els[j])} ${fmt(rs[j])}`);
        }
      }
    }
    return out;
  }
  const describe = (el) => (el.id ? `#${el.id}` : `.${[...el.classList].join('.') || el.tagName.toLowerCase()}`)
    + (el.textContent ? ` "${el.textContent.trim().slice(0, 20)}"` : '');

  // List mode: rows apart, and each row's thumbnail, name and marks apart inside it.
  function checkList() {
    const rows = [...document.querySelectorAll('#grid-viewport .list-row')];
    if (!rows.length) return ['no list rows'];
    const out = checkBoxes('list rows', rows);
    for (const row of rows.slice(0, 12)) {
      const parts = [row.querySelector('.list-thumb'), row.querySelector('.list-name'), row.querySelector('.list-marks')];
      out.push(...checkBoxes(`row ${row.dataset.index}`, parts, box(row), 4));
      const t = box(parts[0]);
      if (t.width > 32 || t.height > 28) out.push(`row ${row.dataset.index}: thumbnail ${fmt(t)} is not small`);
    }
    return out;
  }

  // Footer: the controls and texts of both footer groups apart, inside the footer.
  function checkFooter() {
    const footer = document.querySelector('.browser-footer');
    const items = [...footer.querySelectorAll('.footer-left > *, .footer-right > *')]
      .filter((el) => box(el).width > 0);
    return checkBoxes('footer', items, box(footer), 4);
  }

  // Folder covers: cards at least 168 × 146 and apart; a picture at most 110
  // high inside its card, in its own aspect; the label below it.
  function checkCovers() {
    const cards = [...document.querySelectorAll('.folder-covers > button')];
    if (!cards.length) return ['no folder cards'];
    const out = checkBoxes('folder cards', cards, box(document.getElementById('grid-viewport')), 8);
    for (const card of cards) {
      const r = box(card);
      if (r.width < 167.5 || r.height < 145.5) out.push(`card ${describe(card)} ${fmt(r)} is smaller than 168 × 146`);
      const img = card.querySelector('img');
      const label = card.querySelector('span');
      if (label) out.push(...checkBoxes(`card ${describe(card)}`, img ? [img, label] : [label], r));
      if (!img) continue;
      const ir = box(img);
      if (ir.height > 111) out.push(`card ${describe(card)}: picture ${fmt(ir)} is higher than 110`);
      const fit = getComputedStyle(img).objectFit;
      const shown = ir.width / ir.height;
      const own = img.naturalWidth / img.naturalHeight;
      if (!['contain', 'cover', 'scale-down'].includes(fit) && Math.abs(shown - own) > 0.05 * own) {
        out.push(`card ${describe(card)}: picture stretched (${shown.toFixed(2)} for ${own.toFixed(2)})`);
      }
    }
    return out;
  }

  // The viewer after a failed frame: the stage shows the failure placeholder
  // (no picture where the previous photo was) and the footer names the file.
  function checkViewerFailure(snap, name) {
    const stage = box(document.getElementById('viewer-stage'));
    const out = expectKinds(snap, stage, 'viewer stage', [
      [0.3, 0.3, 'none'], [0.7, 0.3, 'none'], [0.3, 0.7, 'none'], [0.7, 0.7, 'none']]);
    const failure = document.getElementById('viewer-failure');
    if (!failure || failure.hidden) out.push('no failure placeholder');
    else {
      const icon = box(failure.querySelector('.viewer-failure-icon'));
      if (!inside(icon, stage) || snap.count(icon, (px) => kind(px) === 'red') < 100) out.push('failure mark not painted');
      if (!failure.textContent.includes(name)) out.push(`placeholder does not name ${name}: ${failure.textContent}`);
    }
    const footer = document.getElementById('viewer-filename').textContent;
    if (footer !== name) out.push(`footer names ${footer}`);
    return out;
  }

  // The viewer on a JPEG cut short: the top of the picture (red, green) is
  // painted inside its fitted rectangle, and the status pill says so.
  function checkCutShort(snap, name) {
    const img = document.getElementById('viewer-photo');
    const stage = box(document.getElementById('viewer-stage'));
    const out = [];
    if (!img.naturalWidth) return ['no picture shown'];
    const k = Math.min(stage.width / img.naturalWidth, stage.height / img.naturalHeight);
    const w = img.naturalWidth * k;
    const h = img.naturalHeight * k;
    const r = { left: stage.left + (stage.width - w) / 2, top: stage.top + (stage.height - h) / 2, width: w, height: h };
    out.push(...expectKinds(snap, r, `${name} decoded part`, [[0.25, 0.1, 'red'], [0.75, 0.1, 'green']]));
    const pill = document.getElementById('viewer-status-pill');
    const text = pill.classList.contains('visible') ? pill.textContent : '';
    if (text !== `${name} is cut short: showing what could be decoded`) out.push(`status reads "${text}"`);
    return out;
  }

  window.zsPaint = { snapshot, kind, tileOf, frameBox, checkFill, checkFit, checkMarks, checkList, checkFooter,
    checkCovers, checkBoxes, expectKinds, checkViewerFailure, checkCutShort };
})();
