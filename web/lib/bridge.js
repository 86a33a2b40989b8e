// The page's one door to the program: script messages out, events back in.
//
// Replies carry the `id` of the message they answer; everything else (levels, playback states,
// update banners, scans) goes to whoever listens for its `event` name. The program calls
// `window.vesmiroNative` unguarded by any queue, so the function is installed as soon as the
// bridge exists and nothing that arrives while the page builds its views is lost.

export const NO_PROGRAM_TEXT =
  'Diese Seite läuft nicht in Vesmiro. Messen und Übertragen gehen nur im Programm.';
export const NO_REPLY_TEXT = 'Vesmiro hat nicht rechtzeitig geantwortet.';

const DEFAULT_TIMEOUT_MS = 15000;

export function createBridge(win = window) {
  const handler = win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.vesmiro;
  const waiting = new Map();
  const listeners = new Map();
  let counter = 0;

  function deliver(event) {
    if (!event || typeof event !== 'object') return;
    const id = typeof event.id === 'string' ? event.id : '';
    const waiter = id ? waiting.get(id) : undefined;
    if (waiter) {
      waiting.delete(id);
      waiter(event);
      return;
    }
    const own = listeners.get(event.event);
    // A copy, so a handler that unsubscribes itself does not skip its neighbour.
    if (own) for (const listener of [...own]) callSafely(listener, event);
    const any = listeners.get('*');
    if (any) for (const listener of [...any]) callSafely(listener, event);
  }

  function callSafely(listener, event) {
    try {
      listener(event);
    } catch (error) {
      win.console && win.console.error && win.console.error(error);
    }
  }

  win.vesmiroNative = deliver;

  function post(message) {
    if (!handler) throw new Error(NO_PROGRAM_TEXT);
    handler.postMessage(message);
  }

  return {
    request(message, { timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
      return new Promise((resolve, reject) => {
        if (!handler) {
          reject(new Error(NO_PROGRAM_TEXT));
          return;
        }
        const id = typeof message.id === 'string' && message.id
          ? message.id
          : `s${Date.now().toString(36)}-${(counter += 1)}`;
        const timer = win.setTimeout(() => {
          waiting.delete(id);
          reject(new Error(NO_REPLY_TEXT));
        }, timeoutMs);
        waiting.set(id, (event) => {
          win.clearTimeout(timer);
          resolve(event);
        });
        try {
          post({ ...message, id });
        } catch (error) {
          win.clearTimeout(timer);
          waiting.delete(id);
          reject(error);
        }
      });
    },
    // Answers whether the message left; outside the program there is nobody to tell.
    send(message) {
      if (!handler) return false;
      post(message);
      return true;
    },
    on(eventName, listener) {
      if (!listeners.has(eventName)) listeners.set(eventName, new Set());
      listeners.get(eventName).add(listener);
      return () => listeners.get(eventName).delete(listener);
    },
    get device() {
      return win.vesmiroDevice;
    },
  };
}
