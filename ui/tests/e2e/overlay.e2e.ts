import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefact, emit, freezeAnimations, openPage, settle, useServedDist } from './harness';

const run = useServedDist();

const rgb = (hex: string) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

function style(page: Page, selector: string, prop: string): Promise<string> {
  return page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p as string), prop);
}

function box(page: Page, selector: string) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
  });
}

async function record(page: Page, payload: object) {
  await emit(page, 'recording-state', payload);
}

async function waitState(page: Page, state: string) {
  await page.waitForSelector(`.notch--${state}`);
}

describe('window "main"', () => {
  it('shows the dark bar on a transparent page with the bundled typeface, and nothing is refused', async () => {
    const { page, problems } = await openPage(run.browser, run.server, { label: 'main' });
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-theme'))).toBe(false);
    for (const el of ['html', 'body', '#root']) expect(await style(page, el, 'background-color')).toBe('rgba(0, 0, 0, 0)');
    expect(await style(page, '.notch', 'background-color')).toBe(rgb('#161d1b'));
    expect(await style(page, '.notch', 'color')).toBe(rgb('#f1efe9'));
    expect(await style(page, '.notch', 'border-top-style')).toBe('none');
    expect(await style(page, '.notch', 'border-bottom-left-radius')).toBe('12px');

    // It hangs from the top edge, centred.
    await settle(page);
    const bar = await box(page, '.notch');
    expect(bar.y).toBe(0);
    expect(Math.abs(bar.x + bar.width / 2 - 450)).toBeLessThanOrEqual(1);

    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => document.fonts.check('12px "Inter Variable"'))).toBe(true);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('loads only the font subsets whose ranges the text touches', async () => {
    const { page } = await openPage(run.browser, run.server, { label: 'main' });
    await page.evaluate(() => document.fonts.ready);
    const fonts = () => run.server.requests.filter((r) => r.endsWith('.woff2')).map((r) => r.replace(/^.*\/inter-(.*)-wght.*$/, '$1'));
    const before = new Set(fonts());
    expect(before.has('latin')).toBe(true);
    expect(before.has('cyrillic')).toBe(false);

    await record(page, { state: 'recording', app: null, text: 'Привет, мир' });
    await page.waitForFunction(() => document.fonts.status === 'loaded' && [...document.fonts].some((f) => f.status === 'loaded' && f.unicodeRange.includes('U+400-45F')));
    const after = new Set(fonts());
    expect(after.has('cyrillic')).toBe(true);
    expect(after.has('greek')).toBe(false);
    expect(after.has('vietnamese')).toBe(false);
    await page.context().close();
  });

  it('colours each state as the style says', async () => {
    const { page } = await openPage(run.browser, run.server, { label: 'main' });
    const teal = rgb('#38d6c4');
    const gold = rgb('#e9b15c');

    expect(await style(page, '.dot', 'background-color')).toBe(teal);

    await record(page, { state: 'recording', app: 'notepad.exe', text: 'hello' });
    await waitState(page, 'recording');
    expect(await style(page, '.rec', 'background-color')).toBe(rgb('#ff5a4e'));
    expect(await style(page, '.status b', 'color')).toBe(teal);
    expect(await style(page, '.wave i', 'background-color')).toBe(teal);
    expect(await style(page, '.wave i', 'animation-name')).toBe('eq');
    expect(await style(page, '.wave i', 'animation-duration')).toBe('1.05s');
    expect(await style(page, '.cursor', 'background-color')).toBe(teal);
    expect(await style(page, '.cursor', 'animation-name')).toBe('blink');
    expect(await style(page, '.notch__foot .lock', 'color')).toBe(teal);
    expect(await style(page, '.notch__foot', 'color')).toBe(rgb('#767b73'));
    const waveDelays = await page.$$eval('.wave i', (bars) => bars.map((b) => getComputedStyle(b).animationDelay));
    expect(waveDelays).toEqual(['0s', '0.34s', '0.12s', '0.5s', '0.22s', '0.44s', '0.06s', '0.38s', '0.16s', '0.48s', '0.28s', '0.1s', '0.42s', '0.2s']);

    await record(page, { state: 'transcribing' });
    await waitState(page, 'transcribing');
    expect(await style(page, '.wave i', 'animation-duration')).toBe('1.25s');
    expect(await style(page, '.wave i', 'opacity')).toBe('0.85');
    expect(await style(page, '.status b', 'color')).toBe(rgb('#f1efe9'));

    await record(page, { state: 'copied', text: 'Hello.', onClipboard: true });
    await waitState(page, 'copied');
    expect(await style(page, '.check', 'color')).toBe(rgb('#7ed957'));
    expect(await style(page, '.wave i', 'animation-name')).toBe('none');
    expect(await style(page, '.wave i', 'transform')).toBe('matrix(1, 0, 0, 0.28, 0, 0)');
    expect(await style(page, '.kbd', 'border-top-color')).toBe('rgba(238, 240, 233, 0.14)');

    await record(page, { state: 'command' });
    await waitState(page, 'command');
    expect(await style(page, '.cmd-dot', 'background-color')).toBe(gold);
    expect(await style(page, '.cmd-dot', 'animation-name')).toBe('rec-pulse-gold');
    expect(await style(page, '.wave i', 'background-color')).toBe(gold);
    expect(await style(page, '.wave i', 'animation-name')).toBe('eq');
    expect(await style(page, '.status b', 'color')).toBe(gold);

    await record(page, { state: 'action-error', text: "Couldn't open the browser" });
    await waitState(page, 'action-error');
    expect(await style(page, '.status', 'color')).toBe(rgb('#f5a623'));

    await record(page, { state: 'cancelled' });
    await waitState(page, 'cancelled');
    expect(await style(page, '.dot', 'background-color')).toBe(rgb('#6b7480'));

    await record(page, { state: 'error', message: 'No speech detected' });
    await waitState(page, 'error');
    expect(await style(page, '.dot', 'background-color')).toBe(rgb('#f5a623'));

    await emit(page, 'meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds: 1 });
    await page.waitForSelector('.meeting-dot');
    expect(await style(page, '.meeting-dot', 'background-color')).toBe(rgb('#ff6b5e'));
    // A meeting lasts an hour: the mark moves with the recorder's seconds, and nothing on the bar runs endlessly.
    expect(await style(page, '.meeting-dot', 'animation-name')).toBe('none');
    const endless = () =>
      page.evaluate(() => document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity).length);
    expect(await endless()).toBe(0);
    expect(await style(page, '.meeting-dot', 'opacity')).toBe('0.35');
    await emit(page, 'meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds: 2.01 });
    expect(await style(page, '.meeting-dot', 'opacity')).toBe('1');
    await emit(page, 'meeting-state', { phase: 'idle', meetingId: null, seconds: 0 });
    await emit(page, 'engine-state', { whisper: false, formatter: 'ok' });
    await page.waitForSelector('.status-dot');
    expect(await style(page, '.status-dot', 'background-color')).toBe(rgb('#f5a623'));
    await page.context().close();
  });

  it('sizes the bar: compact for short notices, wide while active, long texts kept inside', async () => {
    const { page } = await openPage(run.browser, run.server, { label: 'main' });
    await settle(page);
    const idle = await box(page, '.notch');
    expect(idle.width).toBeLessThan(300);

    await record(page, { state: 'recording', app: null });
    await waitState(page, 'recording');
    expect((await box(page, '.notch')).width).toBe(720);

    const long = 'The microphone could not be opened because another program holds it exclusively; '.repeat(4);
    await record(page, { state: 'error', message: long });
    await waitState(page, 'error');
    const bar = await box(page, '.notch');
    const status = await box(page, '.status');
    expect(bar.width).toBeLessThanOrEqual(900 * 0.94 + 0.5);
    expect(bar.width).toBeGreaterThan(800);
    expect(status.height).toBeLessThan(20); // one line
    // What does not fit is clipped at the bar's edge.
    expect(status.right).toBeGreaterThan(bar.right);
    expect(await style(page, '.notch', 'overflow')).toBe('hidden');
    await page.screenshot({ path: artefact('overlay-error-long.png'), omitBackground: true });

    const lines = Array.from({ length: 8 }, (_, i) => `line ${i + 1} of a dictation that keeps going and going and going on`).join(' ');
    await record(page, { state: 'recording', app: null, text: lines });
    await waitState(page, 'recording');
    const cap = await box(page, '.notch__cap');
    const inner = await box(page, '.notch__cap-inner');
    const lineHeight = parseFloat(await style(page, '.notch__cap', 'line-height'));
    expect(cap.height).toBeCloseTo(lineHeight * 3, 0);
    expect(inner.height).toBeGreaterThan(cap.height);
    expect(Math.abs(inner.bottom - cap.bottom)).toBeLessThanOrEqual(1); // the newest words stay visible
    await page.screenshot({ path: artefact('overlay-caption-long.png'), omitBackground: true });
    await page.context().close();
  });
});

describe('reduced motion', () => {
  it('stops the wave at 60%, the pulses, the cursor and the entry slide', async () => {
    const { page } = await openPage(run.browser, run.server, { label: 'main', reducedMotion: 'reduce' });
    expect(await style(page, '.notch', 'animation-name')).toBe('none');
    await emit(page, 'meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds: 1 });
    await record(page, { state: 'recording', app: 'code.exe', text: 'steady' });
    await waitState(page, 'recording');

    const bars = await page.$$eval('.wave i', (els) => els.map((e) => [getComputedStyle(e).animationName, getComputedStyle(e).transform]));
    expect(bars).toHaveLength(14);
    for (const bar of bars) expect(bar).toEqual(['none', 'matrix(1, 0, 0, 0.6, 0, 0)']);
    for (const sel of ['.rec', '.cursor', '.meeting-dot', '.notch']) {
      expect(await style(page, sel, 'animation-name'), sel).toBe('none');
    }
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);

    await record(page, { state: 'command' });
    await waitState(page, 'command');
    // What still runs is squeezed to nothing.
    expect(await style(page, '.cmd-dot', 'animation-duration')).toBe('1e-05s');
    expect(await style(page, '.notch', 'transition-duration')).toBe('1e-05s');
    await page.screenshot({ path: artefact('overlay-reduced-motion.png'), omitBackground: true });
    await page.context().close();
  });
});

describe('screenshots of every state', () => {
  type Shot = [name: string, events: [string, object][]];
  const rs = (p: object): [string, object] => ['recording-state', p];
  const shots: Shot[] = [
    ['idle', []],
    ['recording', [rs({ state: 'recording', app: 'notepad.exe' }), rs({ state: 'recording', text: 'Let me check the numbers for the quarterly' })]],
    ['transcribing', [rs({ state: 'recording', app: 'notepad.exe', text: 'Let me check the numbers' }), rs({ state: 'transcribing' })]],
    ['pasting', [rs({ state: 'recording', app: 'notepad.exe' }), rs({ state: 'pasting', text: 'Let me check the numbers.' })]],
    ['copied', [rs({ state: 'recording', app: 'notepad.exe' }), rs({ state: 'copied', text: 'Let me check the numbers.', onClipboard: false })]],
    ['copied-clipboard', [rs({ state: 'recording', app: null }), rs({ state: 'copied', text: 'Let me check the numbers.', onClipboard: true })]],
    ['cancelled', [rs({ state: 'cancelled' })]],
    ['error', [rs({ state: 'error', message: 'No speech detected' })]],
    ['command', [rs({ state: 'command' })]],
    ['acting', [rs({ state: 'command' }), rs({ state: 'acting', text: 'open github' })]],
    ['action-done', [rs({ state: 'action-done', text: 'Opened github.com' })]],
    ['action-error', [rs({ state: 'action-error', text: "Couldn't open the browser" })]],
    ['action-none', [rs({ state: 'action-none', text: "Couldn't understand that command" })]],
    ['unknown-state', [rs({ state: 'warming-up' })]],
    ['meeting-and-warning', [['engine-state', { whisper: true, formatter: 'degraded' }], ['meeting-state', { phase: 'recording', meetingId: 'm', seconds: 1 }]]],
    ['engine-warning', [['engine-state', { whisper: false, formatter: 'off' }]]],
  ];

  it.each(shots)('%s', async (name, events) => {
    const { page } = await openPage(run.browser, run.server, { label: 'main' });
    await page.evaluate(() => document.fonts.ready);
    for (const [event, payload] of events) await emit(page, event, payload);
    const last = events.filter(([e]) => e === 'recording-state').pop();
    await waitState(page, last ? (last[1] as { state: string }).state : 'idle');
    await freezeAnimations(page);
    const file = artefact(`overlay-${name}.png`);
    await page.screenshot({ path: file, omitBackground: true });
    await page.context().close();
  });
});
