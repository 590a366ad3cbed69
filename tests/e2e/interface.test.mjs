import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  click, configDir, isAlive, newHome, pressKeys, readManifest, screenshot, startApp, waitFor,
} from "./harness.mjs";

const header = (d) => waitFor(() => d.findElement(By.css("[data-testid=shell-header]")), { what: "the header" });
const stored = (d, key) => d.executeScript("return localStorage.getItem(arguments[0])", key);

async function chooseFolderFromMenu(d) {
  await click(() => d.findElement(By.css("button[aria-label='More options']")));
  const item = await waitFor(() => d.findElement(By.xpath("//*[@role='menuitem'][contains(., 'Folder')]")), {
    what: "the folder item",
  });
  await click(item);
}

test("the folder choice sets the window's basis folder and records it as recent", async () => {
  const app = await startApp();
  try {
    const d = app.driver;
    await header(d);
    const project = join(app.home, "project");
    writeFileSync(join(app.home, "dialogs", "answers.jsonl"), `${JSON.stringify(project + "/")}\n`);
    await d.get((await d.getCurrentUrl()).replace(/#.*$/, "#/settings"));
    await chooseFolderFromMenu(d);
    await waitFor(async () => (await stored(d, "corvane.basisFolder::main")) === project, {
      what: "the basis folder",
    });
    // From the settings page the choice leads back to the Files section.
    await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/file-mode"), { what: "Files" });
    const recent = join(configDir(app.home), "recent-basis-folders.json");
    await waitFor(() => {
      try {
        return JSON.parse(readFileSync(recent, "utf8")).paths[0] === project;
      } catch {
        return false;
      }
    }, { what: "the recent-folders file" });
    const request = JSON.parse(readFileSync(join(app.home, "dialogs", "requests.jsonl"), "utf8"));
    assert.deepEqual(request.args, { directory: true, multiple: false, title: "Select a folder to browse" });
    await d.get((await d.getCurrentUrl()).replace(/#.*$/, "#/settings"));
    await waitFor(async () => (await d.findElement(By.css("input")).getAttribute("value")) === project, {
      what: "the settings field",
    });
    await screenshot(d, "settings");
  } finally {
    await app.stop();
  }
});

// WebKit's processes still running in a program's process group (its driver's), not counting
// the driver itself.
function webkitProcessesOf(app) {
  let out = "";
  try {
    out = execFileSync("ps", ["-o", "stat=,comm=", "-g", String(app.driverPid)], { encoding: "utf8" });
  } catch {
    // none left at all
  }
  return out.split("\n").filter((l) => /^[^Z]\S*\s+WebKit(Network|Web)Pro/.test(l.trim()));
}

test("a folder chosen right before Quit is there when the program starts again at once", async () => {
  const home = newHome();
  for (let round = 0; round < 4; round++) {
    const app = await startApp({ home });
    try {
      const d = app.driver;
      await header(d);
      if (round > 0) {
        assert.equal(await stored(d, "corvane.basisFolder::main"), join(home, `project-${round - 1}`));
      }
      const folder = join(home, `project-${round}`);
      mkdirSync(folder);
      await d.executeScript("localStorage.setItem('corvane.basisFolder::main', arguments[0])", folder);
      const pid = app.pid;
      pressKeys("ctrl+q");
      await waitFor(() => !isAlive(pid), { what: "the program to end" });
      // Nothing of it is left writing the pages' storage, which whatever ends the
      // session would cut short.
      assert.deepEqual(webkitProcessesOf(app), []);
    } finally {
      app.kill();
    }
  }
});

test("zoom keys change only their own window's zoom, and each window keeps its folder across a restart", async () => {
  const home = newHome();
  let app = await startApp({ home });
  let extra;
  try {
    const d = app.driver;
    await header(d);
    pressKeys("ctrl+n");
    extra = await waitFor(() => readManifest(home)[0], { what: "the extra window" });
    const main = await d.getWindowHandle();
    const handles = await waitFor(async () => {
      const h = await d.getAllWindowHandles();
      return h.length === 2 && h;
    }, { what: "two windows" });
    // The new window has the focus: zoom it three steps.
    await d.switchTo().window(handles.find((h) => h !== main));
    await header(d);
    // Key presses through the driver reach exactly this window's page.
    for (let i = 0; i < 3; i++) {
      await d.actions().keyDown(Key.CONTROL).sendKeys("=").keyUp(Key.CONTROL).perform();
    }
    const zoomOf = async (label) => {
      const raw = await stored(d, `corvane.routerPersist.v1::${label}`);
      return raw === null ? null : JSON.parse(raw).webviewZoomScale;
    };
    await waitFor(async () => (await zoomOf(extra)) === 1.3310000000000004, { what: "the stored zoom" });
    assert.ok([null, 1].includes(await zoomOf("main")));
    // Each window gets its own folder.
    await d.executeScript(
      "localStorage.setItem('corvane.basisFolder::' + window.__CORVANE__.label, '/projects/extra')",
    );
    const pid = app.pid;
    pressKeys("ctrl+q");
    await waitFor(() => !isAlive(pid), { what: "the program to end" });
  } finally {
    app.kill();
  }
  app = await startApp({ home });
  try {
    const d = app.driver;
    const handles = await waitFor(async () => {
      const h = await d.getAllWindowHandles();
      return h.length === 2 && h;
    }, { what: "the restored window" });
    for (const h of handles) {
      await d.switchTo().window(h);
      await header(d);
      const label = await d.executeScript("return window.__CORVANE__.label");
      await d.get((await d.getCurrentUrl()).replace(/#.*$/, "#/settings"));
      // The field shows the window's folder from its first frame; empty when none is chosen.
      const field = await waitFor(() => d.findElement(By.css("#settings-project-folder")), { what: "the settings field" });
      assert.equal(await field.getAttribute("value"), label === extra ? "/projects/extra" : "");
    }
  } finally {
    await app.stop();
  }
});
