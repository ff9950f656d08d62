// Lets at most one value through per interval and never loses the last one:
// a value pushed too early waits, replaced by any later push, and goes out
// when the interval is over. So a stick sends at most 60 messages a second
// and always ends on the position where the thumb left it.
export function createLimiter(send, intervalMs, clock = defaultClock) {
  let lastAt = -Infinity;
  let timer = null;
  let queued;

  function fire() {
    timer = null;
    lastAt = clock.now();
    const value = queued;
    queued = undefined;
    send(value);
  }

  return {
    push(value) {
      queued = value;
      if (timer !== null) return;
      const wait = lastAt + intervalMs - clock.now();
      if (wait <= 0) fire();
      else timer = clock.setTimeout(fire, wait);
    },
    // Drops a value still waiting (the control was let go by other means).
    cancel() {
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
      queued = undefined;
    },
  };
}

const defaultClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};
