import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../bridge/bridge';
import { listSamples, reformatText } from '../bridge/commands';
import type { LearningSample } from '../bridge/types';
import { SkeletonLoader } from '../components/skeleton-loader';
import { oneDecimal } from '../lib/round';
import { ACTIVITY_OPTIONS } from './preference-options';
import { useCopyFlash } from './use-copy-flash';

const FLASH_MS = 1_600;
const DAY_MS = 86_400_000;

const sameDate = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "Today", "Yesterday", or the weekday, day and month in the user's locale (no year). */
export function dayLabel(ts: number, now: number): string {
  const at = new Date(ts);
  if (sameDate(at, new Date(now))) return 'Today';
  if (sameDate(at, new Date(now - DAY_MS))) return 'Yesterday';
  return at.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' });
}

export function clockTime(ts: number): string {
  return new Date(ts).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

/** The samples whose texts or program name contain the trimmed query, ignoring case. */
export function matchSamples(samples: readonly LearningSample[], query: string): LearningSample[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...samples];
  return samples.filter((s) => [s.raw, s.formatted, s.pasted, s.app ?? ''].some((f) => (f ?? '').toLowerCase().includes(q)));
}

export interface DayGroup {
  label: string;
  samples: LearningSample[];
}

/** Groups keyed by label text, in the order their first member appears. */
export function groupByDay(samples: readonly LearningSample[], now: number): DayGroup[] {
  const groups = new Map<string, DayGroup>();
  for (const s of samples) {
    const label = dayLabel(s.ts, now);
    let g = groups.get(label);
    if (!g) {
      g = { label, samples: [] };
      groups.set(label, g);
    }
    g.samples.push(s);
  }
  return [...groups.values()];
}

export function HistoryCard({ sample }: { sample: LearningSample }) {
  const [showRaw, setShowRaw] = useState(false);
  const { shown: flash, copy: copyFlash } = useCopyFlash<string>(FLASH_MS);
  const [restyling, setRestyling] = useState(false);
  const [restyleError, setRestyleError] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const text = sample.pasted ? sample.pasted : sample.formatted;

  const copy = (confirmation: string, value: string) => copyFlash(value, confirmation);

  const restyle = (activity: string) => {
    if (!activity) return;
    setRestyling(true);
    setRestyleError(null);
    // A failed restyle leaves the clipboard as the user had it and says why.
    reformatText(sample.raw, activity).then(
      (answer) => {
        if (!mounted.current) return;
        setRestyling(false);
        if (typeof answer === 'string' && answer !== '') copy('Restyled — on clipboard', answer);
        else setRestyleError('The restyle gave no text; the clipboard is unchanged.');
      },
      (e: unknown) => {
        if (!mounted.current) return;
        setRestyling(false);
        setRestyleError(`Couldn't restyle: ${errorText(e)}`);
      },
    );
  };

  return (
    <div className="card">
      <div className="card__head">
        <span className="card__title">
          {clockTime(sample.ts)}
          {sample.app && <span className="chip chip--muted">{sample.app}</span>}
          <span className="chip">{`${oneDecimal(Number(sample.seconds) || 0)}s`}</span>
          {flash !== null && <span className="chip chip--green">{flash}</span>}
        </span>
      </div>
      <p className="history__text">{text}</p>
      {showRaw && sample.raw !== text && (
        <p className="history__raw">
          <b>As heard:</b> {sample.raw}
        </p>
      )}
      {restyleError !== null && (
        <p className="card__warn" role="alert">
          {restyleError}
        </p>
      )}
      <div className="card__foot">
        <button type="button" className="btn btn--sm" onClick={() => copy('Copied', text)}>
          Copy
        </button>
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => copy('Raw copied', sample.raw)}>
          Copy raw
        </button>
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => setShowRaw((v) => !v)}>
          {showRaw ? 'Hide raw' : 'Show raw'}
        </button>
        <select
          className="select"
          title="Re-run this dictation through a different style; the result goes to the clipboard"
          disabled={restyling}
          value=""
          onChange={(e) => restyle(e.target.value)}
        >
          <option value="">{restyling ? 'Restyling…' : 'Use style…'}</option>
          {ACTIVITY_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}

/** Every logged dictation, newest first, grouped by day and searchable. Read-only: nothing is typed anywhere. */
export function HistoryView() {
  const [samples, setSamples] = useState<LearningSample[] | null>(null);
  const [query, setQuery] = useState('');

  useEffect(() => {
    let live = true;
    listSamples().then(
      // Anything but a list leaves the placeholder up, like a failed call.
      (list) => live && Array.isArray(list) && setSamples(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const groups = useMemo(() => (samples ? groupByDay(matchSamples(samples, query), Date.now()) : []), [samples, query]);

  if (!samples) return <SkeletonLoader />;

  return (
    <div className="screen">
      <div className="screen__head">
        <div>
          <h1 className="screen__title">History</h1>
          <p className="screen__sub">
            Every dictation, on this device only. Copy anything back out, or re-run it through a different style — results go
            to the clipboard, never typed anywhere.
          </p>
        </div>
      </div>
      <div className="history">
        <input
          className="input history__search"
          type="search"
          placeholder="Search your dictations…"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {samples.length === 0 ? (
          <div className="card">
            Nothing here yet. Dictations appear as you use Quillomat — and if history is switched off in Preferences, nothing is
            kept at all.
          </div>
        ) : groups.length === 0 ? (
          <div className="card">{`No dictations match "${query}".`}</div>
        ) : (
          groups.map((g) => (
            <section key={g.label} className="history__day">
              <h2 className="panel__title">{g.label}</h2>
              <div className="cards">
                {g.samples.map((s) => (
                  <HistoryCard key={s.id} sample={s} />
                ))}
              </div>
            </section>
          ))
        )}
      </div>
    </div>
  );
}
