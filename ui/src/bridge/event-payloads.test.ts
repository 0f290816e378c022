import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import { listen } from './bridge';
import { readablePayload } from './event-payloads';
import type { EventName } from './types';

// What the back end sends (the payload builders of each subsystem), and what it never does.
const sent: Record<EventName, unknown[]> = {
  'recording-state': [
    { state: 'idle' },
    { state: 'error', message: 'No speech detected' },
    { state: 'recording', app: null },
    { state: 'recording', app: 'gedit' },
    { state: 'transcribing', text: '' },
    { state: 'copied', text: 'Meet me at noon.', onClipboard: false },
  ],
  'engine-state': [{ whisper: true, formatter: 'ok' }, { whisper: false, formatter: 'degraded' }],
  'meeting-state': [
    { phase: 'recording', meetingId: 'm1', seconds: 1.5, progress: null },
    { phase: 'transcribing', meetingId: 'm1', seconds: 60, progress: 0.3333333432674408 },
    { phase: 'error', meetingId: null, seconds: 0, error: 'disk full' },
    { phase: 'done', meetingId: 'm1', seconds: null },
    { phase: 'transcribing', meetingId: 'm1', seconds: 60, progress: 0.5, warning: 'Only your side was transcribed' },
  ],
  'model-download': [
    { id: 'whisper-base-en', phase: 'downloading', received: 60, total: 148, message: null },
    { id: 'gemma-3-1b', phase: 'error', received: 0, total: 1, message: 'checksum mismatch' },
  ],
  'mic-level': [{ level: 0.5, done: false }, { level: 0, done: true, error: 'no microphone' }],
  'update-available': [{ version: '1.6.0' }, { version: '' }],
  'model-problem': [null, { id: null, message: 'x.bin cannot be used' }, { id: 'whisper-base-en', message: 'x' }],
};

const never: Record<EventName, unknown[]> = {
  'recording-state': [null, 5, 'copied', [], {}, { state: 5 }, { state: 'copied', text: 7 }, { state: 'x', app: 1 }],
  'engine-state': [null, 'ok', [], { whisper: 'yes' }, { formatter: 1 }],
  'meeting-state': [null, {}, { phase: 1 }, { phase: 'done', meetingId: 5 }, { phase: 'x', seconds: 'long' }, { phase: 'transcribing', warning: 7 }],
  'model-download': [
    null,
    {},
    { id: 'x', phase: 'done' },
    { id: 'x', phase: 'done', received: '1', total: 1, message: null },
    { id: 'x', phase: 'exploded', received: 1, total: 1, message: null },
    { id: 5, phase: 'done', received: 1, total: 1, message: null },
  ],
  'mic-level': [null, { done: false }, { done: 'no', level: 1 }, { done: false, level: NaN }],
  'update-available': [null, {}, { version: 2 }, '1.0'],
  'model-problem': [undefined, 5, {}, { id: null }, { id: 3, message: 'x' }],
};

describe('readablePayload', () => {
  it.each(Object.keys(sent) as EventName[])('takes what the back end sends as %s', (event) => {
    for (const p of sent[event]) expect(readablePayload(event, p), JSON.stringify(p)).toBe(true);
  });

  it.each(Object.keys(never) as EventName[])('drops a %s payload the views cannot read', (event) => {
    for (const p of never[event]) expect(readablePayload(event, p), JSON.stringify(p)).toBe(false);
  });

  it("leaves other events' payloads to their listeners", () => {
    expect(readablePayload('ping', null)).toBe(true);
    expect(readablePayload('toString', null)).toBe(true);
  });
});

describe('listen', () => {
  let mock: MockHost;
  beforeEach(() => {
    mock = installMockHost(window, { label: 'manager' });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => {
    delete window.__QUILLOMAT__;
    vi.restoreAllMocks();
  });

  it('hands on only the payloads the views can read, and keeps listening after a bad one', async () => {
    const seen: unknown[] = [];
    await listen('model-download', (p) => seen.push(p));
    mock.emit('model-download', null);
    mock.emit('model-download', { id: 'x' });
    const good = { id: 'x', phase: 'done', received: 1, total: 1, message: null };
    mock.emit('model-download', good);
    expect(seen).toEqual([good]);
    expect(console.warn).toHaveBeenCalledTimes(2);
  });
});
