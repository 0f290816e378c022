import type { CatalogModel, ModelDownloadEvent } from '../bridge/types';
import { formatBytes } from '../lib/format-bytes';

const TIER_LABELS: Record<string, string> = {
  fast: 'Fast',
  balanced: 'Balanced',
  quality: 'Highest quality',
};

export function tierLabel(tier: string): string {
  return TIER_LABELS[tier] ?? tier;
}

const BUSY_PHASES = new Set(['starting', 'downloading', 'verifying']);

export interface ModelCardProps {
  model: CatalogModel;
  installed: boolean;
  active: boolean;
  totalRam?: number;
  recommended: boolean;
  download?: ModelDownloadEvent;
  restartHint?: boolean;
  onDownload: () => void;
  onCancel: () => void;
  onActivate?: () => void;
  onRemove?: () => void;
}

/** The percentage a download bar is filled to: 0..100, and 0 while the total is unknown. */
export function downloadPercent(download: ModelDownloadEvent): number {
  const fraction = download.total ? download.received / download.total : 0;
  return Math.min(100, Math.max(0, fraction * 100));
}

export function ModelCard(props: ModelCardProps) {
  const { model, installed, active, totalRam, recommended, download } = props;
  const available = model.sha256.length === 64;
  const stretch = totalRam !== undefined && totalRam > 0 && totalRam < model.minRamBytes;
  const busy = download !== undefined && BUSY_PHASES.has(download.phase);
  const failed = download?.phase === 'error';

  return (
    <div className={active ? 'card card--active' : 'card'}>
      <div className="card__head">
        <div className="card__title">
          <span className="card__name">{model.displayName}</span>
          {active && <span className="chip chip--green">Active</span>}
          {recommended && !active && <span className="chip chip--teal">Recommended</span>}
        </div>
        <div className="card__tags">
          <span className="tag">{tierLabel(model.tier)}</span>
          {model.multilingual && <span className="tag">99 languages</span>}
          <span className="tag tag--muted">{formatBytes(model.sizeBytes)}</span>
        </div>
      </div>
      {model.note !== '' && <p className="card__note">{model.note}</p>}
      {stretch && <p className="card__warn">This one's a stretch for your computer — it may run slowly.</p>}
      <div className="card__foot">{foot()}</div>
    </div>
  );

  function foot() {
    if (busy && download) {
      const percent = downloadPercent(download);
      const label =
        download.phase === 'verifying'
          ? 'Checking…'
          : `${formatBytes(download.received ?? 0)} / ${formatBytes(download.total ?? model.sizeBytes)}`;
      return (
        <>
          <div className="progress-row">
            <div
              className="progress"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.floor(percent + 0.5)}
            >
              <div className="progress__fill" style={{ width: `${percent}%` }} />
            </div>
            <span className="progress__label">{label}</span>
          </div>
          <button type="button" className="btn btn--ghost" onClick={props.onCancel}>
            Cancel
          </button>
        </>
      );
    }
    if (installed) {
      return (
        <>
          {active ? (
            <span className="foot-note foot-note--ok">Installed · in use</span>
          ) : props.onActivate ? (
            <button type="button" className="btn btn--primary" onClick={props.onActivate}>
              Use this model
            </button>
          ) : (
            <span className="foot-note foot-note--ok">Installed</span>
          )}
          {props.restartHint && <span className="chip chip--amber">Restart to apply</span>}
          {props.onRemove && (
            <button type="button" className="btn btn--danger" onClick={props.onRemove}>
              Remove
            </button>
          )}
        </>
      );
    }
    if (available) {
      return (
        <>
          <button type="button" className="btn btn--primary" onClick={props.onDownload}>
            {failed ? 'Retry download' : 'Download'}
          </button>
          {failed && <span className="foot-note foot-note--err">{download?.message || 'Download failed'}</span>}
        </>
      );
    }
    return <span className="foot-note">Coming soon</span>;
  }
}
