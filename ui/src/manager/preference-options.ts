export interface Choice {
  value: string;
  label: string;
}

/** Formatting styles, as stored in the default style and in per-program rules. */
export const ACTIVITY_OPTIONS: readonly Choice[] = [
  { value: 'raw', label: 'Raw (no formatting)' },
  { value: 'light', label: 'Light cleanup' },
  { value: 'email', label: 'Email' },
  { value: 'meeting-summary', label: 'Meeting summary' },
  { value: 'notes', label: 'Notes' },
  { value: 'journal', label: 'Journal' },
  { value: 'legal-note', label: 'Legal file note' },
  { value: 'medical-note', label: 'Clinical note' },
  { value: 'engineer', label: 'Engineering (minimal edits)' },
  { value: 'casual', label: 'Casual chat' },
];

/** Spoken languages; the empty code means automatic detection and is stored as null. */
export const LANGUAGE_OPTIONS: readonly Choice[] = [
  { value: '', label: 'Auto-detect' },
  { value: 'en', label: 'English' },
  { value: 'es', label: 'Spanish' },
  { value: 'fr', label: 'French' },
  { value: 'de', label: 'German' },
  { value: 'it', label: 'Italian' },
  { value: 'pt', label: 'Portuguese' },
  { value: 'nl', label: 'Dutch' },
  { value: 'hi', label: 'Hindi' },
  { value: 'ja', label: 'Japanese' },
  { value: 'zh', label: 'Chinese' },
  { value: 'ru', label: 'Russian' },
  { value: 'ar', label: 'Arabic' },
];

export const COMMAND_KEY_OPTIONS: readonly Choice[] = [
  { value: 'right_shift', label: 'Right Shift' },
  { value: 'right_ctrl', label: 'Right Ctrl' },
];

/** The label of a stored style; a style this build does not know shows as stored. */
export function activityLabel(value: string): string {
  return ACTIVITY_OPTIONS.find((o) => o.value === value)?.label ?? value;
}
