import { describe, expect, it } from 'vitest';
import { oneDecimal } from './round';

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
