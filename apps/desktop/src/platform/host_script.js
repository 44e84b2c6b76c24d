// Injected into every page before its own script: events that arrive before the page's
// bridge is ready wait in a queue, which the page replays when it takes over the entry.
(function () {
  "use strict";
  if (typeof window.__TOLV_EVENT__ === "function") return;
  var queue = Array.isArray(window.__TOLV_EVENT_QUEUE__) ? window.__TOLV_EVENT_QUEUE__ : [];
  window.__TOLV_EVENT_QUEUE__ = queue;
  window.__TOLV_EVENT__ = function (name, payload) {
    queue.push([name, payload]);
  };
})();
