import { useEffect, useRef } from 'react';
import { listen } from './bridge';
import type { EventName, EventPayloads } from './types';

/**
 * Subscribes to a back-end event while the calling component is mounted. The subscription may
 * still be in flight when the component unmounts; it is released as soon as it is established.
 * A subscription that fails is not retried: the component simply gets no events.
 */
export function useBridgeEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });

  useEffect(() => {
    // A refused subscription resolves to nothing, so it is neither retried nor reported.
    const subscription = listen<EventPayloads[E]>(event, (payload) => latest.current(payload)).catch(() => null);
    return () => {
      void subscription.then((unlisten) => unlisten?.().catch(() => undefined));
    };
  }, [event]);
}
