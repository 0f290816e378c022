import { describe, expect, it } from 'vitest';
import { oneDecimal, roundHalfUp } from './round';

describe('oneDecimal rounds halves up as the figure is written', () => {
  it.each([
    [1.45, '1.5'],
    [1.449, '1.4'],
    [0.05, '0.1'],
    [2.675, '2.7'],
    [1.05, '1.1'],
    [8.25, '8.3'],
    [3.24, '3.2'],
    [12, '12.0'],
    [0, '0.0'],
    [1e-7, '0.0'],
    [123456.75, '123456.8'],
    [Number.NaN, '0.0'],
  ])('%s -> %s', (x, text) => {
    expect(oneDecimal(x)).toBe(text);
  });
});

describe('roundHalfUp', () => {
  it.each([
    [0, 0],
    [0.49, 0],
    [0.5, 1],
    [59.5, 60],
    [1.4833, 1],
    [-2.5, -2], // halves go towards +∞, also below zero
    [-2.51, -3],
    [(23 / 40) * 100, 58], // a decimal half that binary puts just below
    [(1 - 37 / 40) * 100, 8],
    [94.4, 94],
  ])('%s -> %s', (x, want) => {
    expect(roundHalfUp(x)).toBe(want);
  });
});
