// What the overlay bar shows, as a pure reducer over the three back-end events it follows.
// Timers live in the component; the reducer only records when a new state was entered.
import type { EngineStateEvent, MeetingStateEvent, RecordingStateEvent } from '../bridge/types';

export interface OverlayModel {
  state: string;
  message: string | null;
  caption: string;
  appName: string | null;
  onClipboard: boolean;
  meetingRecording: boolean;
  engineWarning: string | null;
  /** Bumped each time the view enters a different state; timers key on it. */
  entry: number;
}

export const initialOverlay: OverlayModel = {
  state: 'idle',
  message: null,
  caption: '',
  appName: null,
  onClipboard: false,
  meetingRecording: false,
  engineWarning: null,
  entry: 0,
};

/** Milliseconds after entering a state before the bar falls back to idle by itself. */
export const AUTO_RETURN_MS: Readonly<Record<string, number>> = {
  copied: 8000,
  'action-done': 5000,
  error: 3200,
  'action-error': 4200,
  'action-none': 4200,
  cancelled: 1600,
};

export const COUNTER_TICK_MS = 250;

export const ENGINE_WARNINGS = {
  speech: 'Speech model not loaded — open Diagnostics',
  writingOff: 'Writing model unavailable — using light formatting',
  writingDegraded: 'One writing model is down — quality may vary',
} as const;

export type OverlayAction =
  | { type: 'recording-state'; payload: RecordingStateEvent }
  | { type: 'meeting-state'; payload: MeetingStateEvent }
  | { type: 'engine-state'; payload: EngineStateEvent }
  | { type: 'auto-return'; entry: number };

/** "C:\Tools\notepad.exe" -> "Notepad"; "" when nothing is left to show. */
export function formatAppName(name: string): string {
  const base = name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
  const bare = base.toLowerCase().endsWith('.exe') ? base.slice(0, -4) : base;
  if (bare === '') return '';
  const first = String.fromCodePoint(bare.codePointAt(0)!);
  return first.toUpperCase() + bare.slice(first.length);
}

export function engineWarningFor(payload: EngineStateEvent): string | null {
  if (payload.whisper !== true) return ENGINE_WARNINGS.speech;
  if (payload.formatter === 'off') return ENGINE_WARNINGS.writingOff;
  if (payload.formatter === 'degraded') return ENGINE_WARNINGS.writingDegraded;
  return null;
}

function enter(model: OverlayModel, state: string): Pick<OverlayModel, 'state' | 'entry'> {
  // Repeating the current state keeps its timers running from the first entry.
  return { state, entry: state === model.state ? model.entry : model.entry + 1 };
}

export function overlayReducer(model: OverlayModel, action: OverlayAction): OverlayModel {
  switch (action.type) {
    case 'recording-state': {
      const p = action.payload;
      const state = typeof p.state === 'string' ? p.state : String(p.state);
      const freshPress = state === 'recording' || state === 'command';
      const next: OverlayModel = {
        ...model,
        ...enter(model, state),
        message: typeof p.message === 'string' ? p.message : null,
      };
      if (typeof p.text === 'string') next.caption = p.text;
      else if (freshPress) next.caption = '';
      if (state === 'recording' && 'app' in p) {
        next.appName = typeof p.app === 'string' && p.app !== '' ? formatAppName(p.app) : null;
      }
      if (typeof p.onClipboard === 'boolean') next.onClipboard = p.onClipboard;
      return next;
    }
    case 'meeting-state':
      return { ...model, meetingRecording: action.payload.phase === 'recording' };
    case 'engine-state':
      return { ...model, engineWarning: engineWarningFor(action.payload) };
    case 'auto-return':
      // A timer that outlived its state (a newer event arrived first) changes nothing.
      if (action.entry !== model.entry) return model;
      return { ...model, ...enter(model, 'idle') };
  }
}

const DICTATION = new Set(['recording', 'transcribing', 'pasting', 'copied']);
const COMMAND = new Set(['command', 'acting']);
const ACTION_RESULT = new Set(['action-done', 'action-error', 'action-none']);

export interface OverlayParts {
  wave: boolean;
  caption: boolean;
  cursor: boolean;
  footer: boolean;
}

export function partsOf(state: string): OverlayParts {
  const active = DICTATION.has(state) || COMMAND.has(state);
  const result = ACTION_RESULT.has(state);
  return { wave: active, caption: active || result, cursor: active, footer: active };
}
