import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import type { LearningSample } from '../bridge/types';
import { HistoryView, clockTime, dayLabel, groupByDay, matchSamples } from './history-view';

let mock: MockHost;
let writeText: ReturnType<typeof vi.fn>;

// Local noon, so "yesterday" and midnight cases never cross a date line by accident.
const NOW = new Date(2026, 4, 14, 12, 0, 0).getTime();
const at = (y: number, m: number, d: number, h = 10, min = 0) => new Date(y, m, d, h, min).getTime();

function sample(id: string, extra: Partial<LearningSample> = {}): LearningSample {
  return {
    id,
    ts: NOW - 60_000,
    app: null,
    raw: `raw ${id}`,
    formatted: `formatted ${id}`,
    pasted: `pasted ${id}`,
    seconds: 3.24,
    hasAudio: false,
    verdict: null,
    correctedText: null,
    ...extra,
  };
}

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__QUILLOMAT__;
});

async function mount(samples: LearningSample[] | null) {
  if (samples) mock.answer('list_samples', samples);
  render(<HistoryView />);
  await act(async () => {});
}

const flush = () => act(async () => {});
const headings = () => [...document.querySelectorAll('.history__day > .panel__title')].map((h) => h.textContent);
const cards = () => [...document.querySelectorAll('.cards > .card')];
const cardText = (c: Element) => c.querySelector('.history__text')!.textContent;
const flashOf = (c: Element) => c.querySelector('.chip--green')?.textContent ?? null;
const button = (c: Element, label: string) => [...c.querySelectorAll('button')].find((b) => b.textContent === label)!;

async function type(query: string) {
  await act(async () => {
    fireEvent.change(screen.getByPlaceholderText('Search your dictations…'), { target: { value: query } });
  });
}

async function choose(card: Element, value: string) {
  await act(async () => {
    fireEvent.change(card.querySelector('select')!, { target: { value } });
  });
}

