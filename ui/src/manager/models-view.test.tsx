import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import type { ModelDownloadEvent } from '../bridge/types';
import { ModelsView, completedKey, restartsFromCompleted } from './models-view';
import { CATALOG, GIB, answerQuestion, model, openQuestion } from './test-fixtures';
import type { DownloadMap } from './use-model-downloads';

let mock: MockHost;
const MIB = 1_048_576;

const inst = (id: string, mib = 100) => ({ id, fileName: `${id}.bin`, sizeBytes: mib * MIB });

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
  mock.answer('list_catalog', CATALOG);
  mock.answer('list_installed', [inst('whisper-base-en', 148), inst('whisper-tiny-en', 78), inst('gemma-3-1b', 806)]);
  mock.answer('get_active_models', { whisper: 'whisper-base-en', formatter: 'gemma-3-1b' });
  mock.answer('recommended_tier', { totalRamBytes: 8 * GIB, whisperId: 'whisper-large', formatterId: 'gemma-3-4b' });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__QUILLOMAT__;
});

const NO_DOWNLOADS: DownloadMap = new Map();

async function mount(downloads: DownloadMap = NO_DOWNLOADS) {
  const view = render(<ModelsView downloads={downloads} />);
  await act(async () => {});
  return view;
}

function done(id: string): ModelDownloadEvent {
  return { id, phase: 'done', received: 1, total: 1, message: null };
}

// Each card as "name|chips|foot", group by group.
function cards(group: 'Speech-to-text' | 'Formatter'): string[] {
  const section = [...document.querySelectorAll('.group')].find((g) => g.querySelector('.group__title')?.textContent === group)!;
  return [...section.querySelectorAll('.card')].map((c) => {
    const chips = [...c.querySelectorAll('.card__title .chip')].map((x) => x.textContent).join('+');
    return `${c.querySelector('.card__name')!.textContent}|${chips}|${c.querySelector('.card__foot')!.textContent}`;
  });
}

const sub = () => document.querySelector('.screen__sub')!.textContent;
const stat = () => document.querySelector('.screen__stat')!.textContent;
const banner = () => document.querySelector('.banner--warn')?.textContent ?? null;
const commands = () => mock.calls.map((c) => c.cmd);

function cardOf(name: string) {
  return [...document.querySelectorAll('.card')].find((c) => c.querySelector('.card__name')!.textContent === name)!;
}

async function press(card: string, button: string) {
  await act(async () => {
    const target = [...cardOf(card).querySelectorAll('button')].find((b) => b.textContent === button)!;
    fireEvent.click(target);
  });
}

describe('loading', () => {
  it('loads all four lists and lays out both groups, installed first', async () => {
    await mount();
    expect(commands().sort()).toEqual(['get_active_models', 'list_catalog', 'list_installed', 'recommended_tier']);
    expect(sub()).toBe('Speech-to-text: whisper-base-en · Formatter: gemma-3-1b');
    // 148 + 78 + 806 MB across both kinds.
    expect(stat()).toBe('1.0 GBon disk');
    expect(cards('Speech-to-text')).toEqual([
      'whisper-tiny-en||Use this modelRemove',
      'whisper-base-en|Active|Installed · in useRemove',
      'whisper-large|Recommended|Download',
    ]);
    expect(cards('Formatter')).toEqual(['gemma-3-1b|Active|Installed · in useRemove', 'gemma-3-4b|Recommended|Download']);
    expect(document.querySelector('.group__head .chip')).toBeNull();
    expect(banner()).toBeNull();
  });

  it('names an id missing from the catalog by the id, and a null one "None"', async () => {
    mock.answer('get_active_models', { whisper: 'gone-model', formatter: null });
    mock.answer('list_catalog', [model('a', 'whisper', { displayName: 'Alpha' }), model('x', 'other' as never)]);
    await mount();
    expect(sub()).toBe('Speech-to-text: gone-model · Formatter: None');
    expect(document.querySelector('.group__head .chip')!.textContent).toBe('None — compose off');
    expect(document.querySelectorAll('.card')).toHaveLength(1);
  });

  it('a failed load leaves the empty page: both headings, no cards, "None" and 0 MB', async () => {
    mock.fail('recommended_tier', 'Command recommended_tier not found');
    await mount();
    expect(sub()).toBe('Speech-to-text: None · Formatter: None');
    expect(stat()).toBe('0 MBon disk');
    expect([...document.querySelectorAll('.group__title')].map((t) => t.textContent)).toEqual(['Speech-to-text', 'Formatter']);
    expect(document.querySelectorAll('.card')).toHaveLength(0);
    expect(document.querySelector('.group__head .chip')!.textContent).toBe('None — compose off');
  });
});

