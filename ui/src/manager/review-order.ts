import type { LearningSample } from '../bridge/types';
import { ageText } from '../lib/age';
import { programName } from '../lib/program-name';

/**
 * How much reviewing this dictation is likely to teach: 2 for a capitalised word inside a
 * sentence (probably a name the recogniser may have got wrong), 1 when clean-up changed the text.
 */
export function reviewPriority(s: Pick<LearningSample, 'raw' | 'formatted'>): number {
  const words = (s.raw ?? '').split(/\s+/);
  let p = 0;
  for (let i = 1; i < words.length; i++) {
    if (/^[A-Z][a-z]/.test(words[i]!) && !/[.!?]$/.test(words[i - 1]!)) {
      p += 2;
      break;
    }
  }
  if (s.formatted !== s.raw) p += 1;
  return p;
}

/** Unlabelled samples first, the most telling and then the newest on top; labelled ones after, as listed. */
export function reviewOrder(samples: readonly LearningSample[]): LearningSample[] {
  const open = samples.filter((s) => s.verdict == null);
  const done = samples.filter((s) => s.verdict != null);
  const ranked = open.map((s) => ({ s, p: reviewPriority(s) }));
  ranked.sort((a, b) => b.p - a.p || b.s.ts - a.s.ts);
  return [...ranked.map((r) => r.s), ...done];
}

export const relativeTime = (ts: number, now: number) => ageText(ts, now, 60, ' ago');

/** "outlook.exe" reads "Outlook", as in every other view. */
export function reviewAppLabel(app: string): string {
  return programName(app) ?? '';
}

/** The stored vocabulary with each new term appended unless it is there already in any letter case. */
export function withTerms(stored: readonly string[], terms: readonly string[]): string[] {
  const list = [...stored];
  for (const term of terms) {
    if (!list.some((t) => t.toLowerCase() === term.toLowerCase())) list.push(term);
  }
  return list;
}
