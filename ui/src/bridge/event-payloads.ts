// What each back-end event's payload must look like for the views to read it. A payload that does not fit
// (another program's bug, a page that sent an event it should not) is dropped before any view sees it, so one
// bad event never takes a view down. Only the members the views read are checked; others may come and go.
import type { EventName, EventPayloads } from './types';

type Members = Record<string, unknown>;

const isObject = (v: unknown): v is Members => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isFlag = (v: unknown): v is boolean => typeof v === 'boolean';

// A member that may be left out (undefined) or, with `orNull`, be null.
const optional = (v: unknown, check: (x: unknown) => boolean, orNull = false) =>
  v === undefined || (orNull && v === null) || check(v);

const DOWNLOAD_PHASES = new Set(['starting', 'downloading', 'verifying', 'done', 'canceled', 'error']);

const checks: { [E in EventName]: (p: unknown) => p is EventPayloads[E] } = {
  'recording-state': (p): p is EventPayloads['recording-state'] =>
    isObject(p) &&
    isText(p.state) &&
    optional(p.message, isText, true) &&
    optional(p.app, isText, true) &&
    optional(p.text, isText) &&
    optional(p.onClipboard, isFlag),
  'engine-state': (p): p is EventPayloads['engine-state'] =>
    isObject(p) && optional(p.whisper, isFlag) && optional(p.formatter, isText),
  'meeting-state': (p): p is EventPayloads['meeting-state'] =>
    isObject(p) &&
    isText(p.phase) &&
    optional(p.meetingId, isText, true) &&
    optional(p.seconds, isNumber, true) &&
    optional(p.progress, isNumber, true) &&
    optional(p.error, isText, true) &&
    optional(p.warning, isText),
  'model-download': (p): p is EventPayloads['model-download'] =>
    isObject(p) &&
    isText(p.id) &&
    isText(p.phase) &&
    DOWNLOAD_PHASES.has(p.phase) &&
    isNumber(p.received) &&
    isNumber(p.total) &&
    optional(p.message, isText, true),
  'mic-level': (p): p is EventPayloads['mic-level'] =>
    isObject(p) && isFlag(p.done) && isNumber(p.level) && optional(p.error, isText),
  'update-available': (p): p is EventPayloads['update-available'] => isObject(p) && isText(p.version),
  'model-problem': (p): p is EventPayloads['model-problem'] =>
    p === null || (isObject(p) && optional(p.id, isText, true) && isText(p.message)),
};

/** Whether `payload` is one the views can read as `event`; events the back end does not send pass as they are. */
export function readablePayload(event: string, payload: unknown): boolean {
  const check = Object.prototype.hasOwnProperty.call(checks, event) ? checks[event as EventName] : undefined;
  return check === undefined || check(payload);
}
