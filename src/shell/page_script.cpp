/*
 * Turns a script template into the text for one window, and builds the one-line statement that
 * later delivers an event to it. In the page, listen stores a handler under a number and sends
 * that number with its call; dispatch is given such numbers and looks the handlers up by them. A
 * number with no handler is skipped, so an event that arrives after unlisten is dropped. Calls go
 * through invoke, which turns unsendable arguments, an absent bridge or a back-end error into a
 * rejected promise. A second run in the same page returns at once and keeps the stored handlers.
 */
#include "shell/page_script.h"

#include "core/json.h"
#include "shell/call_limits.h"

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
  const MAX_DEPTH = __MAX_DEPTH__;
  const MAX_BYTES = __MAX_BYTES__;
  // What in the arguments JSON cannot carry; null when everything can. Checked here, so a call that could
  // never be answered fails at once with its reason.
  function unsendable(value, depth, open) {
    switch (typeof value) {
      case "function": return "a function";
      case "symbol": return "a Symbol";
      case "bigint": return "a BigInt";
      case "object": {
        if (value === null) return null;
        if (depth > MAX_DEPTH) return "values nested deeper than " + MAX_DEPTH + " levels";
        if (open.has(value)) return "a reference to themselves (a cycle)";
        open.add(value);
        for (const key of Object.keys(value)) {
          const why = unsendable(value[key], depth + 1, open);
          if (why) return why;
        }
        open.delete(value);
        return null;
      }
      default: return null;
    }
  }
  // The arguments go as JSON text made here: the text checked is the text the back end reads. Raw bytes go
  // as they are.
  function message(cmd, args) {
    if (typeof cmd !== "string") throw new Error("the command name must be a string, not " + typeof cmd);
    if (args instanceof ArrayBuffer || (ArrayBuffer.isView(args) && !(args instanceof DataView))) return { cmd, args };
    const shown = cmd.length > 40 ? cmd.slice(0, 40) + "\u2026" : cmd;
    const why = unsendable(args, 1, new Set());
    if (why) throw new Error("cannot call " + shown + ": its arguments hold " + why);
    const text = JSON.stringify(args === undefined ? {} : args);
    if (text.length > MAX_BYTES) throw new Error("cannot call " + shown + ": its arguments are larger than " + MAX_BYTES + " bytes");
    return { cmd, args: text };
  }
  function invoke(cmd, args) {
    if (!channel) return Promise.reject(new Error("the page bridge is not available"));
    let sent;
    try {
      sent = channel.postMessage(message(cmd, args));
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
    // Replaces the first occurrence only, which is enough because each placeholder stands once in
    // the template. If a placeholder is not in the template, find returns npos and replace throws
    // std::out_of_range.
    auto fill = [&script](std::string_view placeholder, const std::string& value) {
        script.replace(script.find(placeholder), placeholder.size(), value);
    };
    // write_compact adds the quotes and escapes, so the label main goes in as "main" and a quote
    // inside a label cannot end the string. The placeholders filled next stand earlier in the
    // template, so find reaches them before any text the label brought in.
    fill("__LABEL__", json::write_compact(json::Value(std::string(window_label))));
    // The limits go in as bare digits because the page compares them as numbers. The outermost
    // arguments object is level 1: with a limit of 2, an object inside it passes and one nested in
    // that is refused.
    fill("__MAX_DEPTH__", std::to_string(limits::kArgumentDepth));
    fill("__MAX_BYTES__", std::to_string(limits::kArgumentBytes));
    return script;
}

// The ids and the payload are pasted in as they come, so both must already be valid JSON, and the
// ids must be an array because dispatch loops over them. Ids [3] and payload {"version":"0.2.0"}
// for update-available end in dispatch("update-available",[3],{"version":"0.2.0"});
std::string event_dispatch_script(std::string_view event, std::string_view handler_ids_json,
                                  std::string_view payload_json) {
    // The test in front makes the statement do nothing in a document where the page script has not
    // run.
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
