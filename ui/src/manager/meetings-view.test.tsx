import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import type { MeetingDetail } from '../bridge/types';
import { formatMeetingDate } from './meeting-format';
import { MeetingsView } from './meetings-view';
import { meetingMeta } from './test-fixtures';

let mock: MockHost;
let writeText: ReturnType<typeof vi.fn>;

const DONE = meetingMeta({ startedAt: new Date(2026, 2, 3, 15, 7).getTime(), seconds: 1_805, hasSummary: true });
const LIST = [
  meetingMeta({ startedAt: new Date(2026, 2, 5, 9, 0).getTime(), state: 'recording', seconds: 0 }),
  meetingMeta({ startedAt: new Date(2026, 2, 4, 9, 0).getTime(), state: 'processing', seconds: 61 }),
  meetingMeta({ startedAt: new Date(2026, 2, 3, 17, 0).getTime(), state: 'error', seconds: 12 }),
  DONE,
  meetingMeta({ startedAt: new Date(2026, 2, 2, 9, 0).getTime(), state: 'interrupted', seconds: 300, hasAudio: true }),
];

function detail(extra: Partial<MeetingDetail> = {}): MeetingDetail {
  return {
    meta: DONE,
    transcript: [
      { t: 0.4, who: 'you', text: 'Shall we start?' },
      { t: 4.2, who: 'others', text: 'Yes, go ahead.' },
    ],
    summary: 'Decisions:\n  - ship Friday',
    ...extra,
  };
}

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
  mock.answer('macos_permissions', { isMacos: false, accessibility: false });
  mock.answer('get_meeting_state', { phase: 'idle', meetingId: null, seconds: 0 });
  mock.answer('list_meetings', LIST);
  mock.answer('get_meeting', detail());
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QUILLOMAT__;
});

const flush = () => act(async () => {});

async function mount() {
  render(<MeetingsView />);
  await flush();
}

async function emit(payload: object) {
  await act(async () => {
    expect(mock.emit('meeting-state', payload)).toBe(1);
  });
}

async function click(name: string | RegExp) {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });
}

const calls = (cmd: string) => mock.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const text = (sel: string) => document.querySelector(sel)?.textContent ?? null;
const rows = () => [...document.querySelectorAll('.meeting__row')];

async function openDone() {
  await act(async () => {
    fireEvent.click(rows()[3]!);
  });
}

describe('loading', () => {
  it('asks for the platform, the phase and the list together and listens from the start', async () => {
    mock.holdListens();
    render(<MeetingsView />);
    expect(mock.calls.map((c) => c.cmd).sort()).toEqual(['get_meeting_state', 'list_meetings', 'macos_permissions']);
    expect(document.querySelector('.skel-stack')).not.toBeNull();
    mock.releaseListens();
    await flush();
    expect(mock.live('meeting-state')).toBe(1);
    expect(text('.screen__title')).toBe('Meetings');
  });

  it.each([
    ['the list cannot be read', 'list_meetings'],
    ['the platform question goes unanswered', null],
  ])('keeps the placeholder when %s', async (_name, failing) => {
    if (failing) mock.fail(failing, 'Command list_meetings not found');
    else {
      const host = window.__QUILLOMAT__!;
      const original = host.invoke.bind(host);
      host.invoke = (cmd, args) => (cmd === 'macos_permissions' ? new Promise(() => undefined) : original(cmd, args));
    }
    await mount();
    expect(document.querySelector('.skel-stack')).not.toBeNull();
  });

  it('treats a refused platform question as "not a Mac" and a failed phase read as idle', async () => {
    mock.fail('macos_permissions', 'not allowed');
    mock.fail('get_meeting_state', 'Command get_meeting_state not found');
    await mount();
    expect(screen.getByRole('button', { name: '● Record meeting' })).toBeDefined();
    expect(text('.meeting__start .screen__sub')).toBe('or press Alt+Shift+M from any app');
  });

  it('on a Mac shows the note instead of the controls, and no first-meeting note', async () => {
    mock.answer('macos_permissions', { isMacos: true, accessibility: true });
    mock.answer('list_meetings', []);
    await mount();
    expect([...document.querySelectorAll('.card')].map((c) => c.textContent)).toEqual([
      "Meeting capture isn't available on your Mac yet — it's coming in a later update. Dictation works as usual.",
    ]);
  });
});

