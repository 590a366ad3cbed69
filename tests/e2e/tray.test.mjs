import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import {
  clickTrayItem, configDir, isAlive, newHome, pressKeys, readManifest, startApp, trayIcon,
  programPath, trayMenu, trayMiddleClick, visibleWindows, waitFor,
} from "./harness.mjs";

let app;
let bus;
const labels = () => trayMenu(bus).map((i) => i.label);

before(async () => {
  const home = newHome();
  mkdirSync(configDir(home), { recursive: true });
  const paths = ["/p/one", " ", "/p/two/", "/", ...Array.from({ length: 9 }, (_, i) => `/q/f${i}`)];
  writeFileSync(join(configDir(home), "recent-basis-folders.json"), JSON.stringify({ paths }));
  app = await startApp({ home });
  bus = await waitFor(() => trayIcon(app), { what: "the tray icon" });
});
after(async () => app && (await app.stop()));

test("the tray menu lists the first ten recent folders by name", () => {
  assert.deepEqual(labels(), [
    "New Window", "Open recents",
    "one", "two", "/", "f0", "f1", "f2", "f3", "f4", "f5", "f6",
    "---", "Show", "Quit",
  ]);
});

test("recording a folder puts it first in the tray menu", async () => {
  const r = await app.driver.executeAsyncScript(`const done = arguments[0];
    window.__CORVANE__.invoke("recent_basis_record", { path: "/p/two/" }).then(done, done);`);
  assert.equal(r, null);
  assert.deepEqual(labels().slice(2, 5), ["two", "one", "/"]);
});

test("choosing a recent folder makes it the window's basis folder", async () => {
  // The indicator library takes a moment to wire up a menu it has just been
  // given (the previous test rebuilt it); a person's click comes later than that.
  await new Promise((ok) => setTimeout(ok, 500));
  clickTrayItem(bus, "one");
  await waitFor(
    () => app.driver.executeScript("return localStorage.getItem('corvane.basisFolder::main') === '/p/one'"),
    { what: "the window to adopt the folder" },
  );
  // The window reports its new folder, which goes first in the tray again.
  await waitFor(() => labels()[2] === "one", { what: "the recent list" });
});

test("Show and the middle click bring the hidden main window back", async () => {
  const pid = app.pid;
  for (const reveal of [() => clickTrayItem(bus, "Show"), () => trayMiddleClick(bus)]) {
    await waitFor(() => visibleWindows(pid).length === 1, { what: "the main window" });
    pressKeys("ctrl+w");
    await waitFor(() => visibleWindows(pid).length === 0, { what: "Close Window to hide main" });
    reveal();
    await waitFor(() => visibleWindows(pid).length === 1, { what: "main to come back" });
  }
});

test("New Window and Quit from the tray", async () => {
  const pid = app.pid;
  clickTrayItem(bus, "New Window");
  await waitFor(() => readManifest(app.home).length === 1, { what: "the new window's label" });
  await waitFor(() => visibleWindows(pid).length === 2, { what: "two windows" });
  clickTrayItem(bus, "Quit");
  await waitFor(() => !isAlive(pid), { what: "the program to end" });
  assert.equal(readManifest(app.home).length, 1);
  app.kill();
  app = null;
});

// The tray library asks for its bus connection and for the tray host's name at once; when the
// name is found first (here the connection's answer is held back half a second), it never
// registers the icon by itself.
test("the tray icon shows when the bus connection comes after the tray host's name", async () => {
  const lateBus = process.env.CORVANE_LATE_BUS ?? join(dirname(programPath), "../../tests/e2e/fakes/corvane-late-bus.so");
  const late = await startApp({ env: { LD_PRELOAD: lateBus } });
  try {
    const icon = await waitFor(() => trayIcon(late), { what: "the tray icon", timeout: 15_000 });
    assert.ok(trayMenu(icon).some((i) => i.label === "Quit"));
  } finally {
    await late.stop();
  }
});
