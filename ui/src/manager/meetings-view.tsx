import { memo, useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { errorText } from '../bridge/bridge';
import {
  cancelMeeting,
  deleteMeeting,
  getMeeting,
  getMeetingState,
  listMeetings,
  macosPermissions,
  retryMeetingSummary,
  showMeetingFolder,
  startMeeting,
  stopMeeting,
} from '../bridge/commands';
import type { MeetingDetail, MeetingMeta } from '../bridge/types';
import { useBridgeEvent } from '../bridge/use-event';
import { SkeletonLoader } from '../components/skeleton-loader';
import { roundHalfUp } from '../lib/round';
import {
  canOpen,
  deleteQuestion,
  detailSubtitle,
  emptyTranscriptNote,
  formatClock,
  formatMeetingDate,
  hasSummaryText,
  meetingMarkdown,
  meetingRowNote,
  noSummaryNote,
  speaker,
} from './meeting-format';
import { useCopyFlash } from './use-copy-flash';

const COPIED_MS = 1_500;
const ignore = () => undefined;

type Copied = 'summary' | 'transcript' | null;

/** A warning and the meeting it concerns (none for a failed start or toggle). */
interface Warning {
  text: string;
  meetingId: string | null;
}

// The recording mark dims on odd seconds: it moves only when the recorder reports another second, so it costs one
// small repaint a second (a running CSS animation redraws every frame) and stops when the recording does.
const dimOnOddSecond = (seconds: number) => Math.floor(Number(seconds) || 0) % 2 === 1;

interface DetailProps {
  detail: MeetingDetail;
  summarizing: boolean;
  copied: Copied;
  deletePending: boolean;
  warning: string | null;
  onBack: () => void;
  onSummarize: () => void;
  onCopy: (which: 'summary' | 'transcript') => void;
  onShowFolder: () => void;
  onAskDelete: () => void;
  onKeep: () => void;
  onDelete: () => void;
}

function MeetingDetailScreen({ detail, summarizing, copied, deletePending, warning, ...on }: DetailProps) {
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

      {warning !== null && <div className="card card__warn">{warning}</div>}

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
          <p>{noSummaryNote(meta)}</p>
        </div>
      ) : (
        <div className="card card__note">
          <p>
            {noSummaryNote(meta)}{' '}
            <button type="button" className="btn btn--sm" disabled={summaryDisabled} onClick={on.onSummarize}>
              {summaryLabel('Write summary')}
            </button>
          </p>
        </div>
      )}

      {meta.hasAudio && detail.folder && (
        <div className="card card__note meeting__audio">
          <p>
            {meta.state === 'interrupted' ? 'The audio recorded until then is kept in ' : 'The audio is kept in '}
            <span className="meeting__path">{detail.folder}</span>
          </p>
          <button type="button" className="btn btn--sm" onClick={on.onShowFolder}>
            Show folder
          </button>
        </div>
      )}

      <div className="card">
        <div className="card__head">
          <h2 className="card__name">Transcript</h2>
          {transcript.length > 0 && (
            <button type="button" className="btn btn--sm btn--ghost" onClick={() => on.onCopy('transcript')}>
              {copied === 'transcript' ? 'Copied ✓' : 'Copy as markdown'}
            </button>
          )}
        </div>
        {transcript.length === 0 ? (
          <p className="card__note">{emptyTranscriptNote(meta)}</p>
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
            <span className="screen__sub">{deleteQuestion(detail)}</span>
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

interface RowProps {
  meta: MeetingMeta;
  // The running clock when this is the meeting being recorded.
  liveSeconds?: number;
  onOpen: (m: MeetingMeta) => void;
}

// Memoised: while a meeting records, the view is drawn again each second, and only the live row has changed.
const MeetingRow = memo(function MeetingRow({ meta, liveSeconds, onOpen }: RowProps) {
  const live = liveSeconds !== undefined;
  return (
    <button type="button" className={live ? 'card meeting__row meeting__row--live' : 'card meeting__row'} onClick={() => onOpen(meta)}>
      <span className="card__name">{formatMeetingDate(meta.startedAt)}</span>
      <span className="card__note">{meetingRowNote(meta, liveSeconds)}</span>
    </button>
  );
});

interface ControlsProps {
  phase: string;
  seconds: number;
  progress: number | null;
  cancelPending: boolean;
  liveCard: RefObject<HTMLDivElement | null>;
  onStart: () => void;
  onStop: () => void;
  onAskCancel: () => void;
  onKeepRecording: () => void;
  onCancel: () => void;
}

function Controls({ phase, seconds, progress, cancelPending, liveCard, ...on }: ControlsProps) {
  if (phase === 'recording') {
    return (
      <div className="card meeting__live" ref={liveCard}>
        <span className={dimOnOddSecond(seconds) ? 'meeting__dot meeting__dot--dim' : 'meeting__dot'} aria-hidden="true" />
        <div className="meeting__live-info">
          <div className="card__title">{`Recording · ${formatClock(seconds)}`}</div>
          <p className="card__note">
            {cancelPending
              ? 'Discard this recording? Its audio is deleted and nothing is transcribed.'
              : "Capturing your mic and the meeting's audio. Dictation still works."}
          </p>
        </div>
        <div className="meeting__live-actions">
          {/* Keyed, so the question's buttons are new ones: the keyboard lands on "Keep recording", never on a
              "Discard" that took the place of a focused "Stop". */}
          {cancelPending ? (
            <>
              <button key="discard" type="button" className="btn btn--danger" onClick={on.onCancel}>
                Discard
              </button>
              <button key="keep" type="button" className="btn btn--ghost" onClick={on.onKeepRecording} autoFocus>
                Keep recording
              </button>
            </>
          ) : (
            <>
              <button key="stop" type="button" className="btn btn--primary" onClick={on.onStop}>
                Stop
              </button>
              <button key="cancel" type="button" className="btn btn--ghost" onClick={on.onAskCancel}>
                Cancel
              </button>
            </>
          )}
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
      <button type="button" className="btn btn--primary btn--lg" onClick={on.onStart}>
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
  const [liveId, setLiveId] = useState<string | null>(null);
  const [warning, setWarning] = useState<Warning | null>(null);
  const [open, setOpen] = useState<MeetingDetail | null>(null);
  const [deletePending, setDeletePending] = useState<string | null>(null);
  const [cancelPending, setCancelPending] = useState(false);
  const copyFlash = useCopyFlash<'summary' | 'transcript'>(COPIED_MS);
  const mounted = useRef(true);
  // A warning that the work went on from stays through the rest of the run, until the next recording.
  const keptWarning = useRef(false);
  const liveCard = useRef<HTMLDivElement | null>(null);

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
      setLiveId(s.phase === 'recording' && typeof s.meetingId === 'string' ? s.meetingId : null);
    }, ignore);
    readList();
    return () => {
      mounted.current = false;
    };
  }, [readList]);

  useBridgeEvent('meeting-state', (p) => {
    if (typeof p?.phase !== 'string') return;
    const id = typeof p.meetingId === 'string' ? p.meetingId : null;
    setPhase(p.phase);
    setSeconds(Number(p.seconds) || 0);
    setProgress(typeof p.progress === 'number' ? p.progress : null);
    if (p.phase === 'recording') {
      // A new recording starts with the list as it is; its row is the one now live.
      if (id !== liveId) readList();
      setLiveId(id);
    } else {
      setLiveId(null);
      setCancelPending(false);
    }
    if (p.phase === 'error') {
      keptWarning.current = false;
      setWarning({ text: p.error || 'Something went wrong.', meetingId: id });
      readList();
    } else if (typeof p.warning === 'string' && p.warning !== '') {
      keptWarning.current = true;
      setWarning({ text: p.warning, meetingId: id });
    } else if (!keptWarning.current || p.phase === 'recording') {
      keptWarning.current = false;
      setWarning(null);
    }
    if (p.phase === 'done') {
      readList();
      // The finished meeting opens by itself, whichever screen is showing.
      if (id) openMeeting(id);
    }
  });

  const start = () => {
    startMeeting().catch((e: unknown) => mounted.current && setWarning({ text: errorText(e), meetingId: null }));
  };

  // A refused stop has already sent the phase back to idle; only its answer says why.
  const stop = () => {
    stopMeeting().catch((e: unknown) => mounted.current && setWarning({ text: errorText(e), meetingId: null }));
  };

  const cancel = () => {
    setCancelPending(false);
    cancelMeeting().then(readList, ignore);
  };

  // A row opens its meeting; the live meeting's row leads to its card, where it is stopped or cancelled.
  const openRow = useCallback(
    (m: MeetingMeta) => {
      if (m.state === 'recording') {
        const card = liveCard.current;
        if (!card) return;
        card.scrollIntoView?.({ block: 'nearest' });
        card.querySelector<HTMLButtonElement>('.btn--primary, .btn--danger')?.focus();
      } else if (canOpen(m)) {
        openMeeting(m.id);
      }
    },
    [openMeeting],
  );

  const summarize = () => {
    if (!open) return;
    const id = open.meta.id;
    keptWarning.current = false;
    setWarning(null);
    retryMeetingSummary(id).catch((e: unknown) => mounted.current && setWarning({ text: errorText(e), meetingId: id }));
  };

  const copy = (which: 'summary' | 'transcript') => {
    if (open) copyFlash.copy(which === 'summary' ? (open.summary ?? '') : meetingMarkdown(open), which);
  };

  const showFolder = () => {
    if (!open) return;
    const id = open.meta.id;
    showMeetingFolder(id).catch((e: unknown) => mounted.current && setWarning({ text: errorText(e), meetingId: id }));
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
        warning={warning !== null && warning.meetingId === open.meta.id ? warning.text : null}
        onBack={() => setOpen(null)}
        onSummarize={summarize}
        onCopy={copy}
        onShowFolder={showFolder}
        onAskDelete={() => setDeletePending(open.meta.id)}
        onKeep={() => setDeletePending(null)}
        onDelete={remove}
      />
    );
  }

  const isLive = (m: MeetingMeta) => m.state === 'recording' && phase === 'recording' && (liveId === null || m.id === liveId);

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
            cancelPending={cancelPending}
            liveCard={liveCard}
            onStart={start}
            onStop={stop}
            onAskCancel={() => setCancelPending(true)}
            onKeepRecording={() => setCancelPending(false)}
            onCancel={cancel}
          />
        )}
        {warning !== null && <div className="card card__warn">{warning.text}</div>}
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
            <MeetingRow key={m.id} meta={m} liveSeconds={isLive(m) ? seconds : undefined} onOpen={openRow} />
          ))}
        </div>
      )}
    </div>
  );
}
