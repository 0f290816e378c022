import { useEffect, useRef, useState } from 'react';

/**
 * Writes text to the clipboard and, once the write succeeded, shows `confirmation` for `ms`.
 * Every successful copy starts its own timer, and a timer clears whatever confirmation is
 * showing when it fires. A refused write shows nothing. The returned promise says whether the write took.
 */
export function useCopyFlash<T>(ms: number): { shown: T | null; copy: (text: string, confirmation: T) => Promise<boolean> } {
  const [shown, setShown] = useState<T | null>(null);
  const mounted = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    mounted.current = true;
    const live = timers.current;
    return () => {
      mounted.current = false;
      live.forEach(clearTimeout);
      live.clear();
    };
  }, []);

  const copy = (text: string, confirmation: T) =>
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(() => {
        if (!mounted.current) return true;
        setShown(confirmation);
        const t = setTimeout(() => {
          timers.current.delete(t);
          setShown(null);
        }, ms);
        timers.current.add(t);
        return true;
      })
      .catch(() => false);

  return { shown, copy };
}
