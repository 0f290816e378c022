import type { Diagnostics } from '../bridge/types';

export type CheckStatus = 'ok' | 'warn' | 'bad';

export interface CheckResult {
  status: CheckStatus;
  chip: string;
  detail: string;
}

const RESTART_HINT = 'restarting the app usually fixes this.';

export function writingModelCheck(d: Pick<Diagnostics, 'formatterExpected' | 'formatterFast' | 'formatterQuality'>): CheckResult {
  if (d.formatterExpected === 'none') {
    return {
      status: 'ok',
      chip: 'Not installed',
      detail:
        'No writing model installed — dictation still works; text gets light cleanup only. Install one from Models for full formatting.',
    };
  }
  if (d.formatterExpected === 'single') {
    return d.formatterFast
      ? { status: 'ok', chip: 'Running', detail: 'The writing model is running.' }
      : { status: 'bad', chip: 'Not responding', detail: `The writing model is not responding — ${RESTART_HINT}` };
  }
  const up = Number(d.formatterFast) + Number(d.formatterQuality);
  const word = (running: boolean) => (running ? 'running' : 'down');
  const detail =
    `Fast model (quick notes): ${word(d.formatterFast)} · Accurate model (emails, file notes): ` +
    `${word(d.formatterQuality)}. If one is down, restarting the app usually brings it back.`;
  if (up === 2) return { status: 'ok', chip: 'Running', detail };
  if (up === 1) return { status: 'warn', chip: 'Partially up', detail };
  return { status: 'bad', chip: 'Not responding', detail };
}

export function dictationCheck(d: Pick<Diagnostics, 'dictationEnabled' | 'dictationPaused'>): CheckResult {
  if (!d.dictationEnabled) {
    return { status: 'warn', chip: 'Not started', detail: "Dictation isn't running — finish setup or restart the app." };
  }
  if (d.dictationPaused) {
    return { status: 'warn', chip: 'Paused', detail: 'Dictation is paused from the tray. Resume it from the tray menu.' };
  }
  return {
    status: 'ok',
    chip: 'Active',
    detail: 'Hold Ctrl and talk. Esc while holding cancels. Alt+Shift+V pastes the last dictation again.',
  };
}

export function speechModelCheck(d: Pick<Diagnostics, 'whisperLoaded' | 'activeWhisper'>): CheckResult {
  if (d.whisperLoaded) {
    return { status: 'ok', chip: d.activeWhisper ?? 'Loaded', detail: 'Loaded and warm — transcription is ready.' };
  }
  return {
    status: 'bad',
    chip: 'Not loaded',
    detail:
      "The speech model isn't loaded. If you just launched the app, give it a few seconds and re-run; otherwise check the Models screen.",
  };
}

/** What the graphical session allows; null when the back end does not say. */
export function sessionCheck(d: Pick<Diagnostics, 'displaySession'>): CheckResult | null {
  if (d.displaySession === 'x11') {
    return { status: 'ok', chip: 'X11', detail: 'Keys are heard and text is pasted in every window.' };
  }
  if (d.displaySession === 'wayland') {
    return {
      status: 'warn',
      chip: 'Wayland',
      detail:
        'Quillomat works only with X11 windows. In this Wayland session, keys pressed in Wayland windows are not heard and ' +
        'nothing is pasted into them. Log in to an X11 session (often "Xorg" on the login screen) to dictate everywhere.',
    };
  }
  return null;
}

/** The text a user pastes into a support request: a short header, then the record as received. */
export function diagnosticReport(record: Diagnostics, userAgent: string, now: Date): string {
  return [
    'Quillomat diagnostic report',
    `version: ${record.appVersion}`,
    `platform: ${userAgent}`,
    `generated: ${now.toISOString()}`,
    '',
    JSON.stringify(record, null, 2),
  ].join('\n');
}

/** A level or peak counts as healthy strictly above a fifth of full scale. */
export const HEALTHY_LEVEL = 0.2;

/** The peak chip's text; the percentage is rounded half up, never clamped. */
export function peakText(peak: number): string {
  const percent = Math.floor(peak * 100 + 0.5);
  return `Peak ${percent}% ${peak > HEALTHY_LEVEL ? '— healthy' : '— quiet; raise input level'}`;
}
