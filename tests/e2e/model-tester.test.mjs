// The model tester against the catalog fake's tool: install it, run its
// actions on files chosen through the dialog double, see the outcome.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { checkNumberBox, click, reloadPage, screenshot, startApp, waitFor } from "./harness.mjs";
import { startCatalogFake } from "./fakes/catalog.mjs";
import * as fixtures from "./fakes/catalog-fixtures.mjs";

let fake;
let app;
let d;
before(async () => {
  fake = await startCatalogFake(fixtures.withClipper);
  app = await startApp({ env: { CATALOG_API_BASE_URL: fake.url } });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!window.__CORVANE__"), { what: "the page" });
  // The window works in the home's project folder.
  await reloadPage(d, `localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(join(app.home, "project"))})`);
});
after(async () => {
  if (app) await app.stop();
  if (fake) await fake.close();
});

const go = (hash) => d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
const button = (text) => d.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`));
const textOf = (css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null;`);
const answerDialog = (value) => appendFileSync(join(app.home, "dialogs", "answers.jsonl"), JSON.stringify(value) + "\n");

async function chooseAction(title) {
  // The list opens with a short animation: click once it can take the click.
  await waitFor(async () => {
    if ((await d.findElements(By.css("[role=listbox]"))).length === 0) {
      await click(() => d.findElement(By.css("[aria-label=Action]")));
    }
    const item = await d.findElement(By.xpath(`//*[@role="option"][normalize-space()=${JSON.stringify(title)}]`));
    await click(item);
    return true;
  }, { what: `the action ${title}` });
  await waitFor(async () => (await textOf("[aria-label=Action]")) === title, {
    what: "the chosen action",
  });
  // The page takes clicks again once the list has closed.
  await waitFor(async () => (await d.findElements(By.css("[role=listbox]"))).length === 0, { what: "the list to close" });
}

// Clicks Run once the panel takes the click.
const run = () =>
  waitFor(async () => {
    await click(() => button("Run"));
    return true;
  }, { what: "Run" });

test("install the tool, run an action on two files, run again beside the first output", async () => {
  const inputs = ["a.txt", "b.txt"].map((n, i) => {
    const p = join(app.home, "project", n);
    writeFileSync(p, `input ${i + 1}\n`);
    return p;
  });
  await go("#/models-mode/clipper");
  const install = await waitFor(
    () => d.findElement(By.xpath("//button[starts-with(normalize-space(), 'Linux and macOS (zip)')]")),
    { what: "the install button" },
  );
  await click(install);
  const test = await waitFor(() => d.findElement(By.xpath("//a[normalize-space()='Test']")), {
    what: "the Test link", timeout: 20_000,
  });
  await click(test);
  await waitFor(() => d.findElement(By.css("[data-testid=action-run-panel]")), { what: "the run panel" });

  answerDialog(inputs);
  await click(() => button("Choose input file…"));
  await waitFor(async () => (await textOf("[data-testid=tester-files]")) === inputs.join(""), { what: "the chosen files" });
  const request = readFileSync(join(app.home, "dialogs", "requests.jsonl"), "utf8").trim().split("\n").map(JSON.parse).at(-1);
  assert.deepEqual(request.args, { multiple: true, directory: false });
  // The output path is worked out from the first file once the choice is in.
  const output = join(app.home, "project", "a-encoded.mp4");
  await waitFor(async () => (await d.findElement(By.css("#action-output-path")).getAttribute("value")) === output, {
    what: "the output path",
  });
  await screenshot(d, "model-tester");

  await click(() => button("Run"));
  // The header counts the run; its popover shows the run's last lines.
  await click(() => d.findElement(By.css("[aria-label='1 operation(s) in progress']")), { what: "the header's counter" });
  await waitFor(async () => /Running clipper/.test(await textOf("[aria-label='Model run clipper']")), {
    what: "the run's lines in the popover",
  });
  await screenshot(d, "model-tester-running");
  await d.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => (await textOf("[data-testid=run-result]")) !== null, { what: "the result", timeout: 20_000 });
  assert.equal(await textOf("[data-testid=run-output]"), "a-encoded.mp4");
  assert.equal(readFileSync(output, "utf8"), "clipper mp4 quality=50 normal\ninput 1\ninput 2\n");
  await screenshot(d, "model-tester-result");

  await click(() => button("Run"));
  await waitFor(async () => (await textOf("[data-testid=run-output]")) === "a-encoded (1).mp4", {
    what: "the second output", timeout: 20_000,
  });
  assert.ok(existsSync(join(app.home, "project", "a-encoded (1).mp4")));
  assert.equal(readFileSync(output, "utf8"), "clipper mp4 quality=50 normal\ninput 1\ninput 2\n");
});

