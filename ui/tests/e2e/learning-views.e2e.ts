// The two views built on the dictation log: Review, where the user teaches, and the Overview dashboard.
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefact, emit, freezeAnimations, openManager, settle, useServedDist } from './harness';

const run = useServedDist();

const DAY = 86_400_000;
const NOW = Date.now();
const words = (n: number, w = 'word') => Array.from({ length: n }, () => w).join(' ');

function sample(id: string, extra: Record<string, unknown>) {
  return {
    id,
    ts: NOW - 60_000,
    app: null,
    raw: '',
    formatted: '',
    pasted: '',
    seconds: 0,
    hasAudio: false,
    verdict: null,
    correctedText: null,
    ...extra,
  };
}

const PREFS = {
  learningEnabled: true,
  autoPromote: false,
  personalizedFormatter: false,
  customVocabulary: ['Kaveth'],
  correctionMap: [{ from: 'kavvet', to: 'Kaveth', enabled: true, riskOverride: false, quarantineReason: null }],
};

// Listed as the back end lists them: newest first.
const REVIEW_SAMPLES = [
  sample('s1', { ts: NOW - 20_000, raw: 'Done. Next week we ship', formatted: 'Done. Next week we ship', pasted: 'Done. Next week we ship', app: 'code' }),
  sample('s2', { ts: NOW - 90_000, raw: 'send it to Berlin today', formatted: 'send it to Berlin today', pasted: 'send it to Berlin today', app: 'outlook.exe', hasAudio: true }),
  sample('s3', { ts: NOW - 3_570_000, raw: 'um lets meet at noon', formatted: "Let's meet at noon.", pasted: "Let's meet at noon.", hasAudio: true }),
  sample('s4', { ts: NOW - 7_200_000, raw: 'ping super base team', formatted: 'Ping super base team.', pasted: 'Ping super base team.', verdict: 'fixed', correctedText: 'Ping Supabase team.' }),
  sample('s5', { ts: NOW - 84_600_000, raw: '', formatted: '', pasted: '', verdict: 'correct', app: 'slack.exe' }),
];

const openSettled = async (view: string, answers: Record<string, unknown>, failures: Record<string, string> = {}, height = 900) => {
  const opened = await openManager(
    run.browser,
    run.server,
    { get_setup_state: { firstRunComplete: true }, get_preferences: PREFS, audio_stats: { clips: 0, bytes: 0 }, list_samples: [], ...answers },
    { get_pending_update: 'Command get_pending_update not found', ...failures },
    { width: 1000, height },
  );
  if (view !== 'Overview') await opened.page.click(`.nav__item >> text=${view}`);
  await opened.page.waitForSelector(`.screen__title >> text=${view}`);
  await opened.page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('recording-state') === 1);
  return opened;
};

async function still(page: Page, name: string) {
  await page.mouse.move(0, 0);
  await settle(page);
  await freezeAnimations(page);
  await page.screenshot({ path: artefact(name) });
}

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__QUILLOMAT_MOCK__!.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const count = async (page: Page, cmd: string) => (await calls(page, cmd)).length;
const waitCalls = (page: Page, cmd: string, n: number) =>
  page.waitForFunction(([c, k]) => window.__QUILLOMAT_MOCK__!.calls.filter((x) => x.cmd === c).length >= (k as number), [cmd, n] as const);

it('review, empty: learning off shows only its panel; on, the invitation to dictate', async () => {
  const { page, problems } = await openSettled('Review', { get_preferences: { ...PREFS, learningEnabled: false } });
  expect(await page.$$eval('.panel__title', (els) => els.map((e) => e.textContent))).toEqual(['Learning is off']);
  expect(await page.$('.panel__empty')).toBeNull();
  expect(await page.$$eval('.screen__head .btn', (els) => els.map((e) => e.textContent))).toEqual([]);
  await still(page, 'review-empty-off.png');
  await page.click('text=Enable learning');
  await page.waitForSelector('.panel__empty');
  expect(await calls(page, 'set_learning_enabled')).toEqual([{ enabled: true }]);
  expect(await page.textContent('.panel__empty')).toBe('Nothing yet — hold Left Ctrl and dictate somewhere, and your words show up here to confirm or fix.');
  expect(await page.$$eval('.panel__title', (els) => els.map((e) => e.textContent))).toEqual(['Continuous learning']);
  await still(page, 'review-empty.png');
  expect(problems).toEqual([]);
  await page.context().close();
});

