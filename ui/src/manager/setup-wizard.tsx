import { useEffect, useRef, useState, type ReactNode } from 'react';
import { openUrl } from '../bridge/bridge';
import {
  cancelDownload,
  completeSetup,
  downloadModel,
  getActiveModels,
  listCatalog,
  listInstalled,
  macosPermissions,
  recommendedTier,
  setActiveFormatterModel,
  setActiveWhisperModel,
} from '../bridge/commands';
import type { CatalogModel, InstalledModel, MacosPermissions, RecommendedTier } from '../bridge/types';
import { ModelCard } from './model-card';
import type { DownloadMap } from './use-model-downloads';
import { Wavemark } from './wavemark';
import { WizardStepper } from './wizard-stepper';
import { modelGroup, stepAfter, wizardSteps, type WizardStep } from './wizard-steps';

// The Accessibility list of the macOS privacy settings.
const ACCESSIBILITY_SETTINGS = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility';

export interface SetupWizardProps {
  downloads: DownloadMap;
  /** Shown above every step, e.g. that the speech model needs replacing. */
  notice?: ReactNode;
  onDone: () => void;
}

const ignore = () => undefined;

// A malformed answer is treated like an empty one rather than breaking the wizard.
function idsOf(list: InstalledModel[] | null): Set<string> {
  return new Set(Array.isArray(list) ? list.map((m) => m.id) : []);
}

