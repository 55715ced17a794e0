// Starts one zs-ui-harness and one Chromium for a test file.
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// HTTP to a harness origin: connects to 127.0.0.1 and names the token host,
// since the resolver of this process may not map *.localhost to loopback.
// The harness log's entries for one command.
export const commands = (log, cmd) => log.filter((e) => e.kind === 'command' && e.cmd === cmd);

export function httpRequest(origin, path, { method = 'GET', body } = {}) {
  const u = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: u.port, path, method, headers: { Host: u.host } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// `workFiles` ({name: text}, names may hold folders) are written into the work
// root before the start. Unless `welcome` is set or the test brings its own
// settings.json, the settings mark the welcome as done so no dialog covers the page.
// `env`: extra variables for the harness process only (for example ZS_TEST_SET).
// `prepareHome(home)` fills the temporary HOME first and may answer more
// `launch` paths and `workFiles` that name folders in it.
export async function startHarness({ uiDir = process.env.ZS_UI_TEST_DIST || join(ui, 'dist-test'), launch = [], workFiles = {},
  welcome = false, env: extraEnv = {}, prepareHome = null } = {}) {
  const bin = process.env.ZS_UI_HARNESS;
  if (!bin) throw new Error('ZS_UI_HARNESS is not set');
  const tmp = mkdtempSync(join(tmpdir(), 'zs-ui-e2e-'));
  const fromHome = prepareHome ? (prepareHome(tmp) ?? {}) : {};
  launch = [...launch, ...(fromHome.launch ?? [])];
  workFiles = { ...workFiles, ...(fromHome.workFiles ?? {}) };
  const env = { ...process.env, HOME: tmp, XDG_CONFIG_HOME: join(tmp, 'config'),
    XDG_DATA_HOME: join(tmp, 'data'), XDG_CACHE_HOME: join(tmp, 'cache'), XDG_RUNTIME_DIR: tmp, ...extraEnv };
  const workRoot = join(tmp, 'work');
  mkdirSync(workRoot, { recursive: true });
  const files = welcome || 'settings.json' in workFiles
    ? workFiles : { 'settings.json': JSON.stringify({ welcomeCompleted: true }), ...workFiles };
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(workRoot, name)), { recursive: true });
    writeFileSync(join(workRoot, name), text);
  }
  const args = ['--work-root', workRoot, ...(uiDir ? ['--ui-dir', uiDir] : [])];
  if (launch.length) args.push('--', ...launch);
  const child = spawn(bin, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout });
    rl.once('line', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}`)));
  });
  const origin = first.appUrl.replace(/\/index\.html$/, '');
  const post = async (path, body) => JSON.parse((await httpRequest(origin, path, { method: 'POST', body })).body);
  return {
    ...first,
    origin,
    tmp,
    post,
    log: async () => JSON.parse((await httpRequest(origin, '/__test/log')).body),
    // Polls the log until `pred(entries)` holds; fails after `timeoutMs`.
    async waitForLog(pred, timeoutMs = 15000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const entries = JSON.parse((await httpRequest(origin, '/__test/log')).body);
        if (pred(entries)) return entries;
        if (Date.now() > end) throw new Error('log condition not reached');
        await new Promise((r) => setTimeout(r, 25));
      }
    },
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(tmp, { recursive: true, force: true });
    },
  };
}

export async function startBrowser() {
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: process.env.ZS_CHROMIUM || '/usr/bin/chromium',
    args: asRoot ? ['--no-sandbox'] : [],
  });
}

// A page on the harness with its console errors collected.
export async function openPage(browser, harness, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(harness.appUrl);
  return { page, context, errors };
}

export async function openTestPage(browser, harness, contextOptions) {
  const r = await openPage(browser, harness, contextOptions);
  await r.page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return r;
}
