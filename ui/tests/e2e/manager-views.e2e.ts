import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefact, emit, freezeAnimations, openManager, settle, useServedDist } from './harness';

const run = useServedDist();

const GIB = 1024 ** 3;
const SHA = 'c'.repeat(64);
const CATALOG = [
  { id: 'whisper-tiny-en', kind: 'whisper', tier: 'fast', displayName: 'Tiny (English)', sizeBytes: 78 * 1_048_576, minRamBytes: 2 * GIB, multilingual: false, note: 'Quickest to load; fine for short notes.' },
  { id: 'whisper-base-en', kind: 'whisper', tier: 'balanced', displayName: 'Base (English)', sizeBytes: 148 * 1_048_576, minRamBytes: 4 * GIB, multilingual: false, note: 'A good balance of speed and accuracy.' },
  { id: 'whisper-large', kind: 'whisper', tier: 'quality', displayName: 'Large', sizeBytes: 1.6 * GIB, minRamBytes: 32 * GIB, multilingual: true, note: '' },
  { id: 'gemma-3-1b', kind: 'formatter', tier: 'fast', displayName: 'Gemma 1B', sizeBytes: 806 * 1_048_576, minRamBytes: 8 * GIB, multilingual: false, note: '' },
].map((m) => ({ fileName: `${m.id}.bin`, url: 'https://example.invalid/', sha256: SHA, ...m }));


async function still(page: Page, name: string) {
  await settle(page);
  await freezeAnimations(page);
  await page.screenshot({ path: artefact(name) });
}

it('first run walks from the welcome to a voice download', async () => {
  const { page, problems } = await openManager(run.browser, run.server, {
    get_setup_state: { firstRunComplete: false },
    macos_permissions: { isMacos: false, accessibility: false },
    list_catalog: CATALOG,
    recommended_tier: { totalRamBytes: 16 * GIB, whisperId: 'whisper-base-en', formatterId: 'gemma-3-4b' },
    list_installed: [],
    get_active_models: { whisper: null, formatter: null },
  });
  await page.waitForSelector('.wizard .step__title');
  expect(await page.$$eval('.stepper__label', (els) => els.map((e) => e.textContent))).toEqual(['Welcome', 'Your voice', 'Polish', 'Ready']);
  expect(await page.textContent('.step__title')).toBe("Say it — and it's typed.");
  // The wizard fills the window and its footer stays in view.
  const foot = await page.$eval('.wizard__foot', (el) => el.getBoundingClientRect().bottom);
  expect(foot).toBeLessThanOrEqual(640);
  await still(page, 'manager-wizard-welcome.png');

  await page.click('text=Get started');
  await page.waitForSelector('.card');
  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('model-download') === 1);
  await emit(page, 'model-download', { id: 'whisper-base-en', phase: 'downloading', received: 60 * 1_048_576, total: 148 * 1_048_576, message: null });
  await page.waitForSelector('.progress__fill');
  const look = await page.evaluate(() => {
    const cont = document.querySelector<HTMLButtonElement>('.wizard__foot-main .btn--primary')!;
    return {
      lead: document.querySelector('.card__name')!.textContent,
      progress: document.querySelector('.progress__label')!.textContent,
      continueDisabled: cont.disabled,
      continueOpacity: getComputedStyle(cont).opacity,
      stepTitleFont: getComputedStyle(document.querySelector('.step__title')!).fontSize,
    };
  });
  expect(look).toEqual({ lead: 'Base (English)', progress: '60 MB / 148 MB', continueDisabled: true, continueOpacity: '0.4', stepTitleFont: '40px' });
  await page.click('.more__summary');
  await still(page, 'manager-wizard-voice.png');
  expect(problems).toEqual([]);
  await page.context().close();
});

it('the shell shows diagnostics and survives commands the back end lacks', async () => {
  const { page, problems } = await openManager(
    run.browser,
    run.server,
    {
      get_setup_state: { firstRunComplete: true },
      run_diagnostics: {
        micDevice: 'Built-in Microphone', whisperLoaded: true, activeWhisper: 'whisper-base-en', formatterExpected: 'dual',
        formatterFast: true, formatterQuality: false, isMacos: false, macosAccessibility: false, dictationEnabled: true,
        dictationPaused: false, learningEnabled: false, historyEnabled: true, keepTranscriptOnClipboard: true, appVersion: '0.1.16',
      },
    },
    { get_pending_update: 'Command get_pending_update not found' },
  );
  await page.click('.nav__item >> text=Diagnostics');
  await page.waitForSelector('.screen__title >> text=Diagnostics');
  expect(await page.$$eval('.nav__item--on', (els) => els.map((e) => e.textContent))).toEqual(['Diagnostics']);
  expect(await page.$$eval('.card__head .chip', (els) => els.map((e) => e.textContent))).toEqual([
    'Built-in Microphone', 'whisper-base-en', 'Partially up', 'Active',
  ]);
  const frame = await page.$eval('.app', (el) => getComputedStyle(el).gridTemplateColumns);
  expect(frame.startsWith('232px')).toBe(true);
  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('update-available') === 1);
  await emit(page, 'update-available', { version: '0.2.0' });
  await page.waitForSelector('.banner--update');
  await still(page, 'manager-diagnostics.png');
  expect(problems).toEqual([]);
  await page.context().close();
});

