#include "shell/page_script.h"

#include "core/json.h"

namespace q::shell {

namespace {

// `label` is substituted as a JSON string. The object is frozen and not configurable, so page code can
// neither replace invoke nor read another window's label.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__QUILLOMAT__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bridge;
  const callbacks = new Map();
  const subscriptions = new Map();
  let nextCallback = 1;
  const asError = (e) => (e instanceof Error ? e : new Error(String(e)));
  function invoke(cmd, args) {
    if (!channel) return Promise.reject(new Error("the page bridge is not available"));
    let sent;
    try {
      sent = channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(asError(e));
    }
    return Promise.resolve(sent).catch((e) => { throw asError(e && e.message !== undefined ? e.message : e); });
  }
  async function listen(event, handler) {
    if (typeof handler !== "function") throw new Error("listen needs a handler function");
    const handle = nextCallback++;
    callbacks.set(handle, handler);
    try {
      const id = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handle });
      subscriptions.set(event + "\u0000" + id, handle);
      return id;
    } catch (e) {
      callbacks.delete(handle);
      throw e;
    }
  }
  async function unlisten(event, id) {
    const key = event + "\u0000" + id;
    const handle = subscriptions.get(key);
    if (handle !== undefined) {
      subscriptions.delete(key);
      callbacks.delete(handle);
    }
    await invoke("plugin:event|unlisten", { event, eventId: id });
  }
  const internals = Object.freeze({
    dispatch(event, handles, payload) {
      for (const handle of handles) {
        const fn = callbacks.get(handle);
        if (!fn) continue;
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, "__QUILLOMAT_INTERNALS__", { value: internals, writable: false, configurable: false });
  Object.defineProperty(window, "__QUILLOMAT__", {
    value: Object.freeze({ label: __LABEL__, invoke, listen, unlisten }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

std::string page_script(std::string_view window_label) {
    std::string script(kScript);
    std::string label = json::write_compact(json::Value(std::string(window_label)));
    constexpr std::string_view placeholder = "__LABEL__";
    script.replace(script.find(placeholder), placeholder.size(), label);
    return script;
}

std::string event_dispatch_script(std::string_view event, std::string_view handler_ids_json,
                                  std::string_view payload_json) {
    std::string s = "window.__QUILLOMAT_INTERNALS__&&window.__QUILLOMAT_INTERNALS__.dispatch(";
    s += json::write_compact(json::Value(std::string(event)));
    s += ',';
    s += handler_ids_json;
    s += ',';
    s += payload_json;
    s += ");";
    return s;
}

}  // namespace q::shell
