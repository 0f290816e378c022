/**
 * The page's view of the desktop shell. This is the only module that touches the object the
 * shell injects; everything else goes through bridge.ts.
 *
 * Contract: before any page script runs, the shell defines `window.__QUILLOMAT__` with
 *
 *   label: string
 *       The label of the window this page runs in ("main" or "manager").
 *
 *   invoke(cmd: string, args: object): Promise<any>
 *       Runs the back-end command `cmd` with the JSON argument object `args` (keys are the
 *       command's argument names). Resolves with the command's JSON result (null when it
 *       returns nothing). Rejects with an Error whose message is the back end's error text,
 *       which is meant for the user. Shell plug-in commands use the name
 *       "plugin:<plug-in>|<command>". A call that cannot be sent as JSON (a name that is not
 *       a string; arguments holding a function, Symbol, BigInt or cycle, nested deeper than
 *       64 levels, or over 16 MiB) rejects at once without reaching the back end.
 *
 *   listen(event: string, handler: (payload: any) => void): Promise<number>
 *       Subscribes `handler` to every emission of `event`, whatever window it was sent to.
 *       The handler receives the JSON payload the back end emitted. Resolves with the
 *       subscription's id; rejects with an Error when the subscription cannot be made.
 *
 *   unlisten(event: string, id: number): Promise<void>
 *       Ends the subscription `id` of `event`; its handler is not called again.
 *
 * The mock used by the browser tests (tests/e2e/mock-host.js) implements the same object.
 */

export interface Host {
  readonly label: string;
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __QUILLOMAT__?: Host;
  }
}

/** The injected host, or undefined when the page runs outside the shell. */
export function host(): Host | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUILLOMAT__;
}
