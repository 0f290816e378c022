import { useState } from 'react';
import { useBridgeEvent } from '../bridge/use-event';
import type { ModelDownloadEvent } from '../bridge/types';

export type DownloadMap = ReadonlyMap<string, ModelDownloadEvent>;

/**
 * The latest download payload per model, for the life of the caller. Finished, canceled and
 * failed entries stay until a newer payload for the same model replaces them, so a card can
 * still show why its last attempt ended.
 */
export function useModelDownloads(): DownloadMap {
  const [downloads, setDownloads] = useState<DownloadMap>(() => new Map());
  useBridgeEvent('model-download', (payload) => {
    setDownloads((prev) => new Map(prev).set(payload.id, payload));
  });
  return downloads;
}
