import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import type { CorrectionPair, Settings } from '../bridge/types';
import { PreferencesView } from './preferences-view';
import { CATALOG, answerQuestion, openQuestion } from './test-fixtures';

let mock: MockHost;
let stored: Settings;

const COMMON_WORDS = new Set(['their', 'there', 'then']);

const BASE: Settings = {
  learningEnabled: false,
  historyEnabled: true,
  personalizedFormatter: false,
  autoPromote: false,
  customVocabulary: ['Kaveth'],
  correctionMap: [],
  learningLog: [],
  appModeRules: [],
  defaultActivity: null,
  verbatimMode: false,
  activeWhisper: 'whisper-base-en',
  activeFormatter: null,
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

// What each setter writes into the stored record once it has succeeded; the correction map goes
// through the same defaults and risk check as the real back end would apply.
const WRITES: Record<string, (args: Record<string, unknown>) => Partial<Settings>> = {
  set_custom_vocabulary: (a) => ({ customVocabulary: a.terms as string[] }),
  set_correction_map: (a) => ({ correctionMap: (a.pairs as CorrectionPair[]).map(checked) }),
  set_app_mode_rules: (a) => ({ appModeRules: a.rules as Settings['appModeRules'] }),
  set_language: (a) => ({ language: a.language as string | null, translate: a.translate as boolean }),
};

function checked(p: CorrectionPair): CorrectionPair {
  const riskOverride = p.riskOverride ?? false;
  const risky = COMMON_WORDS.has(p.from.toLowerCase()) && !riskOverride;
  return {
    from: p.from,
    to: p.to,
    enabled: risky ? false : (p.enabled ?? true),
    riskOverride,
    quarantineReason: risky ? 'common English word' : null,
  };
}

/** A back end with one stored record that the setters change and "get_preferences" reads. */
function installBackEnd(initial: Partial<Settings> = {}) {
  mock = installMockHost(window, { label: 'manager' });
  stored = { ...BASE, ...initial };
  mock.answer('list_catalog', CATALOG);
  const host = window.__QUILLOMAT__!;
  const plain = host.invoke.bind(host);
  host.invoke = async (cmd, args) => {
    if (cmd === 'get_preferences') mock.answer(cmd, structuredClone(stored));
    const result = await plain(cmd, args);
    const write = WRITES[cmd];
    if (write) stored = { ...stored, ...write(args as Record<string, unknown>) };
    return result;
  };
}

beforeEach(() => installBackEnd());

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__QUILLOMAT__;
});

async function mount() {
  render(<PreferencesView />);
  await act(async () => {});
}

const panel = (title: string) => screen.getByRole('region', { name: title });
const sent = (cmd: string) => mock.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function press(title: string, name: string, index = 0) {
  await act(async () => {
    fireEvent.click(within(panel(title)).getAllByRole('button', { name })[index]!);
  });
}

async function type(input: HTMLElement, text: string) {
  await act(async () => {
    fireEvent.change(input, { target: { value: text } });
  });
}

async function key(input: HTMLElement, k: string) {
  await act(async () => {
    fireEvent.keyDown(input, { key: k });
  });
}

async function pick(select: HTMLElement, value: string) {
  await act(async () => {
    fireEvent.change(select, { target: { value } });
  });
}

const chips = () => [...panel('Personal dictionary').querySelectorAll('.chip--input')].map((c) => c.firstChild!.textContent);
const corrections = () =>
  [...panel('Saved corrections').querySelectorAll('.correction')].map(
    (row) => `${row.className}|${row.querySelector('.correction__rule')!.textContent}|${[...row.querySelectorAll('button')].map((b) => b.textContent).join(',')}`,
  );
const rules = () =>
  [...panel('Formatting by app').querySelectorAll('tbody tr:not(.rules__new)')].map((r) =>
    [...r.querySelectorAll('td')].map((td) => td.textContent).join('|'),
  );

