import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import type { LearningSample, PromotionEntry } from '../bridge/types';
import { ReviewView } from './review-view';
import { answerQuestion, learningSample, openQuestion } from './test-fixtures';

let mock: MockHost;

const LOADS = ['audio_stats', 'evaluate_correction_suggestions', 'get_learning_log', 'get_preferences', 'list_samples', 'mine_dictionary_suggestions'];

const PREFS = {
  learningEnabled: true,
  autoPromote: false,
  personalizedFormatter: false,
  customVocabulary: ['Kaveth'],
  correctionMap: [{ from: 'Super Base', to: 'SupaBase', enabled: true, riskOverride: false, quarantineReason: null }],
};

const promotion = (from: string, extra: Partial<PromotionEntry> = {}): PromotionEntry => ({
  kind: 'correction',
  from,
  to: `${from}!`,
  fixes: 2,
  at: 1,
  reverted: false,
  ...extra,
});

function samples(): LearningSample[] {
  const now = Date.now();
  return [
    learningSample('plain', { ts: now - 1_000, raw: 'plain words', formatted: 'plain words', pasted: 'plain words' }),
    learningSample('name', { ts: now - 2_000, raw: 'ask Mira', formatted: 'ask Mira', pasted: 'ask Mira', app: 'outlook.exe', hasAudio: true }),
    learningSample('fixed', { ts: now - 3_000, verdict: 'fixed', correctedText: 'Send to Kaveth.', pasted: 'Send to cave it.' }),
  ];
}

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
  mock.answer('list_samples', samples());
  mock.answer('get_preferences', PREFS);
  mock.answer('mine_dictionary_suggestions', []);
  mock.answer('evaluate_correction_suggestions', []);
  mock.answer('get_learning_log', []);
  mock.answer('audio_stats', { clips: 0, bytes: 0 });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__QUILLOMAT__;
});

const flush = () => act(async () => {});

async function mount() {
  render(<ReviewView />);
  await flush();
}

async function click(name: string | RegExp, index = 0) {
  await act(async () => {
    fireEvent.click(screen.getAllByRole('button', { name })[index]!);
  });
}

const calls = (cmd: string) => mock.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const loads = () => calls('list_samples').length;
const cards = () => [...document.querySelectorAll('.panel.review')];
const cardTexts = () => cards().map((c) => c.querySelector('.review__text')!.textContent);
const panelTitles = () => [...document.querySelectorAll('section.panel > .panel__title, section.panel .card__head .panel__title')].map((t) => t.textContent);

describe('loading', () => {
  it('asks for all six pieces at once and shows the samples in review order', async () => {
    render(<ReviewView />);
    expect(mock.calls.map((c) => c.cmd).sort()).toEqual(LOADS);
    expect(document.querySelector('.skel-stack')).not.toBeNull();
    await flush();
    expect(cardTexts()).toEqual(['ask Mira', 'plain words', 'Send to cave it.']);
    expect(text('.screen__sub')).toBe(
      'Nothing changes until you say so — mark a dictation correct or fix it, then add the terms it learns. It all stays on this device; pause or wipe anytime. 3 recorded · 1 labeled.',
    );
  });

  it('keeps the placeholder when the samples cannot be read', async () => {
    mock.fail('list_samples', 'Command list_samples not found');
    await mount();
    expect(document.querySelector('.skel-stack')).not.toBeNull();
  });

  it.each([
    ['copied', true],
    ['idle', true],
    ['pasting', false],
    ['error', false],
  ])('reloads 500 ms after a "%s" event: %s', async (state, reloads) => {
    await mount();
    vi.useFakeTimers();
    await act(async () => {
      mock.emit('recording-state', { state });
    });
    await act(async () => {
      vi.advanceTimersByTime(499);
    });
    expect(loads()).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(loads()).toBe(reloads ? 2 : 1);
    expect(calls('get_learning_log')).toHaveLength(reloads ? 2 : 1);
  });

  it('a pending reload dies with the view', async () => {
    await mount();
    vi.useFakeTimers();
    await act(async () => {
      mock.emit('recording-state', { state: 'copied' });
    });
    cleanup();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(loads()).toBe(1);
  });
});

