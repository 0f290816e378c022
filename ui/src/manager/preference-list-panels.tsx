import { useState, type KeyboardEvent } from 'react';
import { setDefaultActivity, setVerbatimMode } from '../bridge/commands';
import type { CorrectionPair } from '../bridge/types';
import { useConfirm, type ConfirmQuestion } from '../components/confirm-dialog';
import {
  disabledPair,
  newPair,
  newTerm,
  restoredPair,
  ruleExe,
  withPair,
  withRule,
  withTerm,
  withoutPair,
  withoutRule,
  withoutTerm,
} from './preference-lists';
import { ACTIVITY_OPTIONS, activityLabel } from './preference-options';
import { Panel, Toggle, flag, storedList, type PreferencesApi } from './preference-parts';

function onEnter(action: () => void) {
  return (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      action();
    }
  };
}

export function DictionaryPanel({ api }: { api: PreferencesApi }) {
  const [text, setText] = useState('');
  const terms = storedList(api.prefs, 'customVocabulary');

  const add = () => {
    const term = newTerm(terms, text);
    if (term === null) return;
    setText('');
    api.editList('customVocabulary', (stored) => withTerm(stored, term));
  };

  return (
    <Panel title="Personal dictionary">
      <p className="panel__hint">
        Names, jargon, and acronyms Quillomat should spell correctly (e.g. teammates' names, product names). Improves both
        transcription and formatting.
      </p>
      {terms.length === 0 ? (
        <p className="panel__empty">No terms yet — add a name or word below and Quillomat will keep its spelling.</p>
      ) : (
        <div className="chips">
          {terms.map((term, i) => (
            <span key={`${i}:${term}`} className="chip chip--input">
              {term}
              <button
                type="button"
                className="chip__x"
                aria-label={`Remove ${term}`}
                onClick={() => api.editList('customVocabulary', (stored) => withoutTerm(stored, term))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="row">
        <input
          className="input"
          placeholder="Add a name or term…"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ',') {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="btn btn--primary" onClick={add}>
          Add
        </button>
      </div>
    </Panel>
  );
}

export function restoreQuestion(pair: CorrectionPair): ConfirmQuestion {
  return {
    title: 'Turn on a risky correction?',
    message: `"${pair.from} → ${pair.to}" replaces a common word everywhere you dictate — that can corrupt ordinary sentences. Enable it anyway?`,
    confirmLabel: 'Enable anyway',
  };
}

export function CorrectionsPanel({ api }: { api: PreferencesApi }) {
  const [heard, setHeard] = useState('');
  const [write, setWrite] = useState('');
  const { dialog, ask } = useConfirm();
  const pairs = storedList(api.prefs, 'correctionMap');

  const add = () => {
    const pair = newPair(pairs, heard, write);
    if (pair === null) return;
    setHeard('');
    setWrite('');
    api.editList('correctionMap', (stored) => withPair(stored, pair));
  };

  const restore = async (pair: CorrectionPair) => {
    const risky = typeof pair.quarantineReason === 'string' && pair.quarantineReason !== '';
    if (risky && !(await ask(restoreQuestion(pair)))) return;
    api.editList('correctionMap', (stored) => restoredPair(stored, pair.from, risky));
  };

  const edit = (pair: CorrectionPair) => {
    setHeard(pair.from);
    setWrite(pair.to);
    api.editList('correctionMap', (stored) => withoutPair(stored, pair.from));
  };

  return (
    <Panel title="Saved corrections">
      <p className="panel__hint">
        Deterministic "heard this → write that" fixes, applied to every dictation before formatting. A fix for a{' '}
        <strong>common English word</strong> is <em>quarantined</em> (kept off) so it can never corrupt ordinary speech —
        restore it only if you're sure.
      </p>
      <div className="corrections">
        {pairs.length === 0 ? (
          <p className="panel__empty">
            No saved corrections yet — add a "heard → write" fix below, or approve one in Review.
          </p>
        ) : (
          pairs.map((pair, i) => {
            const on = pair.enabled !== false;
            const reason = pair.quarantineReason ?? null;
            return (
              <div key={`${i}:${pair.from}`} className={on ? 'correction' : 'correction correction--off'}>
                <div className="correction__rule">
                  <code>{pair.from}</code> → <code>{pair.to}</code>
                  {on ? (
                    <span className="chip chip--green">Active</span>
                  ) : (
                    <span className="chip chip--muted" title={reason ?? undefined}>
                      Off · {reason ?? 'disabled'}
                    </span>
                  )}
                </div>
                <div className="correction__actions">
                  <button type="button" className="btn btn--ghost btn--sm" onClick={() => edit(pair)}>
                    Edit
                  </button>
                  {on ? (
                    <button
                      type="button"
                      className="btn btn--ghost btn--sm"
                      onClick={() => api.editList('correctionMap', (stored) => disabledPair(stored, pair.from))}
                    >
                      Disable
                    </button>
                  ) : (
                    <button type="button" className="btn btn--ghost btn--sm" onClick={() => void restore(pair)}>
                      Restore
                    </button>
                  )}
                  <button
                    type="button"
                    className="btn btn--danger btn--sm"
                    onClick={() => api.editList('correctionMap', (stored) => withoutPair(stored, pair.from))}
                  >
                    Delete
                  </button>
                </div>
              </div>
            );
          })
        )}
      </div>
      <div className="row">
        <input
          className="input"
          placeholder="heard (e.g. Kavvet)"
          value={heard}
          onChange={(e) => setHeard(e.target.value)}
        />
        <span aria-hidden="true">→</span>
        <input
          className="input"
          placeholder="write (e.g. Kaveth)"
          value={write}
          onChange={(e) => setWrite(e.target.value)}
          onKeyDown={onEnter(add)}
        />
        <button type="button" className="btn btn--primary" onClick={add}>
          Add
        </button>
      </div>
      {dialog}
    </Panel>
  );
}

export function FormattingPanel({ api }: { api: PreferencesApi }) {
  const [exeText, setExeText] = useState('');
  const [activity, setActivity] = useState('email');
  const { prefs, save } = api;
  const verbatim = flag(prefs.verbatimMode, false);
  const rules = storedList(prefs, 'appModeRules');

  const addRule = () => {
    const exe = ruleExe(exeText);
    if (exe === null) return;
    setExeText('');
    const rule = { exe, activity };
    api.editList('appModeRules', (stored) => withRule(stored, rule));
  };

  return (
    <Panel title="Formatting by app">
      <p className="panel__hint">
        By default Quillomat <strong>auto-detects</strong> what you're doing: emails in Thunderbird or Gmail get formatted, code
        editors and terminals stay raw, and everything else gets light cleanup. A rule names the program as the system
        runs it — <code>thunderbird</code>, <code>code</code>, <code>gnome-terminal-server</code>. Choose a specific style only if you want to
        force one everywhere — or override it per app below.
      </p>
      <Toggle
        label="Verbatim mode — type exactly what I said"
        checked={verbatim}
        onChange={(on) => save({ verbatimMode: on }, () => setVerbatimMode(on))}
      />
      <p className="panel__hint">
        Quillomat only tidies punctuation and fillers and applies your saved corrections — no AI rewriting.
        {verbatim && ' Formatting rules below are ignored while this is on.'}
      </p>
      <label className="field">
        <span className="field__label">Default style</span>
        <select
          className="select"
          disabled={verbatim}
          value={prefs.defaultActivity ?? ''}
          onChange={(e) => {
            const value = e.target.value === '' ? null : e.target.value;
            save({ defaultActivity: value }, () => setDefaultActivity(value));
          }}
        >
          <option value="">Auto-detect by app (recommended)</option>
          {ACTIVITY_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <table className="rules">
        <thead>
          <tr>
            <th>Program</th>
            <th>Formatting</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rules.length === 0 ? (
            <tr>
              <td colSpan={3} className="panel__empty">
                No rules yet — add one below to switch style automatically per app.
              </td>
            </tr>
          ) : (
            rules.map((rule, i) => (
              <tr key={`${i}:${rule.exe}`}>
                <td>{rule.exe}</td>
                <td>{activityLabel(rule.activity)}</td>
                <td>
                  <button
                    type="button"
                    className="btn btn--danger btn--sm"
                    onClick={() => api.editList('appModeRules', (stored) => withoutRule(stored, rule.exe))}
                  >
                    Remove
                  </button>
                </td>
              </tr>
            ))
          )}
          <tr className="rules__new">
            <td>
              <input
                className="input input--sm"
                placeholder="thunderbird"
                aria-label="Program name"
                value={exeText}
                onChange={(e) => setExeText(e.target.value)}
                onKeyDown={onEnter(addRule)}
              />
            </td>
            <td>
              <select className="select select--sm" value={activity} onChange={(e) => setActivity(e.target.value)}>
                {ACTIVITY_OPTIONS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </td>
            <td>
              <button type="button" className="btn btn--primary btn--sm" onClick={addRule}>
                Add rule
              </button>
            </td>
          </tr>
        </tbody>
      </table>
    </Panel>
  );
}
