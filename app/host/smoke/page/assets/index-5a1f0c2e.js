// The placeholder page's own copy: presents the window, then reports.
const report = (s) => window.webkit.messageHandlers.zstest.postMessage(s);
document.getElementById("app").textContent = "Zelnor Select";
(async () => {
  const first = await window.__zs.invoke("present_main_window", {});
  report("present " + JSON.stringify(first));
  const second = await window.__zs.invoke("present_main_window", {});
  report("present-again " + JSON.stringify(second));
  window.__zs.listen("open-external-path", (e) => report("open-external-path " + JSON.stringify(e.payload)));
  report("ready");
})();
