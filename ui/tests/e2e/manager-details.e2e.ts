// What a user meets in the manager's views once they hold real data: results that say what happened, lists
// that follow new dictations, the page's own confirmations, and the small layout faults that make a control
// look wrong (touching badges, a list taller than its buttons, a button that looks switched off).
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefact, emit, freezeAnimations, openManager, settle, useServedDist } from './harness';
import { ANSWERS, PREFS, SAMPLES, sample } from './desktop-data';

const run = useServedDist();

async function openView(view: string, answers: Record<string, unknown> = {}, size = { width: 1280, height: 800 }) {
  const opened = await openManager(
    run.browser,
    run.server,
    { ...ANSWERS, ...answers },
    { get_pending_update: 'Command get_pending_update not found' },
    size,
  );
  await opened.page.waitForSelector('.nav');
  if (view !== 'Overview') await opened.page.click(`.nav__item >> text=${view}`);
  await opened.page.waitForSelector(`.screen__title >> text=${view}`);
  await opened.page.waitForFunction(() => !document.querySelector('.skel-stack'));
  await opened.page.mouse.move(0, 0);
  return opened;
}

async function still(page: Page, name: string) {
  await page.mouse.move(0, 0);
  await settle(page);
  await freezeAnimations(page);
  await page.screenshot({ path: artefact(name) });
}

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__QUILLOMAT_MOCK__!.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const answer = (page: Page, cmd: string, value: unknown) =>
  page.evaluate(([c, v]) => window.__QUILLOMAT_MOCK__!.answer(c as string, v), [cmd, value] as const);
const focused = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? null);
const box = (page: Page, selector: string) =>
  page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height, mid: r.top + r.height / 2 };
  });

it('history follows a dictation made while it is open, keeping the search', async () => {
  const { page, problems } = await openView('History');
  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.live('recording-state') === 1);
  await page.fill('.history__search', 'the');
  const texts = () => page.$$eval('.history__text', (els) => els.map((e) => e.textContent));
  const before = await texts();
  const fresh = sample('d0', { ts: Date.now(), app: 'code', raw: 'the new one', formatted: 'The new one.', pasted: 'The new one.' });
  await answer(page, 'list_samples', [fresh, ...SAMPLES]);
  await emit(page, 'recording-state', { state: 'copied', text: 'The new one.', onClipboard: false });
  await page.waitForFunction(() => document.querySelector('.history__text')?.textContent === 'The new one.');
  expect(await texts()).toEqual(['The new one.', ...before]);
  expect(await page.inputValue('.history__search')).toBe('the');
  expect(problems).toEqual([]);
  await page.context().close();
});

it('history: a style the writing model could not apply is said, with what was copied instead', async () => {
  const { page, problems } = await openView('History', {
    reformat_text: { text: 'Hi Ana, the beta build passed overnight.', fallback: { style: 'light', reason: 'error sending request for url (http://localhost/v1/chat/completions): connection refused' } },
  });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(run.server.url).origin });
  const card = page.locator('.history .card').first();
  await card.locator('select').selectOption('email');
  const note = card.locator('[role="alert"]');
  await note.waitFor();
  expect(await note.textContent()).toBe('"Email" couldn\'t be applied — the writing model gave no usable answer. The light clean-up was copied instead.');
  expect(await card.locator('.chip--green').textContent()).toBe('Light clean-up — on clipboard');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Hi Ana, the beta build passed overnight.');
  expect(await calls(page, 'reformat_text')).toEqual([{ raw: SAMPLES[0]!.raw, activity: 'email' }]);
  await still(page, 'history-restyle-fell-back.png');

  // A style that was applied says so, and the note goes.
  await answer(page, 'reformat_text', { text: 'Hi Ana,\n\nThe beta build passed.', fallback: null });
  await card.locator('select').selectOption('email');
  await card.locator('.chip--green:text-is("Restyled — on clipboard")').waitFor();
  expect(await card.locator('[role="alert"]').count()).toBe(0);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('history card: a styled seconds chip, a style list as tall as its buttons that stays put when raw is shown', async () => {
  const { page } = await openView('History');
  const card = '.history .card >> nth=0';
  const seconds = '.history .card >> nth=0 >> .card__title .chip >> text=/^\\d+\\.\\ds$/';
  const look = await page.$eval(seconds, (el) => {
    const s = getComputedStyle(el);
    return { background: s.backgroundColor, radius: s.borderRadius, size: s.fontSize };
  });
  // The same pill as the program chip beside it.
  expect(look).toEqual(await page.$eval('.history .card__title .chip', (el) => {
    const s = getComputedStyle(el);
    return { background: s.backgroundColor, radius: s.borderRadius, size: s.fontSize };
  }));
  expect(look.background).not.toBe('rgba(0, 0, 0, 0)');
  const select = await box(page, `${card} >> select`);
  const copy = await box(page, `${card} >> button:text-is("Copy")`);
  expect(select.height).toBe(copy.height);
  expect(select.mid).toBe(copy.mid);
  const left = await page.locator(card).locator('select').evaluate((el) => el.getBoundingClientRect().left);
  await page.locator(card).locator('button:text-is("Show raw")').click();
  await page.locator(card).locator('button:text-is("Hide raw")').waitFor();
  expect(await page.locator(card).locator('select').evaluate((el) => el.getBoundingClientRect().left)).toBe(left);
  await page.context().close();
});

