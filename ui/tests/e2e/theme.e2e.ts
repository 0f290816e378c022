import { describe, expect, it } from 'vitest';
import { openPage, useServedDist } from './harness';

const run = useServedDist();

// token: [dark, light]; fixed tokens have the same value in both.
const colours: Record<string, [string, string]> = {
  '--bg': ['#0f1413', '#f7f3ea'],
  '--surface': ['#161d1b', '#ffffff'],
  '--surface-2': ['#1e2624', '#f1ece1'],
  '--surface-3': ['#26302d', '#e7e1d4'],
  '--border': ['rgba(238, 240, 233, .07)', '#e6e0d3'],
  '--border-strong': ['rgba(238, 240, 233, .14)', '#d7d0c0'],
  '--ring': ['rgba(56, 214, 196, .55)', 'rgba(42, 168, 154, .5)'],
  '--text': ['#f1efe9', '#181d26'],
  '--text-2': ['#a9ada5', '#4c515a'],
  '--text-3': ['#767b73', '#83868d'],
  '--teal': ['#38d6c4', '#2aa89a'],
  '--teal-2': ['#24b3a4', '#1f8d81'],
  '--teal-ink': ['#04211d', '#ffffff'],
  '--teal-soft': ['rgba(56, 214, 196, .13)', 'rgba(42, 168, 154, .11)'],
  '--warn': ['#e9b15c', '#8a5a00'],
  '--warn-soft': ['rgba(233, 177, 92, .14)', 'rgba(214, 158, 46, .16)'],
  '--danger': ['#ff6b5e', '#aa2d00'],
  '--danger-soft': ['rgba(255, 107, 94, .14)', 'rgba(170, 45, 0, .09)'],
  '--ok': ['#38d6c4', '#2aa89a'],
  '--ink': ['#14171a', '#14171a'],
  '--slate': ['#6b7480', '#6b7480'],
  '--coral': ['#ff5a4e', '#ff5a4e'],
  '--amber': ['#f5a623', '#f5a623'],
  '--green': ['#7ed957', '#7ed957'],
};

const lengths: Record<string, string> = {
  '--r-sm': '8px',
  '--r': '12px',
  '--r-lg': '16px',
  '--r-pill': '999px',
  '--s-1': '4px',
  '--s-2': '8px',
  '--s-3': '12px',
  '--s-4': '16px',
  '--s-5': '24px',
  '--s-6': '32px',
  '--s-7': '48px',
};

describe.each([
  ['main', 0],
  ['manager', 1],
] as const)('tokens in window "%s"', (label, column) => {
  it('resolve to the theme’s colours, radii, spacings and shadow', async () => {
    const { page } = await openPage(run.browser, run.server, { label });
    const expected = Object.fromEntries(Object.entries(colours).map(([k, v]) => [k, v[column]]));
    // Both sides go through the browser's colour parser, so the notation does not matter.
    const resolved = await page.evaluate(
      ([tokens, lens]) => {
        const probe = document.createElement('span');
        document.body.append(probe);
        const colour = (value: string) => {
          probe.style.color = value;
          return getComputedStyle(probe).color;
        };
        const length = (value: string) => {
          probe.style.width = value;
          probe.style.display = 'block';
          return getComputedStyle(probe).width;
        };
        const out = {
          colours: Object.fromEntries(Object.entries(tokens).map(([k, v]) => [k, [colour(`var(${k})`), colour(v)]])),
          lengths: Object.fromEntries(Object.keys(lens).map((k) => [k, length(`var(${k})`)])),
          shadow: (() => {
            probe.style.boxShadow = 'var(--shadow-sm)';
            return getComputedStyle(probe).boxShadow;
          })(),
          font: getComputedStyle(document.body).fontFamily,
        };
        probe.remove();
        return out;
      },
      [expected, lengths] as const,
    );
    for (const [token, [actual, wanted]] of Object.entries(resolved.colours)) expect(actual, token).toBe(wanted);
    expect(resolved.lengths).toEqual(lengths);
    expect(resolved.shadow).toBe(column === 0 ? 'rgba(0, 0, 0, 0.35) 0px 4px 16px 0px' : 'rgba(24, 29, 38, 0.07) 0px 4px 14px 0px');
    expect(resolved.font).toBe('"Inter Variable", Inter, "Segoe UI", system-ui, sans-serif');
    await page.context().close();
  });
});