describe('loading', () => {
  it('shows the placeholder until both answers arrive, and keeps it when one fails', async () => {
    mock.fail('list_catalog', 'Command list_catalog not found');
    await mount();
    expect(document.querySelector('.skel-stack')).not.toBeNull();
    expect(document.querySelector('.panel')).toBeNull();
  });

  it('draws nine panels in order under the header', async () => {
    await mount();
    expect(document.querySelector('.screen__title')!.textContent).toBe('Preferences');
    expect(document.querySelector('.screen__sub')!.textContent).toBe('Tune how Quillomat hears and formats you.');
    expect([...document.querySelectorAll('.panel__title')].map((t) => t.textContent)).toEqual([
      'Personal dictionary',
      'Saved corrections',
      'Formatting by app',
      'Language',
      'Meetings',
      'Voice commands',
      'Reliability',
      'Updates',
      'Screen sharing',
    ]);
  });

  it('shows the defaults for keys the record lacks', async () => {
    // Only the lists: every other key falls back to its default.
    stored = { customVocabulary: [], correctionMap: null, appModeRules: [] } as unknown as Settings;
    await mount();
    const box = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).checked;
    expect([
      'Verbatim mode — type exactly what I said',
      'Keep meeting recordings (~460 MB per hour)',
      'Enable voice commands',
      'Keep each dictation on the clipboard',
      'Keep dictation history',
      'Check for updates on launch',
      'Hide Quillomat from screen recordings',
    ].map(box)).toEqual([false, false, true, true, true, true, false]);
    expect((screen.getByLabelText('Command key') as HTMLSelectElement).value).toBe('right_shift');
    expect((screen.getByLabelText('Default style') as HTMLSelectElement).value).toBe('');
    expect(panel('Personal dictionary').querySelector('.panel__empty')!.textContent).toBe(
      'No terms yet — add a name or word below and Quillomat will keep its spelling.',
    );
    expect(panel('Saved corrections').querySelector('.panel__empty')!.textContent).toBe(
      'No saved corrections yet — add a "heard → write" fix below, or approve one in Review.',
    );
    expect(rules()).toEqual(['No rules yet — add one below to switch style automatically per app.']);
  });
});

describe('toggles', () => {
  it.each<[string, string, string, keyof Settings]>([
    ['Verbatim mode — type exactly what I said', 'set_verbatim_mode', 'enabled', 'verbatimMode'],
    ['Keep meeting recordings (~460 MB per hour)', 'set_keep_meeting_audio', 'enabled', 'keepMeetingAudio'],
    ['Enable voice commands', 'set_actions_enabled', 'enabled', 'actionsEnabled'],
    ['Keep each dictation on the clipboard', 'set_keep_transcript_on_clipboard', 'enabled', 'keepTranscriptOnClipboard'],
    ['Keep dictation history', 'set_history_enabled', 'enabled', 'historyEnabled'],
    ['Check for updates on launch', 'set_auto_update_check', 'enabled', 'autoUpdateCheck'],
  ])('"%s" sends %s and shows the new state once answered', async (label, cmd, arg, settingKey) => {
    await mount();
    const box = () => screen.getByLabelText(label) as HTMLInputElement;
    const before = box().checked;
    expect(before).toBe(BASE[settingKey]);
    await act(async () => {
      fireEvent.click(box());
    });
    expect(sent(cmd)).toEqual([{ [arg]: !before }]);
    expect(box().checked).toBe(!before);

    mock.fail(cmd, 'settings not initialized');
    await act(async () => {
      fireEvent.click(box());
    });
    expect(sent(cmd)).toHaveLength(2);
    expect(box().checked).toBe(!before);
  });
});

