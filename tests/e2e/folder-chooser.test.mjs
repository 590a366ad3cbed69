// The real folder chooser, answered on the X display as a user would: the stand-in that the
// other tests answer dialogs with is left out here.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { click, isAlive, screenshot, startApp, trayIcon, trayMenu, waitFor } from "./harness.mjs";

const TITLE = "Select a folder to browse";
let app;
after(async () => {
  if (app) await app.stop();
});

// The chooser's X window, or null while it is not shown.
function chooserWindow() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${TITLE}$`], { encoding: "utf8" })
      .trim()
      .split("\n")[0];
  } catch {
    return null;
  }
}

test("a folder chosen in the real chooser is shown, and the program goes on running", async () => {
  app = await startApp({ env: { CORVANE_TEST_DIALOGS: undefined } });
  const d = app.driver;
  const pid = app.pid;
  const project = join(app.home, "project");
  writeFileSync(join(project, "notes.txt"), "notes\n");
  const tray = await waitFor(() => trayIcon(app), { what: "the tray icon" });

  await click(() => d.findElement(By.xpath("//button[normalize-space()='Select Folder']")));
  const chooser = await waitFor(chooserWindow, { what: "the folder chooser" });
  // The chooser opens on recent files; Alt+Home browses the home folder, where Ctrl+L
  // takes a path and Enter chooses it.
  execFileSync("xdotool", ["windowfocus", "--sync", chooser]);
  execFileSync("xdotool", ["key", "--clearmodifiers", "alt+Home"]);
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
  execFileSync("xdotool", ["type", "--delay", "20", project]);
  execFileSync("xdotool", ["key", "Return"]);
  await waitFor(() => chooserWindow() === null, { what: "the chooser to close" });

  const row = `[data-testid=file-tree-row][data-path=${JSON.stringify(join(project, "notes.txt"))}]`;
  await waitFor(
    async () => {
      const found = await d.findElements(By.css(row));
      return found.length > 0 && (await found[0].isDisplayed());
    },
    { what: "the chosen folder's file" },
  );
  await screenshot(d, "folder-chooser-chosen");
  // The folder became a recent one: the tray's menu was made anew with it.
  await waitFor(() => trayMenu(tray).some((i) => i.label === "project"), { what: "the folder in the tray menu" });
  // The page still answers, the program still runs, and GTK saw no widget misused.
  assert.equal(await d.executeScript("return document.querySelectorAll('[data-testid=file-tree-row]').length > 0"), true);
  assert.ok(isAlive(pid));
  assert.deepEqual(app.driverLog().split("\n").filter((l) => /CRITICAL/.test(l)), []);
});
