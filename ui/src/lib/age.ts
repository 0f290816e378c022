import { roundHalfUp } from './round';

/**
 * How long ago `ts` was, in the largest unit that fits: "just now" below `justNowBelow` seconds,
 * then minutes, hours and days, each unit rounded from the one before it (so 59.5 minutes read
 * as an hour). `suffix` follows the figure (" ago", or nothing for the compact form).
 */
export function ageText(ts: number, now: number, justNowBelow: number, suffix: string): string {
  const s = Math.max(0, roundHalfUp((now - ts) / 1000));
  if (s < justNowBelow) return 'just now';
  const m = roundHalfUp(s / 60);
  if (m < 60) return `${m}m${suffix}`;
  const h = roundHalfUp(m / 60);
  if (h < 24) return `${h}h${suffix}`;
  return `${roundHalfUp(h / 24)}d${suffix}`;
}

/** The text with its first character (a whole code point) upper-cased. */
export function capitalised(text: string): string {
  const [first = '', ...rest] = Array.from(text);
  return first.toUpperCase() + rest.join('');
}
