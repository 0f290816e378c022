import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

export interface ConfirmQuestion {
  title: string;
  message: ReactNode;
  /** The label of the button that goes ahead, e.g. "Clear history". */
  confirmLabel: string;
  cancelLabel?: string;
  /**
   * "danger": the action cannot be taken back. Its button is drawn in the danger style and the dialog opens
   * with Cancel focused, so a stray Enter keeps what the user has.
   */
  tone?: 'primary' | 'danger';
}

export interface ConfirmDialogProps extends ConfirmQuestion {
  onConfirm: () => void;
  onCancel: () => void;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * A question asked inside the page, in the app's own look: the rest of the window cannot be reached
 * while it is open (Tab and Shift+Tab stay inside, a click outside cancels), Esc cancels, Enter answers
 * with the focused button, and focus goes back to where it was once the dialog closes.
 */
export function ConfirmDialog({ title, message, confirmLabel, cancelLabel = 'Cancel', tone = 'primary', onConfirm, onCancel }: ConfirmDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const messageId = useId();

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (tone === 'danger' ? cancelButton : confirmButton).current?.focus();
    // Focus that escapes (a click into the page behind, a script) is pulled back in.
    const keepInside = (e: FocusEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) {
        (tone === 'danger' ? cancelButton : confirmButton).current?.focus();
      }
    };
    document.addEventListener('focusin', keepInside);
    return () => {
      document.removeEventListener('focusin', keepInside);
      // Back to the control that opened the question, if it is still there to take it.
      if (before && before.isConnected) before.focus();
    };
    // Placed once per opening: a question's tone does not change while it is open.
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onCancel();
      return;
    }
    if (e.key !== 'Tab' || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    const at = document.activeElement;
    if (e.shiftKey && (at === first || !box.current.contains(at))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (at === last || !box.current.contains(at))) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div
        ref={box}
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={messageId}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId} className="dialog__title">
          {title}
        </h2>
        <div id={messageId} className="dialog__message">
          {message}
        </div>
        <div className="dialog__actions">
          <button ref={cancelButton} type="button" className="btn btn--ghost" onClick={onCancel}>
            {cancelLabel}
          </button>
          <button
            ref={confirmButton}
            type="button"
            className={tone === 'danger' ? 'btn btn--danger' : 'btn btn--primary'}
            onClick={onConfirm}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

/**
 * Asking from an event handler: `ask(question)` opens the dialog and resolves with the user's answer.
 * Render `dialog` somewhere in the view. A question asked while another is open answers the older one "no".
 * A view that goes away with a question open answers it "no".
 */
export function useConfirm(): { dialog: ReactNode; ask: (question: ConfirmQuestion) => Promise<boolean> } {
  const [open, setOpen] = useState<{ id: number; question: ConfirmQuestion; answer: (yes: boolean) => void } | null>(null);
  const pending = useRef<((yes: boolean) => void) | null>(null);
  const asked = useRef(0);

  useEffect(
    () => () => {
      pending.current?.(false);
      pending.current = null;
    },
    [],
  );

  const ask = useCallback(
    (question: ConfirmQuestion) =>
      new Promise<boolean>((resolve) => {
        pending.current?.(false);
        const answer = (yes: boolean) => {
          if (pending.current !== answer) return;
          pending.current = null;
          setOpen(null);
          resolve(yes);
        };
        pending.current = answer;
        asked.current += 1;
        setOpen({ id: asked.current, question, answer });
      }),
    [],
  );

  const dialog = open ? (
    <ConfirmDialog key={open.id} {...open.question} onConfirm={() => open.answer(true)} onCancel={() => open.answer(false)} />
  ) : null;
  return { dialog, ask };
}
