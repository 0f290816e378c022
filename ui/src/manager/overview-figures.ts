import type { LearningSample } from '../bridge/types';
import { ageText } from '../lib/age';
import { programName } from '../lib/program-name';
import { roundHalfUp } from '../lib/round';

export const DAY_MS = 86_400_000;
const TYPING_WPM = 40;

export type RangeKey = 'week' | 'month' | 'all';

export interface RangeInfo {
  key: RangeKey;
  label: string;
  /** The word in the subtitle: "Your week", "Your history". */
  word: string;
  span: number | null;
}

export const RANGES: readonly RangeInfo[] = [
  { key: 'week', label: 'Week', word: 'week', span: 7 * DAY_MS },
  { key: 'month', label: 'Month', word: 'month', span: 30 * DAY_MS },
  { key: 'all', label: 'All time', word: 'history', span: null },
];

const words = (text: string) => text.split(/\s+/).filter((w) => w !== '');

export function wordCount(text: string | null | undefined): number {
  return words((text ?? '').trim()).length;
}

/** What the user got: the pasted text, else the formatted one, else what was heard. */
export function shownText(s: LearningSample): string {
  return s.pasted || s.formatted || s.raw || '';
}

export function sampleWords(s: LearningSample): number {
  return wordCount(s.pasted ? s.pasted : s.raw);
}

/** Word-level edit distance, ignoring letter case. */
export function wordDistance(a: string, b: string): number {
  const x = words(a.trim()).map((w) => w.toLowerCase());
  const y = words(b.trim()).map((w) => w.toLowerCase());
  if (x.length === 0) return y.length;
  if (y.length === 0) return x.length;
  let prev = Array.from({ length: y.length + 1 }, (_, j) => j);
  for (let i = 1; i <= x.length; i++) {
    const row = [i];
    for (let j = 1; j <= y.length; j++) {
      const swap = prev[j - 1]! + (x[i - 1] === y[j - 1] ? 0 : 1);
      row.push(Math.min(prev[j]! + 1, row[j - 1]! + 1, swap));
    }
    prev = row;
  }
  return prev[y.length]!;
}

export interface Figures {
  words: number;
  seconds: number;
  /** Words per minute; null without speaking time. */
  wpm: number | null;
  /** Seconds that typing the same words at 40 wpm would have taken beyond the speaking time. */
  saved: number;
  /** Percent of the reviewed words that were right; null without reviewed words. */
  accuracy: number | null;
}

function accuracyOf(samples: readonly LearningSample[]): number | null {
  let total = 0;
  let errors = 0;
  for (const s of samples) {
    if (s.verdict == null) continue;
    const shown = shownText(s);
    const fixed = s.verdict === 'fixed' && !!s.correctedText;
    const target = fixed ? s.correctedText! : shown;
    const targetWords = wordCount(target);
    total += targetWords;
    // A short fix of a long text cannot cost more than the words it holds.
    if (fixed) errors += Math.min(wordDistance(shown, target), targetWords);
  }
  return total === 0 ? null : roundHalfUp((1 - errors / total) * 100);
}

export function figures(samples: readonly LearningSample[]): Figures {
  const w = samples.reduce((n, s) => n + sampleWords(s), 0);
  const seconds = samples.reduce((n, s) => n + (Number(s.seconds) || 0), 0);
  return {
    words: w,
    seconds,
    wpm: seconds > 0 ? roundHalfUp((w / seconds) * 60) : null,
    saved: Math.max(0, (w / TYPING_WPM) * 60 - seconds),
    accuracy: accuracyOf(samples),
  };
}

/** The samples of the chosen range and of the same span before it ("all" has nothing before it). */
export function splitRange(samples: readonly LearningSample[], range: RangeKey, now: number) {
  const span = RANGES.find((r) => r.key === range)?.span ?? null;
  if (span === null) return { current: [...samples], previous: [] as LearningSample[] };
  const age = (s: LearningSample) => now - s.ts;
  return {
    current: samples.filter((s) => age(s) < span),
    previous: samples.filter((s) => age(s) >= span && age(s) < 2 * span),
  };
}

export function percentChange(current: number | null, previous: number | null): number | null {
  if (current === null || previous === null || previous <= 0) return null;
  return roundHalfUp(((current - previous) / previous) * 100);
}

export function pointsChange(current: number | null, previous: number | null): number | null {
  return current === null || previous === null ? null : current - previous;
}

/** The change badge, or null when there is no change to show. */
export function changeBadge(change: number | null, unit: '%' | ' pts'): { text: string; up: boolean } | null {
  if (change === null || change === 0) return null;
  return { text: `${change > 0 ? '▲' : '▼'} ${Math.abs(change)}${unit}`, up: change > 0 };
}

export function durationText(seconds: number): string {
  const minutes = Math.max(0, roundHalfUp(seconds / 60));
  const hours = Math.floor(minutes / 60);
  return hours >= 1 ? `${hours}h ${minutes % 60}m` : `${minutes}m`;
}

export const shortAge = (ts: number, now: number) => ageText(ts, now, 45, '');

export function programLabel(app: string | null): string {
  return programName(app) ?? 'note';
}

export function isMailApp(app: string | null): boolean {
  return !!app && (/outlook|thunderbird|mailspring/i.test(app) || /\bmail\b/i.test(app));
}

export interface ChartDay {
  label: string;
  words: number;
  /** Bar height in percent of the chart. */
  height: number;
  hi: boolean;
  tooltip: string;
}

/** Words per day over the seven days that end today, whatever range is chosen. */
export function activityChart(samples: readonly LearningSample[], now: number): ChartDay[] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const days = Array.from({ length: 7 }, (_, k) => {
    const start = midnight.getTime() - (6 - k) * DAY_MS;
    const total = samples.filter((s) => s.ts >= start && s.ts < start + DAY_MS).reduce((n, s) => n + sampleWords(s), 0);
    // Named by its middle, so a day next to a clock change keeps its own name.
    const label = new Date(start + DAY_MS / 2).toLocaleDateString(undefined, { weekday: 'short' });
    return { start, label, words: total };
  });
  const top = Math.max(1, ...days.map((d) => d.words));
  return days.map((d) => ({
    label: d.label,
    words: d.words,
    height: Math.max(d.words > 0 ? 8 : 3, (d.words / top) * 100),
    hi: d.words > 0 && d.words === top,
    tooltip: `${d.label}: ${d.words.toLocaleString()} words`,
  }));
}

export function recentDictations(samples: readonly LearningSample[], count = 4): LearningSample[] {
  return samples
    .filter((s) => shownText(s).trim() !== '')
    .sort((a, b) => b.ts - a.ts)
    .slice(0, count);
}

export interface Invitation {
  top: number;
  minutes: number;
  labelled: number;
  total: number;
  progress: number;
}

/** The invitation to review, over every sample; null when everything is labelled. */
export function reviewInvitation(samples: readonly LearningSample[]): Invitation | null {
  const total = samples.length;
  const labelled = samples.filter((s) => s.verdict != null).length;
  const unlabelled = total - labelled;
  if (unlabelled <= 0) return null;
  const top = Math.min(5, unlabelled);
  return { top, minutes: Math.max(1, Math.ceil(top * 0.8)), labelled, total, progress: roundHalfUp((labelled / total) * 100) };
}
