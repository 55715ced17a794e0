// Never presents; listens and answers the test's commands.
const report = (s) => window.webkit.messageHandlers.zstest.postMessage(s);
window.__zs.listen("open-external-path", (e) => report("open-external-path " + JSON.stringify(e.payload)));
window.zsRun = async (cmd, args) => {
  try { report(cmd + " " + JSON.stringify(await window.__zs.invoke(cmd, args || {}))); }
  catch (e) { report(cmd + " error " + e); }
};
report("ready");
window.zsHost = async (name, args) => {
  try { report(name + " " + JSON.stringify(await window.__zs.host(name, args || {}))); }
  catch (e) { report(name + " error " + e); }
};
