// A minimal page until the interface lands: it shows the window's label,
// answers of the core and the events it receives.
import * as platform from "./platform";
import { invoke, isInsideShell, listen, windowLabel } from "./platform";

// End-to-end tests reach the platform module through this handle.
(window as unknown as { corvanePlatform: typeof platform }).corvanePlatform = platform;

const root = document.getElementById("root")!;
root.innerHTML = `
  <main style="font: 14px sans-serif; padding: 48px 24px">
    <h1>Corvane</h1>
    <p>Window <code id="label"></code> · shell: <span id="inside"></span></p>
    <p>Storage: <code id="storage">…</code></p>
    <ul id="events"></ul>
  </main>`;

const byId = (id: string) => document.getElementById(id)!;
byId("label").textContent = windowLabel();
byId("inside").textContent = isInsideShell() ? "yes" : "no";

function logEvent(name: string, payload: unknown) {
  const item = document.createElement("li");
  item.className = "event";
  item.dataset.event = name;
  item.textContent = `${name}: ${JSON.stringify(payload)}`;
  byId("events").appendChild(item);
}

if (isInsideShell()) {
  invoke<{ storagePath: string }>("storage_path_get")
    .then((r) => (byId("storage").textContent = r.storagePath))
    .catch((e) => (byId("storage").textContent = `error: ${e}`));
  for (const name of ["deep-link-install", "open-basis-folder"]) {
    void listen(name, (e) => logEvent(e.event, e.payload));
  }
}
document.body.dataset.ready = "true";
