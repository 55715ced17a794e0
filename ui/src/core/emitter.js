// A small typed event emitter. The event map names each event and the type
// of its payload; a handler that throws is reported and the others still run.

/**
 * @template {Record<string, unknown>} M
 */
export class Emitter {
  constructor() {
    /** @type {Map<keyof M, Set<(payload: any) => void>>} */
    this.handlers = new Map();
  }

  /**
   * Calls `fn` with every payload of `name` from now on.
   * @template {keyof M & string} K
   * @param {K} name
   * @param {(payload: M[K]) => void} fn
   * @returns {() => void} stops the calls
   */
  on(name, fn) {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(fn);
    return () => { set.delete(fn); };
  }

  /**
   * Calls the handlers of `name` in the order they subscribed.
   * @template {keyof M & string} K
   * @param {K} name
   * @param {M[K]} payload
   * @returns {void}
   */
  emit(name, payload) {
    for (const fn of [...(this.handlers.get(name) ?? [])]) {
      try {
        fn(payload);
      } catch (e) {
        console.error(`${name} handler failed`, e);
      }
    }
  }
}
