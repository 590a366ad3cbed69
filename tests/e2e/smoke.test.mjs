import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { startApp, screenshot, waitFor } from "./harness.mjs";

test("the main window opens at 1200 x 800 on the page, which reaches the core", async () => {
  const app = await startApp();
  try {
    const d = app.driver;
    await waitFor(async () => (await d.findElement(By.id("storage")).getText()) !== "…", {
      what: "the core's answer",
    });
    assert.equal(await d.findElement(By.id("label")).getText(), "main");
    assert.equal(await d.findElement(By.id("inside")).getText(), "yes");
    const size = await d.executeScript("return [window.innerWidth, window.innerHeight]");
    assert.ok(size[0] >= 1200, `inner size ${size}`);
    await screenshot(d, "main-window");
  } finally {
    await app.stop();
  }
});
