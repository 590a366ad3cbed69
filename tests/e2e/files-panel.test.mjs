// The panel under the Files preview: a tool from the catalog fake run by hand on the
// selected file (result, failure), and chats about a folder or several files started
// against the fake chat server.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { click, clickWhenReady, screenshot, startApp, waitFor } from "./harness.mjs";
import { startCatalogFake } from "./fakes/catalog.mjs";
import * as fixtures from "./fakes/catalog-fixtures.mjs";
import { event, startChatServer } from "./fakes/chat-server.mjs";

let catalog;
let server;
let app;
let d;
const project = () => join(app.home, "project");

before(async () => {
  catalog = await startCatalogFake(fixtures.withClipper);
  server = await startChatServer();
  app = await startApp({ env: { CATALOG_API_BASE_URL: catalog.url, CORVANE_LLM_SERVER_URL: server.url } });
  d = app.driver;
  mkdirSync(join(project(), "clips"), { recursive: true });
  writeFileSync(join(project(), "clips", "intro.mp4"), "intro\n");
  writeFileSync(join(project(), "clips", "outro.mp4"), "outro\n");
  writeFileSync(join(project(), "notes.md"), "# notes\n");
  await waitFor(() => d.executeScript("return !!window.__CORVANE__"), { what: "the page" });
  await d.executeScript(`localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(project())});`);
  // WebDriver's refresh returns once the new page has loaded.
  await d.navigate().refresh();
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), { what: "the page" });

  // The tool, installed from its page.
  await d.executeScript('location.hash = "#/models-mode/clipper"');
  await waitFor(() => d.findElement(By.xpath("//button[starts-with(normalize-space(), 'Linux and macOS (zip)')]")), {
    what: "the install button",
    timeout: 30_000,
  });
  await clickWhenReady(d, By.xpath("//button[starts-with(normalize-space(), 'Linux and macOS (zip)')]"), "the install button");
  await waitFor(() => d.findElement(By.xpath("//a[normalize-space()='Test']")), { what: "the installed tool", timeout: 20_000 });
  await d.executeScript('location.hash = "#/file-mode"');
  await row(join(project(), "clips"));
});
after(async () => {
  if (app) await app.stop();
  if (catalog) await catalog.close();
  if (server) await server.close();
});
afterEach(() => server.clear());

const rowCss = (path) => `[data-testid=file-tree-row][data-path=${JSON.stringify(path)}]`;
const row = (path) => waitFor(() => d.findElement(By.css(rowCss(path))), { what: `the row of ${path}` });
const clickRow = (path) => clickWhenReady(d, By.css(rowCss(path)), `the row of ${path}`);
const textOf = (css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null;`);
const tab = async (name) => {
  await clickWhenReady(d, By.xpath(`//*[@role='tab'][normalize-space()=${JSON.stringify(name)}]`), `the ${name} tab`);
  await waitFor(
    async () => (await d.findElement(By.xpath(`//*[@role='tab'][normalize-space()=${JSON.stringify(name)}]`)).getAttribute("aria-selected")) === "true",
    { what: `the ${name} tab chosen` },
  );
};
// Radix lists open with an animation: retry until the option takes the click.
const choose = (trigger, option) =>
  waitFor(async () => {
    if ((await d.findElements(By.css("[role=listbox]"))).length === 0) await click(() => d.findElement(By.css(trigger)));
    await click(() => d.findElement(By.xpath(`//*[@role='option'][starts-with(normalize-space(), ${JSON.stringify(option)})]`)));
    return true;
  }, { what: `the option ${option}` });
