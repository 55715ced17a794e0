// The browser benchmarks' start-up: playwright-core from ui/, Debian's
// chromium with background throttling off, and the interface's test bundle
// served by zs-ui-harness. Each step answers a problem text instead of throwing,
// so a bench can record its metrics as not measured.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { run } from '../lib.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

// {chromium, path} or {problem}.
export function findChromium() {
  let chromium;
  try {
    ({ chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core'));
  } catch {
    return { problem: 'playwright-core is not installed (npm ci in ui/)' };
  }
  const path = [process.env.ZS_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']
    .find((p) => p && existsSync(p) && (p === process.env.ZS_CHROMIUM || !process.env.ZS_CHROMIUM));
  if (!path) return { problem: 'chromium is not installed' };
  return { chromium, path };
}

// {browser} or {problem}.
export async function launchChromium({ chromium, path }) {
  try {
    const browser = await chromium.launch({
      executablePath: path,
      args: ['--disable-background-timer-throttling', '--disable-renderer-backgrounding',
        '--disable-backgrounding-occluded-windows', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run', '--disable-quic'],
    });
    return { browser };
  } catch (e) {
    return { problem: `chromium did not start (${String(e.message).split('\n')[0]})` };
  }
}

// Builds the test bundle into `work` and points the harness helpers at it:
// {harness: the module of ui/test/e2e/harness.js} or {problem}.
export async function harnessModule(bin, work) {
  if (!existsSync(`${bin}/zs-ui-harness`)) return { problem: 'zs-ui-harness is not built' };
  const dist = join(work, 'ui-dist-test');
  try {
    run('node', [join(root, 'ui', 'build.mjs'), '--test', '--out', dist]);
  } catch (e) {
    return { problem: `the interface bundle did not build (${String(e.message).split('\n')[0]})` };
  }
  process.env.ZS_UI_HARNESS = `${bin}/zs-ui-harness`;
  process.env.ZS_UI_TEST_DIST = dist;
  return { harness: await import(join(root, 'ui', 'test', 'e2e', 'harness.js')) };
}
