import { roundHalfUp } from './round';

const MIB = 1_048_576;

/** A short size text: whole megabytes below 1024 MiB, else gigabytes with one decimal. */
export function formatBytes(n?: number | null): string {
  if (!n) return '0 MB';
  const mib = n / MIB;
  // The gigabyte test comes before rounding, so 1023.6 MiB reads "1024 MB".
  if (mib >= 1024) return `${(roundHalfUp((mib / 1024) * 10) / 10).toFixed(1)} GB`;
  return `${roundHalfUp(mib)} MB`;
}
