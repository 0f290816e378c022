// Every view of the manager with a Linux desktop's data, on a large screen, at the window's first size and at
// the smallest it allows: nothing sticks out of its box, and no text speaks of another system. The screenshots are left
// under test-results/ for a look by eye.
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefact, freezeAnimations, openManager, settle, useServedDist } from './harness';
import { ANSWERS, VIEWS } from './desktop-data';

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
