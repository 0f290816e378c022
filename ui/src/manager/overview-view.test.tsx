import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import type { LearningSample } from '../bridge/types';
import { DAY_MS } from './overview-figures';
import { OverviewView } from './overview-view';
import { learningSample } from './test-fixtures';

let mock: MockHost;
let onReview: ReturnType<typeof vi.fn>;
let onHistory: ReturnType<typeof vi.fn>;

const ofWords = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');

// This week: 150 words in 60 s, one of two reviewed samples fixed (9 of 10 words right).
// The week before: 100 words in 60 s, its one reviewed sample right.
function samples(): LearningSample[] {
  const now = Date.now();
  return [
    learningSample('a', { ts: now - 60_000, pasted: ofWords(140), seconds: 50, app: 'thunderbird.exe' }),
    learningSample('b', { ts: now - 2 * DAY_MS, pasted: ofWords(10), seconds: 10, verdict: 'fixed', correctedText: `${ofWords(9)} extra` }),
    learningSample('c', { ts: now - 8 * DAY_MS, pasted: ofWords(100), seconds: 60, verdict: 'correct' }),
  ];
}

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
  mock.answer('list_samples', samples());
  mock.answer('get_preferences', { learningEnabled: true });
  mock.answer('audio_stats', { clips: 1, bytes: 3 * 1_048_576 });
  onReview = vi.fn();
  onHistory = vi.fn();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QUILLOMAT__;
});

async function mount() {
  render(<OverviewView onReview={onReview as () => void} onHistory={onHistory as () => void} />);
  await act(async () => {});
}

const text = (sel: string) => document.querySelector(sel)?.textContent ?? null;
const tiles = () =>
  [...document.querySelectorAll('.dstat')].map((t) => [
    t.querySelector('.dstat__val')!.textContent,
    t.querySelector('.dstat__lbl')!.textContent,
    t.querySelector('.dstat__delta')?.className.replace('dstat__delta ', '') ?? null,
    t.querySelector('.dstat__delta')?.textContent ?? null,
  ]);
const loads = () => mock.calls.filter((c) => c.cmd === 'list_samples').length;

describe('loading', () => {
  it('asks for samples, preferences and clip figures at once, and waits for the first two', async () => {
    mock.fail('get_preferences', 'settings not initialized');
    render(<OverviewView onReview={onReview as () => void} />);
    expect(mock.calls.map((c) => c.cmd).sort()).toEqual(['audio_stats', 'get_preferences', 'list_samples']);
    await act(async () => {});
    expect(document.querySelector('.skel-stack')).not.toBeNull();
  });

  it('without clip figures it only drops the foot line', async () => {
    mock.fail('audio_stats', 'Command audio_stats not found');
    await mount();
    expect(text('.screen__title')).toBe('Overview');
    expect(document.querySelector('.dash-foot')).toBeNull();
  });

  it.each([
    ['copied', 2],
    ['idle', 2],
    ['recording', 1],
  ])('reloads everything 500 ms after "%s"', async (state, want) => {
    await mount();
    vi.useFakeTimers();
    await act(async () => {
      mock.emit('recording-state', { state });
      vi.advanceTimersByTime(500);
    });
    expect(loads()).toBe(want);
    expect(mock.calls.filter((c) => c.cmd === 'audio_stats')).toHaveLength(want);
  });
});

describe('empty dashboard', () => {
  it.each([
    [true, 'Nothing recorded yet', 'Open Review'],
    // Without learning the card speaks of learning, and names Review's own button.
    [false, 'Learning is off', 'Enable learning in Review'],
  ])('learning %s', async (learning, title, button) => {
    mock.answer('list_samples', []);
    mock.answer('get_preferences', { learningEnabled: learning });
    await mount();
    expect(text('.screen__sub')).toBe('Measured on this device — never uploaded');
    expect(text('.dash-badge')).toBe(' 100% local');
    expect(text('.panel__title')).toBe(title);
    expect(document.querySelector('.dstats, .dash-range')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(onReview).toHaveBeenCalledTimes(1);
  });
});

describe('full dashboard', () => {
  it('shows the week against the week before, and all time without changes', async () => {
    await mount();
    expect(text('.screen__sub')).toBe('Your week — measured on this device, never uploaded');
    expect([...document.querySelectorAll('[role=tab]')].map((t) => `${t.textContent}:${t.getAttribute('aria-selected')}:${t.className}`)).toEqual([
      'Week:true:on',
      'Month:false:',
      'All time:false:',
    ]);
    expect(tiles()).toEqual([
      ['150', 'Words dictated', 'is-up', '▲ 50%'],
      ['150', 'Words / min', 'is-up', '▲ 50%'],
      ['3m', 'Time saved vs typing', 'is-up', '▲ 83%'], // 165 s saved against 90 s
      ['90%', 'Accuracy', 'is-down', '▼ 10 pts'],
    ]);
    fireEvent.click(screen.getByRole('tab', { name: 'All time' }));
    expect(text('.screen__sub')).toBe('Your history — measured on this device, never uploaded');
    expect(tiles().map((t) => t[3])).toEqual([null, null, null, null]);
    expect(tiles()[0]![0]).toBe('250');
    fireEvent.click(screen.getByRole('tab', { name: 'Month' }));
    expect(text('.screen__sub')).toBe('Your month — measured on this device, never uploaded');
    expect(tiles().map((t) => t[3])).toEqual([null, null, null, null]);
  });

  it('lists recent dictations with their program, and invites a review', async () => {
    await mount();
    const rows = [...document.querySelectorAll('.drow')].map((r) => [...r.children].map((c) => `${c.className}:${c.textContent}`));
    expect(rows[0]).toEqual(['badge mail:Thunderbird', `drow__b:${ofWords(140)}`, 'drow__w:1m']);
    expect(rows.map((r) => r[0])).toEqual(['badge mail:Thunderbird', 'badge:note', 'badge:note']);
    expect(text('.dash-cta__title')).toBe('Teach Quillomat in ~1 minute');
    expect(text('.dash-cta__sub')).toBe('Reviewing your 1 most useful dictation sharpens its accuracy — 2 of 3 done so far.');
    expect((document.querySelector('.dash-bar__fill') as HTMLElement).style.width).toBe('67%');
    expect(text('.dash-foot')).toBe(' 1 clips · 3 MB · all on this computer');
    // "View all" under the recent dictations opens the full list of them: History.
    fireEvent.click(screen.getByRole('button', { name: 'View all →' }));
    expect(onHistory).toHaveBeenCalledTimes(1);
    expect(onReview).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Review top 1' }));
    expect(onReview).toHaveBeenCalledTimes(1);
  });

  it('drops the invitation once every dictation is reviewed', async () => {
    mock.answer('list_samples', samples().map((s) => ({ ...s, verdict: 'correct' })));
    await mount();
    expect(document.querySelector('.dash-cta')).toBeNull();
  });
});
