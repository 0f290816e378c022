import { describe, expect, it } from 'vitest';
import type { LearningSample } from '../bridge/types';
import {
  DAY_MS,
  activityChart,
  changeBadge,
  durationText,
  figures,
  isMailApp,
  percentChange,
  pointsChange,
  programLabel,
  recentDictations,
  reviewInvitation,
  shortAge,
  splitRange,
  wordCount,
  wordDistance,
} from './overview-figures';
import { learningSample } from './test-fixtures';

// Local noon, so a day's boundaries sit twelve hours away from every sample below.
const NOW = new Date(2026, 4, 14, 12, 0, 0).getTime();
const s = (id: string, extra: Partial<LearningSample> = {}) => learningSample(id, extra, NOW);
const ofWords = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');

describe('text measures', () => {
  it.each([
    ['', 0],
    ['   ', 0],
    ['one', 1],
    ['  two\t words\n', 2],
    ['a  b   c', 3],
  ])('word count of %j is %i', (text, n) => {
    expect(wordCount(text)).toBe(n);
  });

  it.each([
    ['i like tea', 'I like green tea', 1],
    ['', 'one two', 2],
    ['one two three', '   ', 3],
    ['send it to Berlin', 'send it to berlin', 0],
    ['a b c d', 'b c d a', 2],
    ['kitten sitting', 'sitting kitten', 2],
  ])('word distance %j -> %j is %i', (a, b, d) => {
    expect(wordDistance(a, b)).toBe(d);
  });
});

describe('figures of a set', () => {
  it('speed and time saved: 80 words in 60 s speak at 80 wpm and save a minute', () => {
    const f = figures([s('a', { pasted: ofWords(50), seconds: 40 }), s('b', { pasted: '', raw: ofWords(30), seconds: 20 })]);
    expect(f).toMatchObject({ words: 80, seconds: 60, wpm: 80, saved: 60 });
    expect(durationText(f.saved)).toBe('1m');
  });

  it('has no speed without speaking time, and never a negative time saved', () => {
    expect(figures([s('a', { seconds: 0 }), s('b', { seconds: undefined as unknown as number })]).wpm).toBeNull();
    const slow = figures([s('a', { pasted: ofWords(20), seconds: 60 })]);
    expect(slow.saved).toBe(0);
    expect(durationText(slow.saved)).toBe('0m');
  });

  it('rounds words per minute half up', () => {
    // 5 words in 40 s is 7.5 wpm.
    expect(figures([s('a', { pasted: ofWords(5), seconds: 40 })]).wpm).toBe(8);
  });

  it.each([
    ['one fixed sample, case-blind', [s('a', { pasted: 'i like tea', verdict: 'fixed', correctedText: 'I like green tea' })], 75],
    [
      'correct samples add words without errors',
      [
        s('a', { pasted: 'i like tea', verdict: 'fixed', correctedText: 'I like green tea' }),
        s('b', { pasted: ofWords(4), verdict: 'correct' }),
      ],
      88, // 1 error in 8 words: 87.5 rounds up
    ],
    ['an entirely different short fix costs at most its own words', [s('a', { pasted: ofWords(10), verdict: 'fixed', correctedText: 'x y' })], 0],
    ['unlabelled samples do not count', [s('a', { pasted: 'one two', verdict: null })], null],
    ['labelled samples with empty targets give none', [s('a', { pasted: '', formatted: '', raw: '', verdict: 'correct' })], null],
    ['a fix with an empty text measures the shown text', [s('a', { pasted: 'one two', verdict: 'fixed', correctedText: '' })], 100],
  ])('accuracy: %s', (_name, set, want) => {
    expect(figures(set).accuracy).toBe(want);
  });

  it('takes the shown text, not the raw one, for a fixed sample without a pasted text', () => {
    const f = figures([s('a', { pasted: '', formatted: 'Hello there.', raw: 'um hello there', verdict: 'fixed', correctedText: 'Hello there.' })]);
    expect(f.accuracy).toBe(100);
  });
});

