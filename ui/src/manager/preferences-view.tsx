import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge/bridge';
import {
  checkForUpdate,
  desktopSession,
  getPreferences,
  listCatalog,
  setActionsEnabled,
  setAppModeRules,
  setAutoUpdateCheck,
  setCommandKey,
  setCorrectionMap,
  setCustomVocabulary,
  setHideFromScreenCapture,
  setHistoryEnabled,
  setKeepMeetingAudio,
  setKeepTranscriptOnClipboard,
  setLanguage,
} from '../bridge/commands';
import type { CatalogModel, CommandKey, Settings } from '../bridge/types';
import { SkeletonLoader } from '../components/skeleton-loader';
import { CorrectionsPanel, DictionaryPanel, FormattingPanel } from './preference-list-panels';
import { COMMAND_KEY_OPTIONS, LANGUAGE_OPTIONS } from './preference-options';
import { Panel, Toggle, flag, storedList, type EditableLists, type ListKey, type PreferencesApi } from './preference-parts';

const ignore = () => undefined;

const LIST_SETTERS: { [K in ListKey]: (list: EditableLists[K]) => Promise<unknown> } = {
  customVocabulary: setCustomVocabulary,
  correctionMap: setCorrectionMap,
  appModeRules: setAppModeRules,
};

export function PreferencesView() {
  const [prefs, setPrefs] = useState<Settings | null>(null);
  const [catalog, setCatalog] = useState<CatalogModel[] | null>(null);
  const [checking, setChecking] = useState(false);
  const [updateMessage, setUpdateMessage] = useState<string | null>(null);
  // Only a desktop that says it can keep windows out of captures gets a working switch.
  const [canHide, setCanHide] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    Promise.all([getPreferences(), listCatalog()]).then(([p, c]) => {
      if (!mounted.current || !p) return;
      setPrefs(p);
      setCatalog(c ?? []);
    }, ignore);
    desktopSession().then((d) => mounted.current && setCanHide(d?.captureExclusion === true), ignore);
    return () => {
      mounted.current = false;
    };
  }, []);

  const save = useCallback((patch: Partial<Settings>, send: () => Promise<unknown>) => {
    send().then(() => mounted.current && setPrefs((p) => (p ? { ...p, ...patch } : p)), ignore);
  }, []);

  const editList = useCallback(<K extends ListKey>(key: K, edit: (stored: EditableLists[K]) => EditableLists[K]) => {
    // The learning pass may have added entries since the page loaded; editing the stored list
    // keeps them instead of writing back the stale copy on screen.
    getPreferences()
      .then(async (stored) => {
        const list = edit(storedList(stored, key));
        await LIST_SETTERS[key](list);
        if (!mounted.current) return;
        if (key === 'correctionMap') {
          // The back end decides which pairs it holds back; show its verdict, not what was sent.
          const fresh = await getPreferences();
          if (mounted.current && fresh) setPrefs(fresh);
        } else {
          setPrefs((p) => (p ? { ...p, [key]: list } : p));
        }
      })
      .catch(ignore);
  }, []);

  if (!prefs || !catalog) return <SkeletonLoader />;

  const api: PreferencesApi = { prefs, save, editList };
  const multilingual =
    prefs.activeWhisper != null && catalog.find((m) => m.id === prefs.activeWhisper)?.multilingual === true;
  const actionsOn = flag(prefs.actionsEnabled, true);
  const translate = flag(prefs.translate, false);
  const language = prefs.language ?? null;

  const checkNow = () => {
    setChecking(true);
    setUpdateMessage(null);
    checkForUpdate()
      .then(
        (v) => (v ? `Quillomat ${v} is available — see the banner above to install.` : "You're up to date."),
        (e: unknown) => `Couldn't check: ${errorText(e)}`,
      )
      .then((message) => {
        if (!mounted.current) return;
        setUpdateMessage(message);
        setChecking(false);
      });
  };

  return (
    <div className="screen">
      <div className="screen__head">
        <div>
          <h1 className="screen__title">Preferences</h1>
          <p className="screen__sub">Tune how Quillomat hears and formats you.</p>
        </div>
      </div>

      <DictionaryPanel api={api} />
      <CorrectionsPanel api={api} />
      <FormattingPanel api={api} />

      <Panel title="Language">
        {multilingual ? (
          <>
            <p className="panel__hint">
              Your active model is multilingual. Choose a language or auto-detect, and optionally translate everything to
              English.
            </p>
            <label className="field">
              <span className="field__label">Spoken language</span>
              <select
                className="select"
                value={language ?? ''}
                onChange={(e) => {
                  const code = e.target.value === '' ? null : e.target.value;
                  save({ language: code }, () => setLanguage(code, translate));
                }}
              >
                {LANGUAGE_OPTIONS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
            <Toggle
              label="Translate to English"
              checked={translate}
              onChange={(on) => save({ translate: on }, () => setLanguage(language, on))}
            />
          </>
        ) : (
          <p className="panel__hint">
            The active speech-to-text model is English-only. Install a multilingual model from <strong>Models</strong> to
            dictate in other languages.
          </p>
        )}
      </Panel>

      <Panel title="Meetings">
        <p className="panel__hint">
          Meeting recordings are transcribed on this computer. By default the raw audio is deleted once the transcript is
          saved.
        </p>
        <Toggle
          label="Keep meeting recordings (~460 MB per hour)"
          checked={flag(prefs.keepMeetingAudio, false)}
          onChange={(on) => save({ keepMeetingAudio: on }, () => setKeepMeetingAudio(on))}
        />
      </Panel>

      <Panel title="Voice commands">
        <p className="panel__hint">
          Hold the command key and say what you want — "search YouTube for…", "open Firefox". The words are understood on
          this computer; only the resulting page opens in your normal browser.
        </p>
        <Toggle
          label="Enable voice commands"
          checked={actionsOn}
          onChange={(on) => save({ actionsEnabled: on }, () => setActionsEnabled(on))}
        />
        {actionsOn && (
          <div className="row row--end">
            <label className="field">
              <span className="field__label">Command key</span>
              <select
                className="select"
                value={prefs.commandKey ?? 'right_shift'}
                onChange={(e) => {
                  const key = e.target.value as CommandKey;
                  save({ commandKey: key }, () => setCommandKey(key));
                }}
              >
                {COMMAND_KEY_OPTIONS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
            <span className="panel__hint">Takes effect after a restart.</span>
          </div>
        )}
      </Panel>

      <Panel title="Reliability">
        <Toggle
          label="Keep each dictation on the clipboard"
          checked={flag(prefs.keepTranscriptOnClipboard, true)}
          onChange={(on) => save({ keepTranscriptOnClipboard: on }, () => setKeepTranscriptOnClipboard(on))}
        />
        <p className="panel__hint">
          After every dictation the text stays on the clipboard, so if it landed nowhere — no field focused — it's one
          Ctrl+V away. Alt+Shift+V pastes the last dictation again any time.
        </p>
        <Toggle
          label="Keep dictation history"
          checked={flag(prefs.historyEnabled, true)}
          onChange={(on) => save({ historyEnabled: on }, () => setHistoryEnabled(on))}
        />
        <p className="panel__hint">
          Text only, stored on this device, shown in the History screen. Audio is never kept unless learning is on. Clear it
          any time with "Clear history" in Review.
        </p>
      </Panel>

      <Panel title="Updates">
        <Toggle
          label="Check for updates on launch"
          checked={flag(prefs.autoUpdateCheck, true)}
          onChange={(on) => save({ autoUpdateCheck: on }, () => setAutoUpdateCheck(on))}
        />
        <p className="panel__hint">
          The check sends only the app version to our download server — never any dictation data. Turn it off for zero
          background network calls; you can still check by hand here.
        </p>
        <div className="row">
          <button type="button" className="btn btn--sm" disabled={checking} onClick={checkNow}>
            {checking ? 'Checking…' : 'Check now'}
          </button>
          {updateMessage !== null && <span className="panel__hint">{updateMessage}</span>}
        </div>
      </Panel>

      <Panel title="Screen sharing">
        <Toggle
          label="Hide Quillomat from screen recordings"
          checked={flag(prefs.hideFromScreenCapture, false)}
          disabled={!canHide}
          onChange={(on) => canHide && save({ hideFromScreenCapture: on }, () => setHideFromScreenCapture(on))}
        />
        {canHide ? (
          <p className="panel__hint">
            Keeps the Quillomat overlay and this window out of screen shares and recordings — they stay visible on your own
            screen, just not in the capture. It can't hide from a phone camera, a capture card, or a few apps that grab the
            screen differently. Takes effect immediately.
          </p>
        ) : (
          <p className="panel__hint" data-testid="capture-unsupported">
            This desktop can't do this: an X11 session gives no way to keep a window out of screen recordings and shares,
            so the Quillomat overlay and this window appear in them. Close this window before sharing your screen.
          </p>
        )}
      </Panel>
    </div>
  );
}