describe('hiding from screen recordings', () => {
  const box = () => screen.getByLabelText('Hide Quillomat from screen recordings') as HTMLInputElement;
  const hint = () => panel('Screen sharing').querySelector('.panel__hint')!.textContent!;

  it.each<[string, (m: MockHost) => void]>([
    ['an X11 desktop', (m) => m.answer('desktop_session', { session: 'x11', notice: null, captureExclusion: false })],
    ['a Wayland desktop', (m) => m.answer('desktop_session', { session: 'wayland', notice: 'x', captureExclusion: false })],
    ['a back end that cannot say', (m) => m.fail('desktop_session', 'Command desktop_session not found')],
  ])('on %s the switch is off limits and says plainly that this desktop cannot do it', async (_name, arrange) => {
    installBackEnd({ hideFromScreenCapture: true });
    arrange(mock);
    await mount();
    expect(box().disabled).toBe(true);
    expect(box().checked).toBe(true);
    expect(hint()).toMatch(/^This desktop can't do this/);
    expect(hint()).not.toMatch(/Takes effect immediately/);
    await act(async () => {
      fireEvent.click(box());
    });
    expect(sent('set_hide_from_screen_capture')).toEqual([]);
  });

  it('a desktop that can hide windows gets the working switch', async () => {
    mock.answer('desktop_session', { session: 'x11', notice: null, captureExclusion: true });
    await mount();
    expect(box().disabled).toBe(false);
    expect(hint()).toMatch(/Takes effect immediately\.$/);
    await act(async () => {
      fireEvent.click(box());
    });
    expect(sent('set_hide_from_screen_capture')).toEqual([{ hidden: true }]);
    expect(box().checked).toBe(true);
  });
});

describe('personal dictionary', () => {
  const input = () => within(panel('Personal dictionary')).getByPlaceholderText('Add a name or term…') as HTMLInputElement;

  it('adds trimmed terms exactly, case-sensitive, one term per text', async () => {
    await mount();
    await type(input(), '  kaveth ');
    await press('Personal dictionary', 'Add');
    expect(input().value).toBe('');
    await type(input(), 'Acme, Inc. widgets');
    await key(input(), 'Enter');
    expect(sent('set_custom_vocabulary')).toEqual([{ terms: ['Kaveth', 'kaveth'] }, { terms: ['Kaveth', 'kaveth', 'Acme, Inc. widgets'] }]);
    expect(chips()).toEqual(['Kaveth', 'kaveth', 'Acme, Inc. widgets']);
  });

  it.each([
    ['an exact duplicate', 'Kaveth'],
    ['blank text', '   '],
  ])('ignores %s and keeps the text', async (_name, text) => {
    await mount();
    await type(input(), text);
    await press('Personal dictionary', 'Add');
    expect(sent('set_custom_vocabulary')).toEqual([]);
    expect(input().value).toBe(text);
  });

  it('the comma key adds without typing a comma', async () => {
    await mount();
    await type(input(), 'Zed');
    const event = new KeyboardEvent('keydown', { key: ',', bubbles: true, cancelable: true });
    await act(async () => {
      input().dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(sent('set_custom_vocabulary')).toEqual([{ terms: ['Kaveth', 'Zed'] }]);
  });

  it('removes a term through its chip button', async () => {
    stored.customVocabulary = ['Kaveth', 'Ona'];
    await mount();
    await press('Personal dictionary', 'Remove Kaveth');
    expect(sent('set_custom_vocabulary')).toEqual([{ terms: ['Ona'] }]);
    expect(chips()).toEqual(['Ona']);
  });

  it('keeps a term learned after the page loaded when adding or removing', async () => {
    await mount();
    stored.customVocabulary = ['Kaveth', 'Learned'];
    await type(input(), 'Typed');
    await press('Personal dictionary', 'Add');
    expect(sent('set_custom_vocabulary').at(-1)).toEqual({ terms: ['Kaveth', 'Learned', 'Typed'] });
    expect(chips()).toEqual(['Kaveth', 'Learned', 'Typed']);
    stored.customVocabulary = [...stored.customVocabulary, 'Later'];
    await press('Personal dictionary', 'Remove Kaveth');
    expect(sent('set_custom_vocabulary').at(-1)).toEqual({ terms: ['Learned', 'Typed', 'Later'] });
  });

  it('a failed re-read sends nothing and leaves the chips as they were', async () => {
    await mount();
    mock.fail('get_preferences', 'busy');
    await type(input(), 'Typed');
    await press('Personal dictionary', 'Add');
    expect(sent('set_custom_vocabulary')).toEqual([]);
    expect(chips()).toEqual(['Kaveth']);
    expect(input().value).toBe('');
  });
});

describe('saved corrections', () => {
  const heard = () => within(panel('Saved corrections')).getByPlaceholderText('heard (e.g. Kavvet)') as HTMLInputElement;
  const write = () => within(panel('Saved corrections')).getByPlaceholderText('write (e.g. Kaveth)') as HTMLInputElement;

  async function addPair(from: string, to: string) {
    await type(heard(), from);
    await type(write(), to);
    await key(write(), 'Enter');
  }

  const STORED_PAIR: CorrectionPair = { from: 'kavvet', to: 'Kaveth', enabled: true, riskOverride: false, quarantineReason: null };

  it('sends stored pairs whole and the new one with only its two texts, then shows the reloaded map', async () => {
    stored.correctionMap = [STORED_PAIR];
    await mount();
    await addPair(' Onna ', ' Ona ');
    expect(sent('set_correction_map')).toEqual([{ pairs: [STORED_PAIR, { from: 'Onna', to: 'Ona' }] }]);
    expect([heard().value, write().value]).toEqual(['', '']);
    expect(corrections()).toEqual([
      'correction|kavvet → KavethActive|Edit,Disable,Delete',
      'correction|Onna → OnaActive|Edit,Disable,Delete',
    ]);
  });

  it.each([
    ['heard empty', '', 'x'],
    ['write empty', 'x', '  '],
    ['same word in another case', 'Ona', 'ona'],
    ['heard already stored, other case', 'KAVVET', 'K.'],
  ])('ignores an addition with %s and keeps both texts', async (_name, from, to) => {
    stored.correctionMap = [STORED_PAIR];
    await mount();
    await addPair(from, to);
    expect(sent('set_correction_map')).toEqual([]);
    expect([heard().value, write().value]).toEqual([from, to]);
  });

  it('Enter in the heard input adds nothing', async () => {
    await mount();
    await type(heard(), 'a');
    await type(write(), 'b');
    await key(heard(), 'Enter');
    expect(sent('set_correction_map')).toEqual([]);
  });

  it('a common word comes back quarantined; restoring asks, and once confirmed overrides the risk', async () => {
    await mount();
    await addPair('their', 'Thayer');
    expect(corrections()).toEqual(['correction correction--off|their → ThayerOff · common English word|Edit,Restore,Delete']);
    expect(panel('Saved corrections').querySelector('.chip--muted')!.getAttribute('title')).toBe('common English word');

    const stock = vi.spyOn(window, 'confirm');
    await press('Saved corrections', 'Restore');
    expect(openQuestion()).toEqual([
      'Turn on a risky correction?',
      '"their → Thayer" replaces a common word everywhere you dictate — that can corrupt ordinary sentences. Enable it anyway?',
    ]);
    await answerQuestion(false);
    expect(sent('set_correction_map')).toHaveLength(1);

    await press('Saved corrections', 'Restore');
    await answerQuestion(true);
    expect(stock).not.toHaveBeenCalled();
    expect(sent('set_correction_map').at(-1)).toEqual({
      pairs: [{ from: 'their', to: 'Thayer', enabled: true, riskOverride: true, quarantineReason: 'common English word' }],
    });
    expect(corrections()).toEqual(['correction|their → ThayerActive|Edit,Disable,Delete']);

    // Disabling keeps the override, so restoring again needs no question and stays on.
    await press('Saved corrections', 'Disable');
    expect(sent('set_correction_map').at(-1)).toEqual({
      pairs: [{ from: 'their', to: 'Thayer', enabled: false, riskOverride: true, quarantineReason: null }],
    });
    expect(corrections()[0]).toBe('correction correction--off|their → ThayerOff · disabled|Edit,Restore,Delete');
    await press('Saved corrections', 'Restore');
    expect(openQuestion()).toBeNull();
    expect(corrections()).toEqual(['correction|their → ThayerActive|Edit,Disable,Delete']);
  });

  it('Edit moves the pair into the inputs and drops it from the stored map at once', async () => {
    stored.correctionMap = [STORED_PAIR, { ...STORED_PAIR, from: 'onna', to: 'Ona' }];
    await mount();
    await press('Saved corrections', 'Edit', 0);
    expect([heard().value, write().value]).toEqual(['kavvet', 'Kaveth']);
    expect(stored.correctionMap.map((p) => p.from)).toEqual(['onna']);
    expect(corrections()).toHaveLength(1);
  });

  it('Delete drops the pair without asking, and keeps pairs learned meanwhile', async () => {
    stored.correctionMap = [STORED_PAIR];
    await mount();
    stored.correctionMap = [...stored.correctionMap, { ...STORED_PAIR, from: 'learnd', to: 'learned' }];
    await press('Saved corrections', 'Delete');
    expect(openQuestion()).toBeNull();
    expect(sent('set_correction_map')).toEqual([{ pairs: [{ ...STORED_PAIR, from: 'learnd', to: 'learned' }] }]);
    expect(corrections()).toEqual(['correction|learnd → learnedActive|Edit,Disable,Delete']);
  });
});

describe('formatting by app', () => {
  const exeInput = () => within(panel('Formatting by app')).getByPlaceholderText('thunderbird');
  const styleList = () => screen.getByLabelText('Default style') as HTMLSelectElement;

  it('names programs the Linux way and stores a typed ".exe" as absent', async () => {
    await mount();
    const header = [...panel('Formatting by app').querySelectorAll('th')].map((th) => th.textContent);
    expect(header[0]).toBe('Program');
    expect(panel('Formatting by app').textContent).not.toMatch(/\.exe/);
    for (const [typed, exe] of [
      [' Thunderbird.EXE ', 'thunderbird'],
      ['gnome-terminal-server', 'gnome-terminal-server'],
      ['my.exe.tool', 'my.exe.tool'],
      ['code.exe.exe', 'code.exe'],
    ]) {
      await type(exeInput(), typed!);
      await key(exeInput(), 'Enter');
      expect((sent('set_app_mode_rules').at(-1)!.rules as unknown[]).at(-1)).toEqual({ exe, activity: 'email' });
    }
    // ".exe" alone names no program.
    const before = sent('set_app_mode_rules').length;
    await type(exeInput(), '.EXE');
    await key(exeInput(), 'Enter');
    expect(sent('set_app_mode_rules')).toHaveLength(before);
  });

  it('a rule is stored trimmed and lower-cased, and a second one for the program replaces it at the end', async () => {
    stored.appModeRules = [
      { exe: 'code.exe', activity: 'raw' },
      { exe: 'slack.exe', activity: 'future-style' },
    ];
    await mount();
    expect(rules()).toEqual(['code.exe|Raw (no formatting)|Remove', 'slack.exe|future-style|Remove']);
    await pick(panel('Formatting by app').querySelector('.select--sm')!, 'casual');
    await type(exeInput(), ' CODE ');
    await key(exeInput(), 'Enter');
    expect(sent('set_app_mode_rules')).toEqual([
      { rules: [{ exe: 'slack.exe', activity: 'future-style' }, { exe: 'code', activity: 'casual' }] },
    ]);
    expect(rules()).toEqual(['slack.exe|future-style|Remove', 'code|Casual chat|Remove']);
    expect((exeInput() as HTMLInputElement).value).toBe('');
    // The chosen style stays for the next rule.
    await type(exeInput(), 'notes');
    await press('Formatting by app', 'Add rule');
    expect(sent('set_app_mode_rules').at(-1)!.rules).toContainEqual({ exe: 'notes', activity: 'casual' });
    await press('Formatting by app', 'Remove', 0);
    expect(rules()).toEqual(['code|Casual chat|Remove', 'notes|Casual chat|Remove']);
  });

  it('a blank program name adds nothing; a fresh rule defaults to Email', async () => {
    await mount();
    await type(exeInput(), '   ');
    await press('Formatting by app', 'Add rule');
    expect(sent('set_app_mode_rules')).toEqual([]);
    await type(exeInput(), 'mail');
    await press('Formatting by app', 'Add rule');
    expect(sent('set_app_mode_rules')).toEqual([{ rules: [{ exe: 'mail', activity: 'email' }] }]);
  });

  it('the default style sends its value, and the first choice as null', async () => {
    stored.defaultActivity = 'notes';
    await mount();
    expect(styleList().value).toBe('notes');
    await pick(styleList(), 'legal-note');
    await pick(styleList(), '');
    expect(sent('set_default_activity')).toEqual([{ activity: 'legal-note' }, { activity: null }]);
    expect(styleList().value).toBe('');
  });

  it('verbatim mode disables the default style but not the rules', async () => {
    stored.verbatimMode = true;
    await mount();
    expect(styleList().disabled).toBe(true);
    expect(panel('Formatting by app').querySelectorAll('.panel__hint')[1]!.textContent).toBe(
      'Quillomat only tidies punctuation and fillers and applies your saved corrections — no AI rewriting. Formatting rules below are ignored while this is on.',
    );
    await type(exeInput(), 'a.exe');
    await press('Formatting by app', 'Add rule');
    expect(sent('set_app_mode_rules')).toHaveLength(1);
  });
});

describe('language', () => {
  it('offers the language and translation for a multilingual model', async () => {
    installBackEnd({ activeWhisper: 'whisper-large', language: 'fr', translate: false });
    await mount();
    const list = screen.getByLabelText('Spoken language') as HTMLSelectElement;
    expect(list.value).toBe('fr');
    expect(list.options).toHaveLength(13);
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Translate to English'));
    });
    await pick(list, '');
    expect(sent('set_language')).toEqual([
      { language: 'fr', translate: true },
      { language: null, translate: true },
    ]);
    expect(list.value).toBe('');
  });

  it.each([
    ['an English-only model', 'whisper-base-en'],
    ['no model', null],
    ['a model missing from the catalog', 'gone'],
  ])('with %s shows only the hint', async (_name, activeWhisper) => {
    installBackEnd({ activeWhisper, language: 'de', translate: true });
    await mount();
    expect(panel('Language').querySelector('select, input')).toBeNull();
    expect(panel('Language').textContent).toBe(
      'LanguageThe active speech-to-text model is English-only. Install a multilingual model from Models to dictate in other languages.',
    );
  });
});

describe('voice commands', () => {
  it('hides the command key while off and shows the stored key again when on', async () => {
    stored.commandKey = 'right_ctrl';
    await mount();
    const keyList = () => screen.queryByLabelText('Command key') as HTMLSelectElement | null;
    expect(keyList()!.value).toBe('right_ctrl');
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Enable voice commands'));
    });
    expect(keyList()).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Enable voice commands'));
    });
    expect(keyList()!.value).toBe('right_ctrl');
    await pick(keyList()!, 'right_shift');
    expect(sent('set_command_key')).toEqual([{ key: 'right_shift' }]);
  });
});

