import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, it } from 'vitest';
import { useConfirm, type ConfirmQuestion } from './confirm-dialog';

afterEach(cleanup);

const QUESTION: ConfirmQuestion = { title: 'Clear history?', message: 'Gone for good.', confirmLabel: 'Clear history', tone: 'danger' };

// A page with a control before and after the opener, and the answers it got.
function Page({ question }: { question: ConfirmQuestion }) {
  const { dialog, ask } = useConfirm();
  const [answers, setAnswers] = useState<boolean[]>([]);
  return (
    <div>
      <button type="button">before</button>
      <button type="button" onClick={() => void ask(question).then((yes) => setAnswers((a) => [...a, yes]))}>
        open
      </button>
      <button type="button">after</button>
      <output>{answers.join(',')}</output>
      {dialog}
    </div>
  );
}

function setup(question = QUESTION) {
  const view = render(<Page question={question} />);
  const byText = (t: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === t)!;
  const opener = byText('open');
  const open = async () => {
    opener.focus();
    await act(async () => {
      fireEvent.click(opener);
    });
  };
  const dialog = () => document.querySelector('[role="alertdialog"]') as HTMLElement | null;
  const answers = () => view.container.querySelector('output')!.textContent;
  const key = async (key: string, shiftKey = false) => {
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key, shiftKey });
    });
  };
  return { byText, opener, open, dialog, answers, key };
}

it('is a labelled modal question in the page, not the browser dialog', async () => {
  const { open, dialog } = setup();
  await open();
  const box = dialog()!;
  expect(box.getAttribute('aria-modal')).toBe('true');
  expect(document.getElementById(box.getAttribute('aria-labelledby')!)!.textContent).toBe('Clear history?');
  expect(document.getElementById(box.getAttribute('aria-describedby')!)!.textContent).toBe('Gone for good.');
  expect([...box.querySelectorAll('button')].map((b) => `${b.className}:${b.textContent}`)).toEqual([
    'btn btn--ghost:Cancel',
    'btn btn--danger:Clear history',
  ]);
});

it('Esc cancels and focus goes back to the opener', async () => {
  const { open, dialog, answers, key, opener } = setup();
  await open();
  await key('Escape');
  expect(dialog()).toBeNull();
  expect(answers()).toBe('false');
  expect(document.activeElement).toBe(opener);
});

it.each([
  ['danger: Cancel is focused, so Enter keeps what the user has', 'danger', 'Cancel', 'false'],
  ['primary: the confirm button is focused, so Enter goes ahead', 'primary', 'Enable anyway', 'true'],
] as const)('%s', async (_name, tone, focused, answer) => {
  const { open, answers, opener } = setup({ ...QUESTION, confirmLabel: 'Enable anyway', tone });
  await open();
  expect(document.activeElement!.textContent).toBe(focused);
  // Enter on a focused button clicks it.
  await act(async () => {
    fireEvent.click(document.activeElement!);
  });
  expect(answers()).toBe(answer);
  expect(document.activeElement).toBe(opener);
});

it('Tab and Shift+Tab stay inside the dialog, and focus that escapes is pulled back', async () => {
  const { open, key, byText } = setup();
  await open();
  expect(document.activeElement!.textContent).toBe('Cancel');
  // jsdom moves no focus on Tab itself; what is checked here is the wrap at both ends.
  byText('Clear history').focus();
  await key('Tab');
  expect(document.activeElement!.textContent).toBe('Cancel');
  await key('Tab', true);
  expect(document.activeElement!.textContent).toBe('Clear history');
  await act(async () => {
    byText('after').focus();
  });
  expect(document.activeElement!.textContent).toBe('Cancel');
});

it('a click on the dimmed page behind cancels; a click inside the box does not', async () => {
  const { open, dialog, answers } = setup();
  await open();
  await act(async () => {
    fireEvent.mouseDown(dialog()!.querySelector('.dialog__message')!);
  });
  expect(dialog()).not.toBeNull();
  await act(async () => {
    fireEvent.mouseDown(document.querySelector('.dialog-backdrop')!);
  });
  expect(dialog()).toBeNull();
  expect(answers()).toBe('false');
});

it('a view that goes away with a question open answers it "no"', async () => {
  let answer: boolean | undefined;
  function Asker() {
    const { dialog, ask } = useConfirm();
    return (
      <>
        <button type="button" onClick={() => void ask(QUESTION).then((yes) => (answer = yes))}>
          open
        </button>
        {dialog}
      </>
    );
  }
  const view = render(<Asker />);
  await act(async () => {
    fireEvent.click(view.getByText('open'));
  });
  view.unmount();
  await act(async () => {});
  expect(answer).toBe(false);
});
