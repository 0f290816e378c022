import { describe, expect, it } from 'vitest';
import { ENGINE_WARNINGS, engineWarningFor, formatAppName } from './overlay-model';

describe('formatAppName', () => {
  it.each([
    ['notepad.exe', 'Notepad'],
    ['C:\\Tools\\notepad.exe', 'Notepad'],
    ['/usr/bin/code', 'Code'],
    ['chrome.exe', 'Chrome'],
    ['code - insiders.exe', 'Code - insiders'],
    ['WINWORD.EXE', 'WINWORD'],
    ['firefox', 'Firefox'],
    ['.exe', ''],
    ['C:\\Tools\\', ''],
    ['app.exe.exe', 'App.exe'],
    ['ärger.exe', 'Ärger'],
  ])('%s -> %s', (name, shown) => {
    expect(formatAppName(name)).toBe(shown);
  });
});

describe('engine warning', () => {
  it.each([
    [{ whisper: false, formatter: 'ok' }, ENGINE_WARNINGS.speech],
    [{ whisper: false, formatter: 'off' }, ENGINE_WARNINGS.speech],
    [{ formatter: 'degraded' }, ENGINE_WARNINGS.speech],
    [{ whisper: true, formatter: 'off' }, ENGINE_WARNINGS.writingOff],
    [{ whisper: true, formatter: 'degraded' }, ENGINE_WARNINGS.writingDegraded],
    [{ whisper: true, formatter: 'ok' }, null],
    [{ whisper: true, formatter: 'something-new' }, null],
    [{ whisper: true }, null],
  ])('%j -> %s', (payload, warning) => {
    expect(engineWarningFor(payload)).toBe(warning);
  });

  it('uses the exact texts the user sees', () => {
    expect(ENGINE_WARNINGS).toEqual({
      speech: 'Speech model not loaded — open Diagnostics',
      writingOff: 'Writing model unavailable — using light formatting',
      writingDegraded: 'One writing model is down — quality may vary',
    });
  });
});
