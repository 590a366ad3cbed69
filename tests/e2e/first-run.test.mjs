// A first run with nothing set up: a .env file with a malformed line, no opener
// program, no catalog, no tool and no workflow. Each says what is wrong or what to do.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import { homeEnv, newHome, programPath, screenshot, startApp, startSessionBus, waitFor } from "./harness.mjs";

const MISSING_OPENER = "corvane-no-such-opener";
let app;
let d;
let home;
let start;
const project = () => join(home, "project");

before(async () => {
  home = newHome();
  writeFileSync(join(project(), "notes.txt"), "notes\n");
  // The program starts here; its .env holds a valid catalog address and one bad line.
  start = join(home, "start");
  mkdirSync(start);
  writeFileSync(join(start, ".env"), "CATALOG_API_BASE_URL=http://127.0.0.1:9\nnot a setting\n");
  app = await startApp({
    home,
    cwd: start,
    env: { CORVANE_OPENER: MISSING_OPENER, CATALOG_API_BASE_URL: undefined, CORVANE_LLM_SERVER_URL: undefined },
  });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
    what: "the page",
  });
  appendFileSync(join(home, "dialogs", "answers.jsonl"), `${JSON.stringify(project())}\n`);
  await (await byText("button", "Select Folder")).click();
  await shown(`[data-testid=file-tree-row][data-path=${JSON.stringify(join(project(), "notes.txt"))}]`);
});
after(async () => {
  if (app) await app.stop();
});

const go = (hash) => d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
const shown = (css) =>
  waitFor(
    async () => {
      const found = await d.findElements(By.css(css));
      return found.length > 0 && (await found[0].isDisplayed()) ? found[0] : null;
    },
    { what: css },
  );
const byText = (tag, text) =>
  waitFor(() => d.findElement(By.xpath(`//${tag}[normalize-space()=${JSON.stringify(text)}]`)), { what: text });