const options = async (trigger) => {
  await waitFor(async () => {
    if ((await d.findElements(By.css("[role=listbox]"))).length === 0) await click(() => d.findElement(By.css(trigger)));
    return (await d.findElements(By.css("[role=option]"))).length > 0;
  }, { what: "the options" });
  const names = await d.executeScript("return [...document.querySelectorAll('[role=option]')].map((o) => o.textContent)");
  await d.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => (await d.findElements(By.css("[role=listbox]"))).length === 0, { what: "the list closed" });
  return names;
};
const clickButton = (text) =>
  clickWhenReady(d, By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`), text);

test("a tool that takes the file's format runs on it by hand; a failing run shows its log", async () => {
  await clickRow(join(project(), "clips"));
  const intro = join(project(), "clips", "intro.mp4");
  await clickRow(intro);
  await tab("Manual");
  // Only tools that take .mp4 (or any file) are offered.
  const offered = await options("[aria-label=Tool]");
  assert.ok(offered.some((n) => n.startsWith("Clipper")), offered.join(", "));
  assert.ok(!offered.some((n) => /Whisper|Kokoro/i.test(n)), offered.join(", "));
  await choose("[aria-label=Tool]", "Clipper");
  await waitFor(() => d.findElement(By.css("[data-testid=action-run-panel]")), { what: "the action panel" });
  await screenshot(d, "files-manual-tab");
  await clickButton("Run");
  await waitFor(async () => (await textOf("[data-testid=run-result]")) !== null, { what: "the result", timeout: 20_000 });
  const output = await d.executeScript("return document.querySelector('[data-testid=run-output]').title");
  assert.ok(existsSync(output), `${output} exists`);
  await screenshot(d, "files-manual-result");

  await choose("[aria-label=Action]", "Crash the encoder");
  await clickButton("Run");
  await waitFor(async () => (await textOf("[data-testid=run-failed]")) !== null, { what: "the failure", timeout: 20_000 });
  assert.match(await textOf("[data-testid=run-failed]"), /Run Failed.*encoder crashed at frame 42/s);
  await clickWhenReady(d, By.css("[aria-label='Dismiss error']"), "Dismiss error");
  await waitFor(async () => (await textOf("[data-testid=run-failed]")) === null, { what: "the failure dismissed" });

  // The header's chat toggle belongs to the Chat tab.
  assert.equal((await d.findElements(By.css("button[aria-label$='chat panel'], button[aria-label='Create a chat session first']"))).length, 0);
  await tab("Chat");
  await waitFor(
    async () => (await d.findElements(By.css("button[aria-label$='chat panel'], button[aria-label='Create a chat session first']"))).length === 1,
    { what: "the chat toggle back" },
  );
});

async function ask(text) {
  server.script("/chat/stream", [{ write: event({ type: "text", data: "Looking." }) }, { write: event({ type: "done" }) }]);
  const composer = By.css("[data-testid=file-content-panel] [role=textbox]");
  await clickWhenReady(d, composer, "the panel's message box");
  const box = await d.findElement(composer);
  await box.sendKeys(text, Key.ENTER);
  await waitFor(() => server.requests.some((r) => r.method === "POST" && r.path === "/chat/stream"), {
    what: "the question at the server",
  });
  const posts = server.requests.filter((r) => r.method === "POST" && r.path === "/chat/stream");
  assert.equal(posts.length, 1, "the question is sent once");
  return posts[0].body.content;
}

test("a chat about a folder sends the question with the folder once, in the side panel", async () => {
  server.requests.length = 0;
  const clips = join(project(), "clips");
  await clickRow(clips);
  assert.equal(await ask("What is in here?"), `What is in here?\n\n\`\`\`\n${clips}\n\`\`\``);
  await waitFor(() => d.findElement(By.css("[data-testid=chat-side-panel]")), { what: "the side panel" });
  await screenshot(d, "files-chat-folder");
});

test("two selected files give two blocks and the title 2 files", async () => {
  server.requests.length = 0;
  const files = ["intro.mp4", "outro.mp4"].map((n) => join(project(), "clips", n));
  // The folder was closed again by the click that chose it.
  await waitFor(async () => {
    const folder = await row(join(project(), "clips"));
    if ((await folder.getAttribute("aria-expanded")) === "true") return true;
    await click(folder);
    return false;
  }, { what: "the folder open" });
  await clickRow(files[0]);
  await d.actions().keyDown(Key.CONTROL).click(await row(files[1])).keyUp(Key.CONTROL).perform();
  const blocks = files.map((f) => `\`\`\`\n${f}\n\`\`\``).join("\n\n");
  assert.equal(await ask("Compare them"), `Compare them\n\n${blocks}`);
  await waitFor(async () => (await textOf("[data-testid=chat-side-panel]"))?.startsWith("2 files"), {
    what: "the panel's title",
  });
});

test("a draft under a file is still there after the Manual tab, and after Models", async () => {
  server.requests.length = 0;
  const notes = join(project(), "notes.md");
  await clickRow(notes);
  const composer = By.css("[data-testid=file-content-panel] [role=textbox]");
  await clickWhenReady(d, composer, "the panel's message box");
  await d.findElement(composer).sendKeys("half a question about the notes");
  const draft = () => d.findElement(composer).getText();
  await tab("Manual");
  await tab("Chat");
  await waitFor(async () => (await draft()) === "half a question about the notes", { what: "the draft after Manual" });
  await clickWhenReady(d, By.xpath("//*[@data-testid='shell-header']//*[self::a or self::button][normalize-space()='Models']"), "Models");
  await waitFor(async () => (await d.getCurrentUrl()).includes("#/models-mode"), { what: "the Models screen" });
  await clickWhenReady(d, By.xpath("//*[@data-testid='shell-header']//*[self::a or self::button][normalize-space()='Files']"), "Files");
  await waitFor(async () => (await draft()) === "half a question about the notes", { what: "the draft after Models" });
  await screenshot(d, "files-chat-draft-kept");
  assert.equal(server.requests.filter((r) => r.method === "POST").length, 0);
});
