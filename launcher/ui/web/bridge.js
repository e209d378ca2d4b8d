// window.api.<operation>(...args) returns a Promise that the host settles
// with the operation's JSON result, or rejects when the call failed.
// Answers are parsed as JSON, never run as script.
(function () {
  "use strict";
  const pending = new Map();
  let nextId = 0;

  new QWebChannel(qt.webChannelTransport, (channel) => {
    const host = channel.objects.bridge;
    host.settled.connect((id, ok, payload) => {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(JSON.parse(payload));
      else call.reject(new Error(payload));
    });
    window.api = new Proxy({}, {
      get(_, op) {
        // Not a thenable: awaiting window.api itself must not call the host.
        if (typeof op !== "string" || op === "then") return undefined;
        return (...args) => new Promise((resolve, reject) => {
          const id = ++nextId;
          pending.set(id, { resolve, reject });
          host.call(id, op, JSON.stringify(args));
        });
      },
    });
    window.apiReady = true;
    window.dispatchEvent(new Event("apiready"));
  });
})();
