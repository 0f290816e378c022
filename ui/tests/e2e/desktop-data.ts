// What the back end answers on a Linux desktop after a few days of use: the shipped catalog, dictations into
// the usual Linux programs (labelled, fixed and not), saved corrections with one held back by the risk check,
// per-program rules, meetings, learning suggestions and promotions, and a healthy diagnostics record.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { UI_ROOT } from './harness';

export const NOW = Date.now();
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

export const CATALOG = (
  JSON.parse(readFileSync(join(UI_ROOT, '..', 'resources', 'catalog', 'models.json'), 'utf8')) as { models: { id: string; kind: string; sizeBytes: number; fileName: string }[] }
).models;

const installed = ['whisper-base-en', 'gemma-3-1b'];
export const INSTALLED = CATALOG.filter((m) => installed.includes(m.id)).map((m) => ({ id: m.id, fileName: m.fileName, sizeBytes: m.sizeBytes }));

export function sample(id: string, extra: Record<string, unknown>) {
  return {
    id,
    ts: NOW - MIN,
    app: null,
    raw: '',
    formatted: '',
    pasted: '',
    seconds: 3.8,
    hasAudio: false,
    verdict: null,
    correctedText: null,
    ...extra,
  };
}

const said = (raw: string, pasted: string, extra: Record<string, unknown> = {}) => ({ raw, formatted: pasted, pasted, ...extra });

// Newest first, as the back end lists them.
export const SAMPLES = [
  sample('d1', { ts: NOW - 2 * MIN, app: 'thunderbird', seconds: 6.4, hasAudio: true, ...said('hi ana um the beta build passed overnight so friday looks fine send me the release notes by thursday', 'Hi Ana,\n\nThe beta build passed overnight, so Friday looks fine. Send me the release notes by Thursday.\n\nThanks') }),
  sample('d2', { ts: NOW - 9 * MIN, app: 'gnome-terminal-server', seconds: 2.1, hasAudio: true, ...said('git log dash dash one line', 'git log --oneline') }),
  sample('d3', { ts: NOW - 47 * MIN, app: 'code', seconds: 4.6, hasAudio: true, ...said('rename the function to parse settings and add a test for the empty file', 'Rename the function to parse settings and add a test for the empty file.') }),
  sample('d4', { ts: NOW - 3 * HOUR, app: 'firefox-esr', seconds: 3.8, hasAudio: true, ...said('ask Kavvet whether the invoice went out on tuesday', 'Ask Kavvet whether the invoice went out on Tuesday.'), verdict: 'fixed', correctedText: 'Ask Kaveth whether the invoice went out on Tuesday.' }),
  sample('d5', { ts: NOW - 5 * HOUR, app: 'libreoffice', seconds: 9.2, hasAudio: true, ...said('meeting notes first item budget second item hiring plan third item the office move', '- Budget\n- Hiring plan\n- The office move'), verdict: 'correct' }),
  sample('d6', { ts: NOW - DAY - 2 * HOUR, app: 'slack', seconds: 1.9, ...said('sounds good see you at ten thirty', 'Sounds good, see you at 10:30.'), verdict: 'correct' }),
  sample('d7', { ts: NOW - DAY - 6 * HOUR, app: null, seconds: 5.3, ...said('remind me to call the super base team about the quota', 'Remind me to call the super base team about the quota.'), verdict: 'fixed', correctedText: 'Remind me to call the Supabase team about the quota.' }),
  sample('d8', { ts: NOW - 3 * DAY, app: 'thunderbird', seconds: 7.7, ...said('dear mr their thank you for the quick reply the contract is attached', 'Dear Mr. their,\n\nThank you for the quick reply. The contract is attached.'), verdict: 'fixed', correctedText: 'Dear Mr. Thayer,\n\nThank you for the quick reply. The contract is attached.' }),
  sample('d9', { ts: NOW - 4 * DAY, app: 'gnome-terminal-server', seconds: 2.4, ...said('docker compose up dash d', 'docker compose up -d') }),
];

