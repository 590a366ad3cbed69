import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import {
  configDir, pressKeys, programPath, startApp, visibleWindows, waitFor, withTimeout,
} from "./harness.mjs";

// Every process of the program running under `home`.
function programsOf(home) {
  try {
    return execFileSync("pgrep", ["-f", programPath], { encoding: "utf8" })
      .trim().split("\n").filter(Boolean).map(Number)
      .filter((pid) => {
        try {
          return readFileSync(`/proc/${pid}/environ`, "utf8").includes(`HOME=${home}\0`);
        } catch {
          return false;
        }
      });
  } catch {
    return [];
  }
}

const stateFiles = (home) =>
  ["extra-window-labels.json", "recent-basis-folders.json"].map((f) => {
    const file = join(configDir(home), f);
    return existsSync(file) ? readFileSync(file, "utf8") : null;
  });

test("a second launch hands its model link to the running program and ends", async () => {
  const app = await startApp();
  try {
    const d = app.driver;
    const pid = app.pid;
    await waitFor(() => d.findElement(By.css("[data-testid=shell-header]")), { what: "the page" });
    // The main window is hidden; the second launch brings it back.
    pressKeys("ctrl+w");
    await waitFor(() => visibleWindows(pid).length === 0, { what: "main to hide" });
    const before = stateFiles(app.home);

    const second = spawn(programPath, ["corvane://install/org%2Fmodel"], {
      env: app.env, stdio: "ignore",
    });
    const exit = await withTimeout(
      new Promise((ok) => second.on("exit", (code, signal) => ok({ code, signal }))),
      20_000, "the second launch",
    ).finally(() => second.exitCode === null && second.kill("SIGKILL"));
    assert.deepEqual(exit, { code: 0, signal: null });

    await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/models-mode/org%2Fmodel"), {
      what: "the running page to open the model",
    });
    await waitFor(() => visibleWindows(pid).length === 1, { what: "main to come back" });
    assert.deepEqual(programsOf(app.home), [pid]);
    assert.deepEqual(stateFiles(app.home), before);
  } finally {
    await app.stop();
  }
});