describe('list screen', () => {
  it('lists every meeting newest first with its length and what became of it', async () => {
    await mount();
    expect(rows().map((r) => [r.querySelector('.card__name')!.textContent, r.querySelector('.card__note')!.textContent])).toEqual([
      [formatMeetingDate(LIST[0]!.startedAt), 'Recording…'],
      [formatMeetingDate(LIST[1]!.startedAt), '1:01 · processing…'],
      [formatMeetingDate(LIST[2]!.startedAt), '0:12 · failed'],
      [formatMeetingDate(DONE.startedAt), '30:05 · summarized'],
      [formatMeetingDate(LIST[4]!.startedAt), '5:00 · interrupted'],
    ]);
  });

  it('invites a first meeting when there is none', async () => {
    mock.answer('list_meetings', []);
    await mount();
    expect(text('.screen > .card__note, .screen > .card')).toBe(
      'Record your first meeting — the transcript and summary are built right here, and nothing leaves this computer.',
    );
  });

  it('opens only finished and interrupted meetings', async () => {
    await mount();
    for (const i of [0, 1, 2]) {
      await act(async () => {
        fireEvent.click(rows()[i]!);
      });
    }
    expect(calls('get_meeting')).toEqual([]);
    await act(async () => {
      fireEvent.click(rows()[4]!);
    });
    expect(calls('get_meeting')).toEqual([{ id: LIST[4]!.id }]);
    expect(text('.screen__title')).toBe('Meeting');
  });
});

