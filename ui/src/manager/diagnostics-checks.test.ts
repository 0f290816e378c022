import { describe, expect, it } from 'vitest';
import type { Diagnostics } from '../bridge/types';
import { diagnosticReport, dictationCheck, peakText, writingModelCheck } from './diagnostics-checks';

describe('writing model check', () => {
  it.each([
    ['none', false, false, 'ok', 'Not installed'],
    ['single', true, false, 'ok', 'Running'],
    ['single', false, true, 'bad', 'Not responding'],
    ['dual', true, true, 'ok', 'Running'],
    ['dual', false, true, 'warn', 'Partially up'],
    ['dual', true, false, 'warn', 'Partially up'],
    ['dual', false, false, 'bad', 'Not responding'],
  ] as const)('%s, fast %s, quality %s', (expected, fast, quality, status, chip) => {
    const r = writingModelCheck({ formatterExpected: expected, formatterFast: fast, formatterQuality: quality });
    expect([r.status, r.chip]).toEqual([status, chip]);
  });

  it('names each port of a pair', () => {
    expect(writingModelCheck({ formatterExpected: 'dual', formatterFast: false, formatterQuality: true }).detail).toBe(
      'Fast model (quick notes): down · Accurate model (emails, file notes): running. If one is down, restarting the app usually brings it back.',
    );
  });
});

it.each([
  [false, false, 'warn', 'Not started'],
  [false, true, 'warn', 'Not started'],
  [true, true, 'warn', 'Paused'],
  [true, false, 'ok', 'Active'],
] as const)('dictation enabled %s, paused %s', (enabled, paused, status, chip) => {
  const r = dictationCheck({ dictationEnabled: enabled, dictationPaused: paused });
  expect([r.status, r.chip]).toEqual([status, chip]);
});

it.each([
  [0.15, 'Peak 15% — quiet; raise input level'],
  [0.2, 'Peak 20% — quiet; raise input level'],
  [0.2001, 'Peak 20% — healthy'],
  [0.5, 'Peak 50% — healthy'],
  [0.125, 'Peak 13% — quiet; raise input level'],
  [1.37, 'Peak 137% — healthy'],
])('peak %d reads "%s"', (peak, text) => {
  expect(peakText(peak)).toBe(text);
});

it('report carries a header and the whole record in the order received', () => {
  const record = { appVersion: '1.2.3', micDevice: null, zeta: 1, historyEnabled: true } as unknown as Diagnostics;
  const text = diagnosticReport(record, 'UA/1', new Date(Date.UTC(2025, 0, 31, 12, 34, 56, 789)));
  expect(text).toBe(
    [
      'Quillomat diagnostic report',
      'version: 1.2.3',
      'platform: UA/1',
      'generated: 2025-01-31T12:34:56.789Z',
      '',
      '{',
      '  "appVersion": "1.2.3",',
      '  "micDevice": null,',
      '  "zeta": 1,',
      '  "historyEnabled": true',
      '}',
    ].join('\n'),
  );
});
