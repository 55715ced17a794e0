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

  const paper = ([r, g, b]) => r > 225 && g > 225 && b > 225;
  // The first point from (x, y) stepping by (dx, dy), at most `steps` times,
  // where `pred` holds of `read(x, y)`; null when there is none.
  function firstWhere(read, x, y, dx, dy, steps, pred) {
    for (let i = 0; i <= steps; i++, x += dx, y += dy) if (pred(read(x, y))) return { x, y };
    return null;
  }
  // The rectangle a picture of `aspect` takes when contained and centred in `r`.
  function contained(r, aspect) {
    const w = Math.min(r.width, r.height * aspect);
    const h = w / aspect;
    const left = r.left + (r.width - w) / 2;
    const top = r.top + (r.height - h) / 2;
    return { left, top, right: left + w, bottom: top + h, width: w, height: h };
  }

  // The print dialog's sheet: the page's aspect `pageW` : `pageH` (±1 px); the
  // picture `aspect` (width / height as printed) starts where the margin's share
  // of the page width ends (±1.5 px), contained and centred in what is left
  // (fit) or covering all of it (fill); white paper around it; its four quadrants in place.
  function checkPrintSheet(snap, { pageW, pageH, marginCm, fill, aspect }) {
    const dialog = document.querySelector('.print-dialog');
    if (!dialog) return ['no print dialog'];
    const s = box(dialog.querySelector('.print-sheet'));
    const out = [];
    if (Math.abs(s.height - (s.width * pageH) / pageW) > 1) {
      out.push(`sheet ${fmt(s)} is not ${pageW} : ${pageH}`);
    }
    const inset = (s.width * marginCm) / pageW;
    const area = { left: s.left + inset, top: s.top + inset, right: s.right - inset, bottom: s.bottom - inset,
      width: s.width - 2 * inset, height: s.height - 2 * inset };
    const pic = fill ? area : contained(area, aspect);
    const read = (x, y) => snap.at(x, y);
    const notPaper = (px) => !paper(px);
    // The painted picture's edges, found from the sheet's edges inwards along its middle lines.
    const midX = s.left + s.width / 2;
    const midY = s.top + s.height / 2;
    const found = {
      left: firstWhere(read, s.left, midY, 1, 0, s.width / 2, notPaper)?.x,
      right: firstWhere(read, s.right - 1, midY, -1, 0, s.width / 2, notPaper)?.x,
      top: firstWhere(read, midX, s.top, 0, 1, s.height / 2, notPaper)?.y,
      bottom: firstWhere(read, midX, s.bottom - 1, 0, -1, s.height / 2, notPaper)?.y,
    };
    const want = { left: pic.left, right: pic.right - 1, top: pic.top, bottom: pic.bottom - 1 };
    for (const side of ['left', 'right', 'top', 'bottom']) {
      const got = found[side];
      if (got === undefined || Math.abs(got - want[side]) > 1.5) {
        out.push(`picture's ${side} edge at ${got === undefined ? 'none' : Math.round(got)}, wanted ${Math.round(want[side])}`
          + ` (sheet ${fmt(s)}, margin ${marginCm} cm, ${fill ? 'fill' : 'fit'})`);
      }
    }
    const pts = fill
      ? [[0.04, 0.04, 'red'], [0.96, 0.04, 'green'], [0.04, 0.96, 'blue'], [0.96, 0.96, 'yellow']]
      : [[0.2, 0.2, 'red'], [0.8, 0.2, 'green'], [0.2, 0.8, 'blue'], [0.8, 0.8, 'yellow']];
    out.push(...expectKinds(snap, pic, 'print sheet', pts));
    if (inset >= 4) {
      for (const [x, y] of [[s.left + inset / 2, midY], [s.right - inset / 2, midY], [midX, s.top + inset / 2]]) {
        if (!paper(snap.at(x, y))) out.push(`margin at ${Math.round(x)},${Math.round(y)} is not paper: rgb(${snap.at(x, y).join(',')})`);
      }
    }
    return out;
  }

  // The cells of a contact-sheet canvas, read back from the canvas itself (a
  // tainted canvas cannot be): cell i of `columns` under a `header` band shows its
  // picture centred at (cell centre, cell top + 138) within 380 × 276, its four
  // quadrants in place, white around it. `cells`: how many cells the canvas holds;
  // `turned`: the cells of a photo shown a quarter turned clockwise (orientation 6).
  function checkSheetCells(canvas, { columns, header, cells, turned = [] }) {
    let data;
    try {
      data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    } catch (e) {
      return [`the sheet cannot be read back: ${e?.name ?? e}`];
    }
    const read = (x, y) => {
      const o = (Math.round(y) * canvas.width + Math.round(x)) * 4;
      return [data[o], data[o + 1], data[o + 2]];
    };
    const notPaper = (px) => !paper(px);
    const out = [];
    const rows = Math.ceil(cells / columns);
    if (canvas.width !== columns * 400 || canvas.height !== header + rows * 336) {
      out.push(`canvas ${canvas.width}×${canvas.height}, wanted ${columns * 400}×${header + rows * 336}`);
      return out;
    }
    for (let i = 0; i < cells; i++) {
      const cx = (i % columns) * 400 + 200;
      const top = header + Math.floor(i / columns) * 336;
      const cy = top + 138;
      const left = firstWhere(read, cx - 196, cy, 1, 0, 196, notPaper)?.x;
      const right = firstWhere(read, cx + 196, cy, -1, 0, 196, notPaper)?.x;
      const up = firstWhere(read, cx, top + 1, 0, 1, 137, notPaper)?.y;
      const down = firstWhere(read, cx, top + 275, 0, -1, 137, notPaper)?.y;
      if ([left, right, up, down].some((v) => v === undefined)) {
        out.push(`cell ${i}: no picture`);
        continue;
      }
      if (Math.abs((left + right) / 2 - cx) > 1.5 || Math.abs((up + down) / 2 - cy) > 1.5) {
        out.push(`cell ${i}: picture ${left}..${right} × ${up}..${down} is not centred at ${cx},${cy}`);
      }
      const w = right - left;
      const h = down - up;
      const [tl, tr, bl, br] = turned.includes(i) ? ['blue', 'red', 'yellow', 'green'] : ['red', 'green', 'blue', 'yellow'];
      for (const [fx, fy, want] of [[0.25, 0.25, tl], [0.75, 0.25, tr], [0.25, 0.75, bl], [0.75, 0.75, br]]) {
        const px = read(left + fx * w, up + fy * h);
        if (kind(px) !== want) out.push(`cell ${i}: at (${fx}, ${fy}) wanted ${want}, got ${kind(px)} rgb(${px.join(',')})`);
      }
    }
    return out;
  }

  // Related Photos' thumbnails (or only the one at `only`): 88 × 68 inside
  // their line, the picture contained in that box (its quadrants in place,
  // nothing of it outside). Pixels are checked where the list shows them.
  function checkRelatedThumbs(snap, only = null) {
    const all = [...document.querySelectorAll('.related-photos img.related-thumb')];
    if (!all.length) return ['no thumbnails'];
    const imgs = only === null ? all : [all[only]];
    const out = [];
    for (const img of imgs) {
      const r = box(img);
      const row = box(img.closest('.related-row'));
      const label = `thumbnail of ${img.closest('.related-row').querySelector('.related-text')?.textContent.trim().slice(-24)}`;
      if (Math.abs(r.width - 88) > 0.5 || Math.abs(r.height - 68) > 0.5) out.push(`${label}: ${fmt(r)} is not 88 × 68`);
      if (!inside(r, row)) out.push(`${label}: ${fmt(r)} leaves its line ${fmt(row)}`);
      if (!img.naturalWidth) {
        out.push(`${label}: not loaded`);
        continue;
      }
      if (!inside(r, box(img.closest('.related-results')))) {
        if (only !== null) out.push(`${label}: outside the list's view`);
        continue;
      }
      const pic = contained(r, img.naturalWidth / img.naturalHeight);
      out.push(...expectKinds(snap, pic, label, [[0.25, 0.25, 'red'], [0.75, 0.25, 'green'], [0.25, 0.75, 'blue'],
        [0.75, 0.75, 'yellow']]));
      // A band beside the contained picture shows none of it.
      if (pic.top - r.top >= 3) out.push(...expectKinds(snap, r, label, [[0.5, (pic.top - r.top) / 2 / r.height, 'none']]));
      if (pic.left - r.left >= 3) out.push(...expectKinds(snap, r, label, [[(pic.left - r.left) / 2 / r.width, 0.5, 'none']]));
    }
    return out;
  }

  // Tints of the banner kinds, dark theme: translucent blue, orange or red over the card.
  const TINTS = {
    info: ([r, g, b]) => b > r + 12 && b > g,
    warn: ([r, g, b]) => r > b + 12 && g > b + 4,
    error: ([r, g, b]) => r > g + 12 && r > b + 12,
  };
  // A dialog's cards and banners: the dialog inside the window, each part inside
  // the dialog's width and its scrolled content, the parts apart, and each part
  // of a `tint` painted in that kind's colour (sampled in its left padding).
  // `parts`: [{ sel, tint }] with tint 'info', 'warn', 'error' or null.
  function checkDialogParts(snap, dialogSel, parts) {
    const card = document.querySelector(dialogSel);
    if (!card) return [`no ${dialogSel}`];
    const c = box(card);
    const out = [];
    const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    if (!inside(c, view)) out.push(`${dialogSel} ${fmt(c)} leaves the window ${window.innerWidth}×${window.innerHeight}`);
    const content = { left: c.left, right: c.right, top: c.top - card.scrollTop, bottom: c.top - card.scrollTop + card.scrollHeight };
    const els = parts.flatMap(({ sel, tint }) => [...card.querySelectorAll(sel)].map((el) => ({ el, tint, sel })));
    if (!els.length) return [...out, `${dialogSel}: none of its parts`];
    out.push(...checkBoxes(dialogSel, els.map((p) => p.el), content));
    for (const { el, tint, sel } of els) {
      if (!tint) continue;
      const r = box(el);
      if (!inside(r, c)) continue;
      const px = snap.at(r.left + 5, r.top + r.height / 2);
      if (!TINTS[tint](px)) out.push(`${sel} ${describe(el)} is not painted ${tint}: rgb(${px.join(',')})`);
    }
    return out;
  }

  // The share wizard as painted: the card within 1080 × 770 and 95 % × 92 % of
  // the window, its parts inside it, the rail's headings and buttons inside
  // the rail; on step 1 each tile shows its photo's quadrants inside the tile
  // and the Cover badge sits on the cover tile, painted.
  function checkShareWizard(snap) {
    const card = document.querySelector('.share-wizard');
    if (!card) return ['no share wizard'];
    const c = box(card);
    const out = [];
    const w = Math.min(1080, window.innerWidth * 0.95);
    const h = Math.min(770, window.innerHeight * 0.92);
    if (c.width > w + 0.5 || c.height > h + 0.5) out.push(`card ${fmt(c)} is larger than ${Math.round(w)}×${Math.round(h)}`);
    if (!inside(c, { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight })) out.push(`card ${fmt(c)} leaves the window`);
    for (const part of card.querySelectorAll('.sw-titlebar, .sw-rail, .sw-head, .sw-body, .sw-footer, .sw-footer > *')) {
      if (!inside(box(part), c)) out.push(`${describe(part)} ${fmt(box(part))} leaves the card ${fmt(c)}`);
    }
    const rail = card.querySelector('.sw-rail');
    const r = box(rail);
    for (const el of rail.querySelectorAll('.sw-rail-group, .wizard-step-btn, .sw-help')) {
      if (!inside(box(el), r)) out.push(`${describe(el)} ${fmt(box(el))} leaves the rail ${fmt(r)}`);
    }
    if (rail.scrollWidth > rail.clientWidth + 1) out.push('the rail overflows sideways');
    const grid = card.querySelector('#sw-grid');
    if (!grid) return out;
    const g = box(grid);
    for (const tile of grid.querySelectorAll('.sw-tile')) {
      const t = box(tile);
      if (t.bottom > g.bottom || t.top < g.top) continue;
      const img = tile.querySelector('img');
      const name = tile.querySelector('.sw-tile-name').textContent;
      if (!img?.complete || !img.naturalWidth) {
        out.push(`${name}: no picture painted`);
        continue;
      }
      const i = box(img);
      if (!inside(i, t)) out.push(`${name}: picture ${fmt(i)} outside the tile ${fmt(t)}`);
      out.push(...expectKinds(snap, i, `${name} tile`, [[0.25, 0.25, 'red'], [0.75, 0.25, 'green'], [0.25, 0.75, 'blue'],
        [0.75, 0.75, 'yellow']]));
      const badge = tile.querySelector('.sw-cover-badge');
      if (tile.classList.contains('cover') !== !!badge) out.push(`${name}: the Cover badge is on the wrong tile`);
      if (badge) {
        const b = box(badge);
        if (!inside(b, t)) out.push(`${name}: Cover badge ${fmt(b)} outside the tile`);
        if (snap.count(b, ([red, green, blue]) => blue > 200 && red < 80 && green > 90 && green < 170) < 10) {
          out.push(`${name}: the Cover badge is not painted`);
        }
      }
    }
    return out;
  }

  // Step 6's framed print: its box and bands in pixels as given, the mat,
  // paper and photo nested inside, an oak band wood-coloured.
  function checkFramedPrint(snap, want) {
    const frame = document.querySelector('#sw-framed');
    if (!frame) return ['no framed print'];
    const out = [];
    const f = box(frame);
    if (Math.abs(f.width - want.width) > 0.5 || Math.abs(f.height - want.height) > 0.5) {
      out.push(`frame ${fmt(f)}, wanted ${want.width}×${want.height}`);
    }
    const mat = box(frame.querySelector('.sw-mat'));
    const paper = box(frame.querySelector('.sw-paper'));
    const photo = box(frame.querySelector('img'));
    const band = (outer, inner) => [inner.left - outer.left, inner.top - outer.top, outer.right - inner.right, outer.bottom - inner.bottom];
    for (const [label, got, px] of [['frame', band(f, mat), want.frame], ['mat', band(mat, paper), want.mat], ['paper', band(paper, photo), want.paper]]) {
      if (got.some((v) => Math.abs(v - px) > 0.5)) out.push(`${label} bands ${got.map((v) => Math.round(v * 10) / 10).join(',')} not ${px} px`);
    }
    if (!inside(photo, f)) out.push(`photo ${fmt(photo)} outside the frame`);
    if (want.oak) {
      const [red, green, blue] = snap.at(f.left + f.width / 2, f.top + want.frame / 2);
      if (!(red > 70 && red > green && green > blue && red - blue > 30)) out.push(`the oak band is not wood-coloured: rgb(${red},${green},${blue})`);
    }
    const wall = box(document.querySelector('#sw-wall'));
    if (!inside(f, wall)) out.push(`frame ${fmt(f)} leaves the wall ${fmt(wall)}`);
    return out;
  }

  // Step 5's bars: each fill painted from the track's left edge for its
  // percentage of the track (within 1 px), along the track's middle line.
  function checkProgressBars(snap) {
    const bars = [...document.querySelectorAll('.sw-progress .sw-bar')];
    if (bars.length !== 3) return [`${bars.length} bars`];
    const fillPixel = ([r, g, b]) => b > 200 && r < 80 && g > 90 && g < 170;
    const out = [];
    for (const bar of bars) {
      const t = box(bar.querySelector('.sw-bar-track'));
      const pct = parseFloat(bar.querySelector('.sw-bar-fill').style.width);
      const want = (t.width * pct) / 100;
      const y = t.top + t.height / 2;
      // The run of fill pixels from the left edge, and every fill pixel of the line.
      let run = 0;
      let painted = 0;
      // Pixels whose centres lie inside the track.
      const first = Math.ceil(t.left - 0.5);
      for (let x = first; x < t.right - 0.5; x++) {
        if (!fillPixel(snap.at(x, y))) continue;
        if (painted++ === x - first) run++;
      }
      if (!Number.isFinite(pct) || Math.abs(run - want) > 1 || painted !== run) {
        out.push(`bar ${bar.dataset.bar}: ${run} px painted from the left (${painted} in all) of ${Math.round(t.width)}, `
          + `wanted ${pct}% = ${Math.round(want * 10) / 10} px`);
      }
    }
    return out;
  }

  // Step 7: the preview and its mock-up inside the right column.
  function checkMessagePreview() {
    const col = document.querySelector('#sw-msg-right');
    if (!col) return ['no message column'];
    const c = box(col);
    const out = [];
    for (const el of col.querySelectorAll('.sw-preview, .sw-mock, .sw-mock-frame, .sw-mock-cta')) {
      if (!inside(box(el), c)) out.push(`${describe(el)} ${fmt(box(el))} leaves the right column ${fmt(c)}`);
    }
    if (!col.querySelector('.sw-preview')) out.push('no preview');
    return out;
  }

  // The gallery dialogs. A card `width` px wide (±0.5) inside the window, and
  // the parts of its body inside it and apart.
  function checkCard(sel, width) {
    const card = document.querySelector(sel);
    if (!card) return [`no ${sel}`];
    const c = box(card);
    const out = [];
    if (Math.abs(c.width - width) > 0.5) out.push(`${sel} ${fmt(c)} is not ${width} px wide`);
    if (!inside(c, { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight })) out.push(`${sel} ${fmt(c)} leaves the window`);
    const parts = [...card.querySelectorAll(':scope > .gd-body > *, :scope > .gd-galleries-top, :scope > .gd-list, :scope > .dialog-actions')];
    out.push(...checkBoxes(sel, parts, c));
    return out;
  }
  const fillBlue = ([r, g, b]) => b > 200 && r < 90 && g > 100 && g < 175;
  // The explanation (480 px).
  function checkOrderExplain() {
    return checkCard('.gd-explain', 480);
  }
  // The progress dialog (480 px) with its bar painted over `percent` % of its track (±1 px).
  function checkOrderProgress(snap, percent) {
    const out = checkCard('.gd-order', 480);
    const track = document.querySelector('.gd-order .gd-bar');
    if (!track) return [...out, 'no bar'];
    const t = box(track);
    const want = (t.width * percent) / 100;
    const fill = box(track.querySelector('.gd-bar-fill'));
    if (Math.abs(fill.left - t.left) > 0.5 || Math.abs(fill.width - want) > 1) out.push(`fill ${fmt(fill)} is not ${percent} % of ${fmt(t)}`);
    const y = t.top + t.height / 2;
    let painted = 0;
    while (painted < t.width && fillBlue(snap.at(t.left + painted + 0.5, y))) painted++;
    if (Math.abs(painted - want) > 1) out.push(`painted bar ${painted} px, wanted ${want.toFixed(1)} px (${percent} % of ${Math.round(t.width)})`);
    const rest = snap.at(t.left + Math.min(t.width - 2, want + 4), y);
    if (fillBlue(rest)) out.push(`the track past the fill is painted blue: rgb(${rest.join(',')})`);
    return out;
  }
  const sampled = (snap, el) => {
    const r = box(el);
    return snap.at(r.left + 3, r.top + r.height / 2);
  };
  // My Galleries: 760 px wide, at most 82 % of the window high, its list
  // scrolling inside the body with `rows` rows; the first row's "live" pill
  // green and its "Delete" in the danger red, as painted.
  function checkMyGalleries(snap, rows) {
    const out = checkCard('.gd-galleries', 760);
    const card = document.querySelector('.gd-galleries');
    if (!card) return out;
    const c = box(card);
    if (c.height > window.innerHeight * 0.82 + 0.5) out.push(`height ${Math.round(c.height)} above 82 % of ${window.innerHeight}`);
    const list = card.querySelector('.gd-list');
    const n = list.querySelectorAll('.gd-row').length;
    if (n !== rows) out.push(`${n} rows, wanted ${rows}`);
    if (list.scrollHeight <= list.clientHeight + 1) out.push(`the list does not scroll: ${list.scrollHeight} in ${list.clientHeight}`);
    if (getComputedStyle(list).overflowY !== 'auto') out.push(`the list's overflow is ${getComputedStyle(list).overflowY}`);
    const head = box(card.querySelector('.gd-head'));
    const foot = box(card.querySelector('.dialog-actions'));
    const l = box(list);
    if (head.bottom > l.top + 0.5 || foot.top < l.bottom - 0.5) out.push(`the list ${fmt(l)} runs under the heading or the footer`);
    const first = list.querySelector('.gd-row');
    const pill = first?.querySelector('.gd-status.live');
    const del = first?.querySelector('.gd-delete');
    if (!pill || !del) return [...out, 'the first row has no live pill or Delete'];
    const green = sampled(snap, pill);
    if (!(green[1] > 140 && green[1] - green[0] > 60 && green[1] - green[2] > 40)) out.push(`the live pill is not green: rgb(${green.join(',')})`);
    const red = sampled(snap, del);
    if (!(red[0] > 185 && red[1] < 85 && red[2] < 85)) out.push(`Delete is not danger red: rgb(${red.join(',')})`);
    return out;
  }
  // The delete confirmation: 420 px, on the layer above My Galleries, "Delete
  // Gallery" painted #d9382f (±8 per channel) with white text.
  function checkDeleteConfirm(snap) {
    const out = checkCard('.gd-confirm', 420);
    const card = document.querySelector('.gd-confirm');
    const below = document.querySelector('.gd-galleries');
    if (!card || !below) return [...out, 'the confirmation or My Galleries is missing'];
    const z = (el) => Number(getComputedStyle(el.closest('.modal-backdrop')).zIndex);
    if (!(z(card) > z(below))) out.push(`the confirmation's layer ${z(card)} is not above ${z(below)}`);
    const c = box(card);
    const hit = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
    if (!card.contains(hit)) out.push(`the confirmation's middle shows ${hit ? describe(hit) : 'nothing'}`);
    const button = card.querySelector('.gd-confirm-delete');
    const px = sampled(snap, button);
    if (![217, 56, 47].every((v, i) => Math.abs(px[i] - v) <= 8)) out.push(`Delete Gallery is rgb(${px.join(',')}), not #d9382f`);
    if (snap.count(box(button), ([r, g, b]) => r > 225 && g > 225 && b > 225) < 8) out.push('no white text on Delete Gallery');
    return out;
  }

  // What the host-window drivers share: console reports, frames and waits,
  // synthetic presses and keys, and checks retried while a change is painted.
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
  const tiles = () => [...document.querySelectorAll('#grid-viewport [data-index]')];
  const settled = (n) => tiles().length === n && tiles().every((t) => t._state && t._state !== 'loading');
  const key = (k, code, mods = {}) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown',
    { key: k, code, bubbles: true, cancelable: true, ...mods }));
  // A press and release on the middle of `el`, as the grid and menus read them.
  const press = (el, mods = {}) => {
    const r = el.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, button: 0, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, ...mods };
    for (const type of ['mousedown', 'mouseup', 'click']) el.dispatchEvent(new MouseEvent(type, at));
  };
  // Painted: two frames and a short pause after a change.
  const painted = async () => { await frame(); await frame(); await sleep(150); };
  // A check on a fresh snapshot, taken again a few times while a change is still
  // being painted on a loaded machine; the last snapshot stays under `name`.
  async function checked(name, fn) {
    let problems = [];
    for (let i = 0; i < 4; i++) {
      problems = fn(await snapshot(name));
      if (!problems.length) break;
      await sleep(400);
    }
    return problems;
  }
  const drive = { say, frame, sleep, until, report, tiles, settled, key, press, painted, checked };

  window.zsPaint = { drive, checkOrderExplain, checkOrderProgress, checkMyGalleries, checkDeleteConfirm, checkShareWizard, checkProgressBars, checkFramedPrint, checkMessagePreview, checkDialogParts, snapshot, kind, tileOf, frameBox, checkFill, checkFit, checkMarks, checkList, checkFooter,
    checkCovers, checkBoxes, expectKinds, checkViewerFailure, checkCutShort, checkPrintSheet, checkSheetCells,
    checkRelatedThumbs };
})();
