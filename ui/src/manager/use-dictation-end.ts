import { useEffect, useRef } from 'react';
import { useBridgeEvent } from '../bridge/use-event';

const SETTLE_MS = 500;

/**
 * Calls `reload` half a second after each dictation ends ("copied") or a command attempt ends
 * without action ("idle"): the log line lands just after the event. Pending reloads die with the view.
 */
export function useReloadAfterDictation(reload: () => void): void {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const live = timers.current;
    return () => {
      live.forEach(clearTimeout);
      live.clear();
    };
  }, []);
  useBridgeEvent('recording-state', (p) => {
    if (p.state !== 'idle' && p.state !== 'copied') return;
    const t = setTimeout(() => {
      timers.current.delete(t);
      reload();
    }, SETTLE_MS);
    timers.current.add(t);
  });
}
