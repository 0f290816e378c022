import type { MeetingDetail, MeetingMeta } from '../bridge/types';

const two = (n: number) => String(n).padStart(2, '0');

/** "0:00", "1:05", "10:00", "1:02:05": whole seconds, never negative. */
export function formatClock(seconds: number): string {
  const n = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  const r = n % 60;
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}

/** A meeting's length: to the nearest second, so a stop a hair before the minute (599.99 s) reads "10:00". */
export const formatDuration = (seconds: number) => formatClock(Math.round(Number(seconds) || 0));

// Made once: building a formatter takes the page about half a millisecond, and the list of meetings is drawn again
// each second while one is being recorded.
let meetingDateFormat: Intl.DateTimeFormat | null = null;

/** The start of a meeting in the user's locale, without the year ("Tue, Mar 4, 3:07 PM"). */
export function formatMeetingDate(ms: number): string {
  meetingDateFormat ??= new Intl.DateTimeFormat(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
  return meetingDateFormat.format(new Date(ms));
}

export const hasSummaryText = (d: MeetingDetail) => typeof d.summary === 'string' && d.summary !== '';

export const speaker = (who: string) => (who === 'you' ? 'You' : 'Others');

/** The meeting as markdown: a heading, the summary when there is one, then the transcript. */
export function meetingMarkdown(d: MeetingDetail): string {
  let out = `# Meeting — ${formatMeetingDate(d.meta.startedAt)}\n`;
  out += hasSummaryText(d) ? `\n${d.summary}\n\n## Transcript\n` : '\n';
  out += d.transcript.map((e) => `[${formatClock(e.t)}] ${speaker(e.who)}: ${e.text}`).join('\n');
  return `${out}\n`;
}

/**
 * The second line of a meeting's row: its length and what became of it. The meeting being recorded shows the
 * running clock instead (`liveSeconds`), as its live card does.
 */
export function meetingRowNote(m: MeetingMeta, liveSeconds?: number): string {
  if (m.state === 'recording') return liveSeconds === undefined ? 'Recording…' : `Recording · ${formatClock(liveSeconds)}`;
  let note = formatDuration(m.seconds);
  if (m.hasSummary) note += ' · summarized';
  if (m.state === 'interrupted') note += ' · interrupted';
  if (m.state === 'processing') note += ' · processing…';
  if (m.state === 'error') note += ' · failed';
  return note;
}

/** Only finished or interrupted meetings have anything to open. */
export const canOpen = (m: MeetingMeta) => m.state === 'done' || m.state === 'interrupted';

export function detailSubtitle(m: MeetingMeta): string {
  let sub = `${formatMeetingDate(m.startedAt)} · ${formatDuration(m.seconds)}`;
  if (!m.capturedSystemAudio) sub += ' · your mic only';
  sub += m.hasAudio ? ' · audio kept' : ' · audio deleted after transcribing';
  return sub;
}

/** What the note card of a meeting without a summary says. */
export function noSummaryNote(m: MeetingMeta): string {
  if (m.state === 'interrupted') {
    if (m.interruptedDuring === 'recording')
      return 'No transcript or summary — the recording was cut short when Quillomat closed, before it could be processed.';
    if (m.interruptedDuring === 'processing')
      return 'No summary for this meeting — Quillomat closed while it was being processed.';
    return 'No summary for this meeting — it was interrupted before processing finished.';
  }
  return m.summaryFailed ? "The summary couldn't be written this time — the transcript is safe." : 'No summary for this meeting yet.';
}

/** What the transcript card says when there is no line to show. */
export function emptyTranscriptNote(m: MeetingMeta): string {
  if (m.state === 'interrupted') {
    return m.interruptedDuring === 'processing'
      ? 'Not transcribed — processing stopped before the transcript was saved.'
      : 'Not transcribed — the recording was interrupted.';
  }
  return 'No speech was detected in this recording.';
}

/** The inline question before a deletion: it names everything that goes. */
export function deleteQuestion(d: MeetingDetail): string {
  const parts = [];
  if (d.transcript.length > 0 || hasSummaryText(d)) parts.push('its transcript');
  if (d.meta.hasAudio) parts.push('its audio');
  if (parts.length === 2) return `Delete this meeting, ${parts[0]} and ${parts[1]}?`;
  return parts.length === 1 ? `Delete this meeting and ${parts[0]}?` : 'Delete this meeting?';
}
