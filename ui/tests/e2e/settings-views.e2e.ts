import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefact, emit, freezeAnimations, openManager, settle, useServedDist } from './harness';

const run = useServedDist();

const GIB = 1024 ** 3;
const MIB = 1_048_576;
const SHA = 'c'.repeat(64);
const CATALOG = [
  { id: 'whisper-tiny-en', kind: 'whisper', tier: 'fast', displayName: 'Tiny (English)', sizeBytes: 78 * MIB, minRamBytes: 2 * GIB, multilingual: false, note: 'Quickest to load; fine for short notes.' },
  { id: 'whisper-base-en', kind: 'whisper', tier: 'balanced', displayName: 'Base (English)', sizeBytes: 148 * MIB, minRamBytes: 4 * GIB, multilingual: false, note: 'A good balance of speed and accuracy.' },
  { id: 'whisper-large', kind: 'whisper', tier: 'quality', displayName: 'Large', sizeBytes: 1.6 * GIB, minRamBytes: 32 * GIB, multilingual: true, note: '' },
  { id: 'gemma-3-1b', kind: 'formatter', tier: 'fast', displayName: 'Gemma 1B', sizeBytes: 806 * MIB, minRamBytes: 8 * GIB, multilingual: false, note: '' },
  { id: 'gemma-3-4b', kind: 'formatter', tier: 'quality', displayName: 'Gemma 4B', sizeBytes: 2.5 * GIB, minRamBytes: 16 * GIB, multilingual: false, note: '' },
].map((m) => ({ fileName: `${m.id}.bin`, url: 'https://example.invalid/', sha256: SHA, ...m }));


// The views behind the finished setup, in a window tall enough for a whole panel.
const openSettled = (answers: Record<string, unknown>, failures: Record<string, string> = {}) =>
  openManager(run.browser, run.server, { get_setup_state: { firstRunComplete: true }, ...answers }, failures, { width: 1000, height: 900 });

async function still(page: Page, name: string) {
  await settle(page);
  await freezeAnimations(page);
  await page.screenshot({ path: artefact(name), fullPage: true });
}

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__QUILLOMAT_MOCK__!.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

it('models: lists both groups and asks for a restart when the second writing model lands', async () => {
  const { page, problems } = await openSettled(
    {
      list_catalog: CATALOG,
      list_installed: [
        { id: 'whisper-base-en', fileName: 'whisper-base-en.bin', sizeBytes: 148 * MIB },
        { id: 'gemma-3-1b', fileName: 'gemma-3-1b.bin', sizeBytes: 806 * MIB },
        { id: 'gemma-3-4b', fileName: 'gemma-3-4b.bin', sizeBytes: 2.5 * GIB },
      ],
      get_active_models: { whisper: 'whisper-base-en', formatter: 'gemma-3-1b' },
      recommended_tier: { totalRamBytes: 16 * GIB, whisperId: 'whisper-large', formatterId: 'gemma-3-4b' },
    },
    { download_model: 'Command download_model not found', get_pending_update: 'Command get_pending_update not found' },
  );
  await page.click('.nav__item >> text=Models');
  await page.waitForSelector('.screen__title >> text=Models');
  await page.waitForSelector('.card');
  expect(await page.textContent('.screen__sub')).toBe('Speech-to-text: Base (English) · Formatter: Gemma 1B');
  expect(await page.textContent('.screen__stat')).toBe('3.4 GBon disk');
  await page.click('.card:has-text("Tiny (English)") >> text=Download');
  expect(await calls(page, 'download_model')).toEqual([{ id: 'whisper-tiny-en' }]);
  await page.mouse.move(0, 0);

  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('model-download') === 1);
  await emit(page, 'model-download', { id: 'gemma-3-4b', phase: 'done', received: 1, total: 1, message: null });
  await page.waitForSelector('.banner--warn');
  expect(await page.textContent('.banner--warn')).toBe('Your model change takes effect after a restart.Restart now');
  await still(page, 'manager-models.png');
  expect(problems).toEqual([]);
  await page.context().close();
});

it('preferences: draws every panel, saves a term and reports a failed update check', async () => {
  const { page, problems } = await openSettled(
    {
      list_catalog: CATALOG,
      get_preferences: {
        customVocabulary: ['Kaveth', 'Quillomat'],
        correctionMap: [
          { from: 'kavvet', to: 'Kaveth', enabled: true, riskOverride: false, quarantineReason: null },
          { from: 'their', to: 'Thayer', enabled: false, riskOverride: false, quarantineReason: 'common English word' },
        ],
        appModeRules: [{ exe: 'code.exe', activity: 'raw' }],
        activeWhisper: 'whisper-large',
        language: 'fr',
        translate: false,
        verbatimMode: false,
        defaultActivity: null,
        actionsEnabled: true,
        commandKey: 'right_ctrl',
      },
    },
    { check_for_update: 'network unreachable', get_pending_update: 'Command get_pending_update not found' },
  );
  await page.click('.nav__item >> text=Preferences');
  await page.waitForSelector('.panel');
  expect(await page.$$eval('.panel__title', (els) => els.map((e) => e.textContent))).toHaveLength(9);
  await page.fill('input[placeholder="Add a name or term…"]', 'Ona');
  await page.press('input[placeholder="Add a name or term…"]', 'Enter');
  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.calls.some((c) => c.cmd === 'set_custom_vocabulary'));
  expect(await calls(page, 'set_custom_vocabulary')).toEqual([{ terms: ['Kaveth', 'Quillomat', 'Ona'] }]);
  await page.click('text=Check now');
  await page.waitForSelector("text=Couldn't check: network unreachable");
  // The page scrolls inside the content pane; a tall window shows every panel at once.
  await page.setViewportSize({ width: 1000, height: 2700 });
  await page.$eval('.content', (el) => el.scrollTo(0, 0));
  await still(page, 'manager-preferences.png');
  expect(problems).toEqual([]);
  await page.context().close();
});
