import { connectBridge } from './bridge/index.js';
import { createApi, commandBindings } from './core/commands.js';
import { setPathPlatform } from './core/paths.js';
import { setImageOrigin } from './core/urls.js';
import { installInputGuard } from './ui/guard.js';
import { applyTheme } from './ui/theme.js';
import { AppController } from './app/controller.js';

installInputGuard();

// Resolves once the bridge is up and the theme is applied; the application
// controller starts from here.
export const ready = (async () => {
  const bridge = await connectBridge();
  setPathPlatform(bridge.platform.os);
  if (bridge.platform.imageOrigin) setImageOrigin(bridge.platform.imageOrigin);
  const api = createApi(bridge.invoke);
  let settings = null;
  try {
    settings = await api.getSettings();
  } catch {
    settings = null;
  }
  applyTheme(settings?.theme ?? 'dark');
  return { bridge, api, bindings: commandBindings(api), settings };
})();

// The one controller of the page.
export const controller = ready.then(async (r) => {
  const c = new AppController(r);
  await c.start();
  return c;
});
