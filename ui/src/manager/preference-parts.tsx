import type { ReactNode } from 'react';
import type { AppRule, CorrectionPair, Settings } from '../bridge/types';

/** The three lists the page edits, keyed as stored. */
export interface EditableLists {
  customVocabulary: string[];
  correctionMap: CorrectionPair[];
  appModeRules: AppRule[];
}
export type ListKey = keyof EditableLists;

export function storedList<K extends ListKey>(prefs: Settings | null | undefined, key: K): EditableLists[K] {
  const value = prefs?.[key];
  return (Array.isArray(value) ? value : []) as EditableLists[K];
}

/** A boolean setting, or its default when the record lacks it. */
export function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

export interface PreferencesApi {
  prefs: Settings;
  /** Runs a setter; once it has answered, writes `patch` into the newest copy. */
  save: (patch: Partial<Settings>, send: () => Promise<unknown>) => void;
  /** Re-reads the stored list, applies `edit` to it and writes the result back. */
  editList: <K extends ListKey>(key: K, edit: (stored: EditableLists[K]) => EditableLists[K]) => void;
}

export function Toggle({
  label,
  checked,
  onChange,
  disabled = false,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label className="toggle">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

export function Panel({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="panel" aria-label={title}>
      <h2 className="panel__title">{title}</h2>
      {children}
    </section>
  );
}