describe('ranges and changes', () => {
  it('puts a sample exactly one span old in the previous set and one two spans old in neither', () => {
    const week = 7 * DAY_MS;
    const list = [
      s('now', { ts: NOW }),
      s('almost', { ts: NOW - week + 1 }),
      s('one-span', { ts: NOW - week }),
      s('before-two', { ts: NOW - 2 * week + 1 }),
      s('two-spans', { ts: NOW - 2 * week }),
    ];
    const ids = (l: LearningSample[]) => l.map((x) => x.id);
    const w = splitRange(list, 'week', NOW);
    expect([ids(w.current), ids(w.previous)]).toEqual([['now', 'almost'], ['one-span', 'before-two']]);
    const m = splitRange(list, 'month', NOW);
    expect([ids(m.current), ids(m.previous)]).toEqual([ids(list), []]);
    const all = splitRange(list, 'all', NOW);
    expect([ids(all.current), ids(all.previous)]).toEqual([ids(list), []]);
  });

  it.each([
    [150, 100, '%', '▲ 50%', true],
    [50, 100, '%', '▼ 50%', false],
    [100, 100, '%', null, false],
    [80, 0, '%', null, false],
    [80, null, '%', null, false],
    [null, 80, '%', null, false],
    [1, 3, '%', '▼ 67%', false], // -66.67
    [5, 8, '%', '▼ 37%', false], // -37.5: halves go up, towards zero here
  ] as const)('%s against %s', (c, p, unit, text, up) => {
    const badge = changeBadge(percentChange(c, p), unit);
    expect(badge?.text ?? null).toBe(text);
    if (badge) expect(badge.up).toBe(up);
  });

  it('accuracy changes in points, only when both sides have one', () => {
    expect(changeBadge(pointsChange(90, 85), ' pts')).toEqual({ text: '▲ 5 pts', up: true });
    expect(changeBadge(pointsChange(80, 85), ' pts')).toEqual({ text: '▼ 5 pts', up: false });
    expect(changeBadge(pointsChange(90, null), ' pts')).toBeNull();
    expect(changeBadge(pointsChange(85, 85), ' pts')).toBeNull();
  });
});

describe('texts', () => {
  it.each([
    [29, '0m'],
    [89, '1m'],
    [90, '2m'],
    [3_569, '59m'],
    [3_570, '1h 0m'],
    [7_530, '2h 6m'],
  ])('duration of %i s is %s', (sec, text) => {
    expect(durationText(sec)).toBe(text);
  });

  it.each([
    [0, 'just now'],
    [-5_000, 'just now'], // a clock that went back
    [44_000, 'just now'],
    [44_600, '1m'], // 44.6 s rounds to 45
    [45_000, '1m'],
    [3_570_000, '1h'],
    [84_600_000, '1d'],
    [3 * DAY_MS, '3d'],
  ])('short age of %i ms is %s', (ago, text) => {
    expect(shortAge(NOW - ago, NOW)).toBe(text);
  });

  it.each([
    ['C:\\Apps\\Slack.exe', 'Slack', false],
    ['/usr/bin/code', 'Code', false],
    ['thunderbird.exe', 'Thunderbird', true],
    ['OUTLOOK.EXE', 'OUTLOOK', true],
    ['mailspring', 'Mailspring', true],
    ['gmail', 'Gmail', false],
    ['mail.exe', 'Mail', true],
    ['my-mail-app', 'My-mail-app', true],
    ['.exe', 'note', false],
    ['', 'note', false],
    [null, 'note', false],
  ])('program %j is labelled %j (mail: %s)', (app, label, mail) => {
    expect(programLabel(app)).toBe(label);
    expect(isMailApp(app)).toBe(mail);
  });
});

