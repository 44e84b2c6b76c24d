// The host's script in every page: the page's way to the back end. Commands, event
// subscriptions and the native dialogs all travel over one message handler with replies.
//   window.__TOLV__.invoke(command, args)          -> Promise of the command's JSON result
//   window.__TOLV__.event.listen(name, handler)    -> Promise of a function that unsubscribes
//   window.__TOLV__.dialog.open(options)           -> Promise of a path, a list of paths or null
//   window.__TOLV__.dialog.save(options)           -> Promise of a path or null
// Dialog options: title, defaultPath, directory, multiple, filters [{name, extensions}].
// Events: "discovery:progress", "job:progress", and the window's file drops
// "tolv://drag-enter" {paths, position}, "tolv://drag-over" {position},
// "tolv://drag-drop" {paths, position}, "tolv://drag-leave" null.
(function () {
  "use strict";
  if (window.__TOLV__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolv;
  var listeners = new Map();
  var nextId = 1;
  function call(cmd, args) {
    if (!handler) return Promise.reject(new Error("The back end is not reachable from this page."));
    return handler.postMessage({ cmd: cmd, args: args === undefined ? {} : args }).catch(function (error) {
      throw error instanceof Error ? error.message : String(error);
    });
  }
  function listen(name, fn) {
    return call("plugin:event|listen", { event: name }).then(function () {
      var id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, fn);
      return function unlisten() {
        var set = listeners.get(name);
        if (set && set.delete(id)) {
          return call("plugin:event|unlisten", { event: name, id: id }).then(function () {});
        }
        return Promise.resolve();
      };
    });
  }
  Object.defineProperty(window, "__TOLV_EMIT__", {
    value: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      set.forEach(function (fn) {
        try {
          fn({ event: name, payload: payload });
        } catch (error) {
          console.error(error);
        }
      });
    },
  });
  Object.defineProperty(window, "__TOLV__", {
    value: Object.freeze({
      invoke: function (command, args) {
        return call(command, args);
      },
      event: Object.freeze({ listen: listen }),
      dialog: Object.freeze({
        open: function (options) {
          return call("plugin:dialog|open", { options: options || {} });
        },
        save: function (options) {
          return call("plugin:dialog|save", { options: options || {} });
        },
      }),
    }),
  });
})();