describe('labelling', () => {
  it('"Correct" sends a verdict without text and reloads', async () => {
    await mount();
    await click('Correct');
    expect(calls('label_sample')).toEqual([{ id: 'name', verdict: 'correct', text: null }]);
    expect(loads()).toBe(2);
  });

  it('"Fix…" starts from the fix or the pasted text; Save fix trims, and an empty fix sends nothing', async () => {
    await mount();
    await click('Fix…', 2);
    const area = () => screen.getByRole('textbox', { name: 'Corrected text' }) as HTMLTextAreaElement;
    expect(area().value).toBe('Send to Kaveth.');
    expect(document.activeElement).toBe(area());
    await click('Fix…', 0); // opening another card moves the one editor
    expect(screen.getAllByRole('textbox')).toHaveLength(1);
    expect(area().value).toBe('ask Mira');
    await act(async () => {
      fireEvent.change(area(), { target: { value: '   ' } });
    });
    await click('Save fix');
    expect(calls('label_sample')).toEqual([]);
    expect(area()).toBeDefined();
    await act(async () => {
      fireEvent.change(area(), { target: { value: '  Ask Myra.\n' } });
    });
    await click('Save fix');
    expect(calls('label_sample')).toEqual([{ id: 'name', verdict: 'fixed', text: 'Ask Myra.' }]);
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(loads()).toBe(2);
  });

  it('a refused fix keeps the editor open and reloads nothing', async () => {
    mock.fail('label_sample', 'no app data dir');
    await mount();
    await click('Fix…');
    await click('Save fix');
    expect(screen.getByRole('textbox')).toBeDefined();
    expect(loads()).toBe(1);
  });

  it('the editor stays open, with its text, across a reload after a dictation', async () => {
    await mount();
    vi.useFakeTimers();
    await click('Fix…');
    await act(async () => {
      fireEvent.change(screen.getByRole('textbox'), { target: { value: 'half typed' } });
      mock.emit('recording-state', { state: 'copied' });
    });
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    expect(loads()).toBe(2);
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('half typed');
  });

  it('"Clear history" asks in the page and wipes only after the question is confirmed', async () => {
    const stock = vi.spyOn(window, 'confirm');
    await mount();
    await click('Clear history');
    expect(openQuestion()).toEqual(['Clear history?', "Delete all recorded dictations and their audio? This can't be undone."]);
    await answerQuestion(false);
    expect(openQuestion()).toBeNull();
    expect(calls('wipe_samples')).toEqual([]);
    await click('Clear history');
    await answerQuestion(true);
    expect(calls('wipe_samples')).toEqual([{}]);
    expect(loads()).toBe(2);
    expect(stock).not.toHaveBeenCalled();
  });
});

describe('suggestions', () => {
  it('adding terms re-reads the dictionary and appends only what it lacks in any letter case', async () => {
    mock.answer('mine_dictionary_suggestions', [
      { term: 'KAVETH', count: 3 },
      { term: 'Ona', count: 1 },
    ]);
    await mount();
    const chips = [...document.querySelectorAll('.chip--add')];
    expect(chips.map((c) => [c.textContent, (c as HTMLElement).title])).toEqual([
      ['+ KAVETH3', 'Seen in 3 fixes'],
      ['+ Ona', 'Seen in 1 fix'],
    ]);
    expect(chips[0]!.querySelector('[aria-hidden="true"]')!.textContent).toBe('+');
    // The stored dictionary changed since the view loaded.
    mock.answer('get_preferences', { ...PREFS, customVocabulary: ['Kaveth', 'Pass'] });
    await act(async () => {
      fireEvent.click(chips[0]!);
    });
    expect(calls('set_custom_vocabulary')).toEqual([{ terms: ['Kaveth', 'Pass'] }]);
    await click('Add all');
    expect(calls('set_custom_vocabulary')[1]).toEqual({ terms: ['Kaveth', 'Pass', 'Ona'] });
    expect(calls('get_preferences')).toHaveLength(1 + 2 + 2); // load, one before each add, one per reload
  });

  it('adding a correction sends the stored map with the bare new pair, unless its from is there in any case', async () => {
    mock.answer('evaluate_correction_suggestions', [
      { from: 'super base', to: 'Supabase', fixes: 2, breaks: 0, evidence: 2 },
      { from: 'cube control', to: 'kubectl', fixes: 1, breaks: 0, evidence: 1 },
    ]);
    await mount();
    const chips = [...document.querySelectorAll('.chip--add')];
    expect(chips.map((c) => [c.textContent, (c as HTMLElement).title])).toEqual([
      ['+ super base → Supabasefixes 2', 'Fixes 2 of your dictations · breaks 0'],
      ['+ cube control → kubectlfixes 1', 'Fixes 1 of your dictations · breaks 0'],
    ]);
    expect(screen.queryByRole('button', { name: 'Add all' })).toBeNull();
    await act(async () => {
      fireEvent.click(chips[0]!);
    });
    expect(calls('set_correction_map')).toEqual([{ pairs: PREFS.correctionMap }]);
    await act(async () => {
      fireEvent.click(chips[1]!);
    });
    expect(calls('set_correction_map')[1]).toEqual({ pairs: [...PREFS.correctionMap, { from: 'cube control', to: 'kubectl' }] });
    expect(loads()).toBe(3);
    expect(document.querySelector('.banner')).toBeNull();
  });

  it('a suggestion the risk check keeps off says where it went, and the note outlives the panel', async () => {
    const suggestion = { from: 'their', to: 'Thayer', fixes: 1, breaks: 0, evidence: 1 };
    mock.answer('evaluate_correction_suggestions', [suggestion]);
    const onOpenPreferences = vi.fn();
    render(<ReviewView onOpenPreferences={onOpenPreferences} />);
    await flush();
    // The store saves the pair switched off; the next evaluation no longer offers it.
    mock.answer('get_preferences', {
      ...PREFS,
      correctionMap: [...PREFS.correctionMap, { from: 'their', to: 'Thayer', enabled: false, riskOverride: false, quarantineReason: 'common English word' }],
    });
    mock.answer('evaluate_correction_suggestions', []);
    await act(async () => {
      fireEvent.click(document.querySelector('.chip--add')!);
    });
    await flush();
    expect(panelTitles()).not.toContain('Suggested corrections');
    const note = document.querySelector('.banner[role="status"]')!;
    expect(note.querySelector('span')!.textContent).toBe(
      '"their → Thayer" is saved but kept off (common English word), so it can\'t corrupt ordinary sentences. Turn it on with "Restore" in Preferences → Saved corrections.',
    );
    await click('Open Preferences');
    expect(onOpenPreferences).toHaveBeenCalledTimes(1);
    await click('Dismiss');
    expect(document.querySelector('.banner')).toBeNull();
  });
});