describe('card actions', () => {
  it('download and cancel send the id and ignore failures', async () => {
    mock.fail('download_model', 'offline');
    await mount();
    await press('whisper-large', 'Download');
    cleanup();
    await mount(new Map([['gemma-3-4b', { id: 'gemma-3-4b', phase: 'downloading', received: 1, total: 4, message: null }]]));
    await press('gemma-3-4b', 'Cancel');
    expect(mock.calls.filter((c) => c.cmd.endsWith('_model') || c.cmd === 'cancel_download')).toEqual([
      { cmd: 'download_model', args: { id: 'whisper-large' } },
      { cmd: 'cancel_download', args: { id: 'gemma-3-4b' } },
    ]);
  });

  it('activating two models in turn shows one banner and the hint on the newest only', async () => {
    mock.answer('list_installed', [inst('whisper-base-en'), inst('whisper-tiny-en'), inst('whisper-large')]);
    await mount();
    await press('whisper-tiny-en', 'Use this model');
    await press('whisper-large', 'Use this model');
    expect(mock.calls.filter((c) => c.cmd === 'set_active_whisper_model').map((c) => c.args)).toEqual([
      { id: 'whisper-tiny-en' },
      { id: 'whisper-large' },
    ]);
    expect(sub()).toBe('Speech-to-text: whisper-large · Formatter: gemma-3-1b');
    expect(document.querySelectorAll('.banner--warn')).toHaveLength(1);
    expect(banner()).toBe('Your model change takes effect after a restart.Restart now');
    expect(document.querySelectorAll('.card .chip--amber')).toHaveLength(1);
    expect(cardOf('whisper-large').querySelector('.chip--amber')!.textContent).toBe('Restart to apply');

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    });
    expect(commands().at(-1)).toBe('restart_app');
  });

  it('a failed activation changes neither the active model nor the banner', async () => {
    mock.fail('set_active_formatter_model', 'Unknown model');
    mock.answer('list_installed', [inst('gemma-3-1b'), inst('gemma-3-4b')]);
    await mount();
    await press('gemma-3-4b', 'Use this model');
    expect(mock.calls.at(-1)).toEqual({ cmd: 'set_active_formatter_model', args: { id: 'gemma-3-4b' } });
    expect(sub()).toBe('Speech-to-text: whisper-base-en · Formatter: gemma-3-1b');
    expect(banner()).toBeNull();
  });
});

describe('removal', () => {
  it('removes an inactive model without asking and reloads everything', async () => {
    await mount();
    mock.calls.length = 0;
    mock.answer('list_installed', [inst('whisper-base-en', 148), inst('gemma-3-1b', 806)]);
    await press('whisper-tiny-en', 'Remove');
    expect(openQuestion()).toBeNull();
    expect(mock.calls[0]).toEqual({ cmd: 'delete_model', args: { id: 'whisper-tiny-en' } });
    expect(commands().slice(1).sort()).toEqual(['get_active_models', 'list_catalog', 'list_installed', 'recommended_tier']);
    expect(cards('Speech-to-text')[1]).toBe('whisper-tiny-en||Download');
  });

  it('asks in the page before removing the active model; declining sends nothing', async () => {
    const stock = vi.spyOn(window, 'confirm');
    await mount();
    await press('whisper-base-en', 'Remove');
    expect(openQuestion()).toEqual(['Remove whisper-base-en?', 'This model is in use. Remove it anyway?']);
    expect(stock).not.toHaveBeenCalled();
    await answerQuestion(false);
    expect(openQuestion()).toBeNull();
    expect(commands()).not.toContain('delete_model');
  });

  it('confirmed removal of the active speech model names "None" and raises no banner', async () => {
    await mount();
    mock.answer('list_installed', [inst('whisper-tiny-en'), inst('gemma-3-1b')]);
    mock.answer('get_active_models', { whisper: null, formatter: 'gemma-3-1b' });
    await press('whisper-base-en', 'Remove');
    await answerQuestion(true);
    expect(sub()).toBe('Speech-to-text: None · Formatter: gemma-3-1b');
    expect(banner()).toBeNull();
  });

  it('a failed removal skips the reload and keeps the card', async () => {
    mock.fail('delete_model', 'busy');
    await mount();
    mock.calls.length = 0;
    await press('whisper-tiny-en', 'Remove');
    expect(commands()).toEqual(['delete_model']);
    expect(cards('Speech-to-text')[0]).toBe('whisper-tiny-en||Use this modelRemove');
  });
});

