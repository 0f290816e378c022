import { useCallback, useEffect, useRef, useState } from 'react';
import {
  audioStats,
  evaluateCorrectionSuggestions,
  getLearningLog,
  getPreferences,
  labelSample,
  listSamples,
  mineDictionarySuggestions,
  revertPromotion,
  runLearningPass,
  setAutoPromote,
  setCorrectionMap,
  setCustomVocabulary,
  setLearningEnabled,
  setPersonalizedFormatter,
  wipeSamples,
} from '../bridge/commands';
import type {
  AudioStats,
  CorrectionPair,
  LearningSample,
  PairEvaluation,
  PromotionEntry,
  Settings,
  TermSuggestion,
} from '../bridge/types';
import { useConfirm } from '../components/confirm-dialog';
import { SkeletonLoader } from '../components/skeleton-loader';
import { formatBytes } from '../lib/format-bytes';
import { withPair } from './preference-lists';
import { flag, storedList } from './preference-parts';
import { relativeTime, reviewAppLabel, reviewOrder, withTerms } from './review-order';
import { MicIcon } from './overview-icons';
import { useReloadAfterDictation } from './use-dictation-end';

const ignore = () => undefined;
const list = <T,>(v: unknown): v is T[] => Array.isArray(v);

const WIPE_QUESTION = "Delete all recorded dictations and their audio? This can't be undone.";

/** Where a suggestion went that the risk check saved switched off. */
export function keptOffNote(pair: CorrectionPair): string {
  const why = pair.quarantineReason ? ` (${pair.quarantineReason})` : '';
  return (
    `"${pair.from} → ${pair.to}" is saved but kept off${why}, so it can't corrupt ordinary sentences. ` +
    'Turn it on with "Restore" in Preferences → Saved corrections.'
  );
}

/** The stored pair a suggestion became, when the settings store keeps it switched off. */
export function keptOffPair(stored: readonly CorrectionPair[], from: string): CorrectionPair | null {
  const pair = stored.find((p) => p.from.toLowerCase() === from.toLowerCase());
  return pair && pair.enabled === false ? pair : null;
}

interface CardProps {
  sample: LearningSample;
  now: number;
  editing: boolean;
  editText: string;
  onEditText: (text: string) => void;
  onCorrect: () => void;
  onOpenFix: () => void;
  onSaveFix: () => void;
  onCancel: () => void;
}

function ReviewCard({ sample: s, now, editing, editText, onEditText, onCorrect, onOpenFix, onSaveFix, onCancel }: CardProps) {
  const editor = useRef<HTMLDivElement>(null);
  // The editor and its buttons open below the text; on a card low in the window they would start out of sight.
  useEffect(() => {
    if (editing) editor.current?.scrollIntoView?.({ block: 'nearest' });
  }, [editing]);
  return (
    <div className="panel review">
      <div className="review__meta">
        <span className="review__time">{relativeTime(s.ts, now)}</span>
        {s.app && <span className="tag">{reviewAppLabel(s.app)}</span>}
        {s.hasAudio && (
          <span className="review__badge" title="Audio clip saved" role="img" aria-label="Audio clip saved">
            <MicIcon />
          </span>
        )}
        <span className="review__spacer" />
        {s.verdict === 'correct' && <span className="chip chip--green">Correct</span>}
        {s.verdict === 'fixed' && <span className="chip chip--teal">Fixed</span>}
      </div>
      <blockquote className="review__text">{s.pasted || s.raw || '(empty)'}</blockquote>
      {s.verdict === 'fixed' && s.correctedText && (
        <div className="review__fix">
          <span className="review__fixlabel">Your fix</span>
          <div className="review__fixtext">{s.correctedText}</div>
        </div>
      )}
      {editing ? (
        <div className="review__editwrap" ref={editor}>
          <textarea
            className="review__edit"
            rows={5}
            aria-label="Corrected text"
            autoFocus
            value={editText}
            onChange={(e) => onEditText(e.target.value)}
          />
          <div className="row">
            <button type="button" className="btn btn--primary btn--sm" onClick={onSaveFix}>
              Save fix
            </button>
            <button type="button" className="btn btn--ghost btn--sm" onClick={onCancel}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <div className="row">
          {/* A card already marked correct says so in its chip; offering the same label again reads as a second state. */}
          {s.verdict !== 'correct' && (
            <button type="button" className="btn btn--primary btn--sm" onClick={onCorrect}>
              Correct
            </button>
          )}
          <button type="button" className="btn btn--ghost btn--sm" onClick={onOpenFix}>
            Fix…
          </button>
        </div>
      )}
    </div>
  );
}

