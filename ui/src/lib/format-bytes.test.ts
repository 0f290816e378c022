import { describe, expect, it } from 'vitest';
import { formatBytes } from './format-bytes';

const MIB = 1_048_576;

describe('formatBytes', () => {
  it.each([
    [0, '0 MB'],
    [undefined, '0 MB'],
    [null, '0 MB'],
    [1, '1 KB'], // something is never shown as nothing
    [511, '1 KB'],
    [1_536, '2 KB'], // an exact half rounds up
    [102_400, '100 KB'], // a short clip
    [524_288, '512 KB'],
    [1023.6 * 1024, '1024 KB'], // the megabyte test comes before the rounding
    [MIB, '1 MB'],
    [488_636_416, '466 MB'],
    [1023.6 * MIB, '1024 MB'], // the gigabyte test comes before the rounding
    [1024 * MIB, '1.0 GB'],
    [1_610_612_736, '1.5 GB'],
    [1.25 * 1024 * MIB, '1.3 GB'], // an exact half of a tenth rounds up
    [1.24 * 1024 * MIB, '1.2 GB'],
    [4_000_000_000, '3.7 GB'],
  ])('%s -> %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});