it('at 740px the sidebar runs across the top, and only keyboard focus draws the ring', async () => {
  const { page, problems } = await openManager(run.browser, run.server, {
    get_setup_state: { firstRunComplete: true },
    run_diagnostics: {
      micDevice: null, whisperLoaded: false, activeWhisper: null, formatterExpected: 'none', formatterFast: false,
      formatterQuality: false, isMacos: false, macosAccessibility: false, dictationEnabled: false, dictationPaused: false,
      learningEnabled: false, historyEnabled: true, keepTranscriptOnClipboard: true, appVersion: '0.1.16',
    },
  });
  await page.setViewportSize({ width: 740, height: 640 });
  await page.click('.nav__item >> text=Diagnostics');
  await page.waitForSelector('.screen__title >> text=Diagnostics');
  const layout = await page.evaluate(() => {
    const s = (sel: string) => getComputedStyle(document.querySelector(sel)!);
    return {
      sidebar: s('.sidebar').flexDirection,
      position: s('.sidebar').position,
      nav: s('.nav').flexDirection,
      foot: s('.sidebar__foot').display,
      sidebarWidth: document.querySelector('.sidebar')!.getBoundingClientRect().width,
      // Every entry whole, inside the window, on one line.
      entries: [...new Set([...document.querySelectorAll('.nav__item')].map((e) => {
        const r = e.getBoundingClientRect();
        return r.left >= 0 && r.right <= 740 ? `top ${Math.round(r.top)}` : 'outside';
      }))].length,
    };
  });
  expect(layout).toEqual({ sidebar: 'row', position: 'static', nav: 'row', foot: 'none', sidebarWidth: 740, entries: 1 });

  const outline = () => page.$eval('.screen__head .btn--ghost', (el) => {
    const s = getComputedStyle(el);
    return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineOffset}`;
  });
  await page.click('.screen__head .btn--ghost');
  expect(await outline()).toMatch(/^none /);
  await page.focus('.nav__item--on');
  await page.keyboard.press('Tab');
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Re-run checks');
  expect(await outline()).toBe('solid 2px 2px');
  const testMic = await page.$eval('button.btn--sm', (el) => [(el as HTMLButtonElement).disabled, getComputedStyle(el).cursor]);
  expect(testMic).toEqual([true, 'not-allowed']);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('history: a long address breaks inside its card, the current entry keeps its mark on hover, and a Wayland session is named', async () => {
  const url = `https://example.com/${'very-long-path-segment/'.repeat(12)}index.html?query=${'x'.repeat(80)}`;
  const { page, problems } = await openManager(run.browser, run.server, {
    get_setup_state: { firstRunComplete: true },
    desktop_session: { session: 'wayland', notice: 'This is a Wayland session: Quillomat works only with X11 windows.', captureExclusion: false },
    list_samples: [
      { id: '1', ts: Date.now() - 60_000, app: 'firefox-esr', raw: url, formatted: url, pasted: url, seconds: 1.45, hasAudio: false, verdict: null, correctedText: null },
      { id: '2', ts: Date.now() - 120_000, app: 'code', raw: 'see /home/someone/projects/quillomat/src/dictation/pipeline_and_more.cpp', formatted: '/home/someone/' + 'deeply/'.repeat(30) + 'file.txt', pasted: '', seconds: 2, hasAudio: false, verdict: null, correctedText: null },
    ],
  });
  await page.click('.nav__item >> text=History');
  await page.waitForSelector('.history__text');
  await page.waitForSelector('.banner--warn');
  const fit = await page.evaluate(() => {
    const content = document.querySelector('.content')!;
    const card = document.querySelector('.history .card')!.getBoundingClientRect();
    const text = document.querySelector('.history__text')!.getBoundingClientRect();
    return {
      pageScrolls: document.scrollingElement!.scrollWidth > document.scrollingElement!.clientWidth,
      contentScrolls: content.scrollWidth > content.clientWidth,
      textInsideCard: text.right <= card.right + 0.5,
      chip: [...document.querySelectorAll('.history .card__title .chip')].map((c) => c.textContent)[1],
    };
  });
  expect(fit).toEqual({ pageScrolls: false, contentScrolls: false, textInsideCard: true, chip: '1.5s' });
  expect(await page.textContent('.banner--warn')).toContain('works only with X11 windows');

  const current = '.nav__item--on';
  const mark = () => page.$eval(current, (el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).fontWeight, el.getAttribute('aria-current')]);
  await page.mouse.move(600, 600);
  await settle(page);
  const resting = await mark();
  await page.hover(current);
  await settle(page);
  expect(await mark()).toEqual(resting);
  const other = await page.$eval('.nav__item:not(.nav__item--on)', (el) => getComputedStyle(el).backgroundColor);
  expect(other).not.toBe(resting[0]);
  await still(page, 'manager-history-long-words.png');
  expect(problems).toEqual([]);
  await page.context().close();
});
