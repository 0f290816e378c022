import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ModelDownloadEvent } from '../bridge/types';
import { ModelCard, type ModelCardProps } from './model-card';
import { GIB, model } from './test-fixtures';

afterEach(cleanup);

const base = model('whisper-base-en', 'whisper', { displayName: 'Base', sizeBytes: 1_048_576 * 300, minRamBytes: 8 * GIB });

function dl(phase: ModelDownloadEvent['phase'], received: number, total: number, message: string | null = null): ModelDownloadEvent {
  return { id: base.id, phase, received, total, message };
}

function show(props: Partial<ModelCardProps>) {
  const actions = { onDownload: vi.fn(), onCancel: vi.fn(), onActivate: vi.fn(), onRemove: vi.fn() };
  const { container } = render(
    <ModelCard model={base} installed={false} active={false} recommended={false} {...actions} {...props} />,
  );
  const foot = container.querySelector('.card__foot')!;
  return { card: container.querySelector('.card')!, foot, actions };
}

describe('model card foot', () => {
  it.each<[string, Partial<ModelCardProps>, string]>([
    ['not installed', {}, 'Download'],
    ['canceled download', { download: dl('canceled', 0, 300 * 1_048_576) }, 'Download'],
    ['failed download', { download: dl('error', 0, 1, 'checksum mismatch') }, 'Retry downloadchecksum mismatch'],
    ['failed without a message', { download: dl('error', 0, 1) }, 'Retry downloadDownload failed'],
    ['halfway', { download: dl('downloading', 150 * 1_048_576, 300 * 1_048_576) }, '150 MB / 300 MBCancel'],
    ['checksum', { download: dl('verifying', 300 * 1_048_576, 300 * 1_048_576) }, 'Checking…Cancel'],
    ['unknown total', { download: dl('starting', 0, 0) }, '0 MB / 0 MBCancel'],
    ['installed and in use', { installed: true, active: true }, 'Installed · in useRemove'],
    ['installed, not active', { installed: true }, 'Use this modelRemove'],
    ['installed, nothing to do', { installed: true, onActivate: undefined, onRemove: undefined }, 'Installed'],
    ['installed, needs restart', { installed: true, active: true, restartHint: true, onRemove: undefined }, 'Installed · in useRestart to apply'],
    ['no checksum yet', { model: { ...base, sha256: 'abc' } }, 'Coming soon'],
  ])('%s', (_name, props, text) => {
    expect(show(props).foot.textContent).toBe(text);
  });

  it.each([
    [dl('downloading', 150, 300), '50'],
    [dl('downloading', 50, 0), '0'],
    [dl('downloading', 400, 300), '100'],
    [dl('downloading', 1, 3), '33'],
  ])('bar of %o reads %s%%', (download, now) => {
    const { foot } = show({ download });
    expect(foot.querySelector('[role=progressbar]')!.getAttribute('aria-valuenow')).toBe(now);
  });

  it('routes each button to its own action', () => {
    const failed = show({ download: dl('error', 0, 1, 'x') });
    fireEvent.click(failed.foot.querySelector('button')!);
    expect(failed.actions.onDownload).toHaveBeenCalledOnce();
    cleanup();
    const busy = show({ download: dl('downloading', 1, 2) });
    fireEvent.click(busy.foot.querySelector('button')!);
    expect(busy.actions.onCancel).toHaveBeenCalledOnce();
    expect(busy.actions.onDownload).not.toHaveBeenCalled();
  });
});

describe('model card head', () => {
  it.each<[string, Partial<ModelCardProps>, string[], boolean]>([
    ['active wins over recommended', { active: true, recommended: true, installed: true }, ['Active'], false],
    ['recommended', { recommended: true }, ['Recommended'], false],
    ['memory below the minimum', { totalRam: 4 * GIB }, [], true],
    ['memory equal to the minimum', { totalRam: 8 * GIB }, [], false],
    ['memory unknown (0)', { totalRam: 0 }, [], false],
  ])('%s', (_name, props, chips, stretch) => {
    const { card } = show(props);
    expect([...card.querySelectorAll('.card__title .chip')].map((c) => c.textContent)).toEqual(chips);
    expect(card.querySelector('.card__warn') !== null).toBe(stretch);
    expect(card.classList.contains('card--active')).toBe(props.active === true);
  });

  it('labels the tier, languages and size', () => {
    const { card } = show({ model: { ...model('m', 'whisper', { tier: 'quality', multilingual: true, sizeBytes: 1.5 * GIB }) } });
    expect([...card.querySelectorAll('.tag')].map((t) => t.textContent)).toEqual(['Highest quality', '99 languages', '1.5 GB']);
  });
});
