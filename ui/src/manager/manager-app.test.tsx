import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installMockHost, type MockHost } from '../../testing/mock-host.js';
import { ManagerApp, modelProblemOf } from './manager-app';

let mock: MockHost;

beforeEach(() => {
  mock = installMockHost(window, { label: 'manager' });
  mock.answer('get_setup_state', { firstRunComplete: true });
  mock.answer('get_pending_update', null);
  mock.answer('list_samples', []);
  mock.answer('get_preferences', { learningEnabled: true });
});

afterEach(() => {
  cleanup();
  delete window.__QUILLOMAT__;
});

async function mount() {
  render(<ManagerApp />);
  await act(async () => {});
}

async function emit(event: string, payload: object) {
  await act(async () => {
    mock.emit(event, payload);
  });
}

const SHOWN_VIEWS = ['Overview', 'Meetings', 'History', 'Models', 'Preferences', 'Review', 'Diagnostics'];

async function go(label: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: label }));
  });
}

const bannerText = () => document.querySelector('.banner--update')?.textContent ?? null;

describe('setup gating', () => {
  it.each([
    ['setup is done', { firstRunComplete: true }, null, '.app'],
    ['setup is pending', { firstRunComplete: false }, null, '.wizard'],
    ['the state cannot be read', null, 'settings not initialized', '.manager > .skel-stack'],
  ])('when %s', async (_name, answer, failure, shown) => {
    if (failure) mock.fail('get_setup_state', failure);
    else mock.answer('get_setup_state', answer);
    await mount();
    for (const root of ['.app', '.wizard', '.manager > .skel-stack']) {
      expect(document.querySelector(root) !== null, root).toBe(root === shown);
    }
  });

  it('passes from the wizard to the shell without asking again, and announces an update found meanwhile', async () => {
    mock.answer('get_setup_state', { firstRunComplete: false });
    mock.answer('get_active_models', { whisper: 'whisper-base-en', formatter: null });
    await mount();
    await emit('update-available', { version: '2.0.0' });
    expect(bannerText()).toBeNull();
    for (const name of ['Get started', 'Continue', 'Skip for now', 'Start dictating']) {
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name }));
      });
    }
    expect(document.querySelector('.app')).not.toBeNull();
    expect(mock.calls.filter((c) => c.cmd === 'get_setup_state')).toHaveLength(1);
    expect(bannerText()).toBe('Quillomat 2.0.0 is available.Update & restart');
  });
});

describe('navigation', () => {
  it('offers every view in order, opens on the overview and mounts the chosen one', async () => {
    await mount();
    const items = () => [...document.querySelectorAll('.nav__item')];
    expect(items().map((b) => b.textContent)).toEqual(SHOWN_VIEWS);
    expect(items()[0]!.classList.contains('nav__item--on')).toBe(true);
    expect(items().map((b) => b.getAttribute('aria-current'))).toEqual(['page', ...Array(SHOWN_VIEWS.length - 1).fill(null)]);
    expect(document.querySelector('.screen__title')?.textContent).toBe(SHOWN_VIEWS[0]);
    expect(mock.calls.some((c) => c.cmd === 'run_diagnostics')).toBe(false);
    await go('Diagnostics');
    expect(items().filter((b) => b.classList.contains('nav__item--on')).map((b) => b.textContent)).toEqual(['Diagnostics']);
    expect(mock.calls.some((c) => c.cmd === 'run_diagnostics')).toBe(true);
  });

  it("the overview's shortcut opens the review view and marks it in the sidebar", async () => {
    await mount();
    await go('Open Review');
    expect(document.querySelector('.screen__title')?.textContent).toBe('Review');
    expect([...document.querySelectorAll('.nav__item--on')].map((b) => b.textContent)).toEqual(['Review']);
  });

  it('a view whose command is missing keeps its placeholder instead of crashing', async () => {
    mock.fail('run_diagnostics', 'Command run_diagnostics not found');
    await mount();
    await go('Diagnostics');
    expect(document.querySelector('.content .skel-stack')).not.toBeNull();
  });
});

describe('desktop session notice', () => {
  const notice = () => document.querySelector('.banner--warn')?.textContent ?? null;

  it.each([
    ['a Wayland session', { session: 'wayland', notice: 'Works only with X11 windows.', captureExclusion: false }, 'Works only with X11 windows.'],
    ['an X11 session', { session: 'x11', notice: null, captureExclusion: false }, null],
    ['a back end that cannot say', null, null],
  ])('in %s', async (_name, answer, shown) => {
    if (answer) mock.answer('desktop_session', answer);
    else mock.fail('desktop_session', 'Command desktop_session not found');
    await mount();
    expect(notice()).toBe(shown);
    // It stays in view whichever view is open.
    await go('Diagnostics');
    expect(notice()).toBe(shown);
  });

  it('is shown above the first-run set-up too', async () => {
    mock.answer('get_setup_state', { firstRunComplete: false });
    mock.answer('desktop_session', { session: 'wayland', notice: 'Works only with X11 windows.', captureExclusion: false });
    await mount();
    expect(document.querySelector('.wizard')).not.toBeNull();
    expect(notice()).toBe('Works only with X11 windows.');
  });
});