describe('day labels and grouping', () => {
  it.each([
    ['local midnight today', at(2026, 4, 14, 0, 0), 'Today'],
    ['23:59 the day before', at(2026, 4, 13, 23, 59), 'Yesterday'],
    ['two days back', at(2026, 4, 12, 9, 0), new Date(at(2026, 4, 12)).toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' })],
  ])('%s', (_name, ts, label) => {
    expect(dayLabel(ts, NOW)).toBe(label);
  });

  it('writes older dates without the year', () => {
    const label = dayLabel(at(2025, 2, 3), NOW);
    expect(label).not.toMatch(/2025|Today|Yesterday/);
    expect(label).toBe(dayLabel(at(2025, 2, 3, 23, 0), NOW));
  });

  it('puts two years with the same weekday, day and month into one group where the newer one begins', () => {
    // 12 March 2026 and 12 March 2020 are both Thursdays.
    const list = [sample('a', { ts: at(2026, 2, 12) }), sample('b', { ts: at(2025, 2, 10) }), sample('c', { ts: at(2020, 2, 12) })];
    const groups = groupByDay(list, NOW);
    expect(groups.map((g) => g.samples.map((s) => s.id))).toEqual([['a', 'c'], ['b']]);
  });

  it('matches a trimmed, case-blind query against all four fields', () => {
    const list = [
      sample('a', { app: 'outlook.exe', raw: 'x', formatted: 'y', pasted: 'z' }),
      sample('b', { raw: 'Budget REVIEW' }),
      sample('c', { formatted: 'the review' }),
      sample('d', { pasted: 'nothing' }),
    ];
    const ids = (q: string) => matchSamples(list, q).map((s) => s.id);
    expect(ids('   ')).toEqual(['a', 'b', 'c', 'd']);
    expect(ids('  OUTLOOK ')).toEqual(['a']);
    expect(ids('review')).toEqual(['b', 'c']);
    expect(ids('NOTHING')).toEqual(['d']);
  });
});

describe('list rendering', () => {
  it('keeps the placeholder while the list is missing or the call fails', async () => {
    mock.fail('list_samples', 'Command list_samples not found');
    await mount(null);
    expect(document.querySelector('.skel-stack')).not.toBeNull();
    expect(document.querySelector('.screen__title')).toBeNull();
    expect(mock.calls.filter((c) => c.cmd === 'list_samples')).toHaveLength(1);
  });

  it('says nothing is kept yet when the log is empty', async () => {
    await mount([]);
    expect(document.querySelector('.screen__title')!.textContent).toBe('History');
    expect(document.querySelector('.history > .card')!.textContent).toBe(
      'Nothing here yet. Dictations appear as you use Quillomat — and if history is switched off in Preferences, nothing is kept at all.',
    );
  });

  it('draws each card head, text and style list in list order', async () => {
    const now = Date.now();
    await mount([
      sample('a', { ts: now, app: 'outlook.exe', seconds: 3.24, pasted: 'line one\nline two' }),
      sample('b', { ts: now - 1_000, pasted: '', formatted: 'only formatted', seconds: 12 }),
      sample('c', { ts: now - 2_000, seconds: 1.45 }),
    ]);
    expect(cards().map(cardText)).toEqual(['line one\nline two', 'only formatted', 'pasted c']);
    const chips = cards().map((c) => [...c.querySelectorAll('.card__title .chip')].map((x) => `${x.className}:${x.textContent}`));
    // The program reads as on Review and Overview; halves round up, as every figure on the page: 1.45 s reads 1.5s.
    expect(chips).toEqual([
      ['chip chip--muted:Outlook', 'chip chip--muted history__seconds:3.2s'],
      ['chip chip--muted history__seconds:12.0s'],
      ['chip chip--muted history__seconds:1.5s'],
    ]);
    // The one time format of the manager, as the meetings list writes it: no leading zero where the locale has none.
    const clock = new Date(now).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
    expect(cards()[0]!.querySelector('.card__title')!.firstChild!.textContent).toBe(clock);
    const early = new Date(2026, 4, 14, 5, 29).getTime();
    expect(clockTime(early)).toBe(new Date(early).toLocaleString(undefined, { hour: 'numeric', minute: '2-digit' }));
    const select = cards()[0]!.querySelector('select')!;
    expect(select.title).toBe('Re-run this dictation through a different style; the result goes to the clipboard');
    const options = [...select.querySelectorAll('option')].map((o) => `${o.value}=${o.textContent}`);
    expect(options.slice(0, 3)).toEqual(['=Use style…', 'raw=Raw (no formatting)', 'light=Light cleanup']);
    expect(options).toHaveLength(11);
  });

  it('follows new dictations: half a second after one ends the list is read again, search kept', async () => {
    await mount([sample('a', { ts: Date.now() - 5_000, pasted: 'first one' })]);
    await type('one');
    vi.useFakeTimers();
    mock.answer('list_samples', [sample('b', { ts: Date.now(), pasted: 'second one' }), sample('a', { ts: Date.now() - 5_000, pasted: 'first one' })]);
    await act(async () => {
      mock.emit('recording-state', { state: 'pasting' });
      mock.emit('recording-state', { state: 'copied' });
    });
    await act(async () => {
      vi.advanceTimersByTime(499);
    });
    expect(cards().map(cardText)).toEqual(['first one']);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(cards().map(cardText)).toEqual(['second one', 'first one']);
    expect((screen.getByPlaceholderText('Search your dictations…') as HTMLInputElement).value).toBe('one');
    expect(mock.calls.filter((c) => c.cmd === 'list_samples')).toHaveLength(2);
  });

  it('labels today and yesterday against the real clock', async () => {
    const now = Date.now();
    await mount([sample('a', { ts: now }), sample('b', { ts: now - 86_400_000 }), sample('c', { ts: now - 86_400_000 })]);
    expect(headings()).toEqual(['Today', 'Yesterday']);
    expect(document.querySelectorAll('.history__day')[1]!.querySelectorAll('.card')).toHaveLength(2);
  });

  it('filters as the user types and quotes an unmatched query exactly as typed', async () => {
    await mount([sample('a', { app: 'outlook.exe' }), sample('b')]);
    await type('OUTLOOK');
    expect(cards().map(cardText)).toEqual(['pasted a']);
    await type('  zebra ');
    expect(cards()).toHaveLength(0);
    expect(document.querySelector('.history > .card')!.textContent).toBe('No dictations match "  zebra ".');
    await type('   ');
    expect(cards()).toHaveLength(2);
  });

  it('shows the raw transcript only when it differs, but always flips the button', async () => {
    await mount([sample('a', { raw: 'um hello', pasted: 'Hello.' }), sample('b', { raw: 'same', pasted: 'same' })]);
    const [a, b] = cards();
    fireEvent.click(button(a!, 'Show raw'));
    expect(a!.querySelector('.history__raw')!.textContent).toBe('As heard: um hello');
    expect(button(a!, 'Hide raw')).toBeDefined();
    fireEvent.click(button(b!, 'Show raw'));
    expect(b!.querySelector('.history__raw')).toBeNull();
    expect(button(b!, 'Hide raw')).toBeDefined();
    fireEvent.click(button(a!, 'Hide raw'));
    expect(a!.querySelector('.history__raw')).toBeNull();
  });
});

describe('actions', () => {
  it.each([
    ['Copy', 'Copied', 'pasted a'],
    ['Copy raw', 'Raw copied', 'raw a'],
  ])('%s writes the right text and flashes', async (label, flash, text) => {
    await mount([sample('a')]);
    await act(async () => {
      fireEvent.click(button(cards()[0]!, label));
    });
    expect(writeText).toHaveBeenCalledWith(text);
    expect(flashOf(cards()[0]!)).toBe(flash);
  });

  it('Copy takes the formatted text when nothing was pasted', async () => {
    await mount([sample('a', { pasted: '' })]);
    await act(async () => {
      fireEvent.click(button(cards()[0]!, 'Copy'));
    });
    expect(writeText).toHaveBeenCalledWith('formatted a');
  });

  it('each flash runs its own timer, so the first clears the second early', async () => {
    await mount([sample('a')]);
    vi.useFakeTimers();
    const card = cards()[0]!;
    await act(async () => {
      fireEvent.click(button(card, 'Copy'));
    });
    await act(async () => {
      vi.advanceTimersByTime(1_000);
      fireEvent.click(button(card, 'Copy raw'));
    });
    expect(flashOf(card)).toBe('Raw copied');
    await act(async () => {
      vi.advanceTimersByTime(600);
    });
    expect(flashOf(card)).toBeNull();
  });

  it('a refused clipboard write shows no flash', async () => {
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    await mount([sample('a')]);
    await act(async () => {
      fireEvent.click(button(cards()[0]!, 'Copy'));
    });
    expect(flashOf(cards()[0]!)).toBeNull();
  });

  it('restyles through reformat_text, disables the list meanwhile and puts the answer on the clipboard', async () => {
    let answer!: (v: unknown) => void;
    await mount([sample('a', { raw: 'so um send it' })]);
    const host = window.__QUILLOMAT__!;
    const original = host.invoke.bind(host);
    vi.spyOn(host, 'invoke').mockImplementation((cmd: string, args?: unknown) =>
      cmd === 'reformat_text' ? new Promise((r) => (answer = r)) : original(cmd, args as never),
    );
    const card = cards()[0]!;
    await choose(card, 'email');
    const select = card.querySelector('select')!;
    expect(host.invoke).toHaveBeenCalledWith('reformat_text', { raw: 'so um send it', activity: 'email' });
    expect(select.disabled).toBe(true);
    expect(select.value).toBe('');
    expect(select.options[0]!.textContent).toBe('Restyling…');
    // Copy stays usable while the restyle runs.
    expect(button(card, 'Copy').disabled).toBe(false);
    await act(async () => {
      answer({ text: 'Send it.', fallback: null });
    });
    await flush();
    expect(writeText).toHaveBeenCalledWith('Send it.');
    expect(flashOf(card)).toBe('Restyled — on clipboard');
    expect(select.disabled).toBe(false);
    expect(select.options[0]!.textContent).toBe('Use style…');
  });

  it.each([
    ['a rejected restyle', (m: MockHost) => m.fail('reformat_text', 'unknown style: casual'), "Couldn't restyle: unknown style: casual"],
    ['a bare text where the answer belongs', (m: MockHost) => m.answer('reformat_text', 'Fine.'), 'The restyle gave no text; the clipboard is unchanged.'],
    ['an answer that is not text', (m: MockHost) => m.answer('reformat_text', null), 'The restyle gave no text; the clipboard is unchanged.'],
    ['an answer with empty text', (m: MockHost) => m.answer('reformat_text', { text: '', fallback: null }), 'The restyle gave no text; the clipboard is unchanged.'],
  ])('%s leaves the clipboard alone and shows why', async (_name, arrange, message) => {
    arrange(mock);
    await mount([sample('a')]);
    const card = cards()[0]!;
    await choose(card, 'casual');
    await flush();
    expect(mock.calls.filter((c) => c.cmd === 'reformat_text').map((c) => c.args)).toEqual([{ raw: 'raw a', activity: 'casual' }]);
    expect(writeText).not.toHaveBeenCalled();
    expect(flashOf(card)).toBeNull();
    expect(card.querySelector('[role="alert"]')!.textContent).toBe(message);
    expect(card.querySelector('select')!.disabled).toBe(false);

    // The next restyle that works clears the message.
    vi.spyOn(window.__QUILLOMAT__!, 'invoke').mockImplementation(() => Promise.resolve({ text: 'Fine.', fallback: null }));
    await choose(card, 'email');
    await flush();
    expect(writeText).toHaveBeenCalledWith('Fine.');
    expect(card.querySelector('[role="alert"]')).toBeNull();
  });

  it('a style the writing model could not apply says so, and names the light clean-up it copied instead', async () => {
    mock.answer('reformat_text', { text: 'Send it.', fallback: { style: 'light', reason: 'error sending request for url (x): refused' } });
    await mount([sample('a', { raw: 'so um send it' })]);
    const card = cards()[0]!;
    await choose(card, 'email');
    await flush();
    expect(writeText).toHaveBeenCalledWith('Send it.');
    expect(flashOf(card)).toBe('Light clean-up — on clipboard');
    const note = card.querySelector('[role="alert"]') as HTMLElement;
    expect(note.textContent).toBe('"Email" couldn\'t be applied — the writing model gave no usable answer. The light clean-up was copied instead.');
    expect(note.title).toBe('error sending request for url (x): refused');

    // When the clipboard refuses the light text too, the note does not claim it was copied.
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    await choose(card, 'notes');
    await flush();
    expect(card.querySelector('[role="alert"]')!.textContent).toBe(
      '"Notes" couldn\'t be applied — the writing model gave no usable answer. Nothing was copied.',
    );
  });

  it('the empty first entry does nothing, and the same style can be chosen twice', async () => {
    mock.answer('reformat_text', { text: 'raw a', fallback: null });
    await mount([sample('a')]);
    const card = cards()[0]!;
    await choose(card, '');
    expect(mock.calls.some((c) => c.cmd === 'reformat_text')).toBe(false);
    await choose(card, 'raw');
    await flush();
    await choose(card, 'raw');
    await flush();
    expect(mock.calls.filter((c) => c.cmd === 'reformat_text')).toHaveLength(2);
    expect(writeText).toHaveBeenLastCalledWith('raw a');
  });
});