describe('update check', () => {
  it.each<[string, string | null, string | null, string]>([
    ['a newer version', '2.1.0', null, 'Quillomat 2.1.0 is available — see the banner above to install.'],
    ['no newer version', null, null, "You're up to date."],
    ['a failure', null, 'network unreachable', "Couldn't check: network unreachable"],
  ])('reports %s', async (_name, version, failure, message) => {
    if (failure) mock.fail('check_for_update', failure);
    else mock.answer('check_for_update', version);
    await mount();
    await press('Updates', 'Check now');
    expect(sent('check_for_update')).toHaveLength(1);
    expect(within(panel('Updates')).getByText(message).className).toBe('panel__hint');
  });

  it('disables the button while checking and clears the old message', async () => {
    await mount();
    await press('Updates', 'Check now');
    expect(within(panel('Updates')).queryByText("You're up to date.")).not.toBeNull();
    let finish: (v: string | null) => void = () => undefined;
    const host = window.__QUILLOMAT__!;
    const plain = host.invoke.bind(host);
    host.invoke = (cmd, args) =>
      cmd === 'check_for_update' ? new Promise((resolve) => (finish = resolve)) : plain(cmd, args);
    await press('Updates', 'Check now');
    const button = within(panel('Updates')).getByRole('button', { name: 'Checking…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(within(panel('Updates')).queryByText("You're up to date.")).toBeNull();
    await act(async () => finish('3.0.0'));
    expect(within(panel('Updates')).getByRole('button', { name: 'Check now' })).toHaveProperty('disabled', false);
  });
});
