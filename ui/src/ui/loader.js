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
    return { img, promise: settle(img) };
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
