// Preloads viewer previews; dropping one removes its image's source, which
// cancels the download.

function settle(img) {
  return img.decode().then(() => img, () => null);
}

export class PreviewLoader {
  constructor() {
    this.nearby = new Map();
  }

  prepare(url, active) {
    const img = new Image();
    img.decoding = 'async';
    img.fetchPriority = active ? 'high' : 'low';
    img.src = `${url}${active ? '&active=1' : '&near=1'}`;
    return { img, promise: settle(img) };
  }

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