describe('recording and processing', () => {
  it('follows a recording from the snapshot through its ticking clock', async () => {
    mock.answer('get_meeting_state', { phase: 'recording', meetingId: 'mtg-1', seconds: 3_724.6 });
    await mount();
    expect(text('.meeting__live .card__title')).toBe('Recording · 1:02:04');
    expect(text('.meeting__live .card__note')).toBe("Capturing your mic and the meeting's audio. Dictation still works.");
    expect(document.querySelector('.meeting__dot')!.getAttribute('aria-hidden')).toBe('true');
    await emit({ phase: 'recording', meetingId: 'mtg-1', seconds: 3_725.01, progress: null });
    expect(text('.meeting__live .card__title')).toBe('Recording · 1:02:05');
    expect(document.querySelector('.meeting__start')).toBeNull();
  });

  it('the recording mark moves with each recorded second, not with the frames', async () => {
    await mount();
    const dot = () => document.querySelector('.meeting__dot')!.className;
    const seen = [];
    for (const seconds of [0, 1.01, 2.02, 3.0, 3.9]) {
      await emit({ phase: 'recording', meetingId: 'mtg-1', seconds, progress: null });
      seen.push(dot());
    }
    const [on, dim] = ['meeting__dot', 'meeting__dot meeting__dot--dim'];
    expect(seen).toEqual([on, dim, on, dim, dim]);
  });

  it('Stop sends its command; Cancel asks first and throws the recording away only on "Discard"', async () => {
    const confirm = vi.spyOn(window, 'confirm');
    mock.answer('get_meeting_state', { phase: 'recording', meetingId: 'mtg-1', seconds: 5 });
    await mount();
    await click('Stop');
    expect(calls('stop_meeting')).toEqual([{}]);
    expect(calls('list_meetings')).toHaveLength(1);

    (screen.getByRole('button', { name: 'Stop' }) as HTMLButtonElement).focus();
    await click('Cancel');
    expect(calls('cancel_meeting')).toEqual([]);
    expect(text('.meeting__live .card__note')).toBe('Discard this recording? Its audio is deleted and nothing is transcribed.');
    // The keyboard is on the harmless answer.
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Keep recording' }));
    expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
    // The clock goes on under the question.
    await emit({ phase: 'recording', meetingId: 'mtg-1', seconds: 6.01, progress: null });
    expect(text('.meeting__live .card__title')).toBe('Recording · 0:06');
    await click('Keep recording');
    expect(calls('cancel_meeting')).toEqual([]);
    expect(text('.meeting__live .card__note')).toBe("Capturing your mic and the meeting's audio. Dictation still works.");

    mock.answer('list_meetings', LIST.slice(1));
    await click('Cancel');
    await click('Discard');
    expect(confirm).not.toHaveBeenCalled();
    expect(calls('cancel_meeting')).toEqual([{}]);
    expect(calls('list_meetings')).toHaveLength(2);
    expect(rows()).toHaveLength(4);
  });

  it('a question left open is gone once the recording has ended some other way', async () => {
    mock.answer('get_meeting_state', { phase: 'recording', meetingId: 'mtg-1', seconds: 5 });
    await mount();
    await click('Cancel');
    await emit({ phase: 'transcribing', meetingId: 'mtg-1', seconds: 5, progress: 0 });
    await emit({ phase: 'recording', meetingId: 'mtg-2', seconds: 0, progress: null });
    expect(screen.getByRole('button', { name: 'Stop' })).toBeDefined();
    expect(screen.queryByRole('button', { name: 'Discard' })).toBeNull();
  });

  it('the meeting being recorded is listed with the running clock and leads to its live card', async () => {
    mock.answer('get_meeting_state', { phase: 'recording', meetingId: LIST[0]!.id, seconds: 64.2 });
    await mount();
    const live = rows()[0]!;
    expect(live.className).toBe('card meeting__row meeting__row--live');
    expect(live.querySelector('.card__note')!.textContent).toBe('Recording · 1:04');
    await emit({ phase: 'recording', meetingId: LIST[0]!.id, seconds: 65.01, progress: null });
    expect(live.querySelector('.card__note')!.textContent).toBe('Recording · 1:05');
    await act(async () => {
      fireEvent.click(live);
    });
    expect(calls('get_meeting')).toEqual([]);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Stop' }));
    // Once it stops, the row is an ordinary one again (the list is re-read when processing ends).
    await emit({ phase: 'transcribing', meetingId: LIST[0]!.id, seconds: 65.01, progress: 0 });
    expect(rows()[0]!.className).toBe('card meeting__row');
  });

  it('a recording started here lists its meeting at once', async () => {
    mock.answer('list_meetings', LIST.slice(1));
    await mount();
    mock.answer('list_meetings', LIST);
    await emit({ phase: 'recording', meetingId: LIST[0]!.id, seconds: 0, progress: null });
    expect(rows()[0]!.querySelector('.card__note')!.textContent).toBe('Recording · 0:00');
    await emit({ phase: 'recording', meetingId: LIST[0]!.id, seconds: 1.01, progress: null });
    expect(calls('list_meetings')).toHaveLength(2);
  });

  it('draws the processing bar from the progress, rounded, and 0% without one', async () => {
    await mount();
    const bar = () => (document.querySelector('.meeting__bar i') as HTMLElement).style.width;
    await emit({ phase: 'transcribing', meetingId: 'mtg-1', seconds: 60, progress: 0.3333333432674408 });
    expect(text('.meeting__live .card__title')).toBe('Transcribing…');
    expect(bar()).toBe('33%');
    await emit({ phase: 'transcribing', meetingId: 'mtg-1', seconds: 60, progress: 0.125 });
    expect(bar()).toBe('13%');
    await emit({ phase: 'summarizing', meetingId: 'mtg-1', seconds: 60, progress: null });
    expect(text('.meeting__live .card__title')).toBe('Writing the summary…');
    expect(bar()).toBe('0%');
    expect(document.querySelector('.meeting__live button')).toBeNull();
  });

  it('an error event shows its text (or a plain one) and re-reads the list; the next phase clears it', async () => {
    await mount();
    await emit({ phase: 'error', meetingId: 'mtg-1', seconds: 0, error: 'microphone stream ended' });
    expect(text('.card__warn')).toBe('microphone stream ended');
    expect(calls('list_meetings')).toHaveLength(2);
    expect(screen.getByRole('button', { name: '● Record meeting' })).toBeDefined();
    await emit({ phase: 'error', meetingId: null, seconds: 0 });
    expect(text('.card__warn')).toBe('Something went wrong.');
    await emit({ phase: 'recording', meetingId: 'mtg-2', seconds: 0, progress: null });
    expect(text('.card__warn')).toBeNull();
  });

  it('a warning the run goes on from keeps the phase, shows on the finished meeting, and lasts until the next recording', async () => {
    const warning = "Only your side was transcribed: the other side's audio could not be (x). Its recording is kept with the meeting.";
    await mount();
    await emit({ phase: 'transcribing', meetingId: DONE.id, seconds: 1_805, progress: 0.5 });
    await emit({ phase: 'transcribing', meetingId: DONE.id, seconds: 1_805, progress: 0.5, warning });
    expect(text('.meeting__live .card__title')).toBe('Transcribing…');
    expect(text('.card__warn')).toBe(warning);
    expect(calls('list_meetings')).toHaveLength(1);
    for (const phase of ['summarizing', 'idle', 'done'])
      await emit({ phase, meetingId: phase === 'idle' ? null : DONE.id, seconds: 1_805, progress: null });
    expect(text('.screen__title')).toBe('Meeting');
    expect(text('.card__warn')).toBe(warning);
    await click('← All meetings');
    expect(text('.card__warn')).toBe(warning);
    await emit({ phase: 'recording', meetingId: 'mtg-2', seconds: 0, progress: null });
    expect(text('.card__warn')).toBeNull();
  });

  it('a refused start shows the reason in the warning card', async () => {
    mock.fail('start_meeting', 'A meeting is already being recorded.');
    await mount();
    await click('● Record meeting');
    expect(text('.card__warn')).toBe('A meeting is already being recorded.');
  });

  it('a refused stop shows the reason in the warning card', async () => {
    const refusal = "The meeting's record could not be read, so it was not processed; its audio stays in its folder.";
    mock.answer('get_meeting_state', { phase: 'recording', meetingId: 'mtg-1', seconds: 5 });
    mock.fail('stop_meeting', refusal);
    await mount();
    await click('Stop');
    expect(text('.card__warn')).toBe(refusal);
  });

  it('when processing ends on the list screen the finished meeting opens by itself', async () => {
    await mount();
    await emit({ phase: 'idle', meetingId: null, seconds: 0, progress: null });
    expect(calls('get_meeting')).toEqual([]);
    await emit({ phase: 'done', meetingId: DONE.id, seconds: 1_805 });
    expect(calls('list_meetings')).toHaveLength(2);
    expect(calls('get_meeting')).toEqual([{ id: DONE.id }]);
    expect(text('.screen__title')).toBe('Meeting');
  });

  it('a "done" whose meeting cannot be read leaves the screen as it was', async () => {
    mock.fail('get_meeting', 'meeting not found');
    await mount();
    await emit({ phase: 'done', meetingId: DONE.id, seconds: 1_805 });
    expect(text('.screen__title')).toBe('Meetings');
  });
});

