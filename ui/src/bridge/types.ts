// Shapes of the back end's results and event payloads, as far as the page reads them.

export interface CorrectionPair {
  from: string;
  to: string;
  enabled?: boolean;
  riskOverride?: boolean;
  quarantineReason?: string | null;
}

/**
 * A restyle's answer: the text for the clipboard, and, when the chosen style's language-model pass
 * failed, which clean-up stands in for it and why.
 */
export interface RestyleAnswer {
  text: string;
  fallback: { style: string; reason: string } | null;
}

export interface AppRule {
  exe: string;
  activity: string;
}

export interface PromotionEntry {
  kind: 'correction' | 'biasing';
  from: string;
  to: string;
  fixes: number;
  at: number;
  reverted: boolean;
}

export type CommandKey = 'right_shift' | 'right_ctrl';

export interface Settings {
  learningEnabled: boolean;
  historyEnabled: boolean;
  personalizedFormatter: boolean;
  autoPromote: boolean;
  customVocabulary: string[];
  correctionMap: CorrectionPair[];
  learningLog: PromotionEntry[];
  appModeRules: AppRule[];
  defaultActivity: string | null;
  verbatimMode: boolean;
  activeWhisper: string | null;
  activeFormatter: string | null;
  language: string | null;
  translate: boolean;
  keepMeetingAudio: boolean;
  actionsEnabled: boolean;
  commandKey: CommandKey;
  keepTranscriptOnClipboard: boolean;
  autoUpdateCheck: boolean;
  hideFromScreenCapture: boolean;
  firstRunComplete: boolean;
  [key: string]: unknown;
}

/** A speech model that turned out damaged: its catalog id (null for a file outside the catalog) and the sentence to show. */
export interface ModelProblem {
  id: string | null;
  message: string;
}

export interface SetupState {
  firstRunComplete: boolean;
  modelProblem?: ModelProblem | null;
}

export interface MacosPermissions {
  isMacos: boolean;
  accessibility: boolean;
}

/** The graphical session: what this desktop can do, and what the user must be told about it. */
export interface DesktopSession {
  session: 'x11' | 'wayland';
  notice: string | null;
  captureExclusion: boolean;
}

export interface Diagnostics {
  micDevice: string | null;
  whisperLoaded: boolean;
  activeWhisper: string | null;
  formatterExpected: 'none' | 'single' | 'dual';
  formatterFast: boolean;
  formatterQuality: boolean;
  isMacos: boolean;
  macosAccessibility: boolean;
  dictationEnabled: boolean;
  dictationPaused: boolean;
  learningEnabled: boolean;
  historyEnabled: boolean;
  keepTranscriptOnClipboard: boolean;
  appVersion: string;
  displaySession?: 'x11' | 'wayland';
}

export interface CatalogModel {
  id: string;
  kind: 'whisper' | 'formatter';
  tier: string;
  displayName: string;
  fileName: string;
  url: string;
  sizeBytes: number;
  sha256: string;
  minRamBytes: number;
  multilingual: boolean;
  note: string;
}

export interface InstalledModel {
  id: string;
  fileName: string;
  sizeBytes: number;
}

export interface RecommendedTier {
  totalRamBytes: number;
  whisperId: string;
  formatterId: string | null;
}

export interface ActiveModels {
  whisper: string | null;
  formatter: string | null;
}

export interface LearningSample {
  id: string;
  ts: number;
  app: string | null;
  raw: string;
  formatted: string;
  pasted: string;
  seconds: number;
  hasAudio: boolean;
  verdict: string | null;
  correctedText: string | null;
}

export type Verdict = 'correct' | 'fixed';

export interface AudioStats {
  clips: number;
  bytes: number;
}

export interface TermSuggestion {
  term: string;
  count: number;
}

export interface PairEvaluation {
  from: string;
  to: string;
  fixes: number;
  breaks: number;
  evidence: number;
}

export type MeetingState = 'recording' | 'processing' | 'done' | 'error' | 'interrupted';

export interface MeetingMeta {
  id: string;
  startedAt: number;
  seconds: number;
  state: MeetingState;
  hasAudio: boolean;
  hasSummary: boolean;
  summaryFailed: boolean;
  capturedSystemAudio: boolean;
  /** Of an interrupted meeting: what was cut short. Absent on older records and on other meetings. */
  interruptedDuring?: 'recording' | 'processing';
}

export interface TranscriptEntry {
  t: number;
  who: 'you' | 'others';
  text: string;
}

export interface MeetingDetail {
  meta: MeetingMeta;
  transcript: TranscriptEntry[];
  summary: string | null;
  /** The meeting's folder, where its kept audio lies. */
  folder?: string;
}

export interface MeetingStateSnapshot {
  phase: string;
  meetingId: string | null;
  seconds: number;
}

// Event payloads.

export interface RecordingStateEvent {
  state: string;
  message?: string | null;
  app?: string | null;
  text?: string;
  onClipboard?: boolean;
}

export interface EngineStateEvent {
  whisper?: boolean;
  formatter?: string;
}

export interface MeetingStateEvent {
  phase: string;
  meetingId?: string | null;
  seconds?: number;
  progress?: number | null;
  error?: string;
  /** A failure the work went on from; the phase is still what the work is doing. */
  warning?: string;
}

export interface ModelDownloadEvent {
  id: string;
  phase: 'starting' | 'downloading' | 'verifying' | 'done' | 'canceled' | 'error';
  received: number;
  total: number;
  message: string | null;
}

export interface MicLevelEvent {
  done: boolean;
  level: number;
  error?: string;
}

export interface UpdateAvailableEvent {
  version: string;
}

export interface EventPayloads {
  'recording-state': RecordingStateEvent;
  'engine-state': EngineStateEvent;
  'meeting-state': MeetingStateEvent;
  'model-download': ModelDownloadEvent;
  'mic-level': MicLevelEvent;
  'update-available': UpdateAvailableEvent;
  /** null once the model loads again. */
  'model-problem': ModelProblem | null;
}

export type EventName = keyof EventPayloads;
