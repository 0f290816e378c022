// Stand-in for the built front end: shows which window it runs in and keeps a log of the events it received,
// so the shell's tests can drive the bridge from a real page.
const bridge = window.__QUILLOMAT__;
const label = bridge ? bridge.label : "(no bridge)";
document.documentElement.dataset.window = label;
if (label === "manager") document.documentElement.dataset.theme = "light";

const root = document.getElementById("root");
const pill = document.createElement("div");
pill.className = label === "manager" ? "panel" : "pill";
pill.textContent = label === "manager" ? "Quillomat — test page (manager)" : "Quillomat test page · " + label;
root.appendChild(pill);

window.receivedEvents = [];
window.cspViolations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  window.cspViolations.push(e.violatedDirective);
});
if (bridge) {
  bridge.listen("test-event", (payload) => window.receivedEvents.push(payload)).then((id) => {
    window.testEventListenId = id;
  });
}

// An inline script added at run time, as an injection would be: the page's policy must refuse it.
const injected = document.createElement("script");
injected.textContent = "window.inlineScriptRan = true;";
document.head.appendChild(injected);
