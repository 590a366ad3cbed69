// The usage-log page over records written by the core, the catalog licence notice
// and the note of a location no screen serves.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { By } from "selenium-webdriver";
import { click, programPath, reloadPage, screenshot, startApp, waitFor } from "./harness.mjs";

const invokePath = resolve(process.env.CORVANE_INVOKE ?? join(dirname(programPath), "../../tools/corvane-invoke"));

// Runs one command through the headless driver; answers its JSON answer.
function invoke(cmd, args) {
  const out = execFileSync(invokePath, [cmd, JSON.stringify(args)], { encoding: "utf8" });
  const line = out.split("\n").find((l) => l.startsWith("OK "));
  assert.ok(line, out);
  return JSON.parse(line.slice(3));
}

const go = (d, hash) => d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
const url = (d) => d.getCurrentUrl();
const header = (d) => waitFor(() => d.findElement(By.css("[data-testid=shell-header]")), { what: "the header" });
const textOf = (d, css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null;`);

async function openFromMenu(d, label) {
  await header(d);
  await click(() => d.findElement(By.css("button[aria-label='More options']")));
  const item = await waitFor(
    () => d.findElement(By.xpath(`//*[@role='menuitem'][normalize-space()=${JSON.stringify(label)}]`)),
    { what: `the menu item ${label}` },
  );
  await click(item);
}

test("usage log: totals, one bar per day, the rows and a link to the session", async () => {
  const app = await startApp();
  try {
    const d = app.driver;
    const project = join(app.home, "project");
    const storagePath = join(project, ".corvane");
    const session = invoke("session_store_create", { storagePath });
    const add = (input, timestamp) => {
      const { id } = invoke("logs_add", { storagePath, input });
      return { id, timestamp };
    };
    const stamps = [
      add(
        {
          provider: "openai",
          model: "gpt-test",
          context: { type: "chat", sessionId: session.id, agentId: "a1" },
          usage: { promptTokens: 1000, completionTokens: 234, totalTokens: 1234 },
          cost: { costPerInputToken: 0.000002, costPerOutputToken: 0.000008, totalCostUsd: 0.0046, estimated: true },
        },
        "2024-03-05T10:00:00Z",
      ),
      add({ provider: "local", model: "echo-transcribe", context: { type: "model_run" }, inputLength: 120 }, "2024-03-05T12:00:00Z"),
      add(
        {
          provider: "open router",
          model: "big-model",
          context: { type: "agent", ruleId: "r7" },
          usage: { promptTokens: 2_000_000, completionTokens: 500_000, totalTokens: 2_500_000 },
          cost: { costPerInputToken: 0.0000005, costPerOutputToken: 0.000001, totalCostUsd: 1.5 },
        },
        "2024-03-07T08:30:00Z",
      ),
    ];
    // Records are stamped with the current time; move them onto the days under test.
    const logsDir = join(storagePath, "logs");
    for (const name of readdirSync(logsDir)) {
      const file = join(logsDir, name);
      const record = JSON.parse(readFileSync(file, "utf8"));
      record.timestamp = stamps.find((s) => s.id === record.id).timestamp;
      writeFileSync(file, JSON.stringify(record, null, 2));
    }

    await header(d);
    await reloadPage(d, `localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(project)})`);
    await go(d, "#/logs-mode");
    await waitFor(async () => (await d.findElements(By.css("[data-testid=log-row]"))).length === 3, { what: "the rows" });

    assert.match(await textOf(d, "[data-testid=total-tokens]"), /2\.5M tokens3 requests logged$/);
    assert.match(await textOf(d, "[data-testid=total-cost]"), /\$1\.50 USDBased on provider pricing$/);
    const bars = await d.executeScript(
      "return [...document.querySelectorAll('[data-testid=usage-bar]')].map((b) => [b.title, b.style.height])",
    );
    assert.equal(bars.length, 2);
    assert.match(bars[0][0], /^Mar 5: 1\.2K tokens$/);
    assert.deepEqual(bars[1], ["Mar 7: 2.5M tokens", "100%"]);
    assert.equal(await textOf(d, "[data-testid=chart-first-label]"), "Mar 5");
    assert.equal(await textOf(d, "[data-testid=chart-last-label]"), "Mar 7");

    const rows = await d.executeScript(`return [...document.querySelectorAll("[data-testid=log-row]")].map((r) =>
      [...r.querySelectorAll("td")].map((c) => [c.textContent, c.title]))`);
    // Newest first; the time column depends on the zone, the rest does not.
    assert.deepEqual(
      rows.map((r) => r.slice(1).map(([text]) => text)),
      [
        ["Open Router", "big-model", "r7", "2500000", "$0.50/1M", "$1.50"],
        ["Local", "echo-transcribe", "model_run", "—", "—", "—"],
        ["Openai", "gpt-test", "Chat (a1)", "1234", "$2.00/1M", "$0.0046~"],
      ],
    );
    assert.deepEqual(rows[2].slice(4).map(([, title]) => title), [
      "in: 1000 / out: 234",
      "in: $2.00/1M / out: $8.00/1M",
      "Estimated from char length",
    ]);
    assert.equal(rows[1][4][1], "in: 120 chars / out: 0 chars");
    assert.equal(rows[0][6][1], "Exact from API");
    assert.match(rows[0][0][0], /Mar 7/);
    // The rule id is plain text: no screen serves rule pages.
    assert.deepEqual(
      await d.executeScript("return [...document.querySelectorAll('[data-testid=logs-table] a')].map((a) => a.getAttribute('href'))"),
      [`#/session-mode/${session.id}`],
    );
    assert.equal(
      await d.executeScript(
        "const s = getComputedStyle(document.querySelector('[data-testid=logs-page]')); return s.userSelect || s.webkitUserSelect;",
      ),
      "none",
    );
    await screenshot(d, "usage-log");

    await click(() => d.findElement(By.xpath("//a[normalize-space()='Chat (a1)']")));
    await waitFor(async () => (await url(d)).endsWith(`#/session-mode/${session.id}`), { what: "the session page" });
    await waitFor(() => d.findElement(By.css("[data-testid=chat-view]")), { what: "the chat view" });
    await screenshot(d, "usage-log-session");
  } finally {
    await app.stop();
  }
});