it('buttons without a variant look like actions, not like disabled ones', async () => {
  const { page } = await openView('History');
  const looks = await page.evaluate(() => {
    const style = (el: Element) => {
      const s = getComputedStyle(el);
      return { background: s.backgroundColor, color: s.color, opacity: s.opacity };
    };
    const copy = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Copy')!;
    const disabled = document.createElement('button');
    disabled.className = 'btn btn--sm';
    disabled.disabled = true;
    copy.parentElement!.append(disabled);
    const out = { copy: style(copy), disabled: style(disabled) };
    disabled.remove();
    return out;
  });
  // The browser's own grey (rgb(239, 239, 239)) and its black text read as switched off.
  expect(looks.copy.background).toBe('rgba(42, 168, 154, 0.11)');
  expect(looks.copy.color).toBe('rgb(31, 141, 129)');
  expect(looks.copy.opacity).toBe('1');
  expect(looks.disabled.opacity).toBe('0.4');
  await page.context().close();
});

it('review: a card marked correct offers no second "Correct"', async () => {
  const { page, problems } = await openView('Review');
  const rows = await page.$$eval('.panel.review', (els) =>
    els.map((e) => [e.querySelector('.chip')?.textContent ?? '', [...e.querySelectorAll('.row button')].map((b) => b.textContent).join('|')]),
  );
  for (const [status, buttons] of rows) expect({ status, buttons }).toEqual({ status, buttons: status === 'Correct' ? 'Fix…' : 'Correct|Fix…' });
  expect(rows.some(([status]) => status === 'Correct')).toBe(true);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('review: the clip badge is the app\'s own drawing, visible whatever fonts are installed', async () => {
  const { page } = await openView('Review');
  const badge = await page.$eval('.review__badge', (el) => ({ svg: !!el.querySelector('svg'), text: el.textContent, width: el.getBoundingClientRect().width }));
  expect(badge).toEqual({ svg: true, text: '', width: 13 });
  await page.context().close();
});

it('review: a count sits level with the text of its chip', async () => {
  const { page } = await openView('Review');
  const chips = await page.$$('.chip--add:has(.chip__count)');
  expect(chips.length).toBe(2);
  for (const chip of chips) {
    // The middle of each text's glyphs, not of the boxes around them.
    const [label, count] = await chip.evaluate((el) => {
      const middle = (node: Node) => {
        const range = document.createRange();
        range.selectNodeContents(node);
        const r = range.getBoundingClientRect();
        return r.top + r.height / 2;
      };
      return [middle(el.childNodes[2]!), middle(el.querySelector('.chip__count')!.firstChild!)];
    });
    expect(Math.abs(label! - count!)).toBeLessThanOrEqual(1);
  }
  await page.context().close();
});

it('review: "Write in my voice" has its switch under the switch above it', async () => {
  const { page } = await openView('Review');
  const panel = '.panel:has(.panel__title:text-is("Continuous learning"))';
  const above = await box(page, `${panel} button:text-is("Turn on")`);
  const below = await box(page, `${panel} button[aria-pressed]`);
  expect(below.right).toBe(above.right);
  await page.context().close();
});

it('review: the fix box opens with "Save fix" in view', async () => {
  const { page, problems } = await openView('Review');
  // The last card, at the bottom of the content pane.
  await page.$eval('.content', (el) => el.scrollTo(0, el.scrollHeight));
  const last = page.locator('.panel.review').last();
  await last.locator('button:text-is("Fix…")').click();
  await last.locator('button:text-is("Save fix")').waitFor();
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Save fix')!.getBoundingClientRect();
    const pane = document.querySelector('.content')!.getBoundingClientRect();
    // Whole, and clear of the window's edge.
    return b.bottom <= pane.bottom - 8 && b.top >= pane.top;
  }, undefined, { timeout: 3000 });
  expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Corrected text');
  await still(page, 'review-fix-open.png');
  expect(problems).toEqual([]);
  await page.context().close();
});

