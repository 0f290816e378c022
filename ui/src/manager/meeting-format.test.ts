import { describe, expect, it } from 'vitest';
import type { MeetingDetail, MeetingMeta } from '../bridge/types';
import { meetingMeta } from './test-fixtures';
import {
  canOpen,
  deleteQuestion,
  detailSubtitle,
  emptyTranscriptNote,
  formatClock,
  formatDuration,
  formatMeetingDate,
  meetingMarkdown,
  meetingRowNote,
  noSummaryNote,
} from './meeting-format';

const STARTED = new Date(2026, 2, 3, 15, 7).getTime();
const meta = (extra: Partial<MeetingMeta> = {}) => meetingMeta({ startedAt: STARTED, id: `mtg-${STARTED}`, seconds: 65.9, ...extra });

describe('formatClock', () => {
  it.each([
    [0, '0:00'],
    [0.4, '0:00'],
    [59.99, '0:59'],
    [65.9, '1:05'],
    [600, '10:00'],
    [3_599, '59:59'],
    [3_600, '1:00:00'],
    [3_725, '1:02:05'],
    [36_000, '10:00:00'],
    [-3, '0:00'],
    [Number.NaN, '0:00'],
  ])('%s s reads %s', (sec, text) => {
    expect(formatClock(sec)).toBe(text);
  });
});

describe('formatDuration', () => {
  // A meeting's length rounds; positions in it (formatClock) are whole seconds already passed.
  it.each([
    [599.99, '10:00'],
    [59.99, '1:00'],
    [59.49, '0:59'],
    [0.4, '0:00'],
    [3_724.5, '1:02:05'],
    [Number.NaN, '0:00'],
  ])('%s s reads %s', (sec, text) => {
    expect(formatDuration(sec)).toBe(text);
  });
});

describe('formatMeetingDate', () => {
  it('names weekday, month, day and time, without the year', () => {
    const text = formatMeetingDate(STARTED);
    expect(text).toBe(new Date(STARTED).toLocaleString(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }));
    expect(text).not.toContain('2026');
    expect(text).toMatch(/07/);
  });
});

describe('meetingMarkdown', () => {
  const heading = `# Meeting — ${formatMeetingDate(STARTED)}`;
  const transcript = [
    { t: 0.4, who: 'you' as const, text: 'Morning all.' },
    { t: 65.2, who: 'others' as const, text: 'Hi.' },
    { t: 3_725, who: 'someone' as unknown as 'others', text: 'Late.' },
  ];

  it.each<[string, MeetingDetail, string]>([
    [
      'summary and transcript',
      { meta: meta(), transcript, summary: '- Ship it\n- **Owner**: Ana' },
      `${heading}\n\n- Ship it\n- **Owner**: Ana\n\n## Transcript\n[0:00] You: Morning all.\n[1:05] Others: Hi.\n[1:02:05] Others: Late.\n`,
    ],
    ['no summary', { meta: meta(), transcript: transcript.slice(0, 1), summary: null }, `${heading}\n\n[0:00] You: Morning all.\n`],
    ['an empty summary counts as none', { meta: meta(), transcript: transcript.slice(0, 1), summary: '' }, `${heading}\n\n[0:00] You: Morning all.\n`],
    ['nothing at all: the heading and two empty lines', { meta: meta(), transcript: [], summary: null }, `${heading}\n\n\n`],
    ['a summary over an empty transcript', { meta: meta(), transcript: [], summary: 'S' }, `${heading}\n\nS\n\n## Transcript\n\n`],
  ])('%s', (_name, detail, text) => {
    expect(meetingMarkdown(detail)).toBe(text);
  });
});

describe('rows and subtitle', () => {
  it.each<[Partial<MeetingMeta>, string, boolean]>([
    [{ state: 'recording', seconds: 0 }, 'Recording…', false],
    [{ state: 'processing' }, '1:06 · processing…', false],
    [{ state: 'error' }, '1:06 · failed', false],
    [{ state: 'done' }, '1:06', true],
    [{ state: 'done', seconds: 599.99 }, '10:00', true],
    [{ state: 'done', hasSummary: true }, '1:06 · summarized', true],
    [{ state: 'interrupted', hasSummary: true }, '1:06 · summarized · interrupted', true],
  ])('%o reads %j (opens: %s)', (extra, note, opens) => {
    expect(meetingRowNote(meta(extra))).toBe(note);
    expect(canOpen(meta(extra))).toBe(opens);
  });

  it('the meeting being recorded shows the running clock', () => {
    expect(meetingRowNote(meta({ state: 'recording', seconds: 0 }), 65.93)).toBe('Recording · 1:05');
  });

  it.each<[Partial<MeetingMeta>, string]>([
    [{}, ' · 1:06 · audio deleted after transcribing'],
    [{ capturedSystemAudio: false, hasAudio: true }, ' · 1:06 · your mic only · audio kept'],
    [{ seconds: 599.99 }, ' · 10:00 · audio deleted after transcribing'],
  ])('subtitle of %o', (extra, tail) => {
    expect(detailSubtitle(meta(extra))).toBe(formatMeetingDate(STARTED) + tail);
  });
});

describe('what a meeting without a summary or transcript says', () => {
  it.each<[Partial<MeetingMeta>, string, string]>([
    [
      { state: 'interrupted', interruptedDuring: 'recording' },
      'No transcript or summary — the recording was cut short when Quillomat closed, before it could be processed.',
      'Not transcribed — the recording was interrupted.',
    ],
    [
      { state: 'interrupted', interruptedDuring: 'processing' },
      'No summary for this meeting — Quillomat closed while it was being processed.',
      'Not transcribed — processing stopped before the transcript was saved.',
    ],
    // Records written before the moment was kept.
    [{ state: 'interrupted' }, 'No summary for this meeting — it was interrupted before processing finished.', 'Not transcribed — the recording was interrupted.'],
    [{ state: 'done', summaryFailed: true }, "The summary couldn't be written this time — the transcript is safe.", 'No speech was detected in this recording.'],
    [{ state: 'done' }, 'No summary for this meeting yet.', 'No speech was detected in this recording.'],
  ])('%o', (extra, summary, transcript) => {
    expect(noSummaryNote(meta(extra))).toBe(summary);
    expect(emptyTranscriptNote(meta(extra))).toBe(transcript);
  });

  it.each<[string, Partial<MeetingDetail>, boolean, string]>([
    ['transcript, audio deleted', {}, false, 'Delete this meeting and its transcript?'],
    ['transcript and kept audio', {}, true, 'Delete this meeting, its transcript and its audio?'],
    ['only the audio of a cut recording', { transcript: [] }, true, 'Delete this meeting and its audio?'],
    ['a summary alone counts as transcript', { transcript: [], summary: 'S' }, false, 'Delete this meeting and its transcript?'],
    ['nothing left', { transcript: [] }, false, 'Delete this meeting?'],
  ])('the delete question names what goes: %s', (_name, extra, hasAudio, question) => {
    const detail: MeetingDetail = { meta: meta({ hasAudio }), transcript: [{ t: 0, who: 'you', text: 'a' }], summary: null, ...extra };
    expect(deleteQuestion(detail)).toBe(question);
  });
});