test("usage log without records shows the empty text", async () => {
  const app = await startApp();
  try {
    const d = app.driver;
    await header(d);
    await reloadPage(d, `localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(join(app.home, "project"))})`);
    await go(d, "#/logs-mode");
    await waitFor(() => d.findElement(By.css("[data-testid=logs-empty]")), { what: "the empty text" });
    assert.equal(
      await textOf(d, "[data-testid=logs-empty]"),
      "No LLM usage logged yet. Execute an agent or use chat to see logs.",
    );
    assert.match(await textOf(d, "[data-testid=total-cost]"), /logs\)\$0\.00 USDBased on provider pricing$/);
    assert.equal((await d.findElements(By.css("[data-testid=usage-chart]"))).length, 0);
    await screenshot(d, "usage-log-empty");
  } finally {
    await app.stop();
  }
});

test("the licence notice from the menu, the catalog and the old address; an unknown location", async () => {
  // The catalog page asks a closed loopback port, never the network.
  const app = await startApp({ env: { CATALOG_API_BASE_URL: "http://127.0.0.1:9" } });
  try {
    const d = app.driver;
    await openFromMenu(d, "Open source license notice");
    await waitFor(async () => (await url(d)).endsWith("#/catalog-license-notice"), { what: "the notice" });
    const notice = await waitFor(() => d.findElement(By.css("[data-testid=license-notice]")), { what: "the page" });
    assert.equal(await textOf(d, "[data-testid=license-notice] h1"), "Model catalog — open source license notice");
    assert.deepEqual(
      await d.executeScript("return [...document.querySelectorAll('[data-testid=license-notice] h2')].map((h) => h.textContent)"),
      [
        "1. Purpose",
        "2. Nature of the catalog",
        "3. No endorsement; no warranty",
        "4. Your responsibility",
        "5. Third-party websites, repositories, and services",
        "6. Limitation of liability",
        "7. Not legal advice",
      ],
    );
    assert.ok(
      (await notice.getText()).includes(
        "Some jurisdictions do not allow certain limitations; in those jurisdictions, our liability is limited to the maximum extent permitted by law.",
      ),
    );
    await screenshot(d, "license-notice");

    // From the catalog's disclaimer.
    await go(d, "#/models-mode");
    const link = await waitFor(
      () => d.findElement(By.xpath("//*[@role='note']//a[normalize-space()='Open source license notice']")),
      { what: "the disclaimer's link" },
    );
    await click(link);
    await waitFor(async () => (await url(d)).endsWith("#/catalog-license-notice"), { what: "the notice again" });

    // The old address is replaced, so Back skips it.
    await go(d, "#/settings");
    await waitFor(async () => (await url(d)).endsWith("#/settings"), { what: "settings" });
    await go(d, "#/catalog-legal-notice");
    await waitFor(async () => (await url(d)).endsWith("#/catalog-license-notice"), { what: "the redirect" });
    await waitFor(() => d.findElement(By.css("[data-testid=license-notice]")), { what: "the notice page" });
    await d.navigate().back();
    await waitFor(async () => (await url(d)).endsWith("#/settings"), { what: "back to settings" });

    // A location no screen serves keeps the header and offers the way back to Files.
    await go(d, "#/agent-mode/r7");
    await waitFor(() => d.findElement(By.css("[data-testid=not-found]")), { what: "the note" });
    await header(d);
    assert.match(await textOf(d, "[data-testid=not-found]"), /^Nothing here/);
    await screenshot(d, "not-found");
    await click(() => d.findElement(By.xpath("//a[normalize-space()='Go to Files']")));
    await waitFor(async () => (await url(d)).endsWith("#/file-mode"), { what: "Files" });
  } finally {
    await app.stop();
  }
});
