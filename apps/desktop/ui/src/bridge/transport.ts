// The one way to the window host: a call by name with one argument object, answered with a
// JSON value or rejected with an Error whose message is the host's text, and events pushed by the host by name (see BRIDGE.md).

export interface Transport {
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

/** The text of any rejection, as the screens show it. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && "message" in error) {
    const m = error.message;
    if (typeof m === "string") return m;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __TOLV_EVENT__?: (name: string, payload: unknown) => void;
    __TOLV_EVENT_QUEUE__?: Array<[string, unknown]>;
  }
}

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

function parsePayload(payload: unknown): unknown {
  if (typeof payload !== "string") return payload;
  try {
    return JSON.parse(payload) as unknown;
  } catch {
    return undefined;
  }
}

/** Delivers one host event to the page's listeners; a throwing listener does not stop the rest. */
export function dispatchHostEvent(name: unknown, payload: unknown): void {
  if (typeof name !== "string") return;
  const set = listeners.get(name);
  if (!set || set.size === 0) return;
  const value = parsePayload(payload);
  for (const handler of [...set]) {
    try {
      handler(value);
    } catch (e) {
      console.error(`listener of ${name} failed`, e);
    }
  }
}

function installEventEntry(): void {
  if (typeof window === "undefined") return;
  const queued = Array.isArray(window.__TOLV_EVENT_QUEUE__) ? window.__TOLV_EVENT_QUEUE__ : [];
  window.__TOLV_EVENT__ = dispatchHostEvent;
  window.__TOLV_EVENT_QUEUE__ = [];
  for (const entry of queued) {
    if (Array.isArray(entry)) dispatchHostEvent(entry[0], entry[1]);
  }
}

function addListener(event: string, handler: Handler): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(handler);
  return () => {
    listeners.get(event)?.delete(handler);
  };
}

/** The transport over the host's script message handler. */
export function webkitTransport(): Transport {
  installEventEntry();
  const handler = (): MessageHandler => {
    const h = window.webkit?.messageHandlers?.tolv;
    if (!h) throw new Error("The application bridge is not available.");
    return h;
  };
  const call = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    let reply: unknown;
    try {
      reply = await handler().postMessage(JSON.stringify({ cmd, args }));
    } catch (e) {
      throw new Error(errorText(e));
    }
    if (typeof reply !== "string") return reply ?? null;
    try {
      return JSON.parse(reply) as unknown;
    } catch {
      return reply;
    }
  };
  return {
    call,
    // The host pushes every event; subscribing is the page's own bookkeeping.
    listen(event, fn) {
      return Promise.resolve(addListener(event, fn));
    },
  };
}

/** A transport answered by plain functions, for tests and for running the page alone. */
export function localTransport(
  answer: (cmd: string, args: Record<string, unknown>) => unknown,
): Transport & { emit(event: string, payload: unknown): void } {
  return {
    async call(cmd, args) {
      try {
        return await answer(cmd, args);
      } catch (e) {
        throw new Error(errorText(e));
      }
    },
    listen(event, fn) {
      return Promise.resolve(addListener(event, fn));
    },
    emit(event, payload) {
      dispatchHostEvent(event, payload);
    },
  };
}