describe('update banner', () => {
  it('shows the pending version and ignores an empty one', async () => {
    mock.answer('get_pending_update', '1.5.0');
    await mount();
    expect(bannerText()).toBe('Quillomat 1.5.0 is available.Update & restart');
    await emit('update-available', { version: '' });
    expect(bannerText()).toBe('Quillomat 1.5.0 is available.Update & restart');
    await emit('update-available', { version: '1.6.0' });
    expect(bannerText()).toBe('Quillomat 1.6.0 is available.Update & restart');
  });

  it('shows nothing when the pending update cannot be read, until an event names one', async () => {
    mock.fail('get_pending_update', 'Command get_pending_update not found');
    await mount();
    expect(bannerText()).toBeNull();
    await emit('update-available', { version: '3.1.0' });
    expect(bannerText()).toBe('Quillomat 3.1.0 is available.Update & restart');
  });

  it('a failed install offers another try, which names the newest version', async () => {
    mock.answer('get_pending_update', '1.5.0');
    mock.fail('install_update', 'No update available');
    await mount();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Update & restart' }));
    });
    expect(bannerText()).toBe('Update failed: No update available' + 'Try again');
    await emit('update-available', { version: '1.6.0' });
    expect(bannerText()).toBe('Update failed: No update available' + 'Try again');
    // The second attempt hangs: the banner shows the install under way, without a button.
    const host = window.__QUILLOMAT__!;
    window.__QUILLOMAT__ = {
      ...host,
      invoke: (cmd, args) => (cmd === 'install_update' ? new Promise(() => undefined) : host.invoke(cmd, args)),
    };
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    });
    expect(bannerText()).toBe('Updating to Quillomat 1.6.0… it will restart by itself.');
    expect(document.querySelector('.banner--update button')).toBeNull();
  });
});

describe('a speech model that needs replacing', () => {
  const problem = { id: 'whisper-base-en', message: 'The speech model "Base" is damaged or incomplete and needs replacing: download it again.' };
  const alertText = () => document.querySelector('[role="alert"]')?.textContent ?? null;

  it('is said from the start, leads to Models, and goes once the model is downloaded again', async () => {
    mock.answer('get_setup_state', { firstRunComplete: true, modelProblem: problem });
    mock.answer('list_catalog', []);
    mock.answer('list_installed', []);
    mock.answer('get_active_models', { whisper: 'whisper-base-en', formatter: null });
    mock.answer('recommended_tier', null);
    await mount();
    expect(alertText()).toBe(problem.message + 'Open Models');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Open Models' }));
    });
    expect(document.querySelector('.nav__item--on')?.textContent).toBe('Models');
    expect(alertText()).toBe(problem.message);  // already there: no button
    await emit('model-download', { id: 'gemma-3-1b', phase: 'done', received: 1, total: 1, message: null });
    expect(alertText()).toBe(problem.message);
    await emit('model-download', { id: 'whisper-base-en', phase: 'done', received: 1, total: 1, message: null });
    expect(alertText()).toBeNull();
  });

  it('is said when found after the window loaded, also in the setup wizard, until the model loads again', async () => {
    mock.answer('get_setup_state', { firstRunComplete: false });
    await mount();
    expect(alertText()).toBeNull();
    await emit('model-problem', { id: null, message: 'The speech model file x.bin cannot be used and needs replacing.' });
    expect(document.querySelector('.wizard')).not.toBeNull();
    expect(alertText()).toBe('The speech model file x.bin cannot be used and needs replacing.');
    await act(async () => {
      mock.emit('model-problem', null);
    });
    expect(alertText()).toBeNull();
  });

  it('is said when found while the page was still subscribing', async () => {
    mock.holdListens();
    await mount();
    // Found by the program before the page listened: the event reaches nobody, the state has it.
    mock.answer('get_setup_state', { firstRunComplete: true, modelProblem: problem });
    expect(mock.emit('model-problem', problem)).toBe(0);
    await act(async () => {
      mock.releaseListens();
    });
    expect(alertText()).toBe(problem.message + 'Open Models');
  });

  it.each([
    [null, null],
    [{ id: 'a' }, null],
    [{ id: 'a', message: '' }, null],
    [{ id: 7, message: 'm' }, { id: null, message: 'm' }],
    [{ id: 'a', message: 'm', extra: 1 }, { id: 'a', message: 'm' }],
  ])('reads %j as %j', (value, expected) => {
    expect(modelProblemOf(value)).toEqual(expected);
  });
});
