import { useCallback, useEffect, useReducer, useState, type ReactNode } from 'react';
import { useBridgeEvent } from '../bridge/use-event';
import type { EngineStateEvent, MeetingStateEvent, RecordingStateEvent } from '../bridge/types';
import { AUTO_RETURN_MS, COUNTER_TICK_MS, initialOverlay, overlayReducer, partsOf } from './overlay-model';
import { WaveBars } from './wave-bars';
import { PadlockIcon } from './padlock-icon';

function Key({ name }: { name: string }) {
  return <span className="kbd">{name}</span>;
}

function glyphOf(state: string): ReactNode {
  switch (state) {
    case 'idle':
    case 'cancelled':
    case 'error':
    case 'action-error':
    case 'action-none':
      return <span className="dot" />;
    case 'recording':
      return <span className="rec" />;
    case 'command':
    case 'acting':
      return <span className="cmd-dot" />;
    case 'copied':
    case 'action-done':
      return <span className="check">✓</span>;
    default:
      return null;
  }
}

interface StatusInput {
  state: string;
  message: string | null;
  appName: string | null;
  onClipboard: boolean;
  seconds: number;
}

function statusOf({ state, message, appName, onClipboard, seconds }: StatusInput): ReactNode {
  switch (state) {
    case 'idle':
      return (
        <>
          hold <Key name="Ctrl" /> to talk
        </>
      );
    case 'recording':
      return (
        <>
          <b>Listening</b>
          {appName ? ` · ${appName}` : null}
        </>
      );
    case 'transcribing':
      return (
        <>
          <b>Transcribing</b>
          {` · ${seconds}s`}
        </>
      );
    case 'pasting':
      return <b>Writing…</b>;
    case 'copied':
      if (onClipboard) {
        return (
          <>
            On clipboard — <Key name="Ctrl" />+<Key name="V" />
          </>
        );
      }
      return appName ? `Pasted · ${appName}` : 'Pasted';
    case 'cancelled':
      return 'Cancelled';
    case 'error':
      return message ?? "Couldn't transcribe";
    case 'command':
      return <b>Command — listening</b>;
    case 'acting':
      return <b>Working…</b>;
    case 'action-done':
      return 'Done';
    case 'action-error':
      return 'Command failed';
    case 'action-none':
      return 'No action taken';
    default:
      return null;
  }
}

/** The overlay bar of window "main": what dictation and voice commands are doing right now. */
export function OverlayPill() {
  const [model, dispatch] = useReducer(overlayReducer, initialOverlay);
  const [seconds, setSeconds] = useState(0);
  // The meeting mark dims on the recorder's odd seconds, so it moves exactly when a new second is recorded.
  const [meetingDim, setMeetingDim] = useState(false);

  useBridgeEvent(
    'recording-state',
    useCallback((payload: RecordingStateEvent) => dispatch({ type: 'recording-state', payload }), []),
  );
  useBridgeEvent(
    'meeting-state',
    useCallback((payload: MeetingStateEvent) => {
      dispatch({ type: 'meeting-state', payload });
      setMeetingDim(Math.floor(Number(payload?.seconds) || 0) % 2 === 1);
    }, []),
  );
  useBridgeEvent(
    'engine-state',
    useCallback((payload: EngineStateEvent) => dispatch({ type: 'engine-state', payload }), []),
  );

  const { state, entry } = model;

  // Transcribing counter: whole seconds since the state was entered, refreshed four times a second.
  useEffect(() => {
    setSeconds(0);
    if (state !== 'transcribing') return;
    const started = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - started) / 1000)), COUNTER_TICK_MS);
    return () => clearInterval(timer);
    // `entry` changes exactly when a new state is entered.
  }, [entry]);

  useEffect(() => {
    const delay = AUTO_RETURN_MS[state];
    if (delay === undefined) return;
    const timer = setTimeout(() => dispatch({ type: 'auto-return', entry }), delay);
    return () => clearTimeout(timer);
  }, [entry]);

  const parts = partsOf(state);
  const showWarning = model.engineWarning !== null && !model.meetingRecording;

  return (
    <div className="stage">
      <div className={`notch notch--${state}`} role="status" aria-live="polite">
        <div className="notch__top">
          {glyphOf(state)}
          {parts.wave && <WaveBars />}
          <span className="status">
            {statusOf({ state, message: model.message, appName: model.appName, onClipboard: model.onClipboard, seconds })}
          </span>
          {model.meetingRecording && (
            <span className={meetingDim ? 'meeting-dot meeting-dot--dim' : 'meeting-dot'} title="Meeting recording" />
          )}
          {showWarning && <span className="status-dot" title={model.engineWarning ?? undefined} />}
        </div>
        {parts.caption && (
          <div className="notch__cap">
            <div className="notch__cap-inner">
              {model.caption}
              {parts.cursor && <span className="cursor" aria-hidden="true" />}
            </div>
          </div>
        )}
        {parts.footer && (
          <div className="notch__foot">
            <span className="lock">
              <PadlockIcon /> On-device · nothing leaves your machine
            </span>
            <span>
              hold <Key name="Ctrl" /> · <Key name="Esc" /> cancels
            </span>
          </div>
        )}
      </div>
    </div>
  );
}
