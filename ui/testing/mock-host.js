// A stand-in for the shell's page bridge, for tests. It is self-contained on purpose: the browser
// tests inject its source text into the page before the page's own scripts run.
//
// installMockHost(win, options) defines win.__QUILLOMAT__ (the host contract of
// src/bridge/host.ts) and win.__QUILLOMAT_MOCK__, the test's handle:
//   calls            every invoke as {cmd, args}
//   unlistens        every unlisten as {event, id}
//   answer(cmd, v)   make `cmd` resolve with v
//   fail(cmd, text)  make `cmd` reject with an Error whose message is text
//   emit(event, p)   deliver p to the live subscriptions of event; answers how many got it
//   live(event)      the number of live subscriptions of event
//   holdListens()    keep later listen calls pending until releaseListens()
//   releaseListens() settle every pending listen call
//   failListens()    make later listen calls reject
export function installMockHost(win, options) {
  const opts = options || {};
  const answers = {};
  const failures = {};
  const subs = [];
  const pending = [];
  let nextId = 1;
  let hold = false;
  let refuse = false;

  const mock = {
    calls: [],
    unlistens: [],
    answer(cmd, value) {
      answers[cmd] = value;
    },
    fail(cmd, text) {
      failures[cmd] = text;
    },
    emit(event, payload) {
      let delivered = 0;
      for (const s of subs.slice()) {
        if (s.event === event && s.live) {
          s.handler(payload);
          delivered += 1;
        }
      }
      return delivered;
    },
    live(event) {
      return subs.filter((s) => s.event === event && s.live).length;
    },
    holdListens() {
      hold = true;
    },
    releaseListens() {
      hold = false;
      for (const settle of pending.splice(0)) settle();
    },
    failListens() {
      refuse = true;
    },
  };

  win.__QUILLOMAT__ = {
    label: opts.label === undefined ? 'main' : opts.label,
    invoke(cmd, args) {
      mock.calls.push({ cmd, args });
      if (Object.prototype.hasOwnProperty.call(failures, cmd)) {
        return Promise.reject(new Error(failures[cmd]));
      }
      return Promise.resolve(Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : null);
    },
    listen(event, handler) {
      if (refuse) return Promise.reject(new Error('listen refused'));
      const sub = { event, handler, id: nextId++, live: false };
      return new Promise((resolve) => {
        const settle = () => {
          sub.live = true;
          subs.push(sub);
          resolve(sub.id);
        };
        if (hold) pending.push(settle);
        else settle();
      });
    },
    unlisten(event, id) {
      mock.unlistens.push({ event, id });
      for (const s of subs) if (s.event === event && s.id === id) s.live = false;
      return Promise.resolve();
    },
  };
  win.__QUILLOMAT_MOCK__ = mock;
  return mock;
}
