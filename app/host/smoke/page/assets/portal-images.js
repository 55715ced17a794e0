// A second view on the same context asks zsimg for the embedded asset.
const report = (s) => window.webkit.messageHandlers.zstest.postMessage(s);
const url = "zsimg://localhost/asset/frame-oak.jpg";
(async () => {
  try {
    const r = await fetch(url);
    report(`portal fetch ${r.status}`);
  } catch (e) {
    report("portal fetch failed");
  }
  const img = new Image();
  img.onload = () => report("portal picture load");
  img.onerror = () => report("portal picture error");
  img.src = url;
  document.body.append(img);
})();
