// The share wizard's browser tests: fake-gallery as the gallery origin, the
// harness started against it, accounts handed to the page as the native side
// announces them, and helpers that wait for the wizard's own state.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { startHarness } from './harness.js';

export { commands } from './harness.js';

// An empty sales preview: the built-in price list stays in force.
export const EMPTY_SALES_PREVIEW = { method: 'GET', path: '/api/v2/galleries/sales-preview*', body: { items: [] } };
// The profile query refused: every opening starts from the signed-out fallback,
// and a test hands the page its account as the native side announces it.
export const NO_PROFILE = { method: 'GET', path: '/api/v2/me', status: 403, body: { error: 'profile not served here' } };

// One fake-gallery on 127.0.0.1 (the binary beside the harness), or null when
// it is not built; `stop()` ends it, and so does this process's end. The
// scenario's rules come before the empty sales preview and the refused
// profile unless `defaults` is false. `tls` (a folder of `fake-gallery
// --make-certs`) adds its HTTPS listener, whose port is `tlsPort`.
export async function startFakeGallery(scenario = {}, { tls = null, defaults = true } = {}) {
  if (defaults) scenario = { ...scenario, rules: [...(scenario.rules ?? []), EMPTY_SALES_PREVIEW, NO_PROFILE] };
  const bin = join(dirname(process.env.ZS_UI_HARNESS), 'fake-gallery');
  if (!existsSync(bin)) return null;
  const dir = join(process.env.TMPDIR || '/tmp', `zs-fake-${process.pid}-${Date.now()}`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify(scenario));
  const args = ['--port', '0', '--scenario', join(dir, 'scenario.json'), '--log', join(dir, 'requests.log')];
  if (tls) args.push('--tls', join(tls, 'cert.pem'), join(tls, 'key.pem'));
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const orphaned = () => child.kill('SIGKILL');
  process.once('exit', orphaned);
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`fake-gallery exited with ${code}`)));
  });
  return {
    origin: first.origin,
    tlsPort: first.tlsOrigin ? Number(new URL(first.tlsOrigin).port) : null,
    dir,
    async stop() {
      process.off('exit', orphaned);
      child.stdin.end();
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
    },
  };
}

// The harness with the fake as the gallery origin when there is one.
export function startShareHarness(fake, options = {}) {
  const env = { ...(options.env ?? {}) };
  if (fake) env.ZELNOR_SELECT_GALLERY_ORIGIN = fake.origin;
  return startHarness({ ...options, env });
}

// Accounts as gallery_account_status answers them.
const BASE = {
  signedIn: false, isDeviceSession: false, isPartner: false, userId: null, displayName: '', email: null, accountKind: 'guest',
  partnerApplicationStatus: null, salesEnabled: false, payoutsReady: false, termsAccepted: false,
  requiredTermsVersion: '2026-12-02', termsUrl: '', privacyUrl: '', applyUrl: '', defaultMarkupBp: 10000,
  directSalesOpportunity: null, capabilities: {}, rawProfile: null,
};
export const ACCOUNTS = {
  guest: BASE,
  device: { ...BASE, isDeviceSession: true, accountKind: 'device' },
  signedIn: { ...BASE, signedIn: true, userId: 'u1', displayName: 'Ann Studio', email: 'ann@example.com', accountKind: 'photographer',
    termsAccepted: true },
  partner: { ...BASE, signedIn: true, isPartner: true, userId: 'u2', displayName: 'Pat Partner', email: 'pat@example.com',
    accountKind: 'partner', salesEnabled: true, payoutsReady: true, termsAccepted: true },
};

// The account the page hears of from the native side.
export async function announceAccount(harness, page, account) {
  await harness.post('/__test/emit', { event: 'gallery-auth-changed', payload: account });
  await page.waitForFunction((want) => window.__zsTest.controller.shareWizard.account?.accountKind === want, account.accountKind);
}

export const wizard = '#share-wizard-backdrop .share-wizard';

// Opens the wizard through `how` (run in the page) and waits for its first drawing.
export async function openWizard(page, how = 'plain') {
  await page.evaluate((kind) => {
    const { controller: c, flows } = window.__zsTest;
    const opts = { plain: {}, restrict: { restrict: true }, append: { restrict: true, append: true } }[kind] ?? kind;
    flows.openShareWizard(c, opts);
  }, how);
  await page.waitForSelector(wizard);
}

export async function closeWizard(page) {
  await page.evaluate(() => window.__zsTest.controller.shareWizard.close());
  await page.waitForFunction(() => !document.getElementById('share-wizard-backdrop'));
}

// The rail's step labels, in order.
export const railLabels = (page) => page.$$eval('.wizard-step-btn .sw-step-label', (l) => l.map((n) => n.textContent));

// Waits for a toast with exactly `text`.
export async function waitToast(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.toast-pill')].some((p) => p.lastChild.textContent === t), text);
}

// The wizard's current step number.
export const currentStep = (page) => page.evaluate(() => window.__zsTest.controller.shareWizard.currentStep);

// Moves to the step by its rail button and waits for it.
export async function railTo(page, num) {
  await page.click(`#sw-rail-${num}`);
  await page.waitForFunction((n) => window.__zsTest.controller.shareWizard.currentStep === n, num);
}

// Which commands the program builds (zs-invoke --list beside the harness), by name.
export function builtCommands() {
  const bin = join(dirname(process.env.ZS_UI_HARNESS ?? ''), 'zs-invoke');
  if (!existsSync(bin)) return new Map();
  const out = execFileSync(bin, ['--list'], { encoding: 'utf8', env: { ...process.env, ZS_TEST_SET: '' } });
  return new Map(out.trim().split('\n').map((line) => JSON.parse(line)).map((c) => [c.name, c.status === 'built']));
}

// Polls `pred()` in this process until it holds (a file on disk, say); fails after `ms`.
export async function until(pred, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = pred();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 25));
  }
}
