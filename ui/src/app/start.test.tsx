import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installMockHost } from '../../testing/mock-host.js';
import type { Root } from 'react-dom/client';
import { startPage } from './start';

let root: Root | undefined;

beforeEach(() => {
  document.documentElement.removeAttribute('data-theme');
  document.body.innerHTML = '<div id="root"></div>';
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.innerHTML = '';
  delete window.__QUILLOMAT__;
});

describe('page start', () => {
  it.each([
    // label, theme attribute, root that is shown
    ['manager', 'light', '.manager'],
    ['main', null, '.notch'],
    ['something-else', null, '.notch'],
    ['Manager', null, '.notch'],
  ])('window "%s"', async (label, theme, rootSelector) => {
    installMockHost(window, { label });
    await act(async () => {
      root = startPage();
    });
    expect(document.documentElement.getAttribute('data-theme')).toBe(theme);
    expect(document.querySelector(rootSelector)).not.toBeNull();
  });

  it('shows the overlay when the page runs outside the shell', async () => {
    await act(async () => {
      root = startPage();
    });
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(document.querySelector('.notch')).not.toBeNull();
  });
});