// Starts a second program from `cwd` with a home of its own, which ends once its page is
// painted; answers what it wrote on standard error.
async function runUntilPainted(cwd, env) {
  const bus = await startSessionBus({ trayHost: false });
  try {
    const child = spawn(programPath, [], {
      cwd,
      env: { ...homeEnv(newHome()), DBUS_SESSION_BUS_ADDRESS: bus.address, CORVANE_EXIT_AFTER_PAINT: "1", ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (b) => (out += b));
    child.stderr.on("data", (b) => (err += b));
    const status = await new Promise((done) => child.on("exit", done));
    assert.equal(status, 0, err);
    assert.match(out, /painted/);
    return err;
  } finally {
    bus.stop();
  }
}

test("--help answers without a display or a session bus", () => {
  const env = { ...process.env, DISPLAY: undefined, WAYLAND_DISPLAY: undefined, DBUS_SESSION_BUS_ADDRESS: undefined };
  const out = execFileSync(programPath, ["--help"], { env, encoding: "utf8", timeout: 20_000 });
  assert.match(out, /^Usage: corvane \[corvane:\/\/install\/MODEL\]\n/);
  assert.match(out, /CATALOG_API_BASE_URL/);
});

test("a .env file with a malformed line: the program starts and names the file and the line", async () => {
  const err = await runUntilPainted(start, { CATALOG_API_BASE_URL: undefined });
  const warnings = err.split("\n").filter((l) => l.includes(".env"));
  assert.deepEqual(warnings, [`corvane: ${join(start, ".env")}: line 2 is malformed; the whole file is ignored`]);

  // The file's valid line was not used either: the Models screen has no catalog and names its setting.
  await go("#/models-mode");
  const banner = await waitFor(
    () => d.findElement(By.xpath("//*[contains(text(), 'CATALOG_API_BASE_URL')]")),
    { what: "the catalog banner" },
  );
  assert.equal(
    await banner.getText(),
    "No model catalog is configured. Set CATALOG_API_BASE_URL to the address of the catalog service, in the environment or a .env file, and start Corvane again.",
  );
  await screenshot(d, "first-run-models-no-catalog");
});

test("a .env file cannot make the program or its web processes load a library", async () => {
  const library =
    process.env.CORVANE_PRELOAD_MARKER_LIB ??
    join(dirname(programPath), "../../tests/e2e/fakes/corvane-preload-marker.so");
  const folder = join(newHome(), "planted");
  mkdirSync(folder);
  const marker = join(folder, "loaded.log");
  // The library marks any process it is loaded into.
  execFileSync("/bin/true", [], { env: { ...process.env, LD_PRELOAD: library, CORVANE_PRELOAD_MARKER: marker } });
  assert.equal(readFileSync(marker, "utf8"), "true\n");
  rmSync(marker);

  writeFileSync(join(folder, ".env"), `LD_PRELOAD=${library}\nCORVANE_OPENER=/bin/false\nCORVANE_SKILLS_LIBRARY=/x\n`);
  // Painting needs the web processes, so they had started.
  const err = await runUntilPainted(folder, { CORVANE_PRELOAD_MARKER: marker, LD_PRELOAD: undefined });
  assert.equal(existsSync(marker), false, existsSync(marker) ? readFileSync(marker, "utf8") : "");
  const warnings = err.split("\n").filter((l) => l.includes(".env"));
  assert.deepEqual(
    warnings,
    ["LD_PRELOAD", "CORVANE_OPENER"].map(
      (key) => `corvane: ${join(folder, ".env")}: ${key} is not a setting a .env file may give; ignored`,
    ),
  );
});

test("a file with no tool, no workflow and an empty chat says what to do", async () => {
  await go("#/file-mode");
  await (await shown(`[data-testid=file-tree-row][data-path=${JSON.stringify(join(project(), "notes.txt"))}]`)).click();
  await shown("[data-testid=file-content-panel]");

  // The chat tab of a file with no session yet counts nothing.
  await shown("[data-testid=composer-frame]");
  assert.equal(await d.executeScript("return document.querySelector('[data-testid=composer-frame] .tabular-nums')"), null);
  await screenshot(d, "first-run-chat-tab");

  await (await byText("button[@role='tab']", "Workflows")).click();
  const none = await shown("[data-testid=workflows-none]");
  assert.match(await none.getText(), /^No workflows yet\. Ask the assistant in a chat to build one/);
  await screenshot(d, "first-run-no-workflows");

  await (await byText("button[@role='tab']", "Manual")).click();
  await (await shown("button[aria-label=Tool]")).click();
  const noTool = await shown("[data-testid=manual-no-tool]");
  assert.equal(await noTool.getText(), "No installed tool takes this file type. Find one on the Models screen.");
  await screenshot(d, "first-run-no-tool");
  await (await noTool.findElement(By.css("a"))).click();
  await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/models-mode"), { what: "the Models screen" });
});

test("with the opener program missing, the file manager item and a web link name it", async () => {
  await go("#/file-mode");
  const row = await shown(`[data-testid=file-tree-row][data-path=${JSON.stringify(join(project(), "notes.txt"))}]`);
  await d.actions().contextClick(row).perform();
  await (await byText("*[@role='menuitem']", "Open in file manager")).click();
  await waitFor(
    () =>
      d.executeScript(
        "return document.querySelector('[data-testid=files-status]')?.textContent ?? ''",
      ),
    { what: "the status" },
  );
  assert.equal(
    await d.executeScript("return document.querySelector('[data-testid=files-status]').textContent"),
    `Failed to reveal in file manager: the opener program ${MISSING_OPENER} (CORVANE_OPENER) was not found`,
  );
  await screenshot(d, "first-run-reveal-no-opener");

  // The toast closes by itself: the page keeps every text that shows up in it.
  await d.executeScript(`
    window.__shownTexts = [];
    new MutationObserver(() => window.__shownTexts.push(document.body.innerText))
      .observe(document.body, { childList: true, subtree: true, characterData: true });
    const a = document.createElement('a');
    a.id = 'web-link'; a.href = 'https://example.invalid/page'; a.textContent = 'web link';
    a.style = 'position:fixed;top:260px;left:200px;z-index:1000';
    document.body.appendChild(a);`);
  await (await d.findElement(By.id("web-link"))).click();
  const seen = await waitFor(
    () => d.executeScript("return window.__shownTexts.find((t) => t.includes('Could not open link')) ?? null"),
    { what: "the link's failure" },
  );
  assert.match(seen, new RegExp(`Could not open link\\s+the opener program ${MISSING_OPENER} \\(CORVANE_OPENER\\) was not found`));
  await screenshot(d, "first-run-link-no-opener");
  await d.executeScript("document.getElementById('web-link').remove()");
});
