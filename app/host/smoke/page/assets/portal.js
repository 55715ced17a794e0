const report = (s) => window.webkit.messageHandlers.zstest.postMessage(s);
report("portal __zs " + typeof window.__zs + " zs-handler " + typeof window.webkit.messageHandlers.zs);