it('review, full: order, chips and the nine actions with the commands they send', async () => {
  const { page, problems } = await openSettled(
    'Review',
    {
      list_samples: REVIEW_SAMPLES,
      audio_stats: { clips: 3, bytes: 2_700_000 },
      mine_dictionary_suggestions: [
        { term: 'Supabase', count: 3 },
        { term: 'Berlin', count: 1 },
      ],
      evaluate_correction_suggestions: [{ from: 'super base', to: 'Supabase', fixes: 2, breaks: 0, evidence: 2 }],
      get_learning_log: [
        { kind: 'correction', from: 'cube control', to: 'kubectl', fixes: 2, at: NOW - DAY, reverted: false },
        { kind: 'biasing', from: 'Kaveth', to: 'Kaveth', fixes: 0, at: NOW - DAY, reverted: false },
        { kind: 'correction', from: 'old one', to: 'Old One', fixes: 2, at: NOW - 2 * DAY, reverted: true },
      ],
      run_learning_pass: { evaluated: 1, promoted: [] },
    },
  );
  await page.waitForSelector('.panel.review');
  // Berlin in mid-sentence (2), then the cleaned-up one (1), then plain (0); labelled last, newest first.
  const cards = await page.$$eval('.panel.review', (els) =>
    els.map((e) => [
      e.querySelector('.review__time')!.textContent,
      e.querySelector('.tag')?.textContent ?? '',
      e.querySelector('.review__badge') ? 'clip' : '',
      e.querySelector('.chip')?.textContent ?? '',
      e.querySelector('.review__text')!.textContent,
    ]),
  );
  expect(cards).toEqual([
    ['2m ago', 'Outlook', 'clip', '', 'send it to Berlin today'],
    ['1h ago', '', 'clip', '', "Let's meet at noon."],
    ['just now', 'Code', '', '', 'Done. Next week we ship'],
    ['2h ago', '', '', 'Fixed', 'Ping super base team.'],
    ['1d ago', 'Slack', '', 'Correct', '(empty)'],
  ]);
  expect(await page.textContent('.foot-note')).toBe(
    '3 audio clips saved · 3 MB on disk (16\u00a0kHz mono). Old unconfirmed clips are cleaned up automatically; confirmed ones are kept for learning.',
  );
  expect(await page.textContent('.screen__sub')).toMatch(/ 5 recorded · 2 labeled\.$/);
  expect(await page.$$eval('.chip--add', (els) => els.map((e) => `${e.textContent}|${(e as HTMLElement).title}`))).toEqual([
    '+ Supabase3|Seen in 3 fixes',
    '+ Berlin|Seen in 1 fix',
    '+ super base → Supabasefixes 2|Fixes 2 of your dictations · breaks 0',
  ]);
  expect(await page.$$eval('.chip--input', (els) => els.map((e) => e.textContent))).toEqual(['cube control → kubectl×', 'Kaveth×']);
  expect(await page.$eval('.chip--add', (el) => getComputedStyle(el).borderRadius)).toBe('999px');
  await page.setViewportSize({ width: 1000, height: 2000 });
  await still(page, 'review-full.png');
  await page.setViewportSize({ width: 1000, height: 900 });

  const loads = () => count(page, 'list_samples');
  // The overview, shown first, has read the samples once too.
  let expected = await loads();
  let expectedLog = await count(page, 'get_learning_log');
  const reloaded = async () => {
    expected += 1;
    expectedLog += 1;
    await waitCalls(page, 'list_samples', expected);
    await waitCalls(page, 'get_learning_log', expectedLog);
  };

  // 1. Correct.
  await page.click('.panel.review >> nth=0 >> text=Correct');
  await reloaded();
  expect(await calls(page, 'label_sample')).toEqual([{ id: 's2', verdict: 'correct', text: null }]);

  // 2. Fix…, then Save fix with the trimmed text.
  await page.click('.panel.review >> nth=3 >> text=Fix…');
  expect(await page.evaluate(() => (document.activeElement as HTMLTextAreaElement).value)).toBe('Ping Supabase team.');
  expect(await page.getAttribute('.review__edit', 'aria-label')).toBe('Corrected text');
  await page.fill('.review__edit', '  Ping the Supabase team.  ');
  await page.click('text=Save fix');
  await reloaded();
  expect((await calls(page, 'label_sample'))[1]).toEqual({ id: 's4', verdict: 'fixed', text: 'Ping the Supabase team.' });
  expect(await page.$('.review__edit')).toBeNull();

  // 3. A term chip, and Add all: each re-reads the dictionary first.
  await page.click('.chip--add >> nth=0');
  await reloaded();
  await page.click('text=Add all');
  await reloaded();
  expect(await calls(page, 'set_custom_vocabulary')).toEqual([{ terms: ['Kaveth', 'Supabase'] }, { terms: ['Kaveth', 'Supabase', 'Berlin'] }]);

  // 4. A correction chip sends the whole stored map with the bare new pair.
  await page.click('.chip--add >> nth=2');
  await reloaded();
  expect(await calls(page, 'set_correction_map')).toEqual([{ pairs: [...PREFS.correctionMap, { from: 'super base', to: 'Supabase' }] }]);

  // 5. Continuous learning on runs a pass, then reloads.
  await page.click('text=Turn on');
  await reloaded();
  expect(await calls(page, 'set_auto_promote')).toEqual([{ enabled: true }]);
  expect(await count(page, 'run_learning_pass')).toBe(1);

  // 6. Write in my voice flips without a reload.
  await page.click('button:text-is("Off")');
  await page.waitForSelector('button:text-is("On")');
  expect(await calls(page, 'set_personalized_formatter')).toEqual([{ enabled: true }]);

  // 7. Revert a promotion.
  await page.click('[aria-label="Revert cube control"]');
  await reloaded();
  expect(await calls(page, 'revert_promotion')).toEqual([{ from: 'cube control' }]);

  // 8. Clear history asks in the page, in the app's look, and is answered by keyboard alone.
  const stock: string[] = [];
  page.on('dialog', (d) => {
    stock.push(d.message());
    void d.dismiss();
  });
  const focused = () => page.evaluate(() => document.activeElement?.textContent ?? null);
  const opener = page.locator('.screen__head button:text-is("Clear history")');
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.locator('[role="alertdialog"]');
  await dialog.waitFor();
  expect(await dialog.locator('.dialog__title').textContent()).toBe('Clear history?');
  expect(await dialog.locator('.dialog__message').textContent()).toBe("Delete all recorded dictations and their audio? This can't be undone.");
  const look = await dialog.evaluate((el) => {
    const s = getComputedStyle(el);
    return { background: s.backgroundColor, radius: s.borderRadius, font: s.fontFamily.split(',')[0], modal: el.getAttribute('aria-modal') };
  });
  expect(look).toEqual({ background: 'rgb(255, 255, 255)', radius: '16px', font: '"Inter Variable"', modal: 'true' });
  // Wiping cannot be undone: Cancel holds the focus, and Tab and Shift+Tab go round the two buttons only.
  expect(await focused()).toBe('Cancel');
  await page.keyboard.press('Tab');
  expect(await focused()).toBe('Clear history');
  expect(await page.evaluate(() => !!document.activeElement?.closest('[role="alertdialog"]'))).toBe(true);
  await page.keyboard.press('Tab');
  expect(await focused()).toBe('Cancel');
  await page.keyboard.press('Shift+Tab');
  expect(await focused()).toBe('Clear history');
  await still(page, 'review-clear-history-question.png');
  // Esc cancels and gives the focus back to the button that asked.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  expect(await page.evaluate(() => document.activeElement?.closest('.screen__head') !== null && document.activeElement?.textContent)).toBe('Clear history');
  // Enter on the focused Cancel keeps everything too.
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  expect(await count(page, 'wipe_samples')).toBe(0);
  // Tab to the danger button and Enter: wiped.
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await reloaded();
  expect(await count(page, 'wipe_samples')).toBe(1);
  expect(stock).toEqual([]);

  // 9. Pause learning: no reload.
  await page.click('text=Pause learning');
  await page.waitForSelector('text=Learning is off');
  expect(await calls(page, 'set_learning_enabled')).toEqual([{ enabled: false }]);
  expect(await loads()).toBe(expected);

  // A dictation's end reloads the view half a second later.
  await emit(page, 'recording-state', { state: 'copied', text: 'x', onClipboard: false });
  await reloaded();
  expect(problems).toEqual([]);
  await page.context().close();
});

