import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import type { Diagnostics } from '../bridge/types';
import { DiagnosticsView } from './diagnostics-view';

let mock: MockHost;

const RECORD: Diagnostics = {
  micDevice: 'Desk Mic',
  whisperLoaded: true,
  activeWhisper: null,
  formatterExpected: 'single',
  formatterFast: false,
  formatterQuality: false,
  isMacos: false,
  macosAccessibility: false,
  dictationEnabled: true,
  dictationPaused: false,
  learningEnabled: false,
  historyEnabled: true,
  keepTranscriptOnClipboard: true,
  appVersion: '0.9.1',
};

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
  mock.answer('run_diagnostics', RECORD);
});

afterEach(() => {
  cleanup();
  delete window.__QUILLOMAT__;
});

async function mount() {
  render(<DiagnosticsView />);
  await act(async () => {});
}

async function level(payload: object) {
  await act(async () => {
    mock.emit('mic-level', payload);
  });
}

async function click(name: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });
}

const chips = () => [...document.querySelectorAll('.card__head .chip')].map((c) => `${c.className}:${c.textContent}`);
const micCard = () => document.querySelector('.card')!;
const peakChip = () => micCard().querySelector('.card__foot .chip')?.textContent ?? null;
const barWidth = () => micCard().querySelector<HTMLElement>('.diag__level')?.style.width ?? null;

describe('checks', () => {
  it('shows one card per check from the record', async () => {
    await mount();
    expect(chips()).toEqual([
      'chip chip--green:Desk Mic',
      'chip chip--green:Loaded',
      'chip chip--muted:Not responding',
      'chip chip--green:Active',
    ]);
  });

  it('keeps the placeholder when the first check fails, and the cards when a later one does', async () => {
    mock.fail('run_diagnostics', 'Command run_diagnostics not found');
    await mount();
    expect(document.querySelector('.skel-stack')).not.toBeNull();
    cleanup();
    mock = installMockHost(window, { label: 'manager' });
    mock.answer('run_diagnostics', RECORD);
    await mount();
    mock.fail('run_diagnostics', 'busy');
    await click('Re-run checks');
    expect(chips()).toHaveLength(4);
  });

  it.each([
    ['x11', 'chip chip--green:X11', null],
    ['wayland', 'chip chip--amber:Wayland', 'Quillomat works only with X11 windows.'],
  ] as const)('names the %s session and what it means', async (session, chip, warning) => {
    mock.answer('run_diagnostics', { ...RECORD, displaySession: session });
    await mount();
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.card__title')!.textContent === 'Desktop session')!;
    expect(`${card.querySelector('.chip')!.className}:${card.querySelector('.chip')!.textContent}`).toBe(chip);
    if (warning) expect(card.querySelector('.card__note')!.textContent).toContain(warning);
  });

  it('without a microphone the test cannot start', async () => {
    mock.answer('run_diagnostics', { ...RECORD, micDevice: null });
    await mount();
    expect(chips()[0]).toBe('chip chip--muted:None found');
    expect(screen.getByRole('button', { name: 'Test mic' })).toHaveProperty('disabled', true);
  });
});

describe('microphone test', () => {
  it('follows the levels, keeps the highest as the peak and ends with its verdict', async () => {
    await mount();
    await click('Test mic');
    expect(screen.getByRole('button', { name: 'Listening…' })).toHaveProperty('disabled', true);
    await level({ done: false, level: 0.5 });
    await level({ done: false, level: 0.1 });
    expect(barWidth()).toBe('10%');
    expect(peakChip()).toBeNull();
    await level({ done: false, level: 1.4 });
    expect(barWidth()).toBe('100%');
    await level({ done: true, level: 0 });
    expect(peakChip()).toBe('Peak 140% — healthy');
    expect(screen.getByRole('button', { name: 'Test mic' })).toHaveProperty('disabled', false);

    // A new test starts from nothing.
    await click('Test mic');
    await level({ done: false, level: 0.15 });
    await level({ done: true, level: 0 });
    expect(peakChip()).toBe('Peak 15% — quiet; raise input level');
  });

  it('ends on the last event even when it comes before the command answers', async () => {
    await mount();
    const host = window.__QUILLOMAT__!;
    const original = host.invoke.bind(host);
    let answer!: (v: null) => void;
    vi.spyOn(host, 'invoke').mockImplementation((cmd: string, args?: unknown) =>
      cmd === 'start_mic_test' ? new Promise((r) => (answer = r as (v: null) => void)) : original(cmd, args as never),
    );
    await click('Test mic');
    expect(screen.getByRole('button', { name: 'Listening…' })).toHaveProperty('disabled', true);
    await level({ done: false, level: 0.6 });
    await level({ done: true, level: 0 });
    await act(async () => {
      answer(null);
    });
    expect(screen.getByRole('button', { name: 'Test mic' })).toHaveProperty('disabled', false);
    expect(peakChip()).toBe('Peak 60% — healthy');
  });

  it('shows why a test could not start and stays idle', async () => {
    mock.fail('start_mic_test', 'mic test already running');
    await mount();
    await click('Test mic');
    expect(micCard().querySelector('.card__warn')!.textContent).toBe('mic test already running');
    expect(screen.getByRole('button', { name: 'Test mic' })).toHaveProperty('disabled', false);
  });

  it('shows a device failure and no peak', async () => {
    await mount();
    await click('Test mic');
    await level({ done: false, level: 0, error: 'no default input device' });
    await level({ done: true, level: 0 });
    expect(micCard().querySelector('.card__warn')!.textContent).toBe('no default input device');
    expect(peakChip()).toBeNull();
    expect(barWidth()).toBeNull();
  });
});

describe('report', () => {
  it('copies the report and confirms for a moment', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(Date.UTC(2026, 1, 3, 4, 5, 6, 7)));
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    try {
      await mount();
      await click('Copy diagnostic report');
      const text = writeText.mock.calls[0]![0] as string;
      expect(text.split('\n').slice(0, 5)).toEqual([
        'Quillomat diagnostic report',
        'version: 0.9.1',
        `platform: ${navigator.userAgent}`,
        'generated: 2026-02-03T04:05:06.007Z',
        '',
      ]);
      expect(JSON.parse(text.split('\n').slice(5).join('\n'))).toEqual(RECORD);
      expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(2000);
      });
      expect(screen.getByRole('button', { name: 'Copy diagnostic report' })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a refused clipboard write changes nothing', async () => {
    const writeText = vi.fn().mockRejectedValue(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await mount();
    await click('Copy diagnostic report');
    expect(writeText).toHaveBeenCalledOnce();
    expect(screen.getByRole('button', { name: 'Copy diagnostic report' })).toBeTruthy();
  });
});
