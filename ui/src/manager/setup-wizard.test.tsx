import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import type { ModelDownloadEvent } from '../bridge/types';
import { SetupWizard } from './setup-wizard';
import { CATALOG, GIB } from './test-fixtures';
import { useModelDownloads } from './use-model-downloads';

let mock: MockHost;

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
  mock.answer('macos_permissions', { isMacos: false, accessibility: false });
  mock.answer('list_catalog', CATALOG);
  mock.answer('recommended_tier', { totalRamBytes: 16 * GIB, whisperId: 'whisper-base-en', formatterId: 'gemma-3-4b' });
  mock.answer('list_installed', []);
  mock.answer('get_active_models', { whisper: null, formatter: null });
});

afterEach(() => {
  cleanup();
  delete window.__QUILLOMAT__;
});

// The page's own pairing: one downloads map fed by the event, handed to the wizard.
function Harness({ onDone }: { onDone: () => void }) {
  return <SetupWizard downloads={useModelDownloads()} onDone={onDone} />;
}

async function mount() {
  const onDone = vi.fn();
  render(<Harness onDone={onDone} />);
  await act(async () => {});
  return onDone;
}

// The first button of that name: the lead card's, when the fold repeats it.
async function click(name: string) {
  await act(async () => {
    fireEvent.click(screen.getAllByRole('button', { name })[0]!);
  });
}

async function progress(id: string, phase: ModelDownloadEvent['phase']) {
  await act(async () => {
    mock.emit('model-download', { id, phase, received: 0, total: 100, message: null });
  });
}

const callsOf = (cmd: string) => mock.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const stepperLabels = () => [...document.querySelectorAll('.stepper__label')].map((e) => e.textContent);
const current = () => document.querySelector('.stepper__item.is-current')?.textContent;
const cardNames = () => [...document.querySelectorAll('.card__name')].map((e) => e.textContent);

describe('steps', () => {
  it.each([
    [false, ['Welcome', 'Your voice', 'Polish', 'Ready']],
    [true, ['Welcome', 'Permissions', 'Your voice', 'Polish', 'Ready']],
  ])('macOS %s shows its step list', async (isMacos, labels) => {
    mock.answer('macos_permissions', { isMacos, accessibility: false });
    await mount();
    expect(stepperLabels()).toEqual(labels);
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    await click('Get started');
    expect(current()).toBe(labels[1]);
    expect(document.querySelectorAll('.stepper__item.is-done')).toHaveLength(1);
    await click('Back');
    expect(current()).toBe('Welcome');
  });

  it('permission step reports accessibility and asks again on request', async () => {
    mock.answer('macos_permissions', { isMacos: true, accessibility: false });
    await mount();
    await click('Get started');
    expect(document.querySelector('.perm .chip')!.textContent).toBe('Needed');
    mock.answer('macos_permissions', { isMacos: true, accessibility: true });
    await click('Check again');
    expect(document.querySelector('.perm .chip')!.textContent).toBe('On');
    await click('Open Settings');
    expect(callsOf('plugin:opener|open_url')).toHaveLength(1);
  });

  it('cannot leave the voice step until a speech model is active', async () => {
    mock.answer('list_installed', [{ id: 'whisper-base-en', fileName: 'x', sizeBytes: 1 }]);
    await mount();
    await click('Get started');
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', true);
    expect(screen.getByText('Download a voice to keep going')).toBeTruthy();
    expect(cardNames()).toEqual(['whisper-base-en', 'whisper-tiny-en', 'whisper-large']);
    expect(document.querySelector('.more__summary')!.textContent).toBe('Other options (2)');
    await click('Use this model');
    expect(callsOf('set_active_whisper_model')).toEqual([{ id: 'whisper-base-en' }]);
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', false);
    expect(screen.queryByText('Download a voice to keep going')).toBeNull();
  });

  it('an activation that fails keeps the step closed', async () => {
    mock.answer('list_installed', [{ id: 'whisper-base-en', fileName: 'x', sizeBytes: 1 }]);
    mock.fail('set_active_whisper_model', 'settings not initialized');
    await mount();
    await click('Get started');
    await click('Use this model');
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', true);
  });

  it('a failed load leaves the groups empty and the voice step closed', async () => {
    mock.fail('recommended_tier', 'boom');
    mock.answer('get_active_models', { whisper: 'whisper-base-en', formatter: null });
    await mount();
    await click('Get started');
    expect(cardNames()).toEqual([]);
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', true);
  });

  it('skipping clears a writing model that was active before', async () => {
    mock.answer('get_active_models', { whisper: 'whisper-base-en', formatter: 'gemma-3-1b' });
    await mount();
    await click('Get started');
    await click('Continue');
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', false);
    await click('Skip for now');
    expect(callsOf('set_active_formatter_model')).toEqual([{ id: null }]);
    expect(current()).toBe('Ready');
    await click('Back');
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', true);
  });

  it.each([
    ['succeeds', null, 1],
    ['fails', 'settings not initialized', 0],
  ])('finishing when setup completion %s', async (_name, failure, done) => {
    if (failure) mock.fail('complete_setup', failure);
    mock.answer('get_active_models', { whisper: 'whisper-base-en', formatter: null });
    const onDone = await mount();
    await click('Get started');
    await click('Continue');
    await click('Skip for now');
    await click('Start dictating');
    expect(callsOf('complete_setup')).toHaveLength(1);
    expect(onDone).toHaveBeenCalledTimes(done);
    expect(current()).toBe('Ready');
  });
});

