// The one place that knows how the page reaches the native side. Inside the
// desktop program the host injects `window.__zs`; otherwise (the test harness)
// the same four operations go over HTTP to the page's own origin.
//
// A bridge offers:
//   invoke(cmd, args)  -> Promise of the command's JSON value; rejects with its error text
//   host(name, args)   -> Promise of a framework operation ("window.set_title", ...)
//   listen(event, cb)  -> unlisten function; cb gets { event, payload }
//   platform           -> the host's platform record { os, separator, caseSensitivePaths, imageOrigin, galleryHost }

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

async function postJson(path, body) {
  const res = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const answer = await res.json();
  if (!answer.ok) throw errorText(answer.error);
  return answer.value ?? null;
}

function httpBridge(platform) {
  const handlers = new Map();
  const source = new EventSource('/__zs/events');
  source.onmessage = (m) => {
    let msg;
    try {
      msg = JSON.parse(m.data); // data only, never evaluated
    } catch {
      return;
    }
    for (const cb of [...(handlers.get(msg.event) ?? [])]) cb({ event: msg.event, payload: msg.payload });
  };
  return {
    transport: 'http',
    platform,
    invoke: (cmd, args) => postJson('/__zs/invoke', { cmd, args: args ?? {} }),
    host: (name, args) => postJson('/__zs/host', { name, args: args ?? {} }),
    listen(event, cb) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(cb);
      return () => handlers.get(event)?.delete(cb);
    },
  };
}

function hostBridge(zs, platform) {
  const wrap = (p) => Promise.resolve(p).catch((e) => { throw errorText(e); });
  return {
    transport: 'webkit',
    platform,
    invoke: (cmd, args) => wrap(zs.invoke(cmd, args ?? {})),
    host: (name, args) => wrap(zs.host(name, args ?? {})),
    listen: (event, cb) => zs.listen(event, cb),
  };
}

let bridgePromise = null;

/**
 * @returns {Promise<import('../core/types.js').Bridge>} the one bridge of the page
 */
export function connectBridge() {
  if (bridgePromise) return bridgePromise;
  bridgePromise = (async () => {
    const zs = typeof window !== 'undefined' ? window.__zs : undefined;
    if (zs && typeof zs.invoke === 'function') {
      const p = typeof zs.platform === 'function' ? await zs.platform() : await zs.platform;
      return hostBridge(zs, Object.freeze(p));
    }
    const res = await fetch('/__zs/platform');
    return httpBridge(Object.freeze(await res.json()));
  })();
  return bridgePromise;
}