describe('learning switches', () => {
  it('turning continuous learning on runs one pass before the reload; turning it off runs none', async () => {
    let finishPass!: () => void;
    const host = window.__QUILLOMAT__!;
    const original = host.invoke.bind(host);
    vi.spyOn(host, 'invoke').mockImplementation((cmd: string, args?: unknown) => {
      if (cmd !== 'run_learning_pass') return original(cmd, args as never);
      mock.calls.push({ cmd, args: {} });
      return new Promise((r) => (finishPass = () => r({ evaluated: 0, promoted: [] })));
    });
    await mount();
    await click('Turn on');
    expect(calls('set_auto_promote')).toEqual([{ enabled: true }]);
    expect(calls('run_learning_pass')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Pause' })).toBeDefined();
    expect(text('section.panel:has(.card__head) .panel__hint')).toMatch(/^On — in the background/);
    expect(loads()).toBe(1);
    mock.answer('get_preferences', { ...PREFS, autoPromote: true });
    await act(async () => finishPass());
    expect(loads()).toBe(2);

    await click('Pause');
    expect(calls('set_auto_promote')[1]).toEqual({ enabled: false });
    expect(calls('run_learning_pass')).toHaveLength(1);
    expect(loads()).toBe(3);
  });

  it('a refused switch flips nothing and reloads nothing', async () => {
    mock.fail('set_auto_promote', 'settings not initialized');
    mock.fail('set_personalized_formatter', 'settings not initialized');
    await mount();
    await click('Turn on');
    await click('Off');
    expect(screen.getByRole('button', { name: 'Turn on' })).toBeDefined();
    expect(screen.getByRole('button', { name: 'Off' })).toBeDefined();
    expect(calls('run_learning_pass')).toEqual([]);
    expect(loads()).toBe(1);
  });

  it('"Write in my voice" flips without a reload', async () => {
    await mount();
    await click('Off');
    expect(calls('set_personalized_formatter')).toEqual([{ enabled: true }]);
    expect(screen.getByRole('button', { name: 'On' }).getAttribute('aria-pressed')).toBe('true');
    expect(loads()).toBe(1);
  });

  it('pausing learning shows the off panel; with no samples and no promotion the rest goes quiet', async () => {
    mock.answer('list_samples', []);
    await mount();
    expect(text('.panel__empty')).toBe('Nothing yet — hold Left Ctrl and dictate somewhere, and your words show up here to confirm or fix.');
    expect(panelTitles()).toEqual(['Continuous learning']);
    expect(screen.queryByRole('button', { name: 'Clear history' })).toBeNull();
    await click('Pause learning');
    expect(calls('set_learning_enabled')).toEqual([{ enabled: false }]);
    expect(loads()).toBe(1);
    expect(panelTitles()).toEqual(['Learning is off']);
    expect(document.querySelector('.panel__empty')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Pause learning' })).toBeNull();
    await click('Enable learning');
    expect(calls('set_learning_enabled')[1]).toEqual({ enabled: true });
    expect(panelTitles()).toEqual(['Continuous learning']);
  });

  it('with learning off, unreverted promotions keep the panel, and each can be reverted', async () => {
    mock.answer('get_preferences', { ...PREFS, learningEnabled: false });
    mock.answer('get_learning_log', [
      promotion('super base', { to: 'Supabase' }),
      promotion('Kaveth', { kind: 'biasing', to: 'Kaveth' }),
      promotion('old', { reverted: true }),
    ]);
    await mount();
    expect(panelTitles()).toEqual(['Learning is off', 'Continuous learning']);
    const chips = [...document.querySelectorAll('.chip--input')];
    expect(chips.map((c) => c.firstChild!.textContent)).toEqual(['super base → Supabase', 'Kaveth']);
    const x = chips[1]!.querySelector('.chip__x') as HTMLButtonElement;
    expect([x.title, x.getAttribute('aria-label')]).toEqual(['Revert this', 'Revert Kaveth']);
    await act(async () => {
      fireEvent.click(x);
    });
    expect(calls('revert_promotion')).toEqual([{ from: 'Kaveth' }]);
    expect(loads()).toBe(2);
  });

  it('hides the panel when learning is off and every promotion was reverted', async () => {
    mock.answer('get_preferences', { ...PREFS, learningEnabled: false });
    mock.answer('get_learning_log', [promotion('old', { reverted: true })]);
    await mount();
    expect(panelTitles()).toEqual(['Learning is off']);
  });
});

describe('cards and clip line', () => {
  it('draws time, program, audio badge, verdict, text and the fix', async () => {
    const now = Date.now();
    mock.answer('list_samples', [
      learningSample('a', { ts: now - 90_000, app: 'OUTLOOK.EXE', hasAudio: true, raw: 'x', formatted: 'x', pasted: 'x' }),
      learningSample('b', { ts: now - 3_570_000, pasted: '', raw: '', verdict: 'correct' }),
      learningSample('c', { ts: now - 84_600_000, pasted: '', raw: 'heard only', verdict: 'fixed', correctedText: 'Heard, fixed.' }),
    ]);
    await mount();
    const meta = cards().map((c) =>
      [...c.querySelector('.review__meta')!.children].map((e) => `${e.className}:${e.textContent}:${(e as HTMLElement).title}`),
    );
    expect(meta).toEqual([
      ['review__time:2m ago:', 'tag:OUTLOOK:', 'review__badge::Audio clip saved', 'review__spacer::'],
      ['review__time:1h ago:', 'review__spacer::', 'chip chip--green:Correct:'],
      ['review__time:1d ago:', 'review__spacer::', 'chip chip--teal:Fixed:'],
    ]);
    expect(cardTexts()).toEqual(['x', '(empty)', 'heard only']);
    expect(cards()[2]!.querySelector('.review__fix')!.textContent).toBe('Your fixHeard, fixed.');
    // The clip badge is drawn, not a character a missing font turns into a box.
    expect(cards()[0]!.querySelector('.review__badge svg')).not.toBeNull();
    // Labelled cards may be labelled again, but a card marked correct is not offered "Correct" beside its chip.
    const buttons = (c: Element) => [...c.querySelectorAll('.row button')].map((b) => b.textContent);
    expect(cards().map(buttons)).toEqual([['Correct', 'Fix…'], ['Fix…'], ['Correct', 'Fix…']]);
  });

  it.each([
    [{ clips: 0, bytes: 0 }, null],
    [{ clips: 1, bytes: 524_288 }, '1 audio clip saved · 512 KB on disk (16\u00a0kHz mono).'],
    [{ clips: 1, bytes: 102_400 }, '1 audio clip saved · 100 KB on disk (16\u00a0kHz mono).'],
    [{ clips: 12, bytes: 1_610_612_736 }, '12 audio clips saved · 1.5 GB on disk (16\u00a0kHz mono).'],
  ])('clip line for %o', async (stats, start) => {
    mock.answer('audio_stats', stats);
    await mount();
    const line = text('.foot-note');
    if (start === null) expect(line).toBeNull();
    else expect(line).toBe(`${start} Old unconfirmed clips are cleaned up automatically; confirmed ones are kept for learning.`);
  });
});

function text(sel: string) {
  return document.querySelector(sel)?.textContent ?? null;
}