export function SetupWizard({ downloads, notice, onDone }: SetupWizardProps) {
  const [step, setStep] = useState<WizardStep>('welcome');
  const [catalog, setCatalog] = useState<CatalogModel[]>([]);
  const [recommendation, setRecommendation] = useState<RecommendedTier | null>(null);
  const [installed, setInstalled] = useState<ReadonlySet<string>>(() => new Set());
  const [activeWhisper, setActiveWhisper] = useState<string | null>(null);
  const [activeFormatter, setActiveFormatter] = useState<string | null>(null);
  const [platform, setPlatform] = useState<MacosPermissions | null>(null);
  const handled = useRef(new Set<string>());
  // The completion rule runs from an effect and must see activations made since its render.
  const activeWhisperNow = useRef<string | null>(null);
  const mounted = useRef(true);

  const activateWhisper = (id: string) => {
    activeWhisperNow.current = id;
    setActiveWhisper(id);
  };

  useEffect(() => {
    mounted.current = true;
    macosPermissions().then((p) => mounted.current && setPlatform(p), ignore);
    Promise.all([listCatalog(), recommendedTier(), listInstalled(), getActiveModels()]).then(
      ([cat, rec, inst, active]) => {
        if (!mounted.current) return;
        setCatalog(Array.isArray(cat) ? cat : []);
        setRecommendation(rec ?? null);
        setInstalled(idsOf(inst));
        activeWhisperNow.current = active?.whisper ?? null;
        setActiveWhisper(active?.whisper ?? null);
        setActiveFormatter(active?.formatter ?? null);
      },
      ignore,
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    const finished = [...downloads.values()].filter((d) => d.phase === 'done' && !handled.current.has(d.id));
    if (finished.length === 0) return;
    for (const d of finished) handled.current.add(d.id);
    listInstalled().then((inst) => mounted.current && setInstalled(idsOf(inst)), ignore);
    for (const d of finished) {
      const model = catalog.find((m) => m.id === d.id);
      // Only a speech model is switched on unasked, and never over one the user already has.
      if (model?.kind !== 'whisper' || activeWhisperNow.current !== null) continue;
      activeWhisperNow.current = d.id;
      setActiveWhisperModel(d.id).then(
        () => mounted.current && setActiveWhisper(d.id),
        () => {
          if (activeWhisperNow.current === d.id) activeWhisperNow.current = null;
        },
      );
    }
  }, [downloads, catalog]);

  const isMacos = platform?.isMacos === true;
  const steps = wizardSteps(isMacos);
  const go = (delta: 1 | -1) => setStep((s) => stepAfter(steps, s, delta));

  const speech = modelGroup(catalog, 'whisper', recommendation?.whisperId);
  const writing = modelGroup(catalog, 'formatter', recommendation?.formatterId);

  const card = (model: CatalogModel) => {
    const isWhisper = model.kind === 'whisper';
    const activate = () => {
      if (isWhisper) setActiveWhisperModel(model.id).then(() => mounted.current && activateWhisper(model.id), ignore);
      else setActiveFormatterModel(model.id).then(() => mounted.current && setActiveFormatter(model.id), ignore);
    };
    return (
      <ModelCard
        key={model.id}
        model={model}
        installed={installed.has(model.id)}
        active={model.id === (isWhisper ? activeWhisper : activeFormatter)}
        totalRam={recommendation?.totalRamBytes}
        recommended={recommendation !== null && (model.id === recommendation.whisperId || model.id === recommendation.formatterId)}
        download={downloads.get(model.id)}
        onDownload={() => void downloadModel(model.id).catch(ignore)}
        onCancel={() => void cancelDownload(model.id).catch(ignore)}
        onActivate={activate}
      />
    );
  };

  const group = ({ lead, rest }: ReturnType<typeof modelGroup>) => (
    <div className="cards">
      {lead && card(lead)}
      {rest.length > 0 && (
        <details className="more">
          <summary className="more__summary">Other options ({rest.length})</summary>
          <div className="cards more__body">{rest.map(card)}</div>
        </details>
      )}
    </div>
  );

  const skip = () => {
    setActiveFormatterModel(null).then(() => {
      if (!mounted.current) return;
      setActiveFormatter(null);
      setStep('done');
    }, ignore);
  };

  const finish = () => {
    completeSetup().then(() => mounted.current && onDone(), ignore);
  };

  const checkAgain = () => {
    macosPermissions().then((p) => mounted.current && setPlatform(p), ignore);
  };

  let body: ReactNode;
  let actions: ReactNode;
  const primary = (label: string, onClick: () => void, disabled = false) => (
    <button type="button" className="btn btn--primary btn--lg" onClick={onClick} disabled={disabled}>
      {label}
    </button>
  );

  switch (step) {
    case 'welcome':
      body = (
        <section className="step step--hero">
          <div className="hero-mark">
            <Wavemark size={56} live />
          </div>
          <h1 className="step__title">Say it — and it's typed.</h1>
          <p className="step__lede">
            Hold one key, talk, then let go. Your words land right where your cursor is. It all runs on this computer,
            so nothing you say ever leaves it.
          </p>
          <ul className="points">
            <li>
              <span className="points__k">Stays with you</span>Your voice is never uploaded — not once.
            </li>
            <li>
              <span className="points__k">Set up once</span>Grab a voice below; after that it works offline.
            </li>
            <li>
              <span className="points__k">Two minutes</span>Pick a voice, learn one key, and you're going.
            </li>
          </ul>
        </section>
      );
      actions = primary('Get started', () => go(1));
      break;
    case 'permissions':
      body = (
        <section className="step">
          <h1 className="step__title">Two quick OKs from your Mac</h1>
          <p className="step__lede">
            macOS asks your permission before Quillomat can hear you and type for you. Both stay on your Mac — nothing
            goes online.
          </p>
          <div className="perm">
            <div className="perm__row">
              <span className="perm__name">Microphone</span>
              <span className="foot-note">Your Mac will ask the first time you talk — just tap Allow.</span>
            </div>
            <div className="perm__row">
              <span className="perm__name">
                Typing for you
                {platform?.accessibility ? (
                  <span className="chip chip--green">On</span>
                ) : (
                  <span className="chip chip--amber">Needed</span>
                )}
              </span>
              <div className="row">
                <button
                  type="button"
                  className="btn btn--ghost btn--sm"
                  onClick={() => void openUrl(ACCESSIBILITY_SETTINGS).catch(ignore)}
                >
                  Open Settings
                </button>
                <button type="button" className="btn btn--ghost btn--sm" onClick={checkAgain}>
                  Check again
                </button>
              </div>
            </div>
            <p className="foot-note">
              In Settings, switch <strong>Quillomat</strong> on under Accessibility — that's what lets it use the
              hotkey and paste your words. You may need to reopen Quillomat afterward.
            </p>
          </div>
        </section>
      );
      actions = primary('Continue', () => go(1));
      break;
    case 'stt':
      body = (
        <section className="step">
          <h1 className="step__title">Choose how Quillomat hears you</h1>
          <p className="step__lede">
            This is what turns your speech into words — the one thing Quillomat can't do without. We've highlighted the
            one that runs best on your computer; faster ones are quicker, the others are a touch more accurate.
          </p>
          {group(speech)}
        </section>
      );
      actions = (
        <>
          {activeWhisper === null && <span className="foot-note">Download a voice to keep going</span>}
          {primary('Continue', () => go(1), activeWhisper === null)}
        </>
      );
      break;
    case 'formatter':
      body = (
        <section className="step">
          <h1 className="step__title">Want it cleaned up, too?</h1>
          <p className="step__lede">
            Optional. This tidies rough speech into neat emails, notes, and summaries. It's a bigger download, so feel
            free to skip now and add it whenever you like.
          </p>
          {group(writing)}
        </section>
      );
      actions = (
        <>
          <button type="button" className="btn btn--ghost btn--lg" onClick={skip}>
            Skip for now
          </button>
          {primary('Continue', () => go(1), activeFormatter === null)}
        </>
      );
      break;
    case 'done':
      body = (
        <section className="step step--hero">
          <div className="gesture">
            <span className="gesture__pill">
              <Wavemark size={18} live />
              Hold Left Ctrl to talk
            </span>
          </div>
          <h1 className="step__title">That's it — you're ready.</h1>
          <p className="step__lede">
            Hold <kbd>Left Ctrl</kbd>, say a sentence, then let go. Quillomat types it wherever your cursor is. The
            little pill at the edge of your screen shows what's happening.
          </p>
        </section>
      );
      actions = primary('Start dictating', finish);
      break;
  }

  return (
    <div className="wizard">
      <div className="wizard__frame">
        <header className="wizard__top">
          <div className="wizard-brand">
            <Wavemark size={22} />
            <span className="wizard-brand__name">Quillomat</span>
          </div>
          <WizardStepper step={step} isMacos={isMacos} />
        </header>
        <div className="wizard__body">
          {notice}
          <div className="wizard__anim" key={step}>
            {body}
          </div>
        </div>
        <footer className="wizard__foot">
          {step !== 'welcome' && (
            <button type="button" className="btn btn--ghost" onClick={() => go(-1)}>
              Back
            </button>
          )}
          <div className="wizard__foot-main">{actions}</div>
        </footer>
      </div>
    </div>
  );
}
