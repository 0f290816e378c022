import { useEffect, useState, type ReactNode } from 'react';
import { errorText, listen } from '../bridge/bridge';
import { desktopSession, getPendingUpdate, getSetupState, installUpdate } from '../bridge/commands';
import type { ModelProblem } from '../bridge/types';
import { useBridgeEvent } from '../bridge/use-event';
import { SkeletonLoader } from '../components/skeleton-loader';
import { DiagnosticsView } from './diagnostics-view';
import { HistoryView } from './history-view';
import { MeetingsView } from './meetings-view';
import { shownNavItems, updateBanner, type ViewKey } from './nav-items';
import { SetupWizard } from './setup-wizard';
import { ModelsView } from './models-view';
import { OverviewView } from './overview-view';
import { PreferencesView } from './preferences-view';
import { ReviewView } from './review-view';
import { useModelDownloads, type DownloadMap } from './use-model-downloads';
import { Wavemark } from './wavemark';

// Every view by its key; the sidebar offers those present here, in navigation order.
const VIEWS: Partial<Record<ViewKey, (downloads: DownloadMap, go: (view: ViewKey) => void) => ReactNode>> = {
  dashboard: (_downloads, go) => <OverviewView onReview={() => go('review')} onHistory={() => go('history')} />,
  meetings: () => <MeetingsView />,
  history: () => <HistoryView />,
  models: (downloads) => <ModelsView downloads={downloads} />,
  preferences: () => <PreferencesView />,
  review: (_downloads, go) => <ReviewView onOpenPreferences={() => go('preferences')} />,
  diagnostics: () => <DiagnosticsView />,
};

const NAV = shownNavItems(new Set(Object.keys(VIEWS) as ViewKey[]));

/** A well-formed problem report, or null for anything else. */
export function modelProblemOf(value: unknown): ModelProblem | null {
  if (typeof value !== 'object' || value === null) return null;
  const { id, message } = value as Partial<ModelProblem>;
  if (typeof message !== 'string' || message === '') return null;
  return { id: typeof id === 'string' ? id : null, message };
}

/**
 * The application window's root. It decides once whether first-run setup is done and shows the
 * wizard or the shell. Download progress and the update state live here so they outlast any view.
 */
export function ManagerApp() {
  const downloads = useModelDownloads();
  const [setupComplete, setSetupComplete] = useState<boolean | null>(null);
  const [view, setView] = useState<ViewKey>(NAV[0]?.key ?? 'dashboard');
  const [pendingVersion, setPendingVersion] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [sessionNotice, setSessionNotice] = useState<string | null>(null);
  const [modelProblem, setModelProblem] = useState<ModelProblem | null>(null);

  useEffect(() => {
    let live = true;
    // The state is asked for once the model-problem subscription is in place (or was refused), so a problem
    // found while the page loads is either in the answer or in an event, never in neither.
    const problems = listen<unknown>('model-problem', (p) => live && setModelProblem(modelProblemOf(p))).catch(
      () => null,
    );
    void problems
      .then(() => getSetupState())
      .then(
        // An answer without the flag decides nothing, like a failed call.
        (s) => {
          if (!live) return;
          setModelProblem(modelProblemOf(s?.modelProblem));
          if (typeof s?.firstRunComplete === 'boolean') setSetupComplete(s.firstRunComplete);
        },
        () => undefined,
      );
    getPendingUpdate().then(
      (v) => live && v && setPendingVersion(v),
      () => undefined,
    );
    desktopSession().then(
      (d) => live && typeof d?.notice === 'string' && setSessionNotice(d.notice),
      () => undefined,
    );
    return () => {
      live = false;
      void problems.then((unlisten) => unlisten?.().catch(() => undefined));
    };
  }, []);

  useBridgeEvent('update-available', (p) => {
    if (p.version) setPendingVersion(p.version);
  });

  // Said until the model is downloaded again (or loads again).
  const replaced = modelProblem?.id != null && downloads.get(modelProblem.id)?.phase === 'done';
  const problemBanner = (withButton: boolean) =>
    modelProblem && !replaced ? (
      <div className="banner banner--warn banner--action" role="alert">
        <span>{modelProblem.message}</span>
        {withButton && (
          <button type="button" className="btn btn--primary btn--sm" onClick={() => setView('models')}>
            Open Models
          </button>
        )}
      </div>
    ) : null;

  // A Wayland user learns it before anything else, in the set-up as in every view.
  const notice = sessionNotice !== null && (
    <div className="banner banner--warn" role="status">
      {sessionNotice}
    </div>
  );

  if (setupComplete === null) return <div className="manager"><SkeletonLoader /></div>;
  if (!setupComplete) {
    return (
      <div className={notice ? 'manager manager--noticed' : 'manager'}>
        {notice && <div className="manager__notice">{notice}</div>}
        <SetupWizard downloads={downloads} notice={problemBanner(false)} onDone={() => setSetupComplete(true)} />
      </div>
    );
  }

  const banner = updateBanner({ version: pendingVersion, installing, error: installError });
  const install = () => {
    setInstalling(true);
    setInstallError(null);
    installUpdate().catch((e: unknown) => {
      setInstalling(false);
      setInstallError(errorText(e));
    });
  };

  return (
    <div className="manager">
      <div className="app">
        <aside className="sidebar">
          <div className="brand">
            <Wavemark size={24} />
            Quillomat
          </div>
          <nav className="nav">
            {NAV.map((item) => (
              <button
                key={item.key}
                type="button"
                className={item.key === view ? 'nav__item nav__item--on' : 'nav__item'}
                aria-current={item.key === view ? 'page' : undefined}
                onClick={() => setView(item.key)}
              >
                {item.label}
              </button>
            ))}
          </nav>
          <div className="sidebar__foot">
            <Wavemark size={12} /> On-device · nothing leaves your machine
          </div>
        </aside>
        <main className="content">
          {notice}
          {problemBanner(view !== 'models')}
          {banner && (
            <div className="banner banner--update banner--action">
              <span>{banner.text}</span>
              {banner.button && (
                <button type="button" className="btn btn--primary btn--sm" onClick={install}>
                  {banner.button}
                </button>
              )}
            </div>
          )}
          {VIEWS[view]?.(downloads, setView)}
        </main>
      </div>
    </div>
  );
}
