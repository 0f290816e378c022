import { expect, it } from 'vitest';
import { artefact, openPage, useServedDist } from './harness';

const run = useServedDist();

it('window "manager" shows the application root in the light theme', async () => {
  const { page, problems } = await openPage(run.browser, run.server, { label: 'manager', width: 920, height: 640 });
  expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('light');
  expect(await page.$('.notch')).toBeNull();
  const look = await page.$eval('.manager', (el) => {
    const root = getComputedStyle(document.documentElement);
    const s = getComputedStyle(el);
    return {
      ground: s.backgroundColor,
      text: s.color,
      teal: root.getPropertyValue('--teal').trim(),
      ok: getComputedStyle(document.querySelector('.skel')!).getPropertyValue('--ok').trim(),
      width: el.getBoundingClientRect().width,
    };
  });
  expect(look).toEqual({ ground: 'rgb(247, 243, 234)', text: 'rgb(24, 29, 38)', teal: '#2aa89a', ok: '#2aa89a', width: 920 });
  expect(await page.$eval('.skel-stack', (el) => el.getAttribute('aria-label'))).toBe('Loading');
  expect(await page.$eval('.skel', (el) => getComputedStyle(el).animationName)).toBe('shimmer');
  await page.screenshot({ path: artefact('manager-placeholder.png') });
  expect(problems).toEqual([]);
  await page.context().close();
});

it('with reduced motion the shimmer is cut to nothing', async () => {
  const { page } = await openPage(run.browser, run.server, { label: 'manager', width: 920, height: 640, reducedMotion: 'reduce' });
  expect(await page.$eval('.skel', (el) => getComputedStyle(el).animationDuration)).toBe('1e-05s');
  await page.context().close();
});