/** Where the user teaches the program: label dictations, adopt what the fixes taught, steer learning. */
export function ReviewView({ onOpenPreferences }: { onOpenPreferences?: () => void } = {}) {
  const [samples, setSamples] = useState<LearningSample[] | null>(null);
  const [terms, setTerms] = useState<TermSuggestion[]>([]);
  const [pairs, setPairs] = useState<PairEvaluation[]>([]);
  const [learning, setLearning] = useState(true);
  const [continuous, setContinuous] = useState(false);
  const [myVoice, setMyVoice] = useState(false);
  const [promotions, setPromotions] = useState<PromotionEntry[]>([]);
  const [clips, setClips] = useState<AudioStats | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [editText, setEditText] = useState('');
  // A suggestion the risk check saved switched off: it leaves the list, so the view says where it went.
  const [keptOff, setKeptOff] = useState<CorrectionPair | null>(null);
  const { dialog, ask } = useConfirm();
  const mounted = useRef(true);

  const reload = useCallback(() => {
    const live = () => mounted.current;
    // Each answer replaces only its own piece; a failed or malformed one leaves that piece as it was.
    listSamples().then((v) => live() && list<LearningSample>(v) && setSamples(reviewOrder(v)), ignore);
    mineDictionarySuggestions().then((v) => live() && list<TermSuggestion>(v) && setTerms(v), ignore);
    evaluateCorrectionSuggestions().then((v) => live() && list<PairEvaluation>(v) && setPairs(v), ignore);
    getPreferences().then((p: Settings) => {
      if (!live() || !p || typeof p !== 'object') return;
      setLearning(flag(p.learningEnabled, true));
      setContinuous(flag(p.autoPromote, false));
      setMyVoice(flag(p.personalizedFormatter, false));
    }, ignore);
    getLearningLog().then((v) => live() && list<PromotionEntry>(v) && setPromotions(v), ignore);
    audioStats().then((v) => live() && v && typeof v === 'object' && setClips(v), ignore);
  }, []);

  useEffect(() => {
    mounted.current = true;
    reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  // The back end sends no "idle" after a dictation, so the end of one is its "copied".
  useReloadAfterDictation(reload);

  // An action stops at the first command that fails: nothing flips and nothing reloads.
  const then = (p: Promise<unknown>, after: () => void) => {
    p.then(() => mounted.current && after(), ignore);
  };

  const label = (s: LearningSample) => then(labelSample(s.id, 'correct', null), reload);

  const openFix = (s: LearningSample) => {
    setEditing(s.id);
    setEditText(s.correctedText || s.pasted);
  };

  const saveFix = () => {
    const text = editText.trim();
    if (!editing || text === '') return;
    then(labelSample(editing, 'fixed', text), () => {
      setEditing(null);
      reload();
    });
  };

  const wipe = () => {
    void ask({ title: 'Clear history?', message: WIPE_QUESTION, confirmLabel: 'Clear history', tone: 'danger' }).then(
      (yes) => yes && mounted.current && then(wipeSamples(), reload),
    );
  };

  // Lists are edited as stored right now, so what the learning pass added meanwhile survives.
  const addTerms = (add: string[]) =>
    then(
      getPreferences().then((p) => setCustomVocabulary(withTerms(storedList(p, 'customVocabulary'), add))),
      reload,
    );

  const addPair = (pair: PairEvaluation) =>
    then(
      getPreferences()
        .then((p) => setCorrectionMap(withPair(storedList(p, 'correctionMap'), { from: pair.from, to: pair.to })))
        // The store decides whether the pair is safe to switch on; read its verdict back.
        .then(() => getPreferences())
        .then(
          (p) => mounted.current && setKeptOff(keptOffPair(storedList(p, 'correctionMap'), pair.from)),
          () => undefined,
        ),
      reload,
    );

  const toggleLearning = () => {
    const next = !learning;
    then(setLearningEnabled(next), () => setLearning(next));
  };

  const toggleContinuous = () => {
    const next = !continuous;
    then(
      setAutoPromote(next).then(async () => {
        if (mounted.current) setContinuous(next);
        // Switching it on applies what is already proven, before the list is read again.
        if (next) await runLearningPass();
      }),
      reload,
    );
  };

  const toggleMyVoice = () => {
    const next = !myVoice;
    then(setPersonalizedFormatter(next), () => setMyVoice(next));
  };

  const revert = (entry: PromotionEntry) => then(revertPromotion(entry.from), reload);

  if (!samples) return <SkeletonLoader />;

  const now = Date.now();

  const labeled = samples.filter((s) => s.verdict != null).length;
  const active = promotions.filter((p) => !p.reverted);

  return (
    <div className="screen">
      <div className="screen__head">
        <div>
          <h1 className="screen__title">Review</h1>
          <p className="screen__sub">
            Nothing changes until you say so — mark a dictation <b>correct</b> or fix it, then add the terms it learns. It all
            stays on this device; pause or wipe anytime. {samples.length} recorded · {labeled} labeled.
          </p>
        </div>
        <div className="row">
          {learning && (
            <button type="button" className="btn btn--ghost btn--sm" onClick={toggleLearning}>
              Pause learning
            </button>
          )}
          {samples.length > 0 && (
            <button type="button" className="btn btn--danger btn--sm" onClick={wipe}>
              Clear history
            </button>
          )}
        </div>
      </div>

      {clips && clips.clips > 0 && (
        <p className="foot-note">
          {`${clips.clips} audio clip${clips.clips === 1 ? '' : 's'} saved · ${formatBytes(clips.bytes)} on disk (16\u00a0kHz mono). ` +
            'Old unconfirmed clips are cleaned up automatically; confirmed ones are kept for learning.'}
        </p>
      )}

      {keptOff && (
        <div className="banner banner--warn banner--action" role="status">
          <span>
            {keptOffNote(keptOff)}
          </span>
          <span className="row">
            {onOpenPreferences && (
              <button type="button" className="btn btn--primary btn--sm" onClick={onOpenPreferences}>
                Open Preferences
              </button>
            )}
            <button type="button" className="btn btn--ghost btn--sm" onClick={() => setKeptOff(null)}>
              Dismiss
            </button>
          </span>
        </div>
      )}

      {!learning && (
        <section className="panel">
          <h2 className="panel__title">Learning is off</h2>
          <p className="panel__hint">
            Turn this on and Quillomat keeps each dictation — the text and a short audio clip — <b>on this device only</b>, so
            it can spot the names it keeps getting wrong and offer to add them to your dictionary. Nothing is ever uploaded.
            Pause or wipe it anytime.
          </p>
          <div className="row">
            <button type="button" className="btn btn--primary btn--sm" onClick={toggleLearning}>
              Enable learning
            </button>
          </div>
        </section>
      )}

      {terms.length > 0 && (
        <section className="panel">
          <h2 className="panel__title">Learned from your fixes</h2>
          <p className="panel__hint">
            Names Quillomat kept getting wrong. Add them to your dictionary and it'll spell them right everywhere — in
            transcription <i>and</i> formatting.
          </p>
          <div className="chips">
            {terms.map((t, i) => (
              <button
                key={`${i}:${t.term}`}
                type="button"
                className="chip--add"
                title={`Seen in ${t.count} fix${t.count === 1 ? '' : 'es'}`}
                onClick={() => addTerms([t.term])}
              >
                <span aria-hidden="true">+</span> {t.term}
                {t.count > 1 && <span className="chip__count">{t.count}</span>}
              </button>
            ))}
          </div>
          <div className="row">
            <button type="button" className="btn btn--primary btn--sm" onClick={() => addTerms(terms.map((t) => t.term))}>
              Add all
            </button>
          </div>
        </section>
      )}

      {pairs.length > 0 && (
        <section className="panel">
          <h2 className="panel__title">Suggested corrections</h2>
          <p className="panel__hint">
            These passed checks on your reviewed samples — each moved text <i>closer</i> to what you meant and broke nothing
            else. Add them one at a time. A correction for a common English word is saved but kept <i>off</i> until you
            turn it on with "Restore" in Preferences → Saved corrections, so a fix for one sentence can't corrupt every
            other.
          </p>
          <div className="chips">
            {pairs.map((p, i) => (
              <button
                key={`${i}:${p.from}`}
                type="button"
                className="chip--add"
                title={`Fixes ${p.fixes} of your dictations · breaks ${p.breaks}`}
                onClick={() => addPair(p)}
              >
                <span aria-hidden="true">+</span> {`${p.from} → ${p.to}`}
                <span className="chip__count">{`fixes ${p.fixes}`}</span>
              </button>
            ))}
          </div>
        </section>
      )}

      {(learning || active.length > 0) && (
        <section className="panel">
          <div className="card__head panel__head">
            <h2 className="panel__title">Continuous learning</h2>
            <button type="button" className="btn btn--ghost btn--sm" onClick={toggleContinuous}>
              {continuous ? 'Pause' : 'Turn on'}
            </button>
          </div>
          <p className="panel__hint">
            {continuous
              ? 'On — in the background, Quillomat applies the corrections and name-spellings it has proven safe (they fix your past dictations and break none), a few at a time. Spellings are re-checked by re-running speech recognition on your saved clips.'
              : 'Paused — Quillomat only suggests; you approve every change. Turn on to let it apply the proven-safe ones on its own.'}{' '}
            Everything it does is listed here and one-click revertible.
          </p>
          <div className="review__setting">
            <span className="card__note" style={{ maxWidth: '44ch' }}>
              <b>Write in my voice</b> — compose using a couple of your past accepted outputs as a style guide, so drafts
              already sound like you.
            </span>
            <button
              type="button"
              className={myVoice ? 'btn btn--primary btn--sm' : 'btn btn--ghost btn--sm'}
              aria-pressed={myVoice}
              onClick={toggleMyVoice}
            >
              {myVoice ? 'On' : 'Off'}
            </button>
          </div>
          {active.length > 0 && (
            <div className="chips">
              {active.map((p, i) => (
                <span key={`${i}:${p.from}`} className="chip chip--input">
                  {p.kind === 'biasing' ? p.from : `${p.from} → ${p.to}`}
                  <button type="button" className="chip__x" title="Revert this" aria-label={`Revert ${p.from}`} onClick={() => revert(p)}>
                    ×
                  </button>
                </span>
              ))}
            </div>
          )}
        </section>
      )}

      {samples.length === 0 ? (
        learning && (
          <p className="panel__empty">
            Nothing yet — hold Left Ctrl and dictate somewhere, and your words show up here to confirm or fix.
          </p>
        )
      ) : (
        <div className="cards">
          {samples.map((s) => (
            <ReviewCard
              key={s.id}
              sample={s}
              now={now}
              editing={editing === s.id}
              editText={editText}
              onEditText={setEditText}
              onCorrect={() => label(s)}
              onOpenFix={() => openFix(s)}
              onSaveFix={saveFix}
              onCancel={() => setEditing(null)}
            />
          ))}
        </div>
      )}
      {dialog}
    </div>
  );
}