describe('detail screen', () => {
  it('shows the summary as stored, the transcript with speakers and the subtitle', async () => {
    mock.answer('get_meeting', detail({ meta: { ...DONE, capturedSystemAudio: false, hasAudio: true } }));
    await mount();
    await openDone();
    expect(text('.screen__sub')).toBe(`${formatMeetingDate(DONE.startedAt)} · 30:05 · your mic only · audio kept`);
    const pre = document.querySelector('pre.meeting__summary-text')!;
    expect(pre.textContent).toBe('Decisions:\n  - ship Friday');
    expect(screen.getByRole('button', { name: 'Regenerate' }).title).toBe('Re-run the summary from the transcript — replaces this one');
    const lines = [...document.querySelectorAll('.meeting__utterance')].map((u) =>
      [...u.children].map((c) => `${c.className}:${c.textContent}`),
    );
    expect(lines).toEqual([
      ['meeting__t:0:00', 'chip chip--teal:You', 'meeting__text:Shall we start?'],
      ['meeting__t:0:04', 'chip chip--muted:Others', 'meeting__text:Yes, go ahead.'],
    ]);
    expect(document.querySelector('.meeting__start, .meeting__live')).toBeNull();
    await click('← All meetings');
    expect(text('.screen__title')).toBe('Meetings');
  });

  it.each([
    ['an empty summary', { summary: '' }, 'No summary for this meeting yet. Write summary', true],
    ['a failed one', { summary: null, meta: { ...DONE, summaryFailed: true } }, "The summary couldn't be written this time — the transcript is safe. Write summary", true],
    ['an interrupted meeting', { summary: null, meta: { ...DONE, state: 'interrupted' as const } }, 'No summary for this meeting — it was interrupted before processing finished.', false],
  ])('without a summary: %s', async (_name, extra, note, offersWrite) => {
    mock.answer('get_meeting', detail(extra));
    await mount();
    await openDone();
    expect(text('.card.card__note')).toBe(note);
    expect(screen.queryByRole('button', { name: 'Write summary' }) !== null).toBe(offersWrite);
    expect(document.querySelector('.meeting__summary')).toBeNull();
  });

  it('an interrupted recording says what was cut short, where its audio is, and offers nothing to copy', async () => {
    const folder = '/home/ana/.local/share/com.quillomat.app/meetings/mtg-1';
    const cut = { ...DONE, state: 'interrupted' as const, interruptedDuring: 'recording' as const, seconds: 62.4, hasAudio: true, hasSummary: false };
    mock.answer('get_meeting', { meta: cut, transcript: [], summary: null, folder });
    await mount();
    await openDone();
    expect(text('.screen__sub')).toBe(`${formatMeetingDate(DONE.startedAt)} · 1:02 · audio kept`);
    expect([...document.querySelectorAll('.card')].map((c) => c.textContent)).toEqual([
      'No transcript or summary — the recording was cut short when Quillomat closed, before it could be processed.',
      `The audio recorded until then is kept in ${folder}Show folder`,
      'TranscriptNot transcribed — the recording was interrupted.',
    ]);
    expect(screen.queryByRole('button', { name: 'Copy as markdown' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Write summary' })).toBeNull();
    await click('Show folder');
    expect(calls('show_meeting_folder')).toEqual([{ id: DONE.id }]);
    await click('Delete meeting');
    expect(text('.meeting__foot .screen__sub')).toBe('Delete this meeting and its audio?');
  });

  it('a folder that cannot be shown says why', async () => {
    mock.answer('get_meeting', detail({ meta: { ...DONE, hasAudio: true }, folder: '/m/mtg-1' }));
    mock.fail('show_meeting_folder', 'meeting not found');
    await mount();
    await openDone();
    expect(text('.meeting__audio')).toBe('The audio is kept in /m/mtg-1Show folder');
    await click('Show folder');
    expect(text('.card__warn')).toBe('meeting not found');
    await click('Delete meeting');
    expect(text('.meeting__foot .screen__sub')).toBe('Delete this meeting, its transcript and its audio?');
  });

  it('summary buttons wait while any summary is written, and need a transcript', async () => {
    await mount();
    await openDone();
    await emit({ phase: 'summarizing', meetingId: 'mtg-other', seconds: 9, progress: null });
    const regenerate = screen.getByRole('button', { name: 'Summarizing…' }) as HTMLButtonElement;
    expect(regenerate.disabled).toBe(true);
    await emit({ phase: 'idle', meetingId: null, seconds: 0, progress: null });
    expect((screen.getByRole('button', { name: 'Regenerate' }) as HTMLButtonElement).disabled).toBe(false);

    mock.answer('get_meeting', detail({ transcript: [], summary: null }));
    await emit({ phase: 'done', meetingId: DONE.id, seconds: 1_805 });
    expect((screen.getByRole('button', { name: 'Write summary' }) as HTMLButtonElement).disabled).toBe(true);
    expect(text('.card:not(.card__note) .card__note')).toBe('No speech was detected in this recording.');
    expect(screen.queryByRole('button', { name: 'Copy as markdown' })).toBeNull();
  });

  it('Regenerate asks again; a refusal shows where it was asked, and back on the list', async () => {
    const refusal = 'Meeting summaries need the accurate writing model (Gemma 4B) — install it from Models, then restart the app.';
    mock.fail('retry_meeting_summary', refusal);
    await mount();
    await openDone();
    await click('Regenerate');
    expect(calls('retry_meeting_summary')).toEqual([{ id: DONE.id }]);
    expect(text('.card__warn')).toBe(refusal);
    await click('← All meetings');
    expect(text('.card__warn')).toBe(refusal);
  });

  it('a "Write summary" that fails on its way says why on the meeting it was asked for', async () => {
    const failed = { ...DONE, hasSummary: false, summaryFailed: true };
    mock.answer('get_meeting', detail({ summary: null }));
    await mount();
    await openDone();
    await click('Write summary');
    expect(calls('retry_meeting_summary')).toEqual([{ id: DONE.id }]);
    mock.answer('get_meeting', detail({ summary: null, meta: failed }));
    await emit({ phase: 'summarizing', meetingId: DONE.id, seconds: 1_805, progress: null });
    await emit({ phase: 'summarizing', meetingId: DONE.id, seconds: 1_805, progress: null, warning: "The summary couldn't be written: server unreachable" });
    await emit({ phase: 'idle', meetingId: null, seconds: 0, progress: null });
    await emit({ phase: 'done', meetingId: DONE.id, seconds: 1_805 });
    expect(text('.screen__title')).toBe('Meeting');
    expect(text('.card__warn')).toBe("The summary couldn't be written: server unreachable");
    expect(text('.card.card__note p')).toBe("The summary couldn't be written this time — the transcript is safe. Write summary");
    // Asking again clears it.
    await click('Write summary');
    expect(document.querySelector('.card__warn')).toBeNull();
  });

  it('an error event while a meeting is open re-reads the list; the detail shows only its own meeting\'s', async () => {
    await mount();
    await openDone();
    await emit({ phase: 'error', meetingId: 'mtg-x', seconds: 0, error: 'disk full' });
    expect(text('.screen__title')).toBe('Meeting');
    expect(document.querySelector('.card__warn')).toBeNull();
    expect(calls('list_meetings')).toHaveLength(2);
    await click('← All meetings');
    expect(text('.card__warn')).toBe('disk full');
  });

  it('copies the summary and the markdown, each confirmed for 1.5 s by its own timer', async () => {
    await mount();
    await openDone();
    vi.useFakeTimers();
    await click('Copy');
    expect(writeText).toHaveBeenLastCalledWith('Decisions:\n  - ship Friday');
    expect(screen.getByRole('button', { name: 'Copied ✓' })).toBeDefined();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    await click('Copy as markdown');
    expect(writeText).toHaveBeenLastCalledWith(
      `# Meeting — ${formatMeetingDate(DONE.startedAt)}\n\nDecisions:\n  - ship Friday\n\n## Transcript\n[0:00] You: Shall we start?\n[0:04] Others: Yes, go ahead.\n`,
    );
    expect(screen.getAllByRole('button', { name: 'Copied ✓' })).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Copy' })).toBeDefined();
    // The first copy's timer fires now and clears the second confirmation early.
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    expect(screen.queryByRole('button', { name: 'Copied ✓' })).toBeNull();
  });

  it('a refused clipboard write shows no confirmation', async () => {
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    await mount();
    await openDone();
    await click('Copy as markdown');
    expect(screen.queryByRole('button', { name: 'Copied ✓' })).toBeNull();
  });

  it('deletes only after the inline question, which outlives a trip back to the list', async () => {
    await mount();
    await openDone();
    await click('Delete meeting');
    expect(text('.meeting__foot .screen__sub')).toBe('Delete this meeting and its transcript?');
    await click('Keep');
    expect(screen.getByRole('button', { name: 'Delete meeting' })).toBeDefined();
    await click('Delete meeting');
    await click('← All meetings');
    await openDone();
    expect(text('.meeting__foot .screen__sub')).toBe('Delete this meeting and its transcript?');
    expect(calls('delete_meeting')).toEqual([]);

    mock.answer('list_meetings', LIST.filter((m) => m !== DONE));
    await click('Delete');
    expect(calls('delete_meeting')).toEqual([{ id: DONE.id }]);
    expect(text('.screen__title')).toBe('Meetings');
    expect(rows()).toHaveLength(4);
  });

  it('a failed deletion keeps the question on screen', async () => {
    mock.fail('delete_meeting', 'No such file or directory');
    await mount();
    await openDone();
    await click('Delete meeting');
    await click('Delete');
    expect(text('.screen__title')).toBe('Meeting');
    expect(text('.meeting__foot .screen__sub')).toBe('Delete this meeting and its transcript?');
  });
});