export const PREFS = {
  learningEnabled: true,
  historyEnabled: true,
  autoPromote: false,
  personalizedFormatter: false,
  customVocabulary: ['Kaveth', 'Supabase', 'Quillomat', 'kubectl'],
  correctionMap: [
    { from: 'kavvet', to: 'Kaveth', enabled: true, riskOverride: false, quarantineReason: null },
    { from: 'super base', to: 'Supabase', enabled: true, riskOverride: false, quarantineReason: null },
    { from: 'their', to: 'Thayer', enabled: false, riskOverride: false, quarantineReason: 'common English word' },
  ],
  appModeRules: [
    { exe: 'thunderbird', activity: 'email' },
    { exe: 'obsidian', activity: 'notes' },
    { exe: 'gnome-terminal-server', activity: 'raw' },
  ],
  defaultActivity: null,
  verbatimMode: false,
  activeWhisper: 'whisper-base-en',
  activeFormatter: 'gemma-3-1b',
  language: null,
  translate: false,
  keepMeetingAudio: false,
  actionsEnabled: true,
  commandKey: 'right_shift',
  keepTranscriptOnClipboard: true,
  autoUpdateCheck: true,
  hideFromScreenCapture: false,
  firstRunComplete: true,
};

const meeting = (startedAt: number, extra: Record<string, unknown> = {}) => ({
  id: `mtg-${startedAt}`,
  startedAt,
  seconds: 1_805.5,
  state: 'done',
  hasAudio: false,
  hasSummary: true,
  summaryFailed: false,
  capturedSystemAudio: true,
  ...extra,
});

export const MEETINGS = [
  meeting(NOW - 26 * HOUR),
  meeting(NOW - 3 * DAY, { seconds: 642, hasSummary: false }),
  meeting(NOW - 6 * DAY, { state: 'interrupted', seconds: 3_725, hasSummary: false, hasAudio: true }),
];

export const DIAGNOSTICS = {
  micDevice: 'Built-in Audio Analog Stereo',
  whisperLoaded: true,
  activeWhisper: 'whisper-base-en',
  formatterExpected: 'single',
  formatterFast: true,
  formatterQuality: false,
  isMacos: false,
  macosAccessibility: false,
  dictationEnabled: true,
  dictationPaused: false,
  learningEnabled: true,
  historyEnabled: true,
  keepTranscriptOnClipboard: true,
  appVersion: '0.1.16',
  displaySession: 'x11',
};

/** Every answer the manager's views ask for. */
export const ANSWERS: Record<string, unknown> = {
  get_setup_state: { firstRunComplete: true },
  desktop_session: { session: 'x11', notice: null, captureExclusion: false },
  get_preferences: PREFS,
  list_samples: SAMPLES,
  audio_stats: { clips: 5, bytes: 1_342_177 },
  mine_dictionary_suggestions: [
    { term: 'Thayer', count: 2 },
    { term: 'Obsidian', count: 1 },
  ],
  evaluate_correction_suggestions: [{ from: 'cube control', to: 'kubectl', fixes: 1, breaks: 0, evidence: 1 }],
  get_learning_log: [{ kind: 'correction', from: 'super base', to: 'Supabase', fixes: 2, at: NOW - DAY, reverted: false }],
  list_catalog: CATALOG,
  list_installed: INSTALLED,
  get_active_models: { whisper: 'whisper-base-en', formatter: 'gemma-3-1b' },
  recommended_tier: { totalRamBytes: 16 * 1024 ** 3, whisperId: 'whisper-base-en', formatterId: 'gemma-3-4b' },
  macos_permissions: { isMacos: false, accessibility: true },
  get_meeting_state: { phase: 'idle', meetingId: null, seconds: 0 },
  list_meetings: MEETINGS,
  run_diagnostics: DIAGNOSTICS,
};

export const VIEWS = ['Overview', 'Meetings', 'History', 'Models', 'Preferences', 'Review', 'Diagnostics'] as const;
