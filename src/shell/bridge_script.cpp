#include "shell/bridge_script.hpp"

namespace qm::shell {

namespace {

// window.__QM__.core.invoke(name, args) -> Promise (rejected with the bare error text)
// window.__QM__.event.listen(name, handler) -> Promise of an unlisten function
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.top !== window || window.__QM__) return;
  const SECRET = "@SECRET@";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm;
  // Taken before any page script runs: what the page later does to these globals and prototypes
  // can neither see nor change a message.
  const send = channel ? channel.postMessage : undefined;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const toText = String;
  const isView = ArrayBuffer.isView;
  const ArrayBufferType = ArrayBuffer;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  // The message is built as text from primitive values: no object holding the secret ever exists
  // in the page, so no setter, toJSON or replaced global of the page observes it. The arguments
  // travel as a text of their own, so that the native side can always read the call and answer it,
  // also when it cannot read the arguments.
  function post(id, cmd, args, bytes) {
    const argsText = bytes || args == null ? "{}" : stringify(args);
    const text = "{\"secret\":" + stringify(SECRET) + ",\"id\":" + id + ",\"cmd\":" + stringify(cmd) +
      ",\"bytes\":" + (bytes ? "true" : "false") +
      ",\"args\":" + (argsText === undefined ? "null" : stringify(argsText)) + "}";
    apply(send, channel, [text]);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        const bytes = args instanceof ArrayBufferType || apply(isView, ArrayBufferType, [args]);
        post(id, toText(cmd), args, bytes);
      } catch (e) {
        pending.delete(id);
        reject(toText(e && e.message ? e.message : e));
      }
    });
  }

  function listen(event, handler) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = function (payload) { handler({ event: name, payload: payload }); };
    set.add(entry);
    return Promise.resolve(function unlisten() { set.delete(entry); });
  }

  const native = Object.freeze({
    settle: function (id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    emit: function (event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try { entry(payload); } catch (e) { setTimeout(function () { throw e; }); }
      }
    }
  });

  Object.defineProperty(window, "__QM_NATIVE__", { value: native });
  Object.defineProperty(window, "__QM__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen })
    })
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view secret) {
  std::string s(kScript);
  const std::string_view marker = "@SECRET@";
  s.replace(s.find(marker), marker.size(), secret);
  return s;
}

}  // namespace qm::shell