// Two weeks of dictations: this week against the one before.
function overviewSamples() {
  const midnight = new Date(NOW);
  midnight.setHours(0, 0, 0, 0);
  const day = (k: number, h = 10) => midnight.getTime() - k * DAY + h * 3_600_000;
  return [
    sample('t1', { ts: Math.max(midnight.getTime(), Math.min(day(0, 9), NOW - 30_000)), pasted: words(60), seconds: 20, app: 'C:\\Apps\\Slack.exe', verdict: 'fixed', correctedText: `${words(58)} extra words` }),
    sample('t2', { ts: day(1), pasted: words(120), seconds: 40, app: 'thunderbird.exe' }),
    sample('t3', { ts: day(3), pasted: '', raw: words(30), seconds: 10, app: 'gmail', verdict: 'correct' }),
    sample('t4', { ts: day(5), pasted: words(90), seconds: 30 }),
    sample('t5', { ts: day(8), pasted: words(100), seconds: 60, verdict: 'correct' }),
    sample('t6', { ts: day(12), pasted: words(100), seconds: 60 }),
  ];
}

it('overview, empty: an invitation that fits the learning switch', async () => {
  for (const [learning, title, button] of [
    [true, 'Nothing recorded yet', 'Open Review'],
    [false, 'Learning is off', 'Enable learning in Review'],
  ] as const) {
    const { page, problems } = await openSettled('Overview', { get_preferences: { ...PREFS, learningEnabled: learning } });
    expect(await page.textContent('.panel__title')).toBe(title);
    expect(await page.textContent('.dash-badge')).toBe(' 100% local');
    if (learning) await still(page, 'overview-empty.png');
    await page.click(`text=${button}`);
    await page.waitForSelector('.screen__title >> text=Review');
    expect(await page.$$eval('.nav__item--on', (els) => els.map((e) => e.textContent))).toEqual(['Review']);
    expect(problems).toEqual([]);
    await page.context().close();
  }
});