describe('downloads', () => {
  it('a finished speech download becomes active when none is', async () => {
    await mount();
    await click('Get started');
    await click('Download');
    expect(callsOf('download_model')).toEqual([{ id: 'whisper-base-en' }]);
    await progress('whisper-base-en', 'downloading');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    mock.answer('list_installed', [{ id: 'whisper-base-en', fileName: 'x', sizeBytes: 1 }]);
    await progress('whisper-base-en', 'done');
    expect(callsOf('set_active_whisper_model')).toEqual([{ id: 'whisper-base-en' }]);
    expect(document.querySelector('.card--active .card__name')!.textContent).toBe('whisper-base-en');
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', false);
    // A repeated "done" for the same model is handled once.
    await progress('whisper-base-en', 'done');
    expect(callsOf('list_installed')).toHaveLength(2);
  });

  it('a finished speech download never replaces the active one', async () => {
    mock.answer('get_active_models', { whisper: 'whisper-tiny-en', formatter: null });
    await mount();
    await click('Get started');
    mock.answer('list_installed', [
      { id: 'whisper-tiny-en', fileName: 'x', sizeBytes: 1 },
      { id: 'whisper-base-en', fileName: 'y', sizeBytes: 1 },
    ]);
    await progress('whisper-base-en', 'done');
    expect(callsOf('set_active_whisper_model')).toEqual([]);
    expect(screen.getByRole('button', { name: 'Use this model' })).toBeTruthy();
  });

  it('a finished writing download waits for the user', async () => {
    mock.answer('get_active_models', { whisper: 'whisper-base-en', formatter: null });
    await mount();
    await click('Get started');
    await click('Continue');
    mock.answer('list_installed', [{ id: 'gemma-3-4b', fileName: 'x', sizeBytes: 1 }]);
    await progress('gemma-3-4b', 'done');
    expect(callsOf('set_active_formatter_model')).toEqual([]);
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', true);
    await click('Use this model');
    expect(callsOf('set_active_formatter_model')).toEqual([{ id: 'gemma-3-4b' }]);
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveProperty('disabled', false);
  });

  it('a download finished before the catalog is known is handled once, without activation', async () => {
    mock.answer('list_catalog', []);
    await mount();
    await progress('whisper-base-en', 'done');
    expect(callsOf('set_active_whisper_model')).toEqual([]);
    expect(callsOf('list_installed')).toHaveLength(2);
  });

  it('a refused download leaves the card offering it', async () => {
    mock.fail('download_model', "This model isn't available yet.");
    await mount();
    await click('Get started');
    await click('Download');
    expect(document.querySelector('.card .card__foot')!.textContent).toBe('Download');
    expect(document.querySelector('.foot-note--err')).toBeNull();
  });
});
