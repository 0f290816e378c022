import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge/bridge';
import {
  cancelMeeting,
  deleteMeeting,
  getMeeting,
  getMeetingState,
  listMeetings,
  macosPermissions,
  retryMeetingSummary,
  startMeeting,
  stopMeeting,
} from '../bridge/commands';
import type { MeetingDetail, MeetingMeta } from '../bridge/types';
import { useBridgeEvent } from '../bridge/use-event';
import { SkeletonLoader } from '../components/skeleton-loader';
import { roundHalfUp } from '../lib/round';
import {
  canOpen,
  detailSubtitle,
  formatClock,
  formatMeetingDate,
  hasSummaryText,
  meetingMarkdown,
  meetingRowNote,
  speaker,
} from './meeting-format';
import { useCopyFlash } from './use-copy-flash';

const COPIED_MS = 1_500;
const ignore = () => undefined;

type Copied = 'summary' | 'transcript' | null;

interface DetailProps {
  detail: MeetingDetail;
  summarizing: boolean;
  copied: Copied;
  deletePending: boolean;
  onBack: () => void;
  onSummarize: () => void;
  onCopy: (which: 'summary' | 'transcript') => void;
  onAskDelete: () => void;
  onKeep: () => void;
  onDelete: () => void;
}

function MeetingDetailScreen({ detail, summarizing, copied, deletePending, ...on }: DetailProps) {
  const { meta, transcript } = detail;
  const summaryLabel = (idle: string) => (summarizing ? 'Summarizing…' : idle);
  const summaryDisabled = summarizing || transcript.length === 0;

  return (
    <div className="screen">
      <div className="screen__head">
        <div>
          <h1 className="screen__title">Meeting</h1>
          <p className="screen__sub">{detailSubtitle(meta)}</p>
        </div>
        <button type="button" className="btn btn--ghost" onClick={on.onBack}>
          ← All meetings
        </button>
      </div>

      {hasSummaryText(detail) ? (
        <div className="card meeting__summary">
          <div className="card__head">
            <h2 className="card__name">Summary</h2>
            <div className="row">
              <button
                type="button"
                className="btn btn--sm btn--ghost"
                title="Re-run the summary from the transcript — replaces this one"
                disabled={summaryDisabled}
                onClick={on.onSummarize}
              >
                {summaryLabel('Regenerate')}
              </button>
              <button type="button" className="btn btn--sm btn--ghost" onClick={() => on.onCopy('summary')}>
                {copied === 'summary' ? 'Copied ✓' : 'Copy'}
              </button>
            </div>
          </div>
          <pre className="meeting__summary-text">{detail.summary}</pre>
        </div>
      ) : meta.state === 'interrupted' ? (
        <div className="card card__note">
          <p>No summary for this meeting — it was interrupted before processing finished.</p>
        </div>
      ) : (
        <div className="card card__note">
          <p>
            {meta.summaryFailed ? "The summary couldn't be written this time — the transcript is safe." : 'No summary for this meeting yet.'}{' '}
            <button type="button" className="btn btn--sm" disabled={summaryDisabled} onClick={on.onSummarize}>
              {summaryLabel('Write summary')}
            </button>
          </p>
        </div>
      )}

      <div className="card">
        <div className="card__head">
          <h2 className="card__name">Transcript</h2>
          <button type="button" className="btn btn--sm btn--ghost" onClick={() => on.onCopy('transcript')}>
            {copied === 'transcript' ? 'Copied ✓' : 'Copy as markdown'}
          </button>
        </div>
        {transcript.length === 0 ? (
          <p className="card__note">No speech was detected in this recording.</p>
        ) : (
          <div className="meeting__transcript">
            {transcript.map((e, i) => (
              <div key={i} className="meeting__utterance">
                <span className="meeting__t">{formatClock(e.t)}</span>
                <span className={e.who === 'you' ? 'chip chip--teal' : 'chip chip--muted'}>{speaker(e.who)}</span>
                <span className="meeting__text">{e.text}</span>
              </div>
            ))}
          </div>
        )}
      </div>

      <div className="meeting__foot">
        {deletePending ? (
          <>
            <span className="screen__sub">Delete this meeting and its transcript?</span>
            <button type="button" className="btn btn--sm btn--danger" onClick={on.onDelete}>
              Delete
            </button>
            <button type="button" className="btn btn--sm btn--ghost" onClick={on.onKeep}>
              Keep
            </button>
          </>
        ) : (
          <button type="button" className="btn btn--sm btn--ghost" onClick={on.onAskDelete}>
            Delete meeting
          </button>
        )}
      </div>
    </div>
  );
}

function Controls({ phase, seconds, progress, onStart, onStop, onCancel }: {
  phase: string;
  seconds: number;
  progress: number | null;
  onStart: () => void;
  onStop: () => void;
  onCancel: () => void;
}) {
  if (phase === 'recording') {
    return (
      <div className="card meeting__live">
        <span className="meeting__dot" aria-hidden="true" />
        <div className="meeting__live-info">
          <div className="card__title">{`Recording · ${formatClock(seconds)}`}</div>
          <p className="card__note">Capturing your mic and the meeting's audio. Dictation still works.</p>
        </div>
        <div className="meeting__live-actions">
          <button type="button" className="btn btn--primary" onClick={onStop}>
            Stop
          </button>
          <button type="button" className="btn btn--ghost" onClick={onCancel}>
            Cancel
          </button>
        </div>
      </div>
    );
  }
  if (phase === 'transcribing' || phase === 'summarizing') {
    const percent = progress === null ? 0 : roundHalfUp(progress * 100);
    return (
      <div className="card meeting__live">
        <div className="meeting__live-info">
          <div className="card__title">{phase === 'transcribing' ? 'Transcribing…' : 'Writing the summary…'}</div>
          <div className="meeting__bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <i style={{ width: `${percent}%` }} />
          </div>
        </div>
      </div>
    );
  }
  return (
    <div className="meeting__start">
      <button type="button" className="btn btn--primary btn--lg" onClick={onStart}>
        ● Record meeting
      </button>
      <p className="screen__sub">
        or press <b>Alt+Shift+M</b> from any app
      </p>
    </div>
  );
}

