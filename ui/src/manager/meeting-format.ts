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

/** The start of a meeting in the user's locale, without the year ("Tue, Mar 4, 3:07 PM"). */
export function formatMeetingDate(ms: number): string {
  return new Date(ms).toLocaleString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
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

/** The second line of a meeting's row: its length and what became of it. */
export function meetingRowNote(m: MeetingMeta): string {
  let note = formatClock(m.seconds);
  if (m.hasSummary) note += ' · summarized';
  if (m.state === 'interrupted') note += ' · interrupted';
  if (m.state === 'processing') note += ' · processing…';
  if (m.state === 'error') note += ' · failed';
  return note;
}

/** Only finished or interrupted meetings have anything to open. */
export const canOpen = (m: MeetingMeta) => m.state === 'done' || m.state === 'interrupted';

export function detailSubtitle(m: MeetingMeta): string {
  let sub = `${formatMeetingDate(m.startedAt)} · ${formatClock(m.seconds)}`;
  if (!m.capturedSystemAudio) sub += ' · your mic only';
  sub += m.hasAudio ? ' · audio kept' : ' · audio deleted after transcribing';
  return sub;
}
