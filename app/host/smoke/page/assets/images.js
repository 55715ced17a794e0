// zsimg from the page: the embedded asset by fetch and on a canvas, the grid
// interest across a reload, and pending pictures when the image queue drops.
const report = (s) => window.webkit.messageHandlers.zstest.postMessage(s);
const origin = "zsimg://localhost";
const thumb = (p, grid) =>
  `${origin}/thumb/${p.fileId}?v=${encodeURIComponent(p.versionKey)}` + (grid === undefined ? "" : `&grid=${grid}`);
const photos = async (folder) => (await window.__zs.invoke("open_catalog", { path: folder })).photos;
const fetchStatus = async (url) => {
  try {
    const r = await fetch(url);
    return `${r.status} ${r.headers.get("X-Cache-Status")}`;
  } catch (e) {
    return "failed " + e;
  }
};

window.zsAsset = async () => {
  const url = `${origin}/asset/frame-oak.jpg`;
  try {
    const r = await fetch(url);
    const body = await r.arrayBuffer();
    const hex = [...new Uint8Array(await crypto.subtle.digest("SHA-256", body))]
      .map((b) => b.toString(16).padStart(2, "0"))
      .join("");
    report(`asset fetch ${r.status} ${r.headers.get("X-Cache-Status")} ${r.headers.get("Content-Type")} ${hex}`);
  } catch (e) {
    report("asset fetch failed " + e);
  }
  const img = new Image();
  img.crossOrigin = "anonymous";
  img.onerror = () => report("asset canvas load error");
  img.onload = () => {
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    c.getContext("2d").drawImage(img, 0, 0);
    try {
      const data = c.toDataURL("image/png");
      report(`asset canvas ok ${img.naturalWidth > 0} ${data.startsWith("data:image/png;base64,")}`);
    } catch (e) {
      report("asset canvas " + e.name);
    }
  };
  img.src = url;
};

// Path and query reach the routes as written: never percent-decoded.
window.zsRoutes = async () => {
  for (const path of ["/asset/frame%2Doak.jpg", "/Thumb/1", "/thumb/%2B1", "/preview/1?mode=f%61st"]) {
    try {
      const r = await fetch(origin + path);
      report(`route ${path} ${r.status} ${await r.text()}`);
    } catch (e) {
      report(`route ${path} failed ${e}`);
    }
  }
};

// Interest at a high revision, then a reload: the new page's low revision
// must be served again.
const GRID_KEY = "zs-grid-folder";
window.zsGrid = async (folder) => {
  const [keep, other] = await photos(folder);
  await window.__zs.invoke("set_grid_interest", { revision: 1e15, ids: [keep.fileId] });
  report("grid before " + (await fetchStatus(thumb(other, 5))));
  sessionStorage.setItem(GRID_KEY, folder);
  location.reload();
};
const afterReload = async (folder) => {
  const [, other] = await photos(folder);
  await window.__zs.invoke("set_grid_interest", { revision: 5, ids: [other.fileId] });
  report("grid after " + (await fetchStatus(thumb(other, 5))));
};

// One <img> per photo (from index `from`, `count` of them); each reports load or error.
window.zsPictures = async (folder, from, count) => {
  const list = await photos(folder);
  for (const [i, p] of list.slice(from, from + count).entries()) {
    const img = new Image();
    img.onload = () => report(`picture ${from + i} load`);
    img.onerror = () => report(`picture ${from + i} error`);
    img.src = thumb(p);
    document.body.append(img);
  }
};

(async () => {
  await window.__zs.invoke("present_main_window", {});
  const folder = sessionStorage.getItem(GRID_KEY);
  if (folder !== null) {
    sessionStorage.removeItem(GRID_KEY);
    report("reloaded");
    await afterReload(folder);
  }
  report("ready");
})();