describe('activity chart', () => {
  const today = (h: number) => new Date(2026, 4, 14, h).getTime();
  const daysAgo = (d: number, h = 12) => new Date(2026, 4, 14 - d, h).getTime();

  it('covers the seven days ending today and marks every day that ties the top', () => {
    const chart = activityChart(
      [
        s('a', { ts: today(0), pasted: ofWords(10) }),
        s('b', { ts: today(11), pasted: ofWords(10) }),
        s('c', { ts: daysAgo(3), pasted: ofWords(20) }),
        s('d', { ts: daysAgo(6, 0), pasted: ofWords(1) }),
        s('e', { ts: daysAgo(7, 23), pasted: ofWords(99) }), // the day before the chart
        s('f', { ts: NOW + DAY_MS, pasted: ofWords(99) }), // tomorrow
      ],
      NOW,
    );
    expect(chart.map((d) => d.words)).toEqual([1, 0, 0, 20, 0, 0, 20]);
    expect(chart.map((d) => d.hi)).toEqual([false, false, false, true, false, false, true]);
    expect(chart.map((d) => d.height)).toEqual([8, 3, 3, 100, 3, 3, 100]);
    const weekday = (ts: number) => new Date(ts).toLocaleDateString(undefined, { weekday: 'short' });
    expect(chart.map((d) => d.label)).toEqual([6, 5, 4, 3, 2, 1, 0].map((k) => weekday(daysAgo(k))));
    expect(chart[3]!.tooltip).toBe(`${weekday(daysAgo(3))}: 20 words`);
  });

  it('groups thousands in the tooltip and scales bars against the busiest day', () => {
    const chart = activityChart([s('a', { ts: today(9), pasted: ofWords(1200) }), s('b', { ts: daysAgo(1), pasted: ofWords(300) })], NOW);
    expect(chart[6]!.tooltip).toMatch(/: 1.200 words$/);
    expect(chart[6]!.tooltip).toBe(`${chart[6]!.label}: ${(1200).toLocaleString()} words`);
    expect(chart[5]!.height).toBe(25);
  });

  it('with no words this week marks nothing and keeps every bar at its floor', () => {
    const chart = activityChart([s('a', { ts: daysAgo(9), pasted: ofWords(5) })], NOW);
    expect(chart.every((d) => !d.hi && d.height === 3)).toBe(true);
  });
});

describe('recent list and review invitation', () => {
  it('lists the four newest samples that have something to show', () => {
    const list = [
      s('old', { ts: NOW - 9_000 }),
      s('blank', { ts: NOW, pasted: ' ', formatted: '', raw: '' }),
      s('n1', { ts: NOW - 1_000 }),
      s('n2', { ts: NOW - 2_000, pasted: '', formatted: 'only formatted' }),
      s('n3', { ts: NOW - 3_000 }),
      s('n4', { ts: NOW - 4_000 }),
    ];
    expect(recentDictations(list).map((x) => x.id)).toEqual(['n1', 'n2', 'n3', 'n4']);
  });

  it.each([
    [1, 0, { top: 1, minutes: 1, progress: 0 }],
    [3, 0, { top: 3, minutes: 3, progress: 0 }],
    [5, 0, { top: 5, minutes: 4, progress: 0 }],
    [9, 0, { top: 5, minutes: 4, progress: 0 }],
    [6, 2, { top: 5, minutes: 4, progress: 25 }],
    [1, 2, { top: 1, minutes: 1, progress: 67 }],
  ])('%i unlabelled and %i labelled', (open, done, want) => {
    const list = [
      ...Array.from({ length: open }, (_, i) => s(`o${i}`)),
      ...Array.from({ length: done }, (_, i) => s(`d${i}`, { verdict: i % 2 ? 'fixed' : 'correct' })),
    ];
    expect(reviewInvitation(list)).toEqual({ ...want, labelled: done, total: open + done });
  });

  it('is not shown once everything is labelled', () => {
    expect(reviewInvitation([s('a', { verdict: 'correct' })])).toBeNull();
    expect(reviewInvitation([])).toBeNull();
  });
});
