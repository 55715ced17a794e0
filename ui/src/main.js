import { connectBridge } from './bridge/index.js';
import { createApi, commandBindings } from './core/commands.js';
import { setGalleryHost } from './core/gallery.js';
import { setPathPlatform } from './core/paths.js';
import { setImageOrigin } from './core/urls.js';
import { installInputGuard } from './ui/guard.js';
import { applyTheme } from './ui/theme.js';
import { AppController } from './app/controller.js';
import { createAppEvents, publishMarks } from './app/events.js';

installInputGuard();

// Resolves once the bridge is up and the theme is applied; the application
// controller starts from here.
export const ready = (async () => {
  const bridge = await connectBridge();
  setPathPlatform(bridge.platform.os);
  setGalleryHost(bridge.platform.galleryHost);
  if (bridge.platform.imageOrigin) setImageOrigin(bridge.platform.imageOrigin);
  const events = createAppEvents();
  // The mark commands announce their answers, whoever sends them.
  const api = publishMarks(/** @type {import('./core/types.js').Api} */ (createApi(bridge.invoke)), events);
  let settings = null;
  try {
    settings = await api.getSettings();
  } catch {
    settings = null;
  }
  applyTheme(settings?.theme ?? 'dark');
  return { bridge, api, events, bindings: commandBindings(api), settings };
})();

// The one controller of the page.
export const controller = ready.then(async (r) => {
  const c = new AppController(r);
  await c.start();
  return c;
});
