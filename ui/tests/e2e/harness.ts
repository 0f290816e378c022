// Shared pieces of the browser tests: a loopback server for dist/, Debian's Chromium, and pages
// that carry the mock bridge before any of their own scripts run.
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

export const UI_ROOT = new URL('../..', import.meta.url).pathname;
export const DIST = join(UI_ROOT, 'dist');
export const ARTEFACTS = join(UI_ROOT, 'test-results');

// The policy the program sends with the page; the built page must live with it.
export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "media-src 'self' blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; " +
  "object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'none'";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

export interface DistServer {
  url: string;
  requests: string[];
  close(): Promise<void>;
}

export async function serveDist(): Promise<DistServer> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('dist/ is not built; run `npm run build`');
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    requests.push(path);
    // Like the program's asset protocol, an unknown path is answered with the page.
    let file = join(DIST, normalize(path));
    if (!file.startsWith(DIST + '/') || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, 'index.html');
    const headers: Record<string, string> = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) headers['content-security-policy'] = CSP;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

export function launchChromium(): Promise<Browser> {
  // A fresh temporary profile is made for each launch.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** The served dist/ and one Chromium for every test of the calling file, both closed after its last test. */
export interface Served {
  readonly server: DistServer;
  readonly browser: Browser;
}
export function useServedDist(): Served {
  const held = {} as { server: DistServer; browser: Browser };
  beforeAll(async () => {
    held.server = await serveDist();
    held.browser = await launchChromium();
  });
  afterAll(async () => {
    await held.browser?.close();
    await held.server?.close();
  });
  return held;
}

const mockSource = readFileSync(join(UI_ROOT, 'testing', 'mock-host.js'), 'utf8').replace(/^export /m, '');

export interface OpenOptions {
  label: string;
  reducedMotion?: 'reduce' | 'no-preference';
  width?: number;
  height?: number;
}

export interface OpenedPage {
  page: Page;
  /** Console errors and uncaught exceptions, CSP refusals included. */
  problems: string[];
}

export async function openPage(browser: Browser, server: DistServer, opts: OpenOptions): Promise<OpenedPage> {
  const context = await browser.newContext({
    viewport: { width: opts.width ?? 900, height: opts.height ?? 176 },
    reducedMotion: opts.reducedMotion ?? 'no-preference',
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  const problems: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(`${mockSource}\ninstallMockHost(window, ${JSON.stringify({ label: opts.label })});`);
  await page.goto(server.url);
  await page.waitForSelector('#root > *');
  // The root view subscribes when it mounts; wait until the mock has live subscriptions.
  if (opts.label !== 'manager') {
    await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('recording-state') === 1);
  }
  return { page, problems };
}

/**
 * Opens window "manager" with the given command answers and refusals in place before the page starts.
 * Unlike openPage, it does not wait for a view: the manager's first screen depends on the answers.
 */
export async function openManager(
  browser: Browser,
  server: DistServer,
  answers: Record<string, unknown>,
  failures: Record<string, string> = {},
  viewport = { width: 920, height: 640 },
): Promise<OpenedPage> {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const problems: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(
    `${mockSource}
     const mock = installMockHost(window, { label: 'manager' });
     for (const [cmd, value] of Object.entries(${JSON.stringify(answers)})) mock.answer(cmd, value);
     for (const [cmd, text] of Object.entries(${JSON.stringify(failures)})) mock.fail(cmd, text);`,
  );
  await page.goto(server.url);
  return { page, problems };
}

/**
 * Waits for every finite animation (the bar's entry slide) to end, so boxes are at rest. A transition that a
 * layout change cancels (a hovered button moved away by a new banner) counts as ended.
 */
export async function settle(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.allSettled(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ),
  );
}

/**
 * Freezes every animation at the same moment, so a screenshot shows a typical frame (the wave
 * mid-swing, the cursor lit) instead of whatever instant the capture happened to hit.
 */
export async function freezeAnimations(page: Page, atMs = 400): Promise<void> {
  await page.evaluate((t) => {
    for (const a of document.getAnimations()) {
      a.pause();
      a.currentTime = t;
    }
  }, atMs);
}

export async function emit(page: Page, event: string, payload: object): Promise<void> {
  const delivered = await page.evaluate(([e, p]) => window.__QUILLOMAT_MOCK__!.emit(e as string, p), [event, payload] as const);
  if (delivered !== 1) throw new Error(`${event} reached ${delivered} subscriptions`);
}

export function artefact(name: string): string {
  mkdirSync(ARTEFACTS, { recursive: true });
  return join(ARTEFACTS, name);
}

declare global {
  interface Window {
    __QUILLOMAT_MOCK__?: import('../../testing/mock-host.js').MockHost;
  }
}
