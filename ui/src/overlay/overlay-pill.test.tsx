import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import { OverlayPill } from './overlay-pill';

let mock: MockHost;

beforeEach(() => {
  vi.useFakeTimers();
  mock = installMockHost(window);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QUILLOMAT__;
});

async function mount() {
  const view = render(<OverlayPill />);
  await act(async () => {}); // let the subscriptions settle
  return view;
}

async function send(event: string, payload: object) {
  await act(async () => {
    mock.emit(event, payload);
  });
}

async function record(payload: object) {
  await send('recording-state', payload);
}

async function wait(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function notch(): HTMLElement {
  return document.querySelector<HTMLElement>('.notch')!;
}

function stateOf(): string {
  const cls = [...notch().classList].find((c) => c.startsWith('notch--'));
  return cls!.slice('notch--'.length);
}

function statusText(): string {
  return document.querySelector('.status')!.textContent ?? '';
}

function glyph(): string | null {
  const top = document.querySelector('.notch__top')!;
  for (const cls of ['dot', 'rec', 'cmd-dot', 'check']) {
    if (top.querySelector(`:scope > .${cls}`)) return cls;
  }
  return null;
}

interface Shown {
  state: string;
  glyph: string | null;
  status: string;
  wave: boolean;
  caption: string | null;
  cursor: boolean;
  footer: boolean;
}

function shown(): Shown {
  const cap = document.querySelector('.notch__cap-inner');
  return {
    state: stateOf(),
    glyph: glyph(),
    status: statusText(),
    wave: document.querySelector('.wave') !== null,
    caption: cap ? cap.textContent : null,
    cursor: document.querySelector('.notch__cap .cursor') !== null,
    footer: document.querySelector('.notch__foot') !== null,
  };
}

type Step = { event?: string; payload: object };

interface StateCase {
  name: string;
  steps: Step[];
  expected: Shown;
  /** Auto-return delay in ms, or null when the state stays until the next event. */
  returnsAfter: number | null;
}

const rec = (payload: object): Step => ({ payload });

const table: StateCase[] = [
  {
    name: 'idle at mount',
    steps: [],
    expected: { state: 'idle', glyph: 'dot', status: 'hold Ctrl to talk', wave: false, caption: null, cursor: false, footer: false },
    returnsAfter: null,
  },
  {
    name: 'recording in a known program',
    steps: [rec({ state: 'recording', app: 'notepad.exe' }), rec({ state: 'recording', text: 'hello there' })],
    expected: { state: 'recording', glyph: 'rec', status: 'Listening · Notepad', wave: true, caption: 'hello there', cursor: true, footer: true },
    returnsAfter: null,
  },
  {
    name: 'recording with an unreadable program',
    steps: [rec({ state: 'recording', app: null })],
    expected: { state: 'recording', glyph: 'rec', status: 'Listening', wave: true, caption: '', cursor: true, footer: true },
    returnsAfter: null,
  },
  {
    name: 'transcribing',
    steps: [rec({ state: 'recording', app: 'code.exe', text: 'draft' }), rec({ state: 'transcribing' })],
    expected: { state: 'transcribing', glyph: null, status: 'Transcribing · 0s', wave: true, caption: 'draft', cursor: true, footer: true },
    returnsAfter: null,
  },
  {
    name: 'pasting',
    steps: [rec({ state: 'recording', app: 'code.exe' }), rec({ state: 'pasting', text: 'Final text.' })],
    expected: { state: 'pasting', glyph: null, status: 'Writing…', wave: true, caption: 'Final text.', cursor: true, footer: true },
    returnsAfter: null,
  },
  {
    name: 'copied into the program read at the key press',
    steps: [
      rec({ state: 'recording', app: 'C:\\Tools\\notepad.exe' }),
      rec({ state: 'transcribing' }),
      rec({ state: 'copied', text: 'Final text.', onClipboard: false }),
    ],
    expected: { state: 'copied', glyph: 'check', status: 'Pasted · Notepad', wave: true, caption: 'Final text.', cursor: true, footer: true },
    returnsAfter: 8000,
  },
  {
    name: 'copied without a program',
    steps: [rec({ state: 'recording', app: null }), rec({ state: 'copied', text: 'x', onClipboard: false })],
    expected: { state: 'copied', glyph: 'check', status: 'Pasted', wave: true, caption: 'x', cursor: true, footer: true },
    returnsAfter: 8000,
  },
  {
    name: 'left on the clipboard, even with a known program',
    steps: [rec({ state: 'recording', app: 'chrome.exe' }), rec({ state: 'copied', text: 'x', onClipboard: true })],
    expected: { state: 'copied', glyph: 'check', status: 'On clipboard — Ctrl+V', wave: true, caption: 'x', cursor: true, footer: true },
    returnsAfter: 8000,
  },
  {
    name: 'cancelled',
    steps: [rec({ state: 'recording', app: null, text: 'abc' }), rec({ state: 'cancelled' })],
    expected: { state: 'cancelled', glyph: 'dot', status: 'Cancelled', wave: false, caption: null, cursor: false, footer: false },
    returnsAfter: 1600,
  },
  {
    name: 'error with its message',
    steps: [rec({ state: 'error', message: 'No speech detected' })],
    expected: { state: 'error', glyph: 'dot', status: 'No speech detected', wave: false, caption: null, cursor: false, footer: false },
    returnsAfter: 3200,
  },
  {
    name: 'error without a message',
    steps: [rec({ state: 'error', message: null })],
    expected: { state: 'error', glyph: 'dot', status: "Couldn't transcribe", wave: false, caption: null, cursor: false, footer: false },
    returnsAfter: 3200,
  },
  {
    name: 'error with an absent message after one that had it',
    steps: [rec({ state: 'error', message: 'first' }), rec({ state: 'recording', app: null }), rec({ state: 'error' })],
    expected: { state: 'error', glyph: 'dot', status: "Couldn't transcribe", wave: false, caption: null, cursor: false, footer: false },
    returnsAfter: 3200,
  },
  {
    name: 'error with an empty message is shown as sent',
    steps: [rec({ state: 'error', message: '' })],
    expected: { state: 'error', glyph: 'dot', status: '', wave: false, caption: null, cursor: false, footer: false },
    returnsAfter: 3200,
  },
  {
    name: 'voice command listening',
    steps: [rec({ state: 'recording', app: null, text: 'old' }), rec({ state: 'command' })],
    expected: { state: 'command', glyph: 'cmd-dot', status: 'Command — listening', wave: true, caption: '', cursor: true, footer: true },
    returnsAfter: null,
  },
  {
    name: 'voice command acting',
    steps: [rec({ state: 'command' }), rec({ state: 'transcribing' }), rec({ state: 'acting', text: 'open github' })],
    expected: { state: 'acting', glyph: 'cmd-dot', status: 'Working…', wave: true, caption: 'open github', cursor: true, footer: true },
    returnsAfter: null,
  },
  {
    name: 'voice command done',
    steps: [rec({ state: 'command' }), rec({ state: 'acting', text: 'open github' }), rec({ state: 'action-done', text: 'Opened github.com' })],
    expected: { state: 'action-done', glyph: 'check', status: 'Done', wave: false, caption: 'Opened github.com', cursor: false, footer: false },
    returnsAfter: 5000,
  },
  {
    name: 'voice command failed',
    steps: [rec({ state: 'command' }), rec({ state: 'action-error', text: "Couldn't open the browser" })],
    expected: { state: 'action-error', glyph: 'dot', status: 'Command failed', wave: false, caption: "Couldn't open the browser", cursor: false, footer: false },
    returnsAfter: 4200,
  },
  {
    name: 'voice command without an action',
    steps: [rec({ state: 'command' }), rec({ state: 'action-none', text: "Couldn't understand that command" })],
    expected: { state: 'action-none', glyph: 'dot', status: 'No action taken', wave: false, caption: "Couldn't understand that command", cursor: false, footer: false },
    returnsAfter: 4200,
  },
  {
    name: 'a command key press that ends without a command',
    steps: [rec({ state: 'command' }), rec({ state: 'idle' })],
    expected: { state: 'idle', glyph: 'dot', status: 'hold Ctrl to talk', wave: false, caption: null, cursor: false, footer: false },
    returnsAfter: null,
  },
  {
    name: 'a state the bar does not know',
    steps: [rec({ state: 'recording', app: 'x.exe', text: 't' }), rec({ state: 'warming-up' })],
    expected: { state: 'warming-up', glyph: null, status: '', wave: false, caption: null, cursor: false, footer: false },
    returnsAfter: null,
  },
];

describe('overlay states', () => {
  it.each(table)('$name', async ({ steps, expected, returnsAfter }) => {
    await mount();
    for (const step of steps) await send(step.event ?? 'recording-state', step.payload);
    expect(shown()).toEqual(expected);

    if (returnsAfter === null) {
      await wait(60_000);
      expect(stateOf()).toBe(expected.state);
    } else {
      await wait(returnsAfter - 1);
      expect(stateOf()).toBe(expected.state);
      await wait(1);
      expect(shown()).toMatchObject({ state: 'idle', glyph: 'dot', status: 'hold Ctrl to talk' });
    }
  });

  it('marks the bar for assistive technology and shows the footer texts', async () => {
    await mount();
    await record({ state: 'recording', app: null });
    expect(notch().getAttribute('role')).toBe('status');
    expect(notch().getAttribute('aria-live')).toBe('polite');
    const [lock, keys] = [...document.querySelectorAll('.notch__foot > span')].map((s) => s.textContent);
    expect(lock).toBe(' On-device · nothing leaves your machine');
    expect(keys).toBe('hold Ctrl · Esc cancels');
    expect(document.querySelectorAll('.notch__foot .kbd')).toHaveLength(2);
    expect(document.querySelector('.wave')!.getAttribute('aria-hidden')).toBe('true');
    expect(document.querySelectorAll('.wave > i')).toHaveLength(14);
  });
});

describe('auto-return timing', () => {
  it('a repeated state keeps the timer of its first entry', async () => {
    await mount();
    await record({ state: 'copied', text: 'a', onClipboard: false });
    await wait(5000);
    await record({ state: 'copied', text: 'a', onClipboard: false });
    await wait(2999);
    expect(stateOf()).toBe('copied');
    await wait(1);
    expect(stateOf()).toBe('idle');
  });

  it('a new press cancels the pending return', async () => {
    await mount();
    await record({ state: 'cancelled' });
    await wait(1000);
    await record({ state: 'recording', app: null });
    await wait(10_000);
    expect(stateOf()).toBe('recording');
  });

  it('leaving and re-entering a state restarts its delay', async () => {
    await mount();
    await record({ state: 'error', message: 'one' });
    await wait(3000);
    await record({ state: 'cancelled' });
    await record({ state: 'error', message: 'two' });
    await wait(3199);
    expect(statusText()).toBe('two');
    await wait(1);
    expect(stateOf()).toBe('idle');
  });

  it('after returning to idle the old caption waits for the next press', async () => {
    await mount();
    await record({ state: 'recording', app: null, text: 'first dictation' });
    await record({ state: 'copied', text: 'First dictation.', onClipboard: false });
    await wait(8000);
    expect(stateOf()).toBe('idle');

    await record({ state: 'transcribing' });
    expect(document.querySelector('.notch__cap-inner')!.textContent).toBe('First dictation.');
    await record({ state: 'recording' });
    expect(document.querySelector('.notch__cap-inner')!.textContent).toBe('');
  });
});

describe('transcribing counter', () => {
  it('shows 0s at once, counts whole seconds, and starts again on the next transcription', async () => {
    await mount();
    await record({ state: 'transcribing' });
    expect(statusText()).toBe('Transcribing · 0s');
    await wait(999);
    expect(statusText()).toBe('Transcribing · 0s');
    await wait(251);
    expect(statusText()).toBe('Transcribing · 1s');
    await wait(1750);
    expect(statusText()).toBe('Transcribing · 3s');

    await record({ state: 'transcribing' }); // a repeat keeps counting
    await wait(250);
    expect(statusText()).toBe('Transcribing · 3s');

    await record({ state: 'pasting' });
    await record({ state: 'transcribing' });
    expect(statusText()).toBe('Transcribing · 0s');
  });

  it('stops when the bar unmounts', async () => {
    const view = await mount();
    await record({ state: 'transcribing' });
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('meeting dot and engine warning', () => {
  const warningDot = () => document.querySelector('.status-dot');
  const meetingDot = () => document.querySelector('.meeting-dot');

  it('shows the warning with its text as the title, and removes it when the engines are fine', async () => {
    await mount();
    expect(warningDot()).toBeNull();
    await send('engine-state', { whisper: true, formatter: 'degraded' });
    expect(warningDot()!.getAttribute('title')).toBe('One writing model is down — quality may vary');
    await send('engine-state', { whisper: false, formatter: 'degraded' });
    expect(warningDot()!.getAttribute('title')).toBe('Speech model not loaded — open Diagnostics');
    await send('engine-state', { whisper: true, formatter: 'ok' });
    expect(warningDot()).toBeNull();
  });

  it('a recording meeting hides the warning until the meeting stops', async () => {
    await mount();
    await send('engine-state', { whisper: false, formatter: 'off' });
    await send('meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds: 3 });
    expect(meetingDot()!.getAttribute('title')).toBe('Meeting recording');
    expect(warningDot()).toBeNull();

    await send('meeting-state', { phase: 'transcribing', meetingId: 'mtg-1', seconds: 0, progress: 0.1 });
    expect(meetingDot()).toBeNull();
    expect(warningDot()!.getAttribute('title')).toBe('Speech model not loaded — open Diagnostics');
  });

  it('the meeting mark dims on the odd seconds the recorder reports, and only then', async () => {
    await mount();
    const seen = [];
    for (const seconds of [0, 1.01, 1.5, 2.02, 3.0]) {
      await send('meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds, progress: null });
      seen.push(meetingDot()!.className);
    }
    const [on, dim] = ['meeting-dot', 'meeting-dot meeting-dot--dim'];
    expect(seen).toEqual([on, dim, dim, on, dim]);
  });

  it('both stay through dictation states and their returns to idle', async () => {
    await mount();
    await send('meeting-state', { phase: 'recording', meetingId: 'mtg-1', seconds: 1 });
    await record({ state: 'error', message: 'No speech detected' });
    await wait(3200);
    expect(stateOf()).toBe('idle');
    expect(meetingDot()).not.toBeNull();
  });
});

describe('subscriptions', () => {
  it('subscribes to the three events once and releases them on unmount', async () => {
    const view = await mount();
    expect(['recording-state', 'meeting-state', 'engine-state'].map((e) => mock.live(e))).toEqual([1, 1, 1]);
    view.unmount();
    await act(async () => {});
    expect(mock.unlistens.map((u) => u.event).sort()).toEqual(['engine-state', 'meeting-state', 'recording-state']);
    expect(mock.emit('recording-state', { state: 'recording' })).toBe(0);
  });

  it('releases a subscription that was still being registered when the bar unmounted', async () => {
    mock.holdListens();
    const view = render(<OverlayPill />);
    view.unmount();
    await act(async () => {});
    expect(mock.unlistens).toEqual([]);

    await act(async () => {
      mock.releaseListens();
    });
    expect(mock.unlistens.map((u) => u.event).sort()).toEqual(['engine-state', 'meeting-state', 'recording-state']);
    expect(['recording-state', 'meeting-state', 'engine-state'].map((e) => mock.live(e))).toEqual([0, 0, 0]);
  });

  it('a refused subscription leaves the bar idle and quiet', async () => {
    mock.failListens();
    await mount();
    expect(shown().state).toBe('idle');
    expect(mock.emit('recording-state', { state: 'recording' })).toBe(0);
  });
});
