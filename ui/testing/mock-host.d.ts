export interface MockHost {
  calls: { cmd: string; args: Record<string, unknown> }[];
  unlistens: { event: string; id: number }[];
  answer(cmd: string, value: unknown): void;
  fail(cmd: string, text: string): void;
  emit(event: string, payload: unknown): number;
  live(event: string): number;
  holdListens(): void;
  releaseListens(): void;
  failListens(): void;
}

export function installMockHost(win: object, options?: { label?: string }): MockHost;
