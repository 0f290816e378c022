import { capitalised } from './age';

/**
 * How every view names the program a dictation went to: its file name without the folder or a
 * final ".exe", first letter upper-cased ("thunderbird" and "C:\Apps\Slack.exe" read "Thunderbird"
 * and "Slack"); null when nothing is left.
 */
export function programName(app: string | null | undefined): string | null {
  const name = (app ?? '').replace(/^.*[\\/]/, '').replace(/\.exe$/i, '');
  return name === '' ? null : capitalised(name);
}
