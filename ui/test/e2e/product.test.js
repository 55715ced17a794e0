import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { httpRequest, openPage, startBrowser, startHarness } from './harness.js';

let harness;
let browser;
before(async () => {
  harness = await startHarness({ uiDir: null }); // the program's embedded table
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

test('product page starts without errors and its policy refuses foreign images', async () => {
  const { page, errors } = await openPage(browser, harness);
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
  const log = await harness.log();
  assert.ok(log.some((e) => e.kind === 'command' && e.cmd === 'get_settings'), 'get_settings reached the dispatcher');
  const blocked = await page.evaluate(() => new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
    const img = document.createElement('img');
    img.src = 'http://127.0.0.2:9/x.png';
    document.body.appendChild(img);
  }));
  assert.match(blocked, /^img-src/);
  const csp = errors.filter((e) => !/Content Security Policy/.test(e));
  assert.deepEqual(csp, []);
});

test('a built-in picture from the image origin draws into a readable canvas', async () => {
  const probe = await httpRequest(harness.imageOrigin, '/asset/frame-oak.jpg');
  assert.equal(probe.status, 200);
  const { page } = await openPage(browser, harness);
  const url = await page.evaluate(async (origin) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.src = `${origin}/asset/frame-oak.jpg`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    c.getContext('2d').drawImage(img, 0, 0);
    return c.toDataURL('image/png');
  }, harness.imageOrigin);
  assert.match(url, /^data:image\/png;base64,/);
});
