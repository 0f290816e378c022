import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { audioStats, getPreferences, listSamples } from '../bridge/commands';
import type { AudioStats, LearningSample, Settings } from '../bridge/types';
import { SkeletonLoader } from '../components/skeleton-loader';
import { formatBytes } from '../lib/format-bytes';
import { BoltIcon, ClockIcon, MonitorIcon, PadlockIcon, PencilIcon, TargetIcon } from './overview-icons';
import {
  RANGES,
  activityChart,
  changeBadge,
  durationText,
  figures,
  isMailApp,
  percentChange,
  pointsChange,
  programLabel,
  recentDictations,
  reviewInvitation,
  shortAge,
  shownText,
  splitRange,
  type RangeKey,
} from './overview-figures';
import { useReloadAfterDictation } from './use-dictation-end';

const ignore = () => undefined;
const plural = (n: number, word: string) => `${word}${n === 1 ? '' : 's'}`;

function Head({ sub }: { sub: string }) {
  return (
    <div className="screen__head dash-head">
      <div>
        <h1 className="screen__title">Overview</h1>
        <p className="screen__sub">{sub}</p>
      </div>
      <span className="dash-badge">
        <PadlockIcon /> 100% local
      </span>
    </div>
  );
}

function Tile({ icon, value, label, badge }: { icon: ReactNode; value: string; label: string; badge: ReturnType<typeof changeBadge> }) {
  return (
    <div className="dstat">
      <div className="dstat__top">
        <span className="dstat__ic">{icon}</span>
        {badge && <span className={`dstat__delta ${badge.up ? 'is-up' : 'is-down'}`}>{badge.text}</span>}
      </div>
      <div className="dstat__val">{value}</div>
      <div className="dstat__lbl">{label}</div>
    </div>
  );
}

function EmptyOverview({ learning, onReview }: { learning: boolean; onReview: () => void }) {
  return (
    <div className="screen">
      <Head sub="Measured on this device — never uploaded" />
      <section className="panel">
        <h2 className="panel__title">{learning ? 'Nothing recorded yet' : 'Learning is off'}</h2>
        <p className="panel__hint">
          {learning
            ? 'Hold Left Ctrl and dictate somewhere — your words, throughput, and the time you save will show up here.'
            : 'Turn on learning and Quillomat starts picking up the names and terms you use, getting more accurate the more you dictate. It all stays on this machine.'}
        </p>
        <div className="row">
          <button type="button" className="btn btn--primary btn--sm" onClick={onReview}>
            {learning ? 'Open Review' : 'Enable learning in Review'}
          </button>
        </div>
      </section>
    </div>
  );
}

/**
 * The dashboard: what dictation gained the user, computed from the logged samples. `onHistory` opens the
 * full list under the recent dictations (Review when absent).
 */
