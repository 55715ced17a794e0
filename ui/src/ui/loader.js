// Preloads viewer previews; dropping one removes its image's source, which
// cancels the download.

/** @typedef {{ img: HTMLImageElement, promise: Promise<HTMLImageElement | null> }} Pending */

/**
 * @param {HTMLImageElement} img
 * @returns {Promise<HTMLImageElement | null>} null when it does not decode
 */
function settle(img) {
  return img.decode().then(() => img, () => null);
}

/**
 * The long edge a URL's answer fits within (its `size`), 0 for the full size.
 * @param {string} url
 * @returns {number}
 */
export function urlSize(url) {
  const m = /[?&]size=(\d+)(?:&|$)/.exec(url);
  return m ? Number(m[1]) : 0;
}

/**
 * Once decoded, the size of the full image that the picture stands for, in
 * `dataset.fullWidth` and `dataset.fullHeight`: a picture that fills its `size`
 * may be a reduced rendition, whose answer names the full size. The headers are
 * asked without the active flag (a memory hit by then), which would otherwise
 * supersede the newer photo's request.
 * @param {HTMLImageElement} img
 * @param {string} url without the active or near flag
 * @returns {Promise<HTMLImageElement | null>}
 */
async function settleWithFullSize(img, url) {
  const done = await settle(img);
  if (!done) return null;
  let w = img.naturalWidth;
  let h = img.naturalHeight;
  const size = urlSize(url);
  if (size && Math.max(w, h) >= size) {
    const headers = await imageAnswerHeaders(url);
    const fw = Number(headers?.get('X-Photo-Full-Width'));
    const fh = Number(headers?.get('X-Photo-Full-Height'));
    if (fw > 0 && fh > 0) {
      w = fw;
      h = fh;
    }
  }
  img.dataset.fullWidth = String(w);
  img.dataset.fullHeight = String(h);
  return img;
}

export class PreviewLoader {
  constructor() {
    /** @type {Map<string, Pending>} */
    this.nearby = new Map();
  }

  /**
   * @param {string} url
   * @param {boolean} active the photo on screen (high priority) or a neighbour
   * @returns {Pending}
   */
  prepare(url, active) {
    const img = new Image();
    img.decoding = 'async';
    img.fetchPriority = active ? 'high' : 'low';
    img.src = `${url}${active ? '&active=1' : '&near=1'}`;
    return { img, promise: settleWithFullSize(img, url) };
  }

  /**
   * The decoded image of `url`, from the preloads when held.
   * @param {string} url
   * @returns {Promise<HTMLImageElement>} rejects when it does not decode
   */
  async take(url) {
    const held = this.nearby.get(url);
    if (held) {
      this.nearby.delete(url);
      held.img.fetchPriority = 'high';
      const img = await held.promise;
      if (img) return img;
    }
    const img = await this.prepare(url, true).promise;
    if (!img) throw new Error('Preview unavailable');
    return img;
  }

  /**
   * Keeps (or starts) the preloads of `urls` and drops the others.
   * @param {string[]} urls
   */
  retain(urls) {
    const keep = new Set(urls);
    for (const [url, entry] of this.nearby) {
      if (!keep.has(url)) {
        entry.img.removeAttribute('src');
        this.nearby.delete(url);
      }
    }
    for (const url of urls) {
      if (!this.nearby.has(url)) this.nearby.set(url, this.prepare(url, false));
    }
  }
}

// Why a picture failed, in the photographer's words: the image answer's error
// text (asked again with fetch, since an image element does not expose it),
// with the decoder's error kinds named plainly. Empty when it cannot be told.
/** @type {Array<[RegExp, string]>} */
const REASONS = [
  [/0x88982F50|component cannot be found|unrecognised image|header is unrecognized/i, 'not a picture this program can read'],
  [/holds no picture/i, 'the file holds no picture, only its metadata'],
  [/no embedded JPEG preview/i, ''],
  [/permission denied/i, 'permission denied'],
  [/source file not found|file id not registered/i, 'the file is gone'],
  [/preview size limit/i, 'the file is too large to preview'],
];

/**
 * The headers of the image answer at `url`, null when it failed; the body is
 * not waited for.
 * @param {string} url
 * @returns {Promise<Headers | null>}
 */
export async function imageAnswerHeaders(url) {
  const stop = new AbortController();
  try {
    const r = await fetch(url, { signal: stop.signal });
    return r.ok ? r.headers : null;
  } catch {
    return null;
  } finally {
    stop.abort();
  }
}

/**
 * The note of the image answer at `url` ("cut short" for a JPEG that stops
 * early), read from its headers.
 * @param {string} url
 * @returns {Promise<string>}
 */
export async function imageAnswerNote(url) {
  return (await imageAnswerHeaders(url))?.get('X-Photo-Note') ?? '';
}

/**
 * The plain reason for an image answer's error text.
 * @param {string} text
 * @returns {string}
 */
export function plainImageReason(text) {
  const t = String(text ?? '').trim();
  // (A missing embedded JPEG is the failure text itself: no reason is added.)
  for (const [re, plain] of REASONS) if (re.test(t)) return plain;
  return t;
}

/**
 * Why the picture at `url` of `photo` failed; empty when it cannot be told.
 * @param {string} url
 * @param {{ sizeBytes?: number }} [photo]
 * @returns {Promise<string>}
 */
export async function imageFailureReason(url, photo) {
  if (photo && photo.sizeBytes === 0) return 'the file is empty (0 bytes)';
  try {
    const r = await fetch(url);
    if (!r.ok) return plainImageReason(await r.text());
    // Served as it is on disk (a JPEG without a readable frame): judge the bytes.
    const head = new Uint8Array((await r.arrayBuffer()).slice(0, 3));
    if (!head.length) return 'the file is empty (0 bytes)';
    if (!(head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff)) return 'not a picture this program can read';
    return 'the picture data cannot be decoded';
  } catch {
    return '';
  }
}
