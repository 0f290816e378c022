// The built files are what the program embeds; these checks guard what it relies on.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { DIST } from './harness';

const assets = readdirSync(join(DIST, 'assets'));
const html = readFileSync(join(DIST, 'index.html'), 'utf8');

describe('built page', () => {
  it('is one page, one module script, one stylesheet and the seven font subsets', () => {
    const scripts = assets.filter((f) => f.endsWith('.js'));
    const sheets = assets.filter((f) => f.endsWith('.css'));
    const fonts = assets.filter((f) => f.endsWith('.woff2'));
    expect(scripts).toHaveLength(1);
    expect(sheets).toHaveLength(1);
    expect(fonts.map((f) => f.replace(/-wght-normal-.*$/, '')).sort()).toEqual(
      ['cyrillic', 'cyrillic-ext', 'greek', 'greek-ext', 'latin', 'latin-ext', 'vietnamese'].map((s) => `inter-${s}`),
    );
    expect(assets).toHaveLength(9);
    expect(readdirSync(DIST).sort()).toEqual(['assets', 'index.html']);

    // No inline script or style: the content policy allows only same-origin scripts.
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
    expect(html).not.toMatch(/<style/);
    expect(html).toContain(`<script type="module" crossorigin src="/assets/${scripts[0]}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/assets/${sheets[0]}">`);
    expect(html).toContain('<div id="root"></div>');
    expect(html).toContain('<title>Quillomat</title>');
  });

  it('declares the typeface subsets in order, with their ranges, as files under /assets/', () => {
    const css = readFileSync(join(DIST, 'assets', assets.find((f) => f.endsWith('.css'))!), 'utf8');
    const faces = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]!);
    const read = (face: string, prop: string) => face.match(new RegExp(`${prop}:\\s*([^;]+)`))?.[1]?.trim();
    expect(faces.map((f) => read(f, 'src')!.replace(/^url\((\/assets\/inter-[a-z-]+)-wght-normal-[^)]+\.woff2\).*$/, '$1 ok'))).toEqual(
      ['cyrillic-ext', 'cyrillic', 'greek-ext', 'greek', 'vietnamese', 'latin-ext', 'latin'].map((s) => `/assets/inter-${s} ok`),
    );
    for (const face of faces) {
      expect(read(face, 'font-family')).toMatch(/^["']?Inter Variable["']?$/);
      expect(read(face, 'font-style')).toBe('normal');
      expect(read(face, 'font-display')).toBe('swap');
      expect(read(face, 'font-weight')).toBe('100 900');
      expect(read(face, 'src')).toMatch(/format\(["']woff2-variations["']\)$/);
    }
    const ranges = faces.map((f) => read(f, 'unicode-range')!.replace(/\s+/g, '').toUpperCase());
    expect(ranges).toEqual([
      'U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F',
      'U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116',
      'U+1F00-1FFF',
      'U+0370-0377,U+037A-037F,U+0384-038A,U+038C,U+038E-03A1,U+03A3-03FF',
      'U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+0300-0301,U+0303-0304,U+0308-0309,U+0323,U+0329,U+1EA0-1EF9,U+20AB',
      'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF',
      'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD',
    ]);
  });

  it('keeps the compressed script under 400 KB', () => {
    const script = readFileSync(join(DIST, 'assets', assets.find((f) => f.endsWith('.js'))!));
    const compressed = brotliCompressSync(script, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
    console.log(`script: ${script.length} bytes, ${compressed.length} bytes compressed`);
    expect(compressed.length).toBeLessThan(400 * 1024);
  });
});
