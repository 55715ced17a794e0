// Globals of the page: the host's injected bridge and the test bundle's hook.
interface Window {
  /** The desktop host's bridge (absent in the test harness). */
  __zs?: {
    invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
    host(name: string, args: Record<string, unknown>): Promise<unknown>;
    listen(event: string, cb: (message: { event: string, payload: unknown }) => void): () => void;
    platform: unknown;
  };
  /** The test bundle's view into the page (test-entry.js). */
  __zsTest?: Record<string, unknown>;
}
