import { readablePayload } from './event-payloads';
import { host } from './host';

export type UnlistenFn = () => Promise<void>;

const NO_HOST = 'the page bridge is not available';

/** The text to show for a failed command: the back end's own message. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Calls a back-end command; rejects with an Error whose message is the back end's text. */
export async function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const h = host();
  if (!h) throw new Error(NO_HOST);
  try {
    return (await h.invoke(cmd, args)) as T;
  } catch (e) {
    // A host may reject with a bare string; views always get an Error.
    throw e instanceof Error ? e : new Error(String(e));
  }
}

/**
 * Subscribes to a back-end event. Resolves with a function that ends the subscription: it stops
 * delivery to `handler` at once, then asks the shell to drop the subscription. A payload the views
 * cannot read as that event (event-payloads.ts) never reaches `handler`.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const h = host();
  if (!h) throw new Error(NO_HOST);
  let active = true;
  const id = await h.listen(event, (payload) => {
    if (!active) return;
    if (!readablePayload(event, payload)) {
      console.warn(`ignored a "${event}" event whose payload cannot be read`);
      return;
    }
    handler(payload as T);
  });
  return async () => {
    if (!active) return;
    active = false;
    await h.unlisten(event, id);
  };
}

/** The label of this page's window, read synchronously; empty outside the shell. */
export function windowLabel(): string {
  return host()?.label ?? '';
}

/** Opens a URL in the user's browser through the shell's opener. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}
