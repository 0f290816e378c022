import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import * as commands from './commands';

let mock: MockHost;

beforeEach(() => {
  mock = installMockHost(window);
});

afterEach(() => {
  delete window.__QUILLOMAT__;
});

type Case = [call: () => Promise<unknown>, cmd: string, args: Record<string, unknown>];

const pair = { from: 'teh', to: 'the' };
const rule = { exe: 'code', activity: 'code' };

// The argument keys are the back end's contract: a wrong key is a silent failure at run time.
const cases: Case[] = [
  [() => commands.getSetupState(), 'get_setup_state', {}],
  [() => commands.completeSetup(), 'complete_setup', {}],
  [() => commands.macosPermissions(), 'macos_permissions', {}],
  [() => commands.desktopSession(), 'desktop_session', {}],
  [() => commands.restartApp(), 'restart_app', {}],
  [() => commands.checkForUpdate(), 'check_for_update', {}],
  [() => commands.getPendingUpdate(), 'get_pending_update', {}],
  [() => commands.installUpdate(), 'install_update', {}],
  [() => commands.runDiagnostics(), 'run_diagnostics', {}],
  [() => commands.setHideFromScreenCapture(true), 'set_hide_from_screen_capture', { hidden: true }],
  [() => commands.getPreferences(), 'get_preferences', {}],
  [() => commands.setCustomVocabulary(['Kubernetes', 'gRPC']), 'set_custom_vocabulary', { terms: ['Kubernetes', 'gRPC'] }],
  [() => commands.setCorrectionMap([pair]), 'set_correction_map', { pairs: [pair] }],
  [() => commands.setAppModeRules([rule]), 'set_app_mode_rules', { rules: [rule] }],
  [() => commands.setDefaultActivity('email'), 'set_default_activity', { activity: 'email' }],
  [() => commands.setDefaultActivity(null), 'set_default_activity', { activity: null }],
  [() => commands.setLanguage('de', true), 'set_language', { language: 'de', translate: true }],
  [() => commands.setLanguage(null, false), 'set_language', { language: null, translate: false }],
  [() => commands.setLanguage('', false), 'set_language', { language: null, translate: false }],
  [() => commands.setVerbatimMode(true), 'set_verbatim_mode', { enabled: true }],
  [() => commands.setKeepMeetingAudio(false), 'set_keep_meeting_audio', { enabled: false }],
  [() => commands.setActionsEnabled(true), 'set_actions_enabled', { enabled: true }],
  [() => commands.setCommandKey('right_ctrl'), 'set_command_key', { key: 'right_ctrl' }],
  [() => commands.setKeepTranscriptOnClipboard(false), 'set_keep_transcript_on_clipboard', { enabled: false }],
  [() => commands.setHistoryEnabled(true), 'set_history_enabled', { enabled: true }],
  [() => commands.setAutoUpdateCheck(false), 'set_auto_update_check', { enabled: false }],
  [() => commands.setLearningEnabled(true), 'set_learning_enabled', { enabled: true }],
  [() => commands.setAutoPromote(true), 'set_auto_promote', { enabled: true }],
  [() => commands.setPersonalizedFormatter(false), 'set_personalized_formatter', { enabled: false }],
  [() => commands.revertPromotion('teh'), 'revert_promotion', { from: 'teh' }],
  [() => commands.listCatalog(), 'list_catalog', {}],
  [() => commands.listInstalled(), 'list_installed', {}],
  [() => commands.recommendedTier(), 'recommended_tier', {}],
  [() => commands.getActiveModels(), 'get_active_models', {}],
  [() => commands.setActiveWhisperModel('whisper-base-en'), 'set_active_whisper_model', { id: 'whisper-base-en' }],
  [() => commands.setActiveFormatterModel('gemma-3-1b'), 'set_active_formatter_model', { id: 'gemma-3-1b' }],
  [() => commands.setActiveFormatterModel(null), 'set_active_formatter_model', { id: null }],
  [() => commands.downloadModel('gemma-3-4b'), 'download_model', { id: 'gemma-3-4b' }],
  [() => commands.cancelDownload('gemma-3-4b'), 'cancel_download', { id: 'gemma-3-4b' }],
  [() => commands.deleteModel('gemma-3-4b'), 'delete_model', { id: 'gemma-3-4b' }],
  [() => commands.startMicTest(), 'start_mic_test', {}],
  [() => commands.reformatText('um hello', 'email'), 'reformat_text', { raw: 'um hello', activity: 'email' }],
  [() => commands.listSamples(), 'list_samples', {}],
  [() => commands.labelSample('17', 'fixed', 'the fix'), 'label_sample', { id: '17', verdict: 'fixed', text: 'the fix' }],
  [() => commands.labelSample('17', 'correct', 'ignored'), 'label_sample', { id: '17', verdict: 'correct', text: null }],
  [() => commands.wipeSamples(), 'wipe_samples', {}],
  [() => commands.audioStats(), 'audio_stats', {}],
  [() => commands.mineDictionarySuggestions(), 'mine_dictionary_suggestions', {}],
  [() => commands.evaluateCorrectionSuggestions(), 'evaluate_correction_suggestions', {}],
  [() => commands.runLearningPass(), 'run_learning_pass', {}],
  [() => commands.getLearningLog(), 'get_learning_log', {}],
  [() => commands.getMeetingState(), 'get_meeting_state', {}],
  [() => commands.listMeetings(), 'list_meetings', {}],
  [() => commands.getMeeting('mtg-1'), 'get_meeting', { id: 'mtg-1' }],
  [() => commands.startMeeting(), 'start_meeting', {}],
  [() => commands.stopMeeting(), 'stop_meeting', {}],
  [() => commands.cancelMeeting(), 'cancel_meeting', {}],
  [() => commands.deleteMeeting('mtg-1'), 'delete_meeting', { id: 'mtg-1' }],
  [() => commands.retryMeetingSummary('mtg-1'), 'retry_meeting_summary', { id: 'mtg-1' }],
  [() => commands.showMeetingFolder('mtg-1'), 'show_meeting_folder', { id: 'mtg-1' }],
];

describe('command wrappers', () => {
  it.each(cases.map(([call, cmd, args]) => ({ call, cmd, args, name: `${cmd} ${JSON.stringify(args)}` })))(
    '$name',
    async ({ call, cmd, args }) => {
      await call();
      expect(mock.calls).toEqual([{ cmd, args }]);
    },
  );

  it('cover every command the page calls, each exported once', () => {
    const names = new Set(cases.map(([, cmd]) => cmd));
    // The documented commands and this platform's own desktop_session and show_meeting_folder.
    expect(names.size).toBe(55);
    const exported = Object.values(commands).filter((v) => typeof v === 'function');
    expect(exported).toHaveLength(55);
  });

  it('hand the result through unchanged', async () => {
    mock.answer('recommended_tier', { totalRamBytes: 8, whisperId: 'w', formatterId: null });
    await expect(commands.recommendedTier()).resolves.toEqual({ totalRamBytes: 8, whisperId: 'w', formatterId: null });
  });
});
