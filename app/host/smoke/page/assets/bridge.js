// Page policy, bridge, navigation and opener checks, reported as RESULT lines.
const report = (s) => window.webkit.messageHandlers.zstest.postMessage(s);
const call = async (cmd, args) => {
  try { return "ok " + JSON.stringify(await window.__zs.invoke(cmd, args)); }
  catch (e) { return "err " + e; }
};
const host = async (name, args) => {
  try { return "ok " + JSON.stringify(await window.__zs.host(name, args)); }
  catch (e) { return "err " + e; }
};
(async () => {
  report("module ran");
  report("inline " + (window.zsInline === 1 ? "ran" : "blocked"));
  let evalRan = false;
  try { evalRan = eval("true"); } catch (e) { evalRan = false; }
  report("eval " + (evalRan ? "ran" : "blocked"));
  const img = await new Promise((res) => {
    const i = new Image();
    i.onload = () => res("loaded"); i.onerror = () => res("blocked");
    i.src = "https://example.invalid/x.png";
  });
  report("https-image " + img);
  const page = await fetch("/index.html");
  report("csp " + page.headers.get("Content-Security-Policy"));
  try {
    const r = await fetch("zsimg://localhost/nope");
    report("zsimg " + r.status + " " + (await r.text()));
  } catch (e) { report("zsimg failed " + e); }
  report("app_info " + await call("app_info", {}));
  report("nope " + await call("nope", {}));
  report("set_rating " + await call("set_rating", { rating: 3 }));
  report("import_card " + await call("import_card", {}));
  for (const url of ["file:///etc/passwd", "javascript:alert(1)", "zsapp://localhost/", "https://example.invalid/ok"])
    report("open_url " + url + " " + await host("opener.open_url", { url }));
  report("dialog " + await host("dialog.open", { directory: true }));
  document.getElementById("blank").click();
  document.getElementById("file").click();
  window.webkit.messageHandlers.zstest.postMessage({ portal: "zsapp://localhost/portal.html" });
  setTimeout(() => {
    location.href = "https://example.invalid/";
    setTimeout(() => report("location " + location.href), 500);
  }, 500);
})();