describe('finished downloads', () => {
  it.each<[string, string[], string[], string[]]>([
    ['4b done while 1b installed', ['gemma-3-4b'], ['gemma-3-1b', 'gemma-3-4b'], ['gemma-3-4b']],
    ['1b done while 4b installed', ['gemma-3-1b'], ['gemma-3-1b', 'gemma-3-4b'], ['gemma-3-1b']],
    ['both done and installed', ['gemma-3-1b', 'gemma-3-4b'], ['gemma-3-1b', 'gemma-3-4b'], ['gemma-3-1b', 'gemma-3-4b']],
    ['4b done alone', ['gemma-3-4b'], ['gemma-3-4b'], []],
    ['speech model done', ['whisper-large'], ['whisper-large', 'gemma-3-1b', 'gemma-3-4b'], []],
  ])('restart rule: %s', (_name, completed, installedIds, expected) => {
    expect(restartsFromCompleted(completed, new Set(installedIds))).toEqual(expected);
  });

  it('the completed key lists only finished downloads, in map order', () => {
    const map: DownloadMap = new Map([
      ['b', done('b')],
      ['x', { id: 'x', phase: 'error', received: 0, total: 0, message: 'no' }],
      ['a', done('a')],
    ]);
    expect(completedKey(map)).toBe('b,a');
  });

  it('a finished writing model next to its sibling asks for a restart without activating', async () => {
    mock.answer('list_installed', [inst('gemma-3-1b'), inst('gemma-3-4b')]);
    const view = await mount();
    expect(banner()).toBeNull();
    mock.calls.length = 0;
    view.rerender(<ModelsView downloads={new Map([['gemma-3-4b', done('gemma-3-4b')]])} />);
    await act(async () => {});
    expect(commands()).toEqual(['list_installed']);
    expect(banner()).not.toBeNull();
    // Not the active formatter, so its card shows no hint.
    expect(cardOf('gemma-3-4b').querySelector('.chip--amber')).toBeNull();
    expect(sub()).toBe('Speech-to-text: whisper-base-en · Formatter: gemma-3-1b');
  });

  it('a finished speech model refreshes the list but activates nothing', async () => {
    const view = await mount();
    mock.answer('list_installed', [inst('whisper-base-en'), inst('whisper-large')]);
    view.rerender(<ModelsView downloads={new Map([['whisper-large', done('whisper-large')]])} />);
    await act(async () => {});
    expect(cards('Speech-to-text')[1]).toBe('whisper-large||Use this modelRemove');
    expect(sub()).toBe('Speech-to-text: whisper-base-en · Formatter: gemma-3-1b');
    expect(banner()).toBeNull();
  });

  it('coming back forgets activations but re-applies the finished-download rule', async () => {
    mock.answer('list_installed', [inst('gemma-3-1b'), inst('gemma-3-4b'), inst('whisper-tiny-en')]);
    const first = await mount();
    await press('whisper-tiny-en', 'Use this model');
    expect(banner()).not.toBeNull();
    first.unmount();
    await mount();
    expect(banner()).toBeNull();
    cleanup();
    await mount(new Map([['gemma-3-1b', done('gemma-3-1b')]]));
    expect(banner()).not.toBeNull();
  });
});
