// Every view of the manager with a Linux desktop's data, on a large screen, at the window's first size and at
// the smallest it allows: nothing sticks out of its box, and no text speaks of another system. The screenshots are left
// under test-results/ for a look by eye.
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefact, emit, freezeAnimations, openManager, openPage, settle, useServedDist } from './harness';
import { ANSWERS, CATALOG, VIEWS } from './desktop-data';

const run = useServedDist();

const SIZES = [
  { name: '1280x800', width: 1280, height: 800 },
  // The size the manager window opens at.
  { name: '920x640', width: 920, height: 640 },
  // The manager window's minimum size.
  { name: '720x520', width: 720, height: 520 },
] as const;

async function openView(view: (typeof VIEWS)[number], size: { width: number; height: number }) {
  const opened = await openManager(run.browser, run.server, ANSWERS, { get_pending_update: 'Command get_pending_update not found' }, size);
  await opened.page.waitForSelector('.nav');
  if (view !== 'Overview') await opened.page.click(`.nav__item >> text=${view}`);
  await opened.page.waitForSelector(`.screen__title >> text=${view}`);
  // Each view's data is in: no loading placeholder left.
  await opened.page.waitForFunction(() => !document.querySelector('.skel-stack') && document.querySelectorAll('.card, .panel, .dstat').length > 0);
  await opened.page.mouse.move(0, 0);
  await settle(opened.page);
  return opened;
}

/**
 * Elements whose box reaches past the box of the surface (card, panel, table cell) or screen they sit in,
 * or past the content pane. Scrolling containers are allowed to hold wider content.
 */
function overflows(page: Page) {
  return page.evaluate(() => {
    const out: string[] = [];
    const content = document.querySelector('.content')!.getBoundingClientRect();
    const describe = (el: Element) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent ?? '').trim().slice(0, 30)}"`;
    for (const el of document.querySelectorAll('.content *')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (el.closest('.meeting__transcript') && el !== document.querySelector('.meeting__transcript')) continue;
      const box = el.parentElement!.closest('.card, .panel, .dash-box, .dstat, .banner, td, .dialog, .screen__head, .row');
      if (box) {
        const b = box.getBoundingClientRect();
        if (r.left < b.left - 0.5 || r.right > b.right + 0.5) out.push(`${describe(el)} outside ${describe(box)} by ${Math.round(Math.max(b.left - r.left, r.right - b.right))}px`);
      }
      if (r.left < content.left - 0.5 || r.right > content.right + 0.5) out.push(`${describe(el)} outside the content pane`);
    }
    const scroller = document.scrollingElement!;
    if (scroller.scrollWidth > scroller.clientWidth) out.push('the page scrolls sideways');
    const pane = document.querySelector('.content')!;
    if (pane.scrollWidth > pane.clientWidth) out.push('the content pane scrolls sideways');
    // One scrolling area: the view, never the window around it as well.
    const frame = document.querySelector('.manager')!;
    if (frame.scrollHeight > frame.clientHeight + 1) out.push(`the window scrolls too, by ${frame.scrollHeight - frame.clientHeight}px`);
    return out;
  });
}

/** Every text a user can read in the window: what is shown, tooltips, placeholders and accessible labels. */
export function readableText(page: Page) {
  return page.evaluate(() => {
    const parts = [document.body.innerText];
    for (const el of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
      for (const a of ['title', 'placeholder', 'aria-label']) {
        const v = el.getAttribute(a);
        if (v) parts.push(v);
      }
    }
    for (const o of document.querySelectorAll('option')) parts.push(o.textContent ?? '');
    return parts.join('\n');
  });
}

/** Words of another desktop: its programs, keys, paths and machines. */
export const OTHER_SYSTEMS = /\b(Mac|macOS|PC|Windows|Notepad|Explorer|Finder|Cmd|Command key ⌘|Win key|Outlook|Teams|Xbox|\w+\.exe)\b|⌘|[A-Z]:\\/;

for (const size of SIZES) {
  it(`every view at ${size.name}: nothing sticks out, and every word is a Linux desktop's`, async () => {
    const found: Record<string, { faults: string[]; otherSystem: string | null; problems: string[] }> = {};
    for (const view of VIEWS) {
      const { page, problems } = await openView(view, size);
      const words = await readableText(page);
      found[view] = { faults: await overflows(page), otherSystem: words.match(OTHER_SYSTEMS)?.[0] ?? null, problems };
      await freezeAnimations(page);
      await page.screenshot({ path: artefact(`every-view-${view.toLowerCase()}-${size.name}.png`) });
      // The whole length of the view, at the same width.
      const tall = await page.$eval('.content', (el) => el.scrollHeight + el.getBoundingClientRect().top);
      await page.setViewportSize({ width: size.width, height: Math.max(size.height, Math.ceil(tall)) });
      await settle(page);
      await page.screenshot({ path: artefact(`every-view-${view.toLowerCase()}-${size.name}-full.png`) });
      await page.context().close();
    }
    const clean = Object.fromEntries(VIEWS.map((v) => [v, { faults: [], otherSystem: null, problems: [] }]));
    expect(found).toEqual(clean);
  });
}

