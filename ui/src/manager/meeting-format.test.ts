import { describe, expect, it } from 'vitest';
import type { MeetingDetail, MeetingMeta } from '../bridge/types';
import { meetingMeta } from './test-fixtures';
import { canOpen, detailSubtitle, formatClock, formatMeetingDate, meetingMarkdown, meetingRowNote } from './meeting-format';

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
    [{ state: 'recording', seconds: 0 }, '0:00', false],
    [{ state: 'processing' }, '1:05 · processing…', false],
    [{ state: 'error' }, '1:05 · failed', false],
    [{ state: 'done' }, '1:05', true],
    [{ state: 'done', hasSummary: true }, '1:05 · summarized', true],
    [{ state: 'interrupted', hasSummary: true }, '1:05 · summarized · interrupted', true],
  ])('%o reads %j (opens: %s)', (extra, note, opens) => {
    expect(meetingRowNote(meta(extra))).toBe(note);
    expect(canOpen(meta(extra))).toBe(opens);
  });

  it.each<[Partial<MeetingMeta>, string]>([
    [{}, ' · 1:05 · audio deleted after transcribing'],
    [{ capturedSystemAudio: false, hasAudio: true }, ' · 1:05 · your mic only · audio kept'],
  ])('subtitle of %o', (extra, tail) => {
    expect(detailSubtitle(meta(extra))).toBe(formatMeetingDate(STARTED) + tail);
  });
});
