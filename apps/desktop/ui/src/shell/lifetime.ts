// The rule for work that outlives what started it. Every action and request the shell starts has
// an owner that aborts its signal when it goes: the guard aborts the shell's signal when the shell
// leaves the page (an action gets it from the guard), and an effect aborts its own in its cleanup.
// The work awaits the back end through `whileLive(signal, ...)`; once the signal is aborted the
// answer is never delivered, so nothing after that await runs, neither its state writes nor its
// catch and finally, and no check of its own is needed. A subscription is ended by its owner
// instead (see the shell's start-up).

/** `work`'s answer or failure while `signal` is live; after it is aborted, a promise that never settles. */
export function whileLive<T>(signal: AbortSignal, work: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    work.then(
      (value) => {
        if (!signal.aborted) resolve(value);
      },
      (error: unknown) => {
        if (!signal.aborted) reject(error);
      },
    );
  });
}