it('the set-up, step by step at the smallest window: its footer in view, nothing sticking out, Linux words', async () => {
  const { page, problems } = await openManager(
    run.browser,
    run.server,
    {
      ...ANSWERS,
      get_setup_state: { firstRunComplete: false },
      list_installed: [],
      get_active_models: { whisper: null, formatter: null },
      list_catalog: CATALOG,
    },
    {},
    { width: 720, height: 520 },
  );
  const seen: Record<string, { foot: boolean; sticksOut: string[]; otherSystem: string | null }> = {};
  const look = async (step: string) => {
    await settle(page);
    seen[step] = {
      foot: await page.$eval('.wizard__foot', (el) => el.getBoundingClientRect().bottom <= window.innerHeight),
      sticksOut: await page.evaluate(() =>
        [...document.querySelectorAll('.wizard *')]
          .filter((el) => {
            const r = el.getBoundingClientRect();
            return r.width > 0 && (r.left < -0.5 || r.right > window.innerWidth + 0.5);
          })
          .map((el) => el.className.toString()),
      ),
      otherSystem: (await readableText(page)).match(OTHER_SYSTEMS)?.[0] ?? null,
    };
    await freezeAnimations(page);
    await page.screenshot({ path: artefact(`every-view-setup-${step}-720x520.png`) });
  };
  await page.waitForSelector('.wizard .step__title');
  await look('welcome');
  await page.click('text=Get started');
  await page.waitForSelector('.card');
  await look('voice');
  // A voice downloaded and in use, as the next step requires.
  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('model-download') === 1);
  await emit(page, 'model-download', { id: 'whisper-base-en', phase: 'done', received: 1, total: 1, message: null });
  await page.waitForSelector('.wizard__foot-main .btn--primary:enabled');
  await page.click('.wizard__foot-main .btn--primary');
  await page.waitForSelector('.step__title >> text=Want it cleaned up, too?');
  await look('polish');
  await page.click('text=Skip for now');
  await page.waitForSelector('.step__title >> text=That\'s it — you\'re ready.');
  await look('ready');
  const clean = { foot: true, sticksOut: [], otherSystem: null };
  expect(seen).toEqual({ welcome: clean, voice: clean, polish: clean, ready: clean });
  expect(problems).toEqual([]);
  await page.context().close();
});

it('the overlay speaks of this desktop in every state', async () => {
  const { page, problems } = await openPage(run.browser, run.server, { label: 'main' });
  const found: string[] = [];
  const check = async (what: string) => {
    const hit = (await readableText(page)).match(OTHER_SYSTEMS)?.[0];
    if (hit) found.push(`${what}: ${hit}`);
  };
  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('engine-state') === 1 && window.__QUILLOMAT_MOCK__!.live('meeting-state') === 1);
  await check('idle');
  const states: Record<string, unknown>[] = [
    { state: 'recording', app: 'gnome-terminal-server', text: 'git status' },
    { state: 'transcribing', text: 'git status' },
    { state: 'pasting', text: 'git status' },
    { state: 'copied', text: 'git status', onClipboard: false },
    { state: 'copied', text: 'git status', onClipboard: true },
    { state: 'cancelled' },
    { state: 'error', message: "Couldn't transcribe" },
    { state: 'command', text: 'open firefox' },
    { state: 'acting', text: 'open firefox' },
    { state: 'action-done', text: 'Opened Firefox' },
    { state: 'action-error', text: 'launch failed' },
    { state: 'action-none', text: 'No action taken' },
  ];
  for (const p of states) {
    await emit(page, 'recording-state', p);
    await page.waitForSelector(`.notch--${p.state as string}`);
    await check(`${p.state as string}${p.onClipboard ? ' on clipboard' : ''}`);
  }
  await emit(page, 'meeting-state', { phase: 'recording', meetingId: 'm', seconds: 1, progress: null });
  await emit(page, 'engine-state', { whisper: true, formatter: 'off' });
  await check('meeting and warning');
  expect(found).toEqual([]);
  expect(problems).toEqual([]);
  await page.context().close();
});
