import type { CatalogModel } from '../bridge/types';

const SHA = 'a'.repeat(64);
const GIB = 1024 ** 3;

export function model(id: string, kind: CatalogModel['kind'], extra: Partial<CatalogModel> = {}): CatalogModel {
  return {
    id,
    kind,
    tier: 'balanced',
    displayName: id,
    fileName: `${id}.bin`,
    url: `https://example.invalid/${id}`,
    sizeBytes: 150 * 1_048_576,
    sha256: SHA,
    minRamBytes: 4 * GIB,
    multilingual: false,
    note: '',
    ...extra,
  };
}

export const CATALOG: CatalogModel[] = [
  model('whisper-tiny-en', 'whisper', { tier: 'fast' }),
  model('whisper-base-en', 'whisper'),
  model('whisper-large', 'whisper', { tier: 'quality', multilingual: true, minRamBytes: 32 * GIB }),
  model('gemma-3-1b', 'formatter', { tier: 'fast' }),
  model('gemma-3-4b', 'formatter', { tier: 'quality', minRamBytes: 16 * GIB }),
];

export { GIB };
