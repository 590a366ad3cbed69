import { test } from "node:test";
import assert from "node:assert/strict";
import { Key, By } from "selenium-webdriver";
import { startApp, newHome, readManifest, screenshot, waitFor, isAlive, pressKeys, visibleWindows } from "./harness.mjs";

const label = (d) => d.executeScript("return window.__CORVANE__.label");

test("Ctrl+N opens an extra window that is remembered and restored at the next start", async () => {
  const home = newHome();
  let app = await startApp({ home });
  let extra;
  try {
    const d = app.driver;
    pressKeys("ctrl+n");
    const labels = await waitFor(() => readManifest(home).length === 1 && readManifest(home), {
      what: "the manifest",
    });
    extra = labels[0];
    assert.match(extra, /^win-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const handles = await waitFor(async () => {
      const h = await d.getAllWindowHandles();
      return h.length === 2 && h;
    }, { what: "two windows" });
    const main = await d.getWindowHandle();
    await d.switchTo().window(handles.find((h) => h !== main));
    await waitFor(async () => (await label(d)) === extra, { what: "the extra window's page" });
    const rect = await d.manage().window().getRect();
    assert.ok(rect.width >= 1200 && rect.height >= 800, JSON.stringify(rect));
    await screenshot(d, "extra-window");
    // Quit from the menu: the process ends and the windows are not closed.
    const pid = app.pid;
    pressKeys("ctrl+q");
    await waitFor(() => !isAlive(pid), { what: "the program to end" });
  } finally {
    app.kill();
  }
  // Quitting is not a close: the label stays and the window comes back.
  assert.deepEqual(readManifest(home), [extra]);
  app = await startApp({ home });
  try {
    const d = app.driver;
    const handles = await waitFor(async () => {
      const h = await d.getAllWindowHandles();
      return h.length === 2 && h;
    }, { what: "the restored window" });
    const labels = [];
    for (const h of handles) {
      await d.switchTo().window(h);
      labels.push(await waitFor(() => label(d), { what: "a label" }));
    }
    assert.deepEqual(labels.sort(), ["main", extra].sort());
  } finally {
    await app.stop();
  }
});

test("a restarted program puts its windows back where they were", async () => {
  const home = newHome();
  let app = await startApp({ home });
  let saved;
  try {
    const d = app.driver;
    await d.manage().window().setRect({ x: 60, y: 40, width: 1400, height: 900 });
    saved = await waitFor(async () => {
      const r = await d.manage().window().getRect();
      return r.width === 1400 && r;
    }, { what: "the new size" });
    const pid = app.pid;
    pressKeys("ctrl+q");
    await waitFor(() => !isAlive(pid), { what: "the program to end" });
  } finally {
    app.kill();
  }
  app = await startApp({ home });
  try {
    const r = await waitFor(async () => {
      const rect = await app.driver.manage().window().getRect();
      return rect.width === saved.width && rect;
    }, { what: "the saved geometry" });
    assert.deepEqual([r.width, r.height, r.x, r.y], [saved.width, saved.height, saved.x, saved.y]);
  } finally {
    await app.stop();
  }
});
