import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../bridge/bridge';
import { listSamples, reformatText } from '../bridge/commands';
import type { LearningSample, RestyleAnswer } from '../bridge/types';
import { SkeletonLoader } from '../components/skeleton-loader';
import { programName } from '../lib/program-name';
import { oneDecimal } from '../lib/round';
import { timeOfDay } from '../lib/time-of-day';
import { ACTIVITY_OPTIONS, activityLabel } from './preference-options';
import { useCopyFlash } from './use-copy-flash';
import { useReloadAfterDictation } from './use-dictation-end';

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

export const clockTime = timeOfDay;

/** A restyle answer as the page can use it; null for anything without text. */
export function restyleAnswerOf(value: unknown): RestyleAnswer | null {
  if (typeof value !== 'object' || value === null) return null;
  const { text, fallback } = value as Partial<RestyleAnswer>;
  if (typeof text !== 'string') return null;
  const stoodIn =
    typeof fallback === 'object' && fallback !== null
      ? { style: String(fallback.style ?? 'light'), reason: String(fallback.reason ?? '') }
      : null;
  return { text, fallback: stoodIn };
}

/** What the card says when the chosen style could not be applied and the light clean-up was copied instead. */
export function fallbackNote(activity: string, copied: boolean): string {
  const said = `"${activityLabel(activity)}" couldn't be applied — the writing model gave no usable answer.`;
  return copied ? `${said} The light clean-up was copied instead.` : `${said} Nothing was copied.`;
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
  const { shown: flash, copy } = useCopyFlash<string>(FLASH_MS);
  const [restyling, setRestyling] = useState(false);
  // Why the last restyle did not give what was asked for: a failure, or a style that could not be applied.
  const [restyleNote, setRestyleNote] = useState<{ text: string; detail?: string } | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const text = sample.pasted ? sample.pasted : sample.formatted;
  const program = programName(sample.app);

  const restyle = (activity: string) => {
    if (!activity) return;
    setRestyling(true);
    setRestyleNote(null);
    // A failed restyle leaves the clipboard as the user had it and says why.
    reformatText(sample.raw, activity).then(
      (value) => {
        if (!mounted.current) return;
        setRestyling(false);
        const answer = restyleAnswerOf(value);
        if (!answer || answer.text === '') {
          setRestyleNote({ text: 'The restyle gave no text; the clipboard is unchanged.' });
          return;
        }
        const { fallback } = answer;
        if (!fallback) {
          void copy(answer.text, 'Restyled — on clipboard');
          return;
        }
        // The light clean-up stood in for the style: it is still worth having, but never under the style's name.
        void copy(answer.text, 'Light clean-up — on clipboard').then((copied) => {
          if (mounted.current) setRestyleNote({ text: fallbackNote(activity, copied), detail: fallback.reason || undefined });
        });
      },
      (e: unknown) => {
        if (!mounted.current) return;
        setRestyling(false);
        setRestyleNote({ text: `Couldn't restyle: ${errorText(e)}` });
      },
    );
  };

  return (
    <div className="card">
      <div className="card__head">
        <span className="card__title">
          {clockTime(sample.ts)}
          {program && <span className="chip chip--muted">{program}</span>}
          <span className="chip chip--muted history__seconds">{`${oneDecimal(Number(sample.seconds) || 0)}s`}</span>
          {flash !== null && <span className="chip chip--green">{flash}</span>}
        </span>
      </div>
      <p className="history__text">{text}</p>
      {showRaw && sample.raw !== text && (
        <p className="history__raw">
          <b>As heard:</b> {sample.raw}
        </p>
      )}
      {restyleNote !== null && (
        <p className="card__warn" role="alert" title={restyleNote.detail}>
          {restyleNote.text}
        </p>
      )}
      <div className="card__foot history__foot">
        <button type="button" className="btn btn--sm" onClick={() => void copy(text, 'Copied')}>
          Copy
        </button>
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => void copy(sample.raw, 'Raw copied')}>
          Copy raw
        </button>
        <button type="button" className="btn btn--sm btn--ghost history__raw-toggle" onClick={() => setShowRaw((v) => !v)}>
          {showRaw ? 'Hide raw' : 'Show raw'}
        </button>
        <select
          className="select select--sm history__style"
          title="Re-run this dictation through a different style; the result goes to the clipboard"
          aria-label="Restyle to the clipboard"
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

  const mounted = useRef(true);

  const load = useCallback(() => {
    listSamples().then(
      // Anything but a list leaves the placeholder up (or the last list), like a failed call.
      (list) => mounted.current && Array.isArray(list) && setSamples(list),
      () => undefined,
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  // A dictation made while the list is open joins it, as on Review and Overview; the search stays.
  useReloadAfterDictation(load);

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
