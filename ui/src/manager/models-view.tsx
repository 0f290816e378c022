import { useCallback, useEffect, useRef, useState } from 'react';
import {
  cancelDownload,
  deleteModel,
  downloadModel,
  getActiveModels,
  listCatalog,
  listInstalled,
  recommendedTier,
  restartApp,
  setActiveFormatterModel,
  setActiveWhisperModel,
} from '../bridge/commands';
import type { ActiveModels, CatalogModel, InstalledModel, RecommendedTier } from '../bridge/types';
import { useConfirm } from '../components/confirm-dialog';
import { formatBytes } from '../lib/format-bytes';
import { ModelCard } from './model-card';
import type { DownloadMap } from './use-model-downloads';

// The two writing models run side by side once both are installed; finishing either one while
// the other is present changes what the running app uses, so it needs a restart.
const PAIRED_FORMATTERS: ReadonlyArray<readonly [string, string]> = [
  ['gemma-3-1b', 'gemma-3-4b'],
  ['gemma-3-4b', 'gemma-3-1b'],
];

const ignore = () => undefined;

/** The ids of finished downloads, in the order the map holds them. */
export function completedKey(downloads: DownloadMap): string {
  return [...downloads.values()]
    .filter((d) => d.phase === 'done')
    .map((d) => d.id)
    .join(',');
}

/** The ids a finished download puts in the restart set, given the fresh installed ids. */
export function restartsFromCompleted(completed: readonly string[], installedIds: ReadonlySet<string>): string[] {
  return PAIRED_FORMATTERS.filter(([done, other]) => completed.includes(done) && installedIds.has(other)).map(
    ([done]) => done,
  );
}

function nameOf(catalog: readonly CatalogModel[], id: string | null): string {
  if (id === null) return 'None';
  return catalog.find((m) => m.id === id)?.displayName ?? id;
}

interface Group {
  kind: CatalogModel['kind'];
  title: string;
  activeId: string | null;
  activate: (id: string) => Promise<unknown>;
}

export function ModelsView({ downloads }: { downloads: DownloadMap }) {
  const [catalog, setCatalog] = useState<CatalogModel[]>([]);
  const [installed, setInstalled] = useState<InstalledModel[]>([]);
  const [active, setActive] = useState<ActiveModels>({ whisper: null, formatter: null });
  const [tier, setTier] = useState<RecommendedTier | null>(null);
  const [restart, setRestart] = useState<ReadonlySet<string>>(() => new Set());
  const { dialog, ask } = useConfirm();
  const mounted = useRef(true);

  const load = useCallback(() => {
    Promise.all([listCatalog(), listInstalled(), getActiveModels(), recommendedTier()]).then(([c, i, a, t]) => {
      if (!mounted.current) return;
      setCatalog(c ?? []);
      setInstalled(i ?? []);
      setActive(a ?? { whisper: null, formatter: null });
      setTier(t ?? null);
    }, ignore);
  }, []);

  useEffect(() => {
    mounted.current = true;
    load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  const completed = completedKey(downloads);
  useEffect(() => {
    if (completed === '') return;
    const ids = completed.split(',');
    listInstalled().then((fresh) => {
      if (!mounted.current) return;
      const list = fresh ?? [];
      setInstalled(list);
      const add = restartsFromCompleted(ids, new Set(list.map((m) => m.id)));
      if (add.length > 0) setRestart((prev) => new Set([...prev, ...add]));
    }, ignore);
  }, [completed]);

  const installedIds = new Set(installed.map((m) => m.id));
  const diskTotal = installed.reduce((sum, m) => sum + (m.sizeBytes ?? 0), 0);

  const groups: Group[] = [
    {
      kind: 'whisper',
      title: 'Speech-to-text',
      activeId: active.whisper,
      activate: (id) => setActiveWhisperModel(id).then(() => mounted.current && setActive((a) => ({ ...a, whisper: id }))),
    },
    {
      kind: 'formatter',
      title: 'Formatter',
      activeId: active.formatter,
      activate: (id) =>
        setActiveFormatterModel(id).then(() => mounted.current && setActive((a) => ({ ...a, formatter: id }))),
    },
  ];

  const activate = (group: Group, id: string) => {
    group.activate(id).then(() => mounted.current && setRestart((prev) => new Set(prev).add(id)), ignore);
  };

  const remove = async (group: Group, id: string) => {
    if (id === group.activeId) {
      const yes = await ask({
        title: `Remove ${nameOf(catalog, id)}?`,
        message: 'This model is in use. Remove it anyway?',
        confirmLabel: 'Remove',
        tone: 'danger',
      });
      if (!yes || !mounted.current) return;
    }
    deleteModel(id).then(() => mounted.current && load(), ignore);
  };

  const cards = (group: Group) => {
    const entries = catalog.filter((m) => m.kind === group.kind);
    const ordered = [...entries.filter((m) => installedIds.has(m.id)), ...entries.filter((m) => !installedIds.has(m.id))];
    return ordered.map((m) => {
      const isInstalled = installedIds.has(m.id);
      const isActive = isInstalled && m.id === group.activeId;
      const common = {
        model: m,
        totalRam: tier?.totalRamBytes,
        download: downloads.get(m.id),
        onDownload: () => void downloadModel(m.id).catch(ignore),
        onCancel: () => void cancelDownload(m.id).catch(ignore),
      };
      return isInstalled ? (
        <ModelCard
          key={m.id}
          {...common}
          installed
          active={isActive}
          recommended={false}
          restartHint={isActive && restart.has(m.id)}
          onActivate={() => activate(group, m.id)}
          onRemove={() => void remove(group, m.id)}
        />
      ) : (
        <ModelCard
          key={m.id}
          {...common}
          installed={false}
          active={false}
          recommended={tier !== null && (m.id === tier.whisperId || m.id === tier.formatterId)}
        />
      );
    });
  };

  return (
    <div className="screen">
      <div className="screen__head">
        <div>
          <h1 className="screen__title">Models</h1>
          <p className="screen__sub">
            Speech-to-text: <strong>{nameOf(catalog, active.whisper)}</strong> · Formatter:{' '}
            <strong>{nameOf(catalog, active.formatter)}</strong>
          </p>
        </div>
        <div className="screen__stat">
          <span className="screen__stat-num">{formatBytes(diskTotal)}</span>
          <span className="screen__stat-label">on disk</span>
        </div>
      </div>
      {restart.size > 0 && (
        <div className="banner banner--warn banner--action">
          <span>Your model change takes effect after a restart.</span>
          <button type="button" className="btn btn--primary btn--sm" onClick={() => void restartApp().catch(ignore)}>
            Restart now
          </button>
        </div>
      )}
      {groups.map((group) => (
        <section key={group.kind} className="group">
          <div className="group__head">
            <h2 className="group__title">{group.title}</h2>
            {group.kind === 'formatter' && active.formatter === null && (
              <span className="chip chip--muted">None — compose off</span>
            )}
          </div>
          <div className="cards">{cards(group)}</div>
        </section>
      ))}
      {dialog}
    </div>
  );
}