export function OverviewView({ onReview, onHistory }: { onReview: () => void; onHistory?: () => void }) {
  const [samples, setSamples] = useState<LearningSample[] | null>(null);
  const [prefs, setPrefs] = useState<Settings | null>(null);
  const [clips, setClips] = useState<AudioStats | null>(null);
  const [range, setRange] = useState<RangeKey>('week');
  const mounted = useRef(true);

  const load = useCallback(() => {
    // Anything but the expected shape is treated like a failed call: the last figures stay.
    listSamples().then((l) => mounted.current && Array.isArray(l) && setSamples(l), ignore);
    getPreferences().then((p) => mounted.current && p && typeof p === 'object' && setPrefs(p), ignore);
    audioStats().then((a) => mounted.current && a && typeof a === 'object' && setClips(a), ignore);
  }, []);

  useEffect(() => {
    mounted.current = true;
    load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  useReloadAfterDictation(load);

  // The figures walk every sample (accuracy aligns each fix word by word), so they follow the samples and the
  // range, not every answer that re-renders the view.
  const derived = useMemo(() => {
    if (!samples) return null;
    const now = Date.now();
    const { current, previous } = splitRange(samples, range, now);
    return {
      now,
      cur: figures(current),
      // An empty previous range has no words, speed, time or accuracy, so it shows no change.
      prev: figures(previous),
      chart: activityChart(samples, now),
      recent: recentDictations(samples),
      invite: reviewInvitation(samples),
    };
  }, [samples, range]);

  if (!samples || !prefs || !derived) return <SkeletonLoader />;
  if (samples.length === 0) return <EmptyOverview learning={prefs.learningEnabled === true} onReview={onReview} />;

  const info = RANGES.find((r) => r.key === range)!;
  const { now, cur, prev, chart, recent, invite } = derived;

  return (
    <div className="screen">
      <Head sub={`Your ${info.word} — measured on this device, never uploaded`} />
      <div className="dash-range" role="tablist" aria-label="Time range">
        {RANGES.map((r) => (
          <button
            key={r.key}
            type="button"
            role="tab"
            aria-selected={r.key === range}
            className={r.key === range ? 'on' : undefined}
            onClick={() => setRange(r.key)}
          >
            {r.label}
          </button>
        ))}
      </div>
      <div className="dstats">
        <Tile
          icon={<PencilIcon />}
          value={cur.words.toLocaleString()}
          label="Words dictated"
          badge={changeBadge(percentChange(cur.words, prev.words), '%')}
        />
        <Tile
          icon={<BoltIcon />}
          value={cur.wpm === null ? '—' : String(cur.wpm)}
          label="Words / min"
          badge={changeBadge(percentChange(cur.wpm, prev.wpm), '%')}
        />
        <Tile
          icon={<ClockIcon />}
          value={durationText(cur.saved)}
          label="Time saved vs typing"
          badge={changeBadge(percentChange(cur.saved, prev.saved), '%')}
        />
        <Tile
          icon={<TargetIcon />}
          value={cur.accuracy === null ? '—' : `${cur.accuracy}%`}
          label="Accuracy"
          badge={changeBadge(pointsChange(cur.accuracy, prev.accuracy), ' pts')}
        />
      </div>
      <div className="dash-box">
        <div className="dash-box__h">
          Activity <span className="dash-box__meta">words / day · last 7 days</span>
        </div>
        <div className="dchart">
          {chart.map((d, i) => (
            <div key={i} className={d.hi ? 'dchart__bar hi' : 'dchart__bar'} style={{ height: `${d.height}%` }} title={d.tooltip} />
          ))}
        </div>
        <div className="dchart__x">
          {chart.map((d, i) => (
            <span key={i}>{d.label}</span>
          ))}
        </div>
      </div>
      <div className="dash-box">
        <div className="dash-box__h">
          Recent dictations
          <button type="button" className="linkish" onClick={onHistory ?? onReview}>
            View all →
          </button>
        </div>
        {recent.map((s) => (
          <div key={s.id} className="drow">
            <span className={isMailApp(s.app) ? 'badge mail' : 'badge'}>{programLabel(s.app)}</span>
            <span className="drow__b">{shownText(s)}</span>
            <span className="drow__w">{shortAge(s.ts, now)}</span>
          </div>
        ))}
      </div>
      {invite && (
        <div className="dash-cta">
          <div className="dash-cta__top">
            <div>
              <div className="dash-cta__title">{`Teach Quillomat in ~${invite.minutes} ${plural(invite.minutes, 'minute')}`}</div>
              <div className="dash-cta__sub">
                {`Reviewing your ${invite.top} most useful ${plural(invite.top, 'dictation')} sharpens its accuracy — ${invite.labelled} of ${invite.total} done so far.`}
              </div>
            </div>
            <button type="button" className="btn btn--primary" onClick={onReview}>
              {`Review top ${invite.top}`}
            </button>
          </div>
          <div className="dash-bar">
            <div className="dash-bar__fill" style={{ width: `${invite.progress}%` }} />
          </div>
        </div>
      )}
      {clips && clips.clips > 0 && (
        <div className="dash-foot">
          <MonitorIcon /> {`${clips.clips} clips · ${formatBytes(clips.bytes)} · all on this computer`}
        </div>
      )}
    </div>
  );
}
