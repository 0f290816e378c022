import { useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge/bridge';
import { runDiagnostics, startMicTest } from '../bridge/commands';
import type { Diagnostics } from '../bridge/types';
import { useBridgeEvent } from '../bridge/use-event';
import { SkeletonLoader } from '../components/skeleton-loader';
import {
  HEALTHY_LEVEL,
  diagnosticReport,
  dictationCheck,
  peakText,
  sessionCheck,
  speechModelCheck,
  writingModelCheck,
  type CheckResult,
} from './diagnostics-checks';

const COPIED_MS = 2000;

function StatusChip({ status, text }: { status: string; text: string }) {
  const tone = status === 'ok' ? 'chip--green' : status === 'warn' ? 'chip--amber' : 'chip--muted';
  return <span className={`chip ${tone}`}>{text}</span>;
}

function DiagCard({ title, check }: { title: string; check: CheckResult }) {
  return (
    <div className="card">
      <div className="card__head">
        <span className="card__title">{title}</span>
        <StatusChip status={check.status} text={check.chip} />
      </div>
      <p className="card__note">{check.detail}</p>
    </div>
  );
}

export function DiagnosticsView() {
  const [record, setRecord] = useState<Diagnostics | null>(null);
  const [level, setLevel] = useState<number | null>(null);
  const [peak, setPeak] = useState(0);
  const [testing, setTesting] = useState(false);
  const [testError, setTestError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const runningMax = useRef(0);
  const mounted = useRef(true);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const check = () => {
    runDiagnostics().then(
      (d) => mounted.current && setRecord(d),
      () => undefined,
    );
  };

  useEffect(() => {
    mounted.current = true;
    check();
    return () => {
      mounted.current = false;
      clearTimeout(copiedTimer.current);
    };
  }, []);

  useBridgeEvent('mic-level', (p) => {
    if (p.error) setTestError(p.error);
    if (p.done) {
      setTesting(false);
      setLevel(null);
      return;
    }
    runningMax.current = Math.max(runningMax.current, p.level);
    setPeak(runningMax.current);
    setLevel(p.level);
  });

  // "Listening…" starts with the click: the test's last event may come before the command's answer,
  // and only that event (or a refusal) ends it.
  const testMic = () => {
    setTestError(null);
    runningMax.current = 0;
    setPeak(0);
    setTesting(true);
    startMicTest().then(
      () => undefined,
      (e: unknown) => {
        if (!mounted.current) return;
        setTesting(false);
        setTestError(errorText(e));
      },
    );
  };

  const copyReport = () => {
    if (!record) return;
    const text = diagnosticReport(record, navigator.userAgent, new Date());
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(() => {
        if (!mounted.current) return;
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      })
      .catch(() => undefined);
  };

  if (!record) return <SkeletonLoader />;

  const hasMic = record.micDevice !== null;
  const session = sessionCheck(record);
  const shownLevel = level ?? 0;

  return (
    <div className="screen">
      <div className="screen__head">
        <div>
          <h1 className="screen__title">Diagnostics</h1>
          <p className="screen__sub">When dictation misbehaves, start here — each check maps to the usual suspects.</p>
        </div>
        <div className="diag__actions">
          <button type="button" className="btn btn--ghost" onClick={check}>
            Re-run checks
          </button>{' '}
          <button type="button" className="btn btn--primary" onClick={copyReport}>
            {copied ? 'Copied' : 'Copy diagnostic report'}
          </button>
        </div>
      </div>
      <div className="cards">
        <div className="card">
          <div className="card__head">
            <span className="card__title">Microphone</span>
            <StatusChip status={hasMic ? 'ok' : 'bad'} text={record.micDevice ?? 'None found'} />
          </div>
          <p className="card__note">
            {hasMic
              ? 'Run a 5-second level test — speak normally. If the bar barely moves, raise the mic input level in your system sound settings (quiet input is the #1 accuracy killer).'
              : 'No input device detected. Plug in or enable a microphone, then re-run checks.'}
          </p>
          <div className="card__foot diag__foot">
            <button type="button" className="btn btn--sm" onClick={testMic} disabled={testing || !hasMic}>
              {testing ? 'Listening…' : 'Test mic'}
            </button>
            {(testing || peak > 0) && (
              <div className="diag__meter" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(Math.min(100, shownLevel * 100))}>
                <div
                  className={shownLevel > HEALTHY_LEVEL ? 'diag__level diag__level--ok' : 'diag__level'}
                  style={{ width: `${Math.min(100, shownLevel * 100)}%` }}
                />
              </div>
            )}
            {peak > 0 && !testing && (
              <span className={peak > HEALTHY_LEVEL ? 'chip chip--green' : 'chip chip--amber'}>{peakText(peak)}</span>
            )}
          </div>
          {testError !== null && <p className="card__warn">{testError}</p>}
        </div>
        {session && <DiagCard title="Desktop session" check={session} />}
        <DiagCard title="Speech model" check={speechModelCheck(record)} />
        <DiagCard title="Writing models" check={writingModelCheck(record)} />
        <DiagCard title="Dictation" check={dictationCheck(record)} />
        <div className="card">
          <div className="card__head">
            <span className="card__title">End-to-end test</span>
          </div>
          <p className="card__note">
            Click into the box, hold Ctrl, say something, release. If text lands here, the whole pipeline works — any
            remaining trouble is with the target app, not Quillomat.
          </p>
          <textarea className="input diag__sandbox" rows={3} placeholder="Click here, hold Ctrl, and talk…" />
        </div>
      </div>
    </div>
  );
}
