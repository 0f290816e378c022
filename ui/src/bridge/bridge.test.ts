import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import { errorText, invoke, listen, openUrl, windowLabel } from './bridge';

let mock: MockHost;

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
});

afterEach(() => {
  delete window.__QUILLOMAT__;
});

describe('invoke', () => {
  it('passes the command and its arguments, defaulting to an empty object', async () => {
    mock.answer('list_catalog', [{ id: 'a' }]);
    await expect(invoke('list_catalog')).resolves.toEqual([{ id: 'a' }]);
    await invoke('delete_model', { id: 'x' });
    expect(mock.calls).toEqual([
      { cmd: 'list_catalog', args: {} },
      { cmd: 'delete_model', args: { id: 'x' } },
    ]);
  });

  it("rejects with the back end's own text", async () => {
    mock.fail('start_meeting', 'A meeting is already being recorded.');
    const error = await invoke('start_meeting').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect(errorText(error)).toBe('A meeting is already being recorded.');
  });

  it('turns a bare string rejection into an Error with that text', async () => {
    window.__QUILLOMAT__ = { ...window.__QUILLOMAT__!, invoke: () => Promise.reject('no speech') };
    const error = await invoke('anything').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('no speech');
  });

  it('rejects, rather than throwing synchronously, when the page runs outside the shell', async () => {
    delete window.__QUILLOMAT__;
    const call = invoke('get_setup_state');
    await expect(call).rejects.toThrow('not available');
    await expect(listen('engine-state', () => undefined)).rejects.toThrow('not available');
    expect(windowLabel()).toBe('');
  });
});

describe('listen', () => {
  it('delivers payloads until unlistened, then asks the shell to drop the subscription once', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('mic-level', (p) => seen.push(p));
    mock.emit('mic-level', { done: false, level: 0.5 });
    await unlisten();
    await unlisten();
    mock.emit('mic-level', { done: true, level: 0 });
    expect(seen).toEqual([{ done: false, level: 0.5 }]);
    expect(mock.unlistens).toEqual([{ event: 'mic-level', id: 1 }]);
  });

  it('stops delivery at once, even while the shell has not yet confirmed the unlisten', async () => {
    const seen: unknown[] = [];
    let confirm!: () => void;
    const realUnlisten = window.__QUILLOMAT__!.unlisten;
    window.__QUILLOMAT__ = {
      ...window.__QUILLOMAT__!,
      unlisten: (event, id) => new Promise<void>((resolve) => (confirm = () => realUnlisten(event, id).then(resolve))),
    };
    // The host still holds the handler while its unlisten is pending; the page must ignore it.
    const handlers: ((p: unknown) => void)[] = [];
    const realListen = window.__QUILLOMAT__.listen;
    window.__QUILLOMAT__ = {
      ...window.__QUILLOMAT__,
      listen: (event, handler) => {
        handlers.push(handler);
        return realListen(event, handler);
      },
    };
    const unlisten = await listen('update-available', (p) => seen.push(p));
    const done = unlisten();
    handlers[0]!({ version: '0.2.0' });
    confirm();
    await done;
    expect(seen).toEqual([]);
  });

  it('rejects when the shell refuses the subscription', async () => {
    mock.failListens();
    await expect(listen('engine-state', () => undefined)).rejects.toThrow('listen refused');
  });
});

describe('window label and opener', () => {
  it('reads the label synchronously and opens URLs through the opener plug-in', async () => {
    expect(windowLabel()).toBe('manager');
    await openUrl('https://example.invalid/x');
    expect(mock.calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'https://example.invalid/x' } }]);
  });
});
