import { describe, expect, it } from 'vitest';
import type { LearningSample } from '../bridge/types';
import { relativeTime, reviewAppLabel, reviewOrder, reviewPriority, withTerms } from './review-order';
import { learningSample } from './test-fixtures';

const NOW = Date.UTC(2026, 4, 14, 12);
const s = (id: string, extra: Partial<LearningSample> = {}) => learningSample(id, extra, NOW);

describe('review priority', () => {
  it.each([
    ['send it to Berlin today', 'send it to Berlin today', 2],
    ['Done. Next week', 'Done. Next week', 0],
    ['Really? Yes', 'Really? Yes', 0],
    ['Wow! Great', 'Wow! Great', 0],
    [' Hello there', ' Hello there', 2], // the leading space makes an empty first word
    ['Hello there', 'Hello there', 0], // a capital that starts the text is no hint
    ['met Ana and Bo', 'met Ana and Bo', 2], // counted once, however many names
    ['call NASA now', 'call NASA now', 0], // upper then upper is an acronym, not a name
    ['see Éva', 'see Éva', 0], // only A to Z count
    ['send it', 'Send it.', 1],
    ['ask Mira', 'Ask Mira.', 3],
    ['tab\tSeparated', 'tab\tSeparated', 2],
  ])('%j (formatted %j) gets %i', (raw, formatted, p) => {
    expect(reviewPriority({ raw, formatted })).toBe(p);
  });
});

describe('review order', () => {
  it('ranks unlabelled samples by priority then time, and keeps labelled ones after them as listed', () => {
    const same = { raw: 'plain text', formatted: 'plain text' };
    const list = [
      s('labelled-new', { ts: NOW, verdict: 'correct', ...same }),
      s('p0-new', { ts: NOW - 1, ...same }),
      s('p1', { ts: NOW - 2, raw: 'plain', formatted: 'Plain.' }),
      s('labelled-old', { ts: NOW - 3, verdict: 'fixed', correctedText: 'x', raw: 'to Berlin', formatted: 'To Berlin.' }),
      s('p0-old', { ts: NOW - 4, ...same }),
      s('p2', { ts: NOW - 5, raw: 'to Berlin', formatted: 'to Berlin' }),
      s('p3', { ts: NOW - 6, raw: 'to Berlin', formatted: 'To Berlin.' }),
    ];
    expect(reviewOrder(list).map((x) => x.id)).toEqual(['p3', 'p2', 'p1', 'p0-new', 'p0-old', 'labelled-new', 'labelled-old']);
  });

  it('keeps the listed order for equal priority and time', () => {
    const list = ['a', 'b', 'c'].map((id) => s(id, { ts: NOW, raw: 'x', formatted: 'x' }));
    expect(reviewOrder(list).map((x) => x.id)).toEqual(['a', 'b', 'c']);
  });
});

describe('card texts', () => {
  it.each([
    [59_000, 'just now'],
    [59_499, 'just now'],
    [59_500, '1m ago'],
    [90_000, '2m ago'],
    [3_570_000, '1h ago'],
    [84_600_000, '1d ago'],
    [-30_000, 'just now'],
  ])('%i ms ago reads %s', (ago, text) => {
    expect(relativeTime(NOW - ago, NOW)).toBe(text);
  });

  it.each([
    ['outlook.exe', 'Outlook'],
    ['WINWORD.EXE', 'WINWORD'],
    ['code', 'Code'],
    ['ébauche.exe', 'Ébauche'],
    ['.exe', ''],
  ])('%s reads %s', (app, label) => {
    expect(reviewAppLabel(app)).toBe(label);
  });
});

describe('adding terms', () => {
  it('appends only terms missing in every letter case, and never twice in one batch', () => {
    expect(withTerms(['Kaveth', 'supabase'], ['Supabase', 'Ona', 'ONA', 'kaveth'])).toEqual(['Kaveth', 'supabase', 'Ona']);
  });

  it('gives the stored list back unchanged when everything is there', () => {
    expect(withTerms(['Kaveth'], ['KAVETH'])).toEqual(['Kaveth']);
  });
});
