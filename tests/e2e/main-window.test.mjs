import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { By } from "selenium-webdriver";
import { closeSync, openSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  configDir,
  homeEnv, isAlive, newHome, pressKeys, programPath, readManifest, startApp, visibleWindows, waitFor,
} from "./harness.mjs";

test("Quit from the File menu ends the program with status 0", async () => {
  const home = newHome();
  // The program's messages stay in its home, for a failure's post-mortem.
  const log = openSync(join(home, "program.log"), "a");
  const child = spawn(programPath, [], { env: homeEnv(home), stdio: ["ignore", log, log] });
  closeSync(log);
  const exited = new Promise((ok) => child.on("exit", (code, signal) => ok({ code, signal })));
  try {
    await waitFor(() => visibleWindows(child.pid).length === 1, { what: "the main window" }).catch((e) => {
      const ended = child.exitCode !== null || child.signalCode !== null;
      throw new Error(`${e.message}; the program ${ended ? `ended (${child.exitCode ?? child.signalCode})` : "still runs"}; its messages: ${readFileSync(join(home, "program.log"), "utf8")}`);
    });
    pressKeys("ctrl+q");
    assert.deepEqual(await exited, { code: 0, signal: null });
  } finally {
    if (child.exitCode === null) child.kill("SIGKILL");
  }
});

test("closing the main window hides it and the program keeps running", async () => {
  const app = await startApp();
  try {
    const d = app.driver;
    const pid = app.pid;
    await waitFor(() => visibleWindows(pid).length === 1, { what: "the main window" });
    await d.close();
    await waitFor(() => visibleWindows(pid).length === 0, { what: "the main window to hide" });
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(isAlive(pid));
    assert.deepEqual(readManifest(app.home), []);
  } finally {
    app.kill();
  }
});

test("a main window hidden at exit is shown again at the next start", async () => {
  const home = newHome();
  let app = await startApp({ home });
  try {
    const pid = app.pid;
    await waitFor(() => visibleWindows(pid).length === 1, { what: "the main window" });
    pressKeys("ctrl+w");
    await waitFor(() => visibleWindows(pid).length === 0, { what: "main to hide" });
    // The page of the hidden window asks the shell to exit.
    await app.driver.executeScript("setTimeout(() => window.corvanePlatform.shellProcess.exit(0), 100)");
    await waitFor(() => !isAlive(pid), { what: "the program to end" });
  } finally {
    app.kill();
  }
  const states = JSON.parse(readFileSync(join(configDir(home), "window-state.json"), "utf8"));
  assert.equal(states.main.visible, false);
  app = await startApp({ home });
  try {
    await waitFor(() => visibleWindows(app.pid).length === 1, { what: "the main window" });
  } finally {
    await app.stop();
  }
});

test("without a tray host, closing the main window quits and keeps its state", async () => {
  const app = await startApp({ trayHost: false });
  try {
    const pid = app.pid;
    await waitFor(() => visibleWindows(pid).length === 1, { what: "the main window" });
    pressKeys("ctrl+w");
    await waitFor(() => !isAlive(pid), { what: "the program to end" });
    const states = JSON.parse(readFileSync(join(configDir(app.home), "window-state.json"), "utf8"));
    assert.ok(states.main.width > 0);
  } finally {
    app.kill();
  }
});
