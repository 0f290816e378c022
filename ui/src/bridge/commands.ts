// One wrapper per back-end command the page calls. Views call these, never `invoke` directly,
// so each command's name and argument keys live in exactly one place.
import { invoke } from './bridge';
import type {
  ActiveModels,
  AppRule,
  AudioStats,
  CatalogModel,
  CommandKey,
  CorrectionPair,
  DesktopSession,
  Diagnostics,
  InstalledModel,
  LearningSample,
  MacosPermissions,
  MeetingDetail,
  MeetingMeta,
  MeetingStateSnapshot,
  PairEvaluation,
  PromotionEntry,
  RecommendedTier,
  RestyleAnswer,
  Settings,
  SetupState,
  TermSuggestion,
  Verdict,
} from './types';

// An optional text goes to the back end as null, never as an empty or missing value.
function textOrNull(value: string | null | undefined): string | null {
  return value === undefined || value === null || value === '' ? null : value;
}

// Setup, windows and updates.
export const getSetupState = () => invoke<SetupState>('get_setup_state');
export const completeSetup = () => invoke<null>('complete_setup');
export const macosPermissions = () => invoke<MacosPermissions>('macos_permissions');
export const desktopSession = () => invoke<DesktopSession>('desktop_session');
export const restartApp = () => invoke<null>('restart_app');
export const checkForUpdate = () => invoke<string | null>('check_for_update');
export const getPendingUpdate = () => invoke<string | null>('get_pending_update');
export const installUpdate = () => invoke<null>('install_update');
export const runDiagnostics = () => invoke<Diagnostics>('run_diagnostics');
export const setHideFromScreenCapture = (hidden: boolean) =>
  invoke<null>('set_hide_from_screen_capture', { hidden });

// Preferences.
export const getPreferences = () => invoke<Settings>('get_preferences');
export const setCustomVocabulary = (terms: string[]) => invoke<null>('set_custom_vocabulary', { terms });
export const setCorrectionMap = (pairs: CorrectionPair[]) => invoke<null>('set_correction_map', { pairs });
export const setAppModeRules = (rules: AppRule[]) => invoke<null>('set_app_mode_rules', { rules });
export const setDefaultActivity = (activity: string | null) =>
  invoke<null>('set_default_activity', { activity: textOrNull(activity) });
/** `language` null (or empty) means automatic detection. */
export const setLanguage = (language: string | null, translate: boolean) =>
  invoke<null>('set_language', { language: textOrNull(language), translate });
export const setVerbatimMode = (enabled: boolean) => invoke<null>('set_verbatim_mode', { enabled });
export const setKeepMeetingAudio = (enabled: boolean) => invoke<null>('set_keep_meeting_audio', { enabled });
export const setActionsEnabled = (enabled: boolean) => invoke<null>('set_actions_enabled', { enabled });
export const setCommandKey = (key: CommandKey) => invoke<null>('set_command_key', { key });
export const setKeepTranscriptOnClipboard = (enabled: boolean) =>
  invoke<null>('set_keep_transcript_on_clipboard', { enabled });
export const setHistoryEnabled = (enabled: boolean) => invoke<null>('set_history_enabled', { enabled });
export const setAutoUpdateCheck = (enabled: boolean) => invoke<null>('set_auto_update_check', { enabled });
export const setLearningEnabled = (enabled: boolean) => invoke<null>('set_learning_enabled', { enabled });
export const setAutoPromote = (enabled: boolean) => invoke<null>('set_auto_promote', { enabled });
export const setPersonalizedFormatter = (enabled: boolean) =>
  invoke<null>('set_personalized_formatter', { enabled });
export const revertPromotion = (from: string) => invoke<null>('revert_promotion', { from });

// Models.
export const listCatalog = () => invoke<CatalogModel[]>('list_catalog');
export const listInstalled = () => invoke<InstalledModel[]>('list_installed');
export const recommendedTier = () => invoke<RecommendedTier>('recommended_tier');
export const getActiveModels = () => invoke<ActiveModels>('get_active_models');
export const setActiveWhisperModel = (id: string) => invoke<null>('set_active_whisper_model', { id });
/** `id` null switches the writing model off. */
export const setActiveFormatterModel = (id: string | null) =>
  invoke<null>('set_active_formatter_model', { id: textOrNull(id) });
export const downloadModel = (id: string) => invoke<null>('download_model', { id });
export const cancelDownload = (id: string) => invoke<null>('cancel_download', { id });
export const deleteModel = (id: string) => invoke<null>('delete_model', { id });

// Dictation tools.
export const startMicTest = () => invoke<null>('start_mic_test');
export const reformatText = (raw: string, activity: string) => invoke<RestyleAnswer>('reformat_text', { raw, activity });

// Learning.
export const listSamples = () => invoke<LearningSample[]>('list_samples');
/** A "correct" verdict carries no text; a "fixed" one carries the corrected text. */
export const labelSample = (id: string, verdict: Verdict, text: string | null) =>
  invoke<null>('label_sample', { id, verdict, text: verdict === 'correct' ? null : text });
export const wipeSamples = () => invoke<null>('wipe_samples');
export const audioStats = () => invoke<AudioStats>('audio_stats');
export const mineDictionarySuggestions = () => invoke<TermSuggestion[]>('mine_dictionary_suggestions');
export const evaluateCorrectionSuggestions = () => invoke<PairEvaluation[]>('evaluate_correction_suggestions');
export const runLearningPass = () => invoke<unknown>('run_learning_pass');
export const getLearningLog = () => invoke<PromotionEntry[]>('get_learning_log');

// Meetings.
export const getMeetingState = () => invoke<MeetingStateSnapshot>('get_meeting_state');
export const listMeetings = () => invoke<MeetingMeta[]>('list_meetings');
export const getMeeting = (id: string) => invoke<MeetingDetail>('get_meeting', { id });
export const startMeeting = () => invoke<MeetingMeta>('start_meeting');
export const stopMeeting = () => invoke<null>('stop_meeting');
export const cancelMeeting = () => invoke<null>('cancel_meeting');
export const deleteMeeting = (id: string) => invoke<null>('delete_meeting', { id });
export const retryMeetingSummary = (id: string) => invoke<null>('retry_meeting_summary', { id });
export const showMeetingFolder = (id: string) => invoke<null>('show_meeting_folder', { id });
