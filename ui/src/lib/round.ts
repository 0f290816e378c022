/**
 * `x` with one decimal, halves rounded up on the decimal as written: 1.45 gives "1.5", though the
 * binary value of 1.45 sits just below it and toFixed(1) gives "1.4".
 */
export function oneDecimal(x: number): string {
  if (!Number.isFinite(x)) return '0.0';
  const shifted = Number(`${x}e1`);
  const tenths = Number.isFinite(shifted) ? Math.floor(shifted + 0.5) : Math.floor(x * 10 + 0.5);
  return (tenths / 10).toFixed(1);
}

/**
 * Rounds to the nearest whole number, exact halves up (towards +∞), as every figure the page
 * computes. A value that is a half in decimal but lands a hair below it in binary (23/40 × 100
 * is 57.49999999999999) still counts as the half it stands for.
 */
export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5 + 1e-9 * Math.max(1, Math.abs(x)));
}
