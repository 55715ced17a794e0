import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openTestPage, startBrowser, startHarness } from './harness.js';

// The one definition of the gallery service's host, as the native side has it.
const GALLERY_HOST = /kGalleryServiceHost = "([^"]+)"/
  .exec(readFileSync(new URL('../../../zs-gallery/include/zs/gallery/origin.hpp', import.meta.url), 'utf8'))[1];

let harness;
let browser;
before(async () => {
  harness = await startHarness();
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

test('bridge over HTTP: commands, failures as text, events as data, host operations logged', async () => {
  const { page } = await openTestPage(browser, harness);
  const r = await page.evaluate(async () => {
    const { api, bridge } = window.__zsTest;
    const info = await api.appInfo();
    let failure = null;
    try {
      await bridge.invoke('no_such_command', {});
    } catch (e) {
      failure = e;
    }
    return { info: info.productName, failure, platform: bridge.platform };
  });
  assert.equal(r.info, 'Zelnor Select');
  assert.equal(r.failure, 'Command no_such_command not found');
  assert.equal(r.platform.os, 'linux');
  assert.equal(r.platform.separator, '/');
  assert.deepEqual(r.platform, { os: 'linux', separator: '/', caseSensitivePaths: true, imageOrigin: harness.imageOrigin,
    galleryHost: GALLERY_HOST });

  await page.evaluate(() => {
    window.got = [];
    window.__zsTest.bridge.listen('folder-changed', (e) => window.got.push(e));
  });
  const payload = { path: '/x', note: '"); window.hacked = 1; ("' };
  await harness.post('/__test/emit', { event: 'folder-changed', payload });
  await page.waitForFunction(() => window.got.length === 1);
  assert.deepEqual(await page.evaluate(() => ({ got: window.got, hacked: window.hacked ?? null })),
    { got: [{ event: 'folder-changed', payload }], hacked: null });

  await harness.post('/__test/dialogs', ['/picked/folder']);
  await page.waitForFunction(() => document.documentElement.dataset.started === 'true');
  const before = (await harness.log()).length; // the controller's own start-up calls come first
  const picked = await page.evaluate(async () => {
    const { bridge } = window.__zsTest;
    await bridge.host('window.set_title', { title: 'Shoot — Zelnor Select' });
    return bridge.host('dialog.open', { directory: true });
  });
  assert.equal(picked, '/picked/folder');
  const hosts = (await harness.log()).slice(before).filter((e) => e.kind === 'host').map((e) => [e.name, e.args]);
  assert.deepEqual(hosts, [['window.set_title', { title: 'Shoot — Zelnor Select' }], ['dialog.open', { directory: true }]]);
});
