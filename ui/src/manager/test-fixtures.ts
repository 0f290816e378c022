import { act, fireEvent } from '@testing-library/react';
import type { CatalogModel, LearningSample, MeetingMeta } from '../bridge/types';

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

/** A logged dictation, unlabelled, a minute before `now` unless told otherwise. */
export function learningSample(id: string, extra: Partial<LearningSample> = {}, now = Date.now()): LearningSample {
  return {
    id,
    ts: now - 60_000,
    app: null,
    raw: `raw ${id}`,
    formatted: `formatted ${id}`,
    pasted: `pasted ${id}`,
    seconds: 2,
    hasAudio: false,
    verdict: null,
    correctedText: null,
    ...extra,
  };
}

/** A finished meeting's record, started at `startedAt` (its id follows). */
export function meetingMeta(extra: Partial<MeetingMeta> = {}): MeetingMeta {
  const startedAt = extra.startedAt ?? new Date(2026, 2, 3, 15, 7).getTime();
  return {
    id: `mtg-${startedAt}`,
    startedAt,
    seconds: 0,
    state: 'done',
    hasAudio: false,
    hasSummary: false,
    summaryFailed: false,
    capturedSystemAudio: true,
    ...extra,
  };
}

/** The in-page question that is open, as its title and message, or null. */
export function openQuestion(): [string, string] | null {
  const box = document.querySelector('[role="alertdialog"]');
  if (!box) return null;
  return [box.querySelector('.dialog__title')!.textContent ?? '', box.querySelector('.dialog__message')!.textContent ?? ''];
}

/** Answers the open in-page question with its confirm button (yes) or Cancel. */
export async function answerQuestion(yes: boolean): Promise<void> {
  const buttons = [...document.querySelectorAll('[role="alertdialog"] .dialog__actions button')] as HTMLButtonElement[];
  if (buttons.length !== 2) throw new Error('no question is open');
  await act(async () => {
    fireEvent.click(yes ? buttons[1]! : buttons[0]!);
  });
}
