// Serves the built page from 127.0.0.1 and opens it in the system Chromium at the launcher's
// window size. A scripted stand-in for the launcher's shell can be put on the page before it
// loads, so the hosted paths run in a real browser on the page the launcher embeds; without one,
// the page opened is its preview, answered from sample data.
import { before, after } from 'node:test';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, existsSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

// What the launcher answers, shared with the page's logic tests.
export * as fixtures from '../../web/src/testing/fixtures.js';

const here = dirname(fileURLToPath(import.meta.url));
export const webDir = resolve(here, '..', '..', 'web');
// The page the launcher embeds and its preview, built by CMake into the build tree (CTest names them);
// web/dist and web/dist-sample otherwise (npm run build, npm run build:sample).
export const distDir = resolve(process.env.VL_PAGE_DIST || join(webDir, 'dist'));
export const sampleDir = resolve(process.env.VL_PAGE_SAMPLE || join(webDir, 'dist-sample'));
// Where the server puts the preview.
const SAMPLE = '/sample/';
export const shotDir = resolve(process.env.VL_SCREENSHOT_DIR || join(webDir, 'test-output'));

const require = createRequire(join(webDir, 'package.json'));
const { chromium } = require('playwright-core');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

// The same policy the launcher attaches to the page, minus the shell's own schemes.
const CSP =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; connect-src 'none'";

export async function startServer() {
  for (const [dir, script] of [
    [distDir, 'build'],
    [sampleDir, 'build:sample'],
  ]) {
    if (!existsSync(join(dir, 'index.html'))) throw new Error(`no build in ${dir}: run npm run ${script} first`);
  }
  const served = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const [root, inside] = path.startsWith(SAMPLE) ? [sampleDir, path.slice(SAMPLE.length)] : [distDir, path.slice(1)];
    const rel = inside === '' ? 'index.html' : inside;
    const file = normalize(join(root, rel));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    served.push(path);
    res.writeHead(200, {
      'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
      'content-security-policy': CSP,
    });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, served, close: () => new Promise((r) => server.close(r)) };
}

// The browser gets a home, runtime and config folders of its own and no session bus, so the developer's
// profile, keyring and running programs never take part in a run. Nor does the network: every name but
// localhost resolves to nothing, so the browser's own services (autofill, accounts, updates) reach no one.
export async function launchBrowser() {
  const world = mkdtempSync(join(tmpdir(), 'vl-page-'));
  const dirs = {};
  for (const [name, sub] of [
    ['HOME', 'home'],
    ['XDG_RUNTIME_DIR', 'run'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_DATA_HOME', 'data'],
  ]) {
    dirs[name] = join(world, sub);
    mkdirSync(dirs[name], { mode: 0o700 });
  }
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
    ],
    env: { ...process.env, ...dirs, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dirs.XDG_RUNTIME_DIR, 'no-bus')}` },
  });
  browser.on('disconnected', () => rmSync(world, { recursive: true, force: true }));
  return browser;
}

/**
 * A page at 1200 × 720: the launcher's page with a scripted `host`, else the preview. Every request
 * must stay on the test server; anything else is recorded as a fault and aborted. Console errors
 * and page errors are collected too.
 */
export async function openPage(
  browser,
  server,
  { host, locale = 'pt-BR', screen, query = '', clock, reducedMotion } = {},
) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 720 }, locale, reducedMotion });
  const page = await context.newPage();
  const faults = [];
  page.on('pageerror', (e) => faults.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') faults.push(`console: ${m.text()}`);
  });
  await context.route('**/*', (route) => {
    const u = route.request().url();
    if (u.startsWith(server.url)) return route.continue();
    faults.push(`outside request: ${u}`);
    return route.abort();
  });
  // A hosted page fits its window to the screen; unless a test says otherwise, the screen is roomy.
  if (host && !screen) screen = { availWidth: 1920, availHeight: 1040 };
  if (screen) {
    await page.addInitScript((s) => {
      Object.defineProperty(window.screen, 'availWidth', { get: () => s.availWidth });
      Object.defineProperty(window.screen, 'availHeight', { get: () => s.availHeight });
    }, screen);
  }
  if (host) await page.addInitScript(fakeHost, host);
  // A fixed clock from the page's first script on: every timer the page sets runs on it.
  if (clock) await page.clock.install({ time: clock });
  await page.goto(server.url + (host ? '' : SAMPLE.slice(1)) + query);
  return { page, context, faults };
}

/**
 * Waits until every entrance animation and transition has ended (endless ones go on), seen on two polls
 * in a row so one that starts on the next frame is waited for too: boxes are measured and pictures taken
 * where things rest, as soon as they rest.
 */
export const settled = (page) =>
  page.waitForFunction(
    () => {
      const moving = document
        .getAnimations()
        .some((a) => a.effect?.getComputedTiming().iterations !== Infinity && a.playState !== 'finished');
      window.__vlStill = moving ? 0 : (window.__vlStill ?? 0) + 1;
      return window.__vlStill >= 2;
    },
    null,
    { polling: 50, timeout: 30_000 },
  );

export async function shot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}

/**
 * Runs inside the page before its script: a stand-in for the launcher's bridge.
 * `answers` maps a command to a value it resolves with, `{ reject: value }` to a rejection,
 * or `"hold"` to a promise the test settles later with `window.__fake.settle(cmd, ok, value)`.
 * Commands without an answer reject the way the shell does for a command it does not know.
 */
function fakeHost(config) {
  const handlers = {};
  const held = {};
  const fake = {
    calls: [],
    windowCalls: [],
    emit(event, payload) {
      (handlers[event] || []).forEach((h) => h(payload));
    },
    listening(event) {
      return (handlers[event] || []).length;
    },
    settle(cmd, ok, value) {
      const h = held[cmd] && held[cmd].shift();
      if (!h) return false;
      ok ? h.resolve(value) : h.reject(value);
      return true;
    },
    answers: config.answers || {},
  };
  window.__fake = fake;
  const op =
    (name) =>
    (...args) => {
      fake.windowCalls.push([name, ...args]);
      return Promise.resolve();
    };
  window.__VL__ = {
    invoke(cmd, args) {
      fake.calls.push([cmd, args]);
      const a = fake.answers[cmd];
      if (a === undefined) return Promise.reject(`Command ${cmd} not found`);
      if (a === 'hold')
        return new Promise((resolve, reject) => (held[cmd] = held[cmd] || []).push({ resolve, reject }));
      if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(a.reject);
      return Promise.resolve(a);
    },
    listen(event, handler) {
      (handlers[event] = handlers[event] || []).push(handler);
      return Promise.resolve(() => {
        handlers[event] = handlers[event].filter((h) => h !== handler);
      });
    },
    window: {
      show: op('show'),
      setFocus: op('setFocus'),
      setSize: op('setSize'),
      center: op('center'),
      minimize: op('minimize'),
      close: op('close'),
    },
  };
}

let shared = null;

/**
 * One page server and one browser for every test file the process runs: started before the first test,
 * closed after the last.
 */
export function sharedWorld() {
  if (shared) return shared;
  const world = (shared = {
    server: null,
    browser: null,
    open: (options) => openPage(world.browser, world.server, options),
  });
  before(async () => {
    world.server = await startServer();
    world.browser = await launchBrowser();
  });
  after(async () => {
    await world.browser?.close();
    await world.server?.close();
  });
  return world;
}