/** Records meetings and shows what came of them: the list, and one meeting's summary and transcript. */
export function MeetingsView() {
  const [onMac, setOnMac] = useState<boolean | null>(null);
  const [meetings, setMeetings] = useState<MeetingMeta[] | null>(null);
  const [phase, setPhase] = useState('idle');
  const [seconds, setSeconds] = useState(0);
  const [progress, setProgress] = useState<number | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [open, setOpen] = useState<MeetingDetail | null>(null);
  const [deletePending, setDeletePending] = useState<string | null>(null);
  const copyFlash = useCopyFlash<'summary' | 'transcript'>(COPIED_MS);
  const mounted = useRef(true);
  const keptWarning = useRef(false);

  const readList = useCallback(() => {
    listMeetings().then((l) => mounted.current && Array.isArray(l) && setMeetings(l), ignore);
  }, []);

  const openMeeting = useCallback((id: string) => {
    getMeeting(id).then((d) => mounted.current && d && typeof d === 'object' && d.meta && setOpen(d), ignore);
  }, []);

  useEffect(() => {
    mounted.current = true;
    macosPermissions().then(
      (p) => mounted.current && setOnMac(p?.isMacos === true),
      () => mounted.current && setOnMac(false),
    );
    getMeetingState().then((s) => {
      if (!mounted.current || !s || typeof s.phase !== 'string') return;
      setPhase(s.phase);
      setSeconds(Number(s.seconds) || 0);
    }, ignore);
    readList();
    return () => {
      mounted.current = false;
    };
  }, [readList]);

  useBridgeEvent('meeting-state', (p) => {
    if (typeof p?.phase !== 'string') return;
    setPhase(p.phase);
    setSeconds(Number(p.seconds) || 0);
    setProgress(typeof p.progress === 'number' ? p.progress : null);
    if (p.phase === 'error') {
      setWarning(p.error || 'Something went wrong.');
      // A failure in the middle of processing (the other side's track could not be transcribed) lets the run go
      // on to "done"; the warning stays until the next recording, or the finished meeting would look whole.
      keptWarning.current = phase === 'transcribing' || phase === 'summarizing';
      readList();
    } else if (!keptWarning.current || p.phase === 'recording') {
      keptWarning.current = false;
      setWarning(null);
    }
    if (p.phase === 'done') {
      readList();
      // The finished meeting opens by itself, whichever screen is showing.
      if (p.meetingId) openMeeting(p.meetingId);
    }
  });

  const start = () => {
    startMeeting().catch((e: unknown) => mounted.current && setWarning(errorText(e)));
  };

  // A refused stop has already sent the phase back to idle; only its answer says why.
  const stop = () => {
    stopMeeting().catch((e: unknown) => mounted.current && setWarning(errorText(e)));
  };

  const cancel = () => {
    cancelMeeting().then(readList, ignore);
  };

  const summarize = () => {
    if (!open) return;
    keptWarning.current = false;
    setWarning(null);
    retryMeetingSummary(open.meta.id).catch((e: unknown) => mounted.current && setWarning(errorText(e)));
  };

  const copy = (which: 'summary' | 'transcript') => {
    if (open) copyFlash.copy(which === 'summary' ? (open.summary ?? '') : meetingMarkdown(open), which);
  };

  const remove = () => {
    const id = deletePending;
    if (id === null) return;
    deleteMeeting(id).then(() => {
      if (!mounted.current) return;
      setOpen(null);
      setDeletePending(null);
      readList();
    }, ignore);
  };

  if (onMac === null || meetings === null) return <SkeletonLoader />;

  if (open) {
    return (
      <MeetingDetailScreen
        detail={open}
        summarizing={phase === 'summarizing'}
        copied={copyFlash.shown}
        deletePending={deletePending === open.meta.id}
        onBack={() => setOpen(null)}
        onSummarize={summarize}
        onCopy={copy}
        onAskDelete={() => setDeletePending(open.meta.id)}
        onKeep={() => setDeletePending(null)}
        onDelete={remove}
      />
    );
  }

  return (
    <div className="screen">
      <div className="screen__head">
        <div>
          <h1 className="screen__title">Meetings</h1>
          <p className="screen__sub">Record a meeting, get a transcript and summary — everything stays on this computer.</p>
        </div>
      </div>
      <div>
        {onMac ? (
          <div className="card card__note">
            Meeting capture isn't available on your Mac yet — it's coming in a later update. Dictation works as usual.
          </div>
        ) : (
          <Controls
            phase={phase}
            seconds={seconds}
            progress={progress}
            onStart={start}
            onStop={stop}
            onCancel={cancel}
          />
        )}
        {warning !== null && <div className="card card__warn">{warning}</div>}
      </div>
      {meetings.length === 0 ? (
        !onMac && (
          <div className="card card__note">
            Record your first meeting — the transcript and summary are built right here, and nothing leaves this computer.
          </div>
        )
      ) : (
        <div className="cards meeting__list">
          {meetings.map((m) => (
            <button key={m.id} type="button" className="card meeting__row" onClick={() => canOpen(m) && openMeeting(m.id)}>
              <span className="card__name">{formatMeetingDate(m.startedAt)}</span>
              <span className="card__note">{meetingRowNote(m)}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
