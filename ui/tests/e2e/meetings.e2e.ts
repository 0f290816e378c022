import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefact, emit, freezeAnimations, openManager, settle, useServedDist } from './harness';

const run = useServedDist();

const at = (d: number, h: number, m: number) => new Date(2026, 2, d, h, m).getTime();
const meta = (startedAt: number, extra: Record<string, unknown> = {}) => ({
  id: `mtg-${startedAt}`,
  title: '',
  startedAt,
  seconds: 1_805.5,
  state: 'done',
  hasAudio: false,
  hasSummary: true,
  summaryFailed: false,
  capturedSystemAudio: true,
  ...extra,
});

const FINISHED = meta(at(4, 15, 7));
const LIST = [
  meta(at(6, 9, 30), { state: 'processing', seconds: 61, hasSummary: false }),
  FINISHED,
  meta(at(3, 11, 0), { state: 'error', seconds: 599.99, hasSummary: false }),
  meta(at(2, 16, 45), { state: 'interrupted', seconds: 3_725, hasSummary: false, hasAudio: true }),
];

const SUMMARY = [
  '## Decisions',
  '- Ship the beta on **Friday**; Ana owns the release notes.',
  '- Keep the old importer one more sprint.',
  '',
  '## Action items',
  '    1. Bo: file the signing ticket',
].join('\n');

const LINES: [string, string][] = [
  ['you', 'Shall we start with the release?'],
  ['others', 'Yes. The beta build passed overnight, so Friday looks fine to me.'],
  ['you', 'Good. Ana, can you take the release notes?'],
  ['others', 'Sure, I will have a draft by Thursday.'],
  ['guest', 'One question about the importer before we finish.'],
];
// Enough lines to overflow the transcript box.
const TRANSCRIPT = Array.from({ length: 24 }, (_, i) => {
  const [who, text] = LINES[i % LINES.length]!;
  return { t: i * 7.5 + 0.4, who, text };
});

const DETAIL = { meta: FINISHED, transcript: TRANSCRIPT, summary: SUMMARY };

const openMeetings = async (answers: Record<string, unknown>, failures: Record<string, string> = {}) => {
  const opened = await openManager(
    run.browser,
    run.server,
    {
      get_setup_state: { firstRunComplete: true },
      get_preferences: { learningEnabled: true },
      list_samples: [],
      macos_permissions: { isMacos: false, accessibility: false },
      get_meeting_state: { phase: 'idle', meetingId: null, seconds: 0 },
      ...answers,
    },
    { get_pending_update: 'Command get_pending_update not found', ...failures },
    { width: 1000, height: 760 },
  );
  await opened.page.click('.nav__item >> text=Meetings');
  await opened.page.waitForSelector('.screen__title >> text=Meetings');
  await opened.page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('meeting-state') === 1);
  return opened;
};

async function still(page: Page, name: string) {
  await settle(page);
  await freezeAnimations(page);
  await page.screenshot({ path: artefact(name) });
}

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__QUILLOMAT_MOCK__!.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

const answer = (page: Page, cmd: string, value: unknown) =>
  page.evaluate(([c, v]) => window.__QUILLOMAT_MOCK__!.answer(c as string, v), [cmd, value] as const);

