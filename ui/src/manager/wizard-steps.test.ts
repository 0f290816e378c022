import { describe, expect, it } from 'vitest';
import { CATALOG } from './test-fixtures';
import { modelGroup, stepAfter, wizardSteps, type WizardStep } from './wizard-steps';

describe('wizard step order', () => {
  it.each<[boolean, WizardStep, 1 | -1, WizardStep]>([
    [false, 'welcome', 1, 'stt'],
    [true, 'welcome', 1, 'permissions'],
    [true, 'permissions', 1, 'stt'],
    [false, 'stt', -1, 'welcome'],
    [true, 'stt', -1, 'permissions'],
    [false, 'formatter', 1, 'done'],
    [false, 'done', 1, 'done'],
    [false, 'welcome', -1, 'welcome'],
    // The platform answer arrived while the user stood on a step the new list lacks.
    [false, 'permissions', 1, 'welcome'],
  ])('macOS %s: from %s by %i goes to %s', (mac, from, delta, to) => {
    expect(stepAfter(wizardSteps(mac), from, delta)).toBe(to);
  });
});

describe('model groups', () => {
  it.each([
    // kind, recommended id, lead, rest
    ['whisper', 'whisper-base-en', 'whisper-base-en', ['whisper-tiny-en', 'whisper-large']],
    ['formatter', 'gemma-3-4b', 'gemma-3-4b', ['gemma-3-1b']],
    ['formatter', null, 'gemma-3-1b', ['gemma-3-4b']],
    ['whisper', 'not-in-catalog', 'whisper-tiny-en', ['whisper-base-en', 'whisper-large']],
  ] as const)('%s with recommendation %s leads with %s', (kind, rec, lead, rest) => {
    const g = modelGroup(CATALOG, kind, rec);
    expect(g.lead?.id).toBe(lead);
    expect(g.rest.map((m) => m.id)).toEqual(rest);
  });

  it('is empty before the catalog has arrived', () => {
    expect(modelGroup([], 'whisper', 'whisper-base-en')).toEqual({ lead: undefined, rest: [] });
  });
});
