// Test bundle only: exposes the foundation to browser tests.
import * as foundation from './foundation.js';
import { ready } from './main.js';
import * as flows from './app/flows.js';

window.__zsTest = { ...foundation, ready, flows };
ready.then((r) => {
  window.__zsTest.bridge = r.bridge;
  window.__zsTest.api = r.api;
  document.documentElement.dataset.ready = 'true';
});
import { controller } from './main.js';

controller.then((c) => {
  window.__zsTest.controller = c;
  document.documentElement.dataset.started = 'true';
});