it('review: a suggestion the risk check keeps off says where it went, and leads there', async () => {
  const { page, problems } = await openView('Review', {
    get_preferences: PREFS,
    evaluate_correction_suggestions: [{ from: 'there', to: 'Thayer', fixes: 1, breaks: 0, evidence: 1 }],
  });
  await page.waitForSelector('.chip--add:has-text("there → Thayer")');
  // The store saves it switched off, and the next evaluation no longer suggests it.
  await answer(page, 'get_preferences', {
    ...PREFS,
    correctionMap: [...PREFS.correctionMap, { from: 'there', to: 'Thayer', enabled: false, riskOverride: false, quarantineReason: 'common English word' }],
  });
  await answer(page, 'evaluate_correction_suggestions', []);
  await page.click('.chip--add:has-text("there → Thayer")');
  const note = page.locator('.banner[role="status"]');
  await note.waitFor();
  expect(await note.locator('span').first().textContent()).toBe(
    '"there → Thayer" is saved but kept off (common English word), so it can\'t corrupt ordinary sentences. Turn it on with "Restore" in Preferences → Saved corrections.',
  );
  await page.waitForSelector('.panel__title:text-is("Suggested corrections")', { state: 'detached' });
  await still(page, 'review-kept-off.png');
  await note.locator('button:text-is("Open Preferences")').click();
  await page.waitForSelector('.screen__title >> text=Preferences');
  // The pair is there, with the button the note named.
  const row = page.locator('.correction:has(code:text-is("there"))');
  expect(await row.locator('.chip').textContent()).toBe('Off · common English word');
  expect(await row.locator('button:text-is("Restore")').count()).toBe(1);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('preferences: restoring a risky correction asks in the page; Enter confirms, Esc cancels, focus comes back', async () => {
  const { page, problems } = await openView('Preferences');
  const stock: string[] = [];
  page.on('dialog', (d) => {
    stock.push(d.message());
    void d.dismiss();
  });
  const restore = page.locator('.correction:has(code:text-is("their")) button:text-is("Restore")');
  await restore.focus();
  await page.keyboard.press('Enter');
  const dialog = page.locator('[role="alertdialog"]');
  await dialog.waitFor();
  expect(await dialog.locator('.dialog__title').textContent()).toBe('Turn on a risky correction?');
  expect(await dialog.locator('.dialog__message').textContent()).toBe(
    '"their → Thayer" replaces a common word everywhere you dictate — that can corrupt ordinary sentences. Enable it anyway?',
  );
  // Enabling can be taken back with "Disable": the question opens on its confirm button.
  expect(await focused(page)).toBe('Enable anyway');
  await still(page, 'preferences-restore-question.png');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  expect(await restore.evaluate((el) => el === document.activeElement)).toBe(true);
  expect(await calls(page, 'set_correction_map')).toEqual([]);

  await page.keyboard.press('Enter');
  await dialog.waitFor();
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.calls.some((c) => c.cmd === 'set_correction_map'));
  const sent = (await calls(page, 'set_correction_map'))[0] as { pairs: { from: string; enabled: boolean; riskOverride: boolean }[] };
  expect(sent.pairs.find((p) => p.from === 'their')).toMatchObject({ enabled: true, riskOverride: true });
  expect(stock).toEqual([]);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('preferences: a correction and its status badge keep their distance', async () => {
  const { page } = await openView('Preferences');
  for (const row of await page.$$('.correction')) {
    const gap = await row.evaluate((el) => {
      const codes = el.querySelectorAll('code');
      return el.querySelector('.chip')!.getBoundingClientRect().left - codes[codes.length - 1]!.getBoundingClientRect().right;
    });
    expect(gap).toBeGreaterThanOrEqual(8);
  }
  await page.context().close();
});

it('models: removing the model in use asks in the page, with Cancel as the keyboard default', async () => {
  const { page, problems } = await openView('Models');
  await page.click('.card--active:has-text("Whisper Base (English)") button:text-is("Remove")');
  const dialog = page.locator('[role="alertdialog"]');
  await dialog.waitFor();
  expect(await dialog.locator('.dialog__title').textContent()).toBe('Remove Whisper Base (English)?');
  expect(await focused(page)).toBe('Cancel');
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  expect(await calls(page, 'delete_model')).toEqual([]);
  await page.click('.card--active:has-text("Whisper Base (English)") button:text-is("Remove")');
  await dialog.locator('button:text-is("Remove")').click();
  await page.waitForFunction(() => window.__QUILLOMAT_MOCK__!.calls.some((c) => c.cmd === 'delete_model'));
  expect(await calls(page, 'delete_model')).toEqual([{ id: 'whisper-base-en' }]);
  expect(problems).toEqual([]);
  await page.context().close();
});

it('texts that point at each other use each other\'s names', async () => {
  // Review's hint and Preferences' button; Preferences' hint and Review's button.
  const review = await openView('Review');
  expect(await review.page.textContent('.panel:has(.panel__title:text-is("Suggested corrections")) .panel__hint')).toContain(
    'turn it on with "Restore" in Preferences → Saved corrections',
  );
  expect(await review.page.locator('.screen__head button:text-is("Clear history")').count()).toBe(1);
  await review.page.click('.nav__item >> text=Preferences');
  await review.page.waitForSelector('.screen__title >> text=Preferences');
  expect(await review.page.textContent('.panel:has(.panel__title:text-is("Reliability"))')).toContain('Clear it any time with "Clear history" in Review.');
  await review.page.context().close();

  // The empty dashboard without learning speaks of learning and names Review's button.
  const empty = await openView('Overview', { list_samples: [], get_preferences: { ...PREFS, learningEnabled: false } });
  expect(await empty.page.textContent('.panel__title')).toBe('Learning is off');
  await empty.page.click('button:text-is("Enable learning in Review")');
  await empty.page.waitForSelector('.screen__title >> text=Review');
  expect(await empty.page.locator('button:text-is("Enable learning")').count()).toBe(1);
  await empty.page.context().close();
});

it('times are written one way: History and Meetings agree', async () => {
  const at = new Date();
  at.setHours(5, 29, 0, 0);
  const { page } = await openView('History', {
    list_samples: [sample('early', { ts: at.getTime(), app: 'code', pasted: 'early', formatted: 'early', raw: 'early' })],
    list_meetings: [{ id: 'm', startedAt: at.getTime(), seconds: 60, state: 'done', hasAudio: false, hasSummary: false, summaryFailed: false, capturedSystemAudio: true }],
  });
  const history = await page.$eval('.history .card__title', (el) => el.firstChild!.textContent);
  await page.click('.nav__item >> text=Meetings');
  await page.waitForSelector('.meeting__row');
  const meeting = await page.$eval('.meeting__row .card__name', (el) => el.textContent);
  expect(history).toBe('5:29 AM');
  expect(meeting!.endsWith(`, ${history}`)).toBe(true);
  await page.context().close();
});