it('records a meeting: start, the live clock, stop, the processing bar, and the finished meeting opens', async () => {
  const { page, problems } = await openMeetings({ list_meetings: [] });
  expect(await page.textContent('.screen > .card.card__note')).toBe(
    'Record your first meeting — the transcript and summary are built right here, and nothing leaves this computer.',
  );
  expect(await page.textContent('.meeting__start')).toBe('● Record meetingor press Alt+Shift+M from any app');
  await still(page, 'meetings-empty.png');

  await page.click('text=● Record meeting');
  expect(await calls(page, 'start_meeting')).toEqual([{}]);
  // The screen switches on the back end's event, not on the command's answer.
  expect(await page.$('.meeting__live')).toBeNull();
  await emit(page, 'meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds: 0.0, progress: null });
  await page.waitForSelector('.meeting__live');
  expect(await page.textContent('.meeting__live .card__title')).toBe('Recording · 0:00');
  for (const seconds of [1.02, 2.0, 65.93]) {
    await emit(page, 'meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds, progress: null });
  }
  expect(await page.textContent('.meeting__live .card__title')).toBe('Recording · 1:05');
  const live = await page.evaluate(() => {
    const box = (sel: string) => document.querySelector(sel)!.getBoundingClientRect();
    const mid = (r: DOMRect) => r.top + r.height / 2;
    const dot = document.querySelector('.meeting__dot')!;
    return {
      dotLeftOfInfo: box('.meeting__dot').right <= box('.meeting__live-info').left,
      actionsRight: box('.meeting__live-info').right <= box('.meeting__live-actions').left,
      oneRow: Math.abs(mid(box('.meeting__dot')) - mid(box('.meeting__live-actions'))) < 2,
      dot: [getComputedStyle(dot).animationName, getComputedStyle(dot).width, getComputedStyle(dot).backgroundColor],
    };
  });
  expect(live).toEqual({ dotLeftOfInfo: true, actionsRight: true, oneRow: true, dot: ['none', '10px', 'rgb(170, 45, 0)'] });
  // Through an hour of recording nothing on the page runs endlessly; the mark moves with the recorder's seconds.
  expect(await page.evaluate(() => document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity).length)).toBe(0);
  const opacity = () => page.$eval('.meeting__dot', (d) => getComputedStyle(d).opacity);
  expect(await opacity()).toBe('0.35');
  await emit(page, 'meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds: 66.01, progress: null });
  expect(await opacity()).toBe('1');
  await still(page, 'meetings-recording.png');

  // Cancel asks before anything is thrown away.
  await page.click('.meeting__live-actions >> text=Cancel');
  await page.waitForSelector('.meeting__live >> text=Discard this recording? Its audio is deleted and nothing is transcribed.');
  expect(await calls(page, 'cancel_meeting')).toEqual([]);
  await still(page, 'meetings-cancel-question.png');
  await page.click('.meeting__live-actions >> text=Keep recording');
  expect(await calls(page, 'cancel_meeting')).toEqual([]);

  await page.click('.meeting__live-actions >> text=Stop');
  expect(await calls(page, 'stop_meeting')).toEqual([{}]);
  await emit(page, 'meeting-state', { phase: 'transcribing', meetingId: 'mtg-1', seconds: 65.93, progress: 0.0 });
  await emit(page, 'meeting-state', { phase: 'transcribing', meetingId: 'mtg-1', seconds: 65.93, progress: 0.4166666567325592 });
  await page.waitForSelector('.meeting__live >> text=Transcribing…');
  await settle(page);
  const fill = await page.evaluate(() => {
    const track = document.querySelector('.meeting__bar')!.getBoundingClientRect().width - 2; // inside its 1px border
    return document.querySelector('.meeting__bar i')!.getBoundingClientRect().width / track;
  });
  expect(fill).toBeCloseTo(0.42, 2);
  await still(page, 'meetings-processing.png');
  await emit(page, 'meeting-state', { phase: 'summarizing', meetingId: 'mtg-1', seconds: 65.93, progress: 0.5 });
  expect(await page.textContent('.meeting__live .card__title')).toBe('Writing the summary…');

  await answer(page, 'list_meetings', [meta(at(5, 10, 0), { seconds: 65.93, hasSummary: true })]);
  await answer(page, 'get_meeting', { ...DETAIL, meta: meta(at(5, 10, 0), { seconds: 65.93 }) });
  await emit(page, 'meeting-state', { phase: 'idle', meetingId: null, seconds: 0.0, progress: null });
  await page.waitForSelector('.meeting__start');
  await emit(page, 'meeting-state', { phase: 'done', meetingId: 'mtg-1', seconds: 65.93 });
  await page.waitForSelector('.screen__title >> text=Meeting');
  expect(await calls(page, 'get_meeting')).toEqual([{ id: 'mtg-1' }]);
  expect(await page.textContent('.screen__sub')).toMatch(/ · 1:06 · audio deleted after transcribing$/);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('lists meetings of every state; only finished and interrupted ones open', async () => {
  const { page, problems } = await openMeetings({ list_meetings: LIST, get_meeting: { ...DETAIL, meta: LIST[3], summary: null } }, {
    start_meeting: 'A meeting is already being recorded.',
  });
  await page.waitForSelector('.meeting__row');
  expect(await page.$$eval('.meeting__row .card__note', (els) => els.map((e) => e.textContent))).toEqual([
    '1:01 · processing…',
    '30:06 · summarized',
    '10:00 · failed',
    '1:02:05 · interrupted',
  ]);
  await page.click('text=● Record meeting');
  await page.waitForSelector('.card__warn');
  expect(await page.textContent('.card__warn')).toBe('A meeting is already being recorded.');
  await page.mouse.move(0, 0);
  await still(page, 'meetings-list.png');

  for (const i of [0, 2]) await page.click(`.meeting__row >> nth=${i}`);
  expect(await calls(page, 'get_meeting')).toEqual([]);
  await page.click('.meeting__row >> nth=3');
  await page.waitForSelector('.screen__title >> text=Meeting');
  expect(await calls(page, 'get_meeting')).toEqual([{ id: LIST[3]!.id }]);
  expect(await page.textContent('.card.card__note')).toBe('No summary for this meeting — it was interrupted before processing finished.');
  expect(await page.$('text=Write summary')).toBeNull();
  expect(await page.textContent('.screen__sub')).toMatch(/ · 1:02:05 · audio kept$/);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('the detail screen: summary as stored, scrolling transcript, copies, regenerate and the inline delete', async () => {
  const { page, problems } = await openMeetings({ list_meetings: LIST, get_meeting: DETAIL }, {
    retry_meeting_summary: 'This meeting has no transcript to summarize.',
  });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: run.server.url.replace(/\/$/, '') });
  await page.click('.meeting__row >> nth=1');
  await page.waitForSelector('.meeting__summary');

  const look = await page.evaluate(() => {
    const pre = document.querySelector('.meeting__summary-text')!;
    const box = document.querySelector('.meeting__transcript')!;
    const first = document.querySelector('.meeting__utterance')!;
    return {
      tag: pre.tagName,
      text: pre.textContent,
      space: getComputedStyle(pre).whiteSpace,
      font: getComputedStyle(pre).fontFamily === getComputedStyle(document.body).fontFamily,
      markdownRendered: pre.querySelector('*') !== null,
      boxHeight: box.getBoundingClientRect().height,
      scrolls: box.scrollHeight > box.clientHeight && getComputedStyle(box).overflowY === 'auto',
      first: [...first.children].map((c) => `${c.className}:${c.textContent}`),
      chips: [...document.querySelectorAll('.meeting__utterance .chip')].slice(0, 5).map((c) => c.textContent),
    };
  });
  expect(look).toEqual({
    tag: 'PRE',
    text: SUMMARY,
    space: 'pre-wrap',
    font: true,
    markdownRendered: false,
    boxHeight: 420,
    scrolls: true,
    first: ['meeting__t:0:00', 'chip chip--teal:You', 'meeting__text:Shall we start with the release?'],
    chips: ['You', 'Others', 'You', 'Others', 'Others'],
  });
  await page.setViewportSize({ width: 1000, height: 1300 });
  await still(page, 'meetings-detail.png');

  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  await page.click('.meeting__summary >> text=Copy');
  await page.waitForSelector('.meeting__summary >> text=Copied ✓');
  expect(await clipboard()).toBe(SUMMARY);
  await page.click('text=Copy as markdown');
  await page.waitForSelector('.card:not(.meeting__summary) >> text=Copied ✓');
  const markdown = await clipboard();
  const lines = markdown.split('\n');
  expect(lines[0]).toMatch(/^# Meeting — \w{3}, \w{3} 4, 3:07\s?PM$/);
  expect(lines.slice(1, 10)).toEqual(['', ...SUMMARY.split('\n'), '', '## Transcript']);
  expect(lines[10]).toBe('[0:00] You: Shall we start with the release?');
  expect(lines[14]).toBe('[0:30] Others: One question about the importer before we finish.');
  expect(lines.slice(-3)).toEqual(['[2:45] You: Good. Ana, can you take the release notes?', '[2:52] Others: Sure, I will have a draft by Thursday.', '']);
  // Both confirmations go after 1.5 s.
  await page.waitForFunction(() => !document.body.textContent!.includes('Copied ✓'), undefined, { timeout: 5_000 });

  // Any meeting's summary being written holds the buttons of the one on screen.
  await emit(page, 'meeting-state', { phase: 'summarizing', meetingId: 'mtg-other', seconds: 10.0, progress: null });
  const regenerate = () => page.$eval('.meeting__summary .btn', (b) => [b.textContent, (b as HTMLButtonElement).disabled]);
  expect(await regenerate()).toEqual(['Summarizing…', true]);
  await emit(page, 'meeting-state', { phase: 'idle', meetingId: null, seconds: 0.0, progress: null });
  expect(await regenerate()).toEqual(['Regenerate', false]);
  await page.click('text=Regenerate');
  expect(await calls(page, 'retry_meeting_summary')).toEqual([{ id: FINISHED.id }]);

  await page.click('text=Delete meeting');
  expect(await page.textContent('.meeting__foot')).toBe('Delete this meeting and its transcript?DeleteKeep');
  await page.click('text=← All meetings');
  // The refused regenerate waits on the list screen.
  expect(await page.textContent('.card__warn')).toBe('This meeting has no transcript to summarize.');
  await page.click('.meeting__row >> nth=1');
  await page.waitForSelector('.meeting__foot >> text=Delete this meeting and its transcript?');
  await answer(page, 'list_meetings', LIST.filter((m) => m !== FINISHED));
  await page.click('.meeting__foot .btn--danger');
  await page.waitForSelector('.screen__title >> text=Meetings');
  expect(await calls(page, 'delete_meeting')).toEqual([{ id: FINISHED.id }]);
  expect(await page.$$eval('.meeting__row', (els) => els.length)).toBe(3);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('the meeting being recorded is listed as recording with the running clock, and its row leads to the live card', async () => {
  const liveMeta = meta(at(7, 10, 0), { state: 'recording', seconds: 0, hasSummary: false, hasAudio: true, capturedSystemAudio: false });
  const { page, problems } = await openMeetings({
    list_meetings: [liveMeta, ...LIST],
    get_meeting_state: { phase: 'recording', meetingId: liveMeta.id, seconds: 63.2 },
  });
  await page.waitForSelector('.meeting__row--live');
  expect(await page.textContent('.meeting__row--live .card__note')).toBe('Recording · 1:03');
  await emit(page, 'meeting-state', { phase: 'recording', meetingId: liveMeta.id, seconds: 64.01, progress: null });
  expect(await page.textContent('.meeting__row--live .card__note')).toBe('Recording · 1:04');
  expect(await page.textContent('.meeting__live .card__title')).toBe('Recording · 1:04');
  // Scrolled out of sight, the row brings the live card back and puts the keyboard on Stop.
  await page.setViewportSize({ width: 1000, height: 420 });
  await page.evaluate(() => document.querySelector('.meeting__row--live')!.scrollIntoView({ block: 'end' }));
  await page.click('.meeting__row--live');
  expect(await calls(page, 'get_meeting')).toEqual([]);
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Stop');
  const cardTop = await page.$eval('.meeting__live', (c) => c.getBoundingClientRect().top);
  expect(cardTop).toBeGreaterThanOrEqual(0);
  await page.setViewportSize({ width: 1000, height: 760 });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.mouse.move(0, 0);
  await still(page, 'meetings-live-row.png');
  expect(problems).toEqual([]);
  await page.context().close();
});

it('an interrupted recording: what was cut short, where its audio is kept, and a delete that names it', async () => {
  const folder = '/home/ana/.local/share/com.quillomat.app/meetings/mtg-1772550000000';
  const cut = meta(at(2, 16, 45), { state: 'interrupted', interruptedDuring: 'recording', seconds: 62.4, hasSummary: false, hasAudio: true });
  const { page, problems } = await openMeetings({
    list_meetings: [cut],
    get_meeting: { meta: cut, transcript: [], summary: null, folder },
  });
  await page.click('.meeting__row');
  await page.waitForSelector('.screen__title >> text=Meeting');
  expect(await page.$$eval('.card', (cards) => cards.map((c) => c.textContent))).toEqual([
    'No transcript or summary — the recording was cut short when Quillomat closed, before it could be processed.',
    `The audio recorded until then is kept in ${folder}Show folder`,
    'TranscriptNot transcribed — the recording was interrupted.',
  ]);
  expect(await page.$('text=Copy as markdown')).toBeNull();
  expect(await page.$('text=Write summary')).toBeNull();
  await page.click('text=Show folder');
  expect(await calls(page, 'show_meeting_folder')).toEqual([{ id: cut.id }]);
  await page.click('text=Delete meeting');
  expect(await page.textContent('.meeting__foot')).toBe('Delete this meeting and its audio?DeleteKeep');
  await page.mouse.move(0, 0);
  await still(page, 'meetings-interrupted.png');
  expect(problems).toEqual([]);
  await page.context().close();
});

it('a "Write summary" that fails says why on the meeting', async () => {
  const noSummary = meta(at(4, 15, 7), { hasSummary: false });
  const failed = { ...noSummary, summaryFailed: true };
  const { page, problems } = await openMeetings({
    list_meetings: [noSummary],
    get_meeting: { ...DETAIL, meta: noSummary, summary: null },
  });
  await page.click('.meeting__row');
  await page.click('text=Write summary');
  expect(await calls(page, 'retry_meeting_summary')).toEqual([{ id: noSummary.id }]);
  await answer(page, 'get_meeting', { ...DETAIL, meta: failed, summary: null });
  await emit(page, 'meeting-state', { phase: 'summarizing', meetingId: noSummary.id, seconds: 1_805.5, progress: null });
  await page.waitForSelector('text=Summarizing…');
  const reason = "The summary couldn't be written: the writing model stopped answering (connection refused)";
  await emit(page, 'meeting-state', { phase: 'summarizing', meetingId: noSummary.id, seconds: 1_805.5, progress: null, warning: reason });
  await emit(page, 'meeting-state', { phase: 'idle', meetingId: null, seconds: 0, progress: null });
  await emit(page, 'meeting-state', { phase: 'done', meetingId: noSummary.id, seconds: 1_805.5 });
  await page.waitForSelector('.card__warn');
  expect(await page.textContent('.card__warn')).toBe(reason);
  expect(await page.textContent('.card.card__note')).toBe("The summary couldn't be written this time — the transcript is safe. Write summary");
  await page.mouse.move(0, 0);
  await still(page, 'meetings-summary-failed.png');
  expect(problems).toEqual([]);
  await page.context().close();
});
