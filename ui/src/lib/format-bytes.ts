import { roundHalfUp } from './round';

const KIB = 1_024;
const MIB = 1_048_576;

/**
 * A short size text: whole kilobytes below one megabyte (at least 1 KB for anything, so a small file never reads
 * as nothing), whole megabytes below 1024 MiB, else gigabytes with one decimal.
 */
export function formatBytes(n?: number | null): string {
  if (!n) return '0 MB';
  const mib = n / MIB;
  // Each unit's test comes before rounding, so 1023.6 MiB reads "1024 MB" and 1023.6 KiB "1024 KB".
  if (mib >= 1024) return `${(roundHalfUp((mib / 1024) * 10) / 10).toFixed(1)} GB`;
  if (n >= MIB) return `${roundHalfUp(mib)} MB`;
  return `${Math.max(1, roundHalfUp(n / KIB))} KB`;
}