test("a failing action shows its log and can be dismissed", async () => {
  await chooseAction("Crash the encoder");
  await run();
  await waitFor(async () => (await textOf("[data-testid=run-failed]")) !== null, { what: "the failed box", timeout: 20_000 });
  const failed = await textOf("[data-testid=run-failed]");
  assert.match(failed, /Run Failed/);
  assert.match(failed, /encoder crashed at frame 42/);
  assert.match(failed, /View log \(\d+ steps\)/);
  await screenshot(d, "model-tester-failed");
  await click(() => d.findElement(By.css("[aria-label='Dismiss error']")));
  await waitFor(async () => (await textOf("[data-testid=run-outcome]")) === null || (await textOf("[data-testid=run-failed]")) === null, {
    what: "the dismissed run",
  });
});

test("a number box shows what will be sent: emptied it shows its default as placeholder and sends it, typed it sends the number", async () => {
  await chooseAction("Trim");
  const box = await waitFor(() => d.findElement(By.css("[data-testid=action-run-panel] input[type=number]")), {
    what: "the number box",
  });
  assert.equal(await box.getAttribute("value"), "2");
  const runOnce = async () => {
    const before = await textOf("[data-testid=run-output]");
    await run();
    const name = await waitFor(async () => {
      const now = await textOf("[data-testid=run-output]");
      return now !== null && now !== before && now;
    }, { what: "the run's output", timeout: 20_000 });
    return readFileSync(join(app.home, "project", name), "utf8").split("\n")[0];
  };

  const sent = await checkNumberBox(d, box, { fallback: "2", typed: "5", run: runOnce, shot: "model-tester-number" });
  assert.deepEqual(sent, ["clipper mp4 quality=50 normal seconds=2", "clipper mp4 quality=50 normal seconds=5"]);
});

test("a missing runtime dependency opens the setup dialog, whose failure can be closed", async () => {
  await chooseAction("Needs a Python module");
  await run();
  const dialog = await waitFor(() => d.findElement(By.css("[data-testid=runtime-dep-dialog]")), {
    what: "the setup dialog", timeout: 20_000,
  });
  await click(() => dialog.findElement(By.xpath(".//button[normalize-space()='Set up now']")));
  await waitFor(async () => /No pip quant for 'clipper'/.test(await textOf("[data-testid=runtime-dep-dialog]")), {
    what: "the setup's failure",
  });
  await screenshot(d, "model-tester-setup-failed");
  const close = await d.findElements(By.xpath("//*[@data-testid='runtime-dep-dialog']//button[normalize-space()='Close' or normalize-space()='Cancel']"));
  await click(close[0]);
  await waitFor(async () => (await d.findElements(By.css("[data-testid=runtime-dep-dialog]"))).length === 0, {
    what: "the dialog to close",
  });
});

test("a manifest answered with 404 shows the core's text", async () => {
  await go("#/models-mode/pixel-sketch/test");
  const box = await waitFor(() => textOf("[data-testid=actions-error]"), { what: "the error box" });
  assert.equal(box, `Manifest HTTP 404 Not Found for ${fake.url}/api/manifest/pixel-sketch — is the models site running?`);
});