it('overview, full: figures, changes, ranges, the 7-day chart, recent list and invitation', async () => {
  const { page, problems } = await openSettled('Overview', { list_samples: overviewSamples(), audio_stats: { clips: 1, bytes: 734_003_200 } });
  await page.waitForSelector('.dstats');
  const tiles = () =>
    page.$$eval('.dstat', (els) => els.map((e) => [e.querySelector('.dstat__val')!.textContent, e.querySelector('.dstat__delta')?.textContent ?? '']));
  // This week: 300 words in 100 s (180 wpm), 350 s saved; accuracy 58 of 60 words. Before: 200 words in 120 s.
  expect(await tiles()).toEqual([
    ['300', '▲ 50%'],
    ['180', '▲ 80%'],
    ['6m', '▲ 94%'],
    ['98%', '▼ 2 pts'],
  ]);
  expect(await page.$$eval('.dstat__delta', (els) => els.map((e) => e.className))).toEqual([
    'dstat__delta is-up', 'dstat__delta is-up', 'dstat__delta is-up', 'dstat__delta is-down',
  ]);
  const icons = await page.$$eval('.dstat__ic svg', (els) => els.map((e) => [e.getAttribute('stroke-width'), e.getAttribute('stroke-linecap'), e.getBoundingClientRect().width]));
  expect(icons).toEqual(Array(4).fill(['1.9', 'round', 15]));

  const chart = await page.evaluate(() => {
    const box = document.querySelector('.dchart')!.getBoundingClientRect().height;
    return {
      heights: [...document.querySelectorAll('.dchart__bar')].map((b) => Math.round((b.getBoundingClientRect().height / box) * 100)),
      hi: [...document.querySelectorAll('.dchart__bar')].map((b) => b.classList.contains('hi')),
      tips: [...document.querySelectorAll('.dchart__bar')].map((b) => (b as HTMLElement).title),
      labels: [...document.querySelectorAll('.dchart__x > *')].map((l) => l.textContent),
    };
  });
  // Days 6..0 before today: 0, 90, 0, 30, 0, 120, 60 words.
  expect(chart.heights).toEqual([3, 75, 3, 25, 3, 100, 50]);
  expect(chart.hi).toEqual([false, false, false, false, false, true, false]);
  const weekday = (k: number) => new Date(NOW - k * 86_400_000).toLocaleDateString('en-US', { weekday: 'short' });
  expect(chart.labels).toEqual([6, 5, 4, 3, 2, 1, 0].map(weekday));
  expect(chart.tips[5]).toBe(`${weekday(1)}: 120 words`);

  expect(await page.$$eval('.drow', (els) => els.map((e) => [...e.children].map((c) => `${c.className}|${c.textContent!.slice(0, 9)}`)))).toEqual([
    ['badge|Slack', 'drow__b|word word', expect.stringMatching(/^drow__w\|(\d+m|\d+h|just now)$/)],
    ['badge mail|Thunderbi', 'drow__b|word word', expect.stringMatching(/^drow__w\|\d+[hd]$/)],
    ['badge|Gmail', 'drow__b|word word', expect.stringMatching(/^drow__w\|\d+[hd]$/)],
    ['badge|note', 'drow__b|word word', expect.stringMatching(/^drow__w\|\d+[hd]$/)],
  ]);
  expect(await page.textContent('.dash-cta__title')).toBe('Teach Quillomat in ~3 minutes');
  expect(await page.textContent('.dash-cta__sub')).toBe('Reviewing your 3 most useful dictations sharpens its accuracy — 3 of 6 done so far.');
  await settle(page);
  const bar = await page.$eval('.dash-bar__fill', (el) => {
    const fill = el.getBoundingClientRect();
    const track = el.parentElement!.getBoundingClientRect();
    return { share: fill.width / track.width, height: track.height };
  });
  expect(bar.share).toBeCloseTo(0.5, 2);
  expect(bar.height).toBe(8);
  expect(await page.textContent('.dash-foot')).toBe(' 1 clips · 700 MB · all on this computer');
  await page.setViewportSize({ width: 1000, height: 1100 });
  await still(page, 'overview-full.png');

  await page.click('[role=tab] >> text=All time');
  expect(await page.textContent('.screen__sub')).toBe('Your history — measured on this device, never uploaded');
  expect(await tiles()).toEqual([
    ['500', ''],
    ['136', ''],
    ['9m', ''],
    ['99%', ''],
  ]);
  expect(await page.$$eval('[role=tab]', (els) => els.map((e) => `${e.textContent}:${e.getAttribute('aria-selected')}`))).toEqual([
    'Week:false',
    'Month:false',
    'All time:true',
  ]);

  // "View all" under the recent dictations opens the list of them all.
  await page.click('.linkish:text-is("View all →")');
  await page.waitForSelector('.screen__title >> text=History');
  expect(await page.$$eval('.nav__item--on', (els) => els.map((e) => e.textContent))).toEqual(['History']);
  await page.click('.nav__item >> text=Overview');
  await page.waitForSelector('.dstats');

  // A finished dictation reloads the figures half a second later.
  await page.evaluate(() => window.__QUILLOMAT_MOCK__!.answer('list_samples', []));
  await emit(page, 'recording-state', { state: 'copied', text: 'hi', onClipboard: false });
  await page.waitForSelector('text=Nothing recorded yet');

  expect(problems).toEqual([]);
  await page.context().close();
});

it('overview at 740px lays the four tiles out in two columns', async () => {
  const { page } = await openSettled('Overview', { list_samples: overviewSamples() }, {}, 700);
  await page.setViewportSize({ width: 740, height: 700 });
  const columns = await page.$eval('.dstats', (el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
  expect(columns).toBe(2);
  await still(page, 'overview-narrow.png');
  await page.context().close();
});
