import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { SkeletonLoader } from './skeleton-loader';

afterEach(cleanup);

it('is a busy, labelled stack of one short block and three tall ones', () => {
  const { getByLabelText } = render(<SkeletonLoader />);
  const stack = getByLabelText('Loading');
  expect(stack.className).toBe('skel-stack');
  expect(stack.getAttribute('aria-busy')).toBe('true');
  const blocks = [...stack.children] as HTMLElement[];
  expect(blocks.map((b) => [b.className, b.style.height, b.style.width])).toEqual([
    ['skel', '32px', '38%'],
    ['skel', '96px', ''],
    ['skel', '96px', ''],
    ['skel', '96px', ''],
  ]);
});
