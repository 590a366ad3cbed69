import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { startApp, screenshot, waitFor } from "./harness.mjs";

test("the main window opens at 1200 x 800 on the Files section, and the page reaches the core", async () => {
  const app = await startApp();
  try {
    const d = app.driver;
    const header = await waitFor(() => d.findElement(By.css("[data-testid=shell-header]")), {
      what: "the header",
    });
    await screenshot(d, "main-window");
    assert.match(await header.getAttribute("textContent"), /Files.*Models/);
    assert.equal(await d.executeScript("return window.__CORVANE__.label"), "main");
    const answer = await d.executeAsyncScript(
      "const done = arguments[0]; window.__CORVANE__.invoke('storage_path_get', {}).then(done, done);",
    );
    assert.match(answer.storagePath, /\.corvane$/);
    assert.match(await d.getCurrentUrl(), /#\/file-mode$/);
    const size = await d.executeScript("return [window.innerWidth, window.innerHeight]");
    assert.ok(size[0] >= 1200, `inner size ${size}`);
    await screenshot(d, "main-window");
  } finally {
    await app.stop();
  }
});
