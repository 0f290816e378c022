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
