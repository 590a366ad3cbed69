// Links something other than the person left in the project, on the Files screen of the real
// program: moving a file to the trash through a link that leads out of the project (a file a
// chat reply named, selected with a file of the project) asks first, and declined, the file
// stays; the link itself goes to the trash as a link.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { clickWhenReady, newHome, screenshot, startApp, waitFor } from "./harness.mjs";
import { event, startChatServer } from "./fakes/chat-server.mjs";

let server;
let app;
let d;
let home;
const project = () => join(home, "project");
const link = () => join(project(), "docs", "home-notes");
const notes = () => join(home, "notes.txt");

before(async () => {
  server = await startChatServer();
  home = newHome();
  mkdirSync(join(project(), "docs"), { recursive: true });
  writeFileSync(notes(), "mine");
  writeFileSync(join(project(), "docs", "readme.txt"), "read me");
  // What a run left: a link in the project to the home folder.
  symlinkSync(home, link());
  app = await startApp({ home, env: { CORVANE_LLM_SERVER_URL: server.url } });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
    what: "the page",
  });
  await d.executeScript(`location.hash = "#/file-mode"`);
  appendFileSync(join(home, "dialogs", "answers.jsonl"), `${JSON.stringify(project() + "/")}\n`);
  await clickWhenReady(d, By.xpath("//button[normalize-space()='Select Folder']"), "Select Folder");
});
after(async () => {
  if (app) await app.stop();
  if (server) await server.close();
});

const rowCss = (path) => `[data-testid=file-tree-row][data-path=${JSON.stringify(path)}]`;
const row = (path) => waitFor(() => d.findElement(By.css(rowCss(path))), { what: `the row of ${path}` });
const clickRow = (path) => clickWhenReady(d, By.css(rowCss(path)), `the row of ${path}`);
const text = (css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null`);
const exists = (css) => d.executeScript(`return !!document.querySelector(${JSON.stringify(css)})`);
const closed = (css) => waitFor(async () => !(await exists(css)), { what: `${css} closed` });
const clickIn = (dialog, label) =>
  clickWhenReady(d, By.xpath(`//*[@data-testid='${dialog}']//button[normalize-space()='${label}']`), label);
const trashed = () => {
  const dir = join(home, ".local/share/Trash/files");
  return existsSync(dir) ? readdirSync(dir).sort() : [];
};

// Delete from the row's menu, then "Move to Trash" in the confirmation that says `title`.
async function trash(path, title) {
  await d.actions().contextClick(await row(path)).perform();
  await clickWhenReady(d, By.xpath("//*[@role='menuitem'][normalize-space()='Delete']"), "the menu item Delete");
  await waitFor(async () => (await text("[data-testid=trash-dialog]"))?.includes(title), { what: title });
  await clickIn("trash-dialog", "Move to Trash");
}

test("moving a file to the trash through a link out of the project asks first; declined, the file stays", async () => {
  // A session beside the files, whose reply names a file through the link.
  await d.executeScript(`location.hash = "#/session-mode"`);
  await clickWhenReady(
    d,
    By.xpath("//button[normalize-space()='New Session' or normalize-space()='Create Session']"),
    "New Session",
  );
  await waitFor(async () => /#\/session-mode\/.+/.test(await d.getCurrentUrl()), { what: "the session page" });
  await d.executeScript(`location.hash = "#/file-mode"`);
  await clickWhenReady(d, By.css("button[aria-label='Show chat panel']"), "the chat toggle");
  const through = join(link(), "notes.txt");
  server.script("/chat/stream", [
    { write: event({ type: "text", data: `Look:\n\n\`\`\`path\n${through}\n\`\`\`\n` }) },
    { write: event({ type: "done" }) },
  ]);
  const composer = By.css("[data-testid=chat-side-panel] [role=textbox]");
  await clickWhenReady(d, composer, "the side panel's composer");
  await (await d.findElement(composer)).sendKeys("notes?", Key.ENTER);
  // The chip shows the file in the editor dialog, selected; closed, the file stays selected.
  await clickWhenReady(d, By.css(`[data-chat-output-path=${JSON.stringify(through)}]`), "the path chip");
  await clickWhenReady(d, By.xpath("//button[@title='Close']"), "Close");
  await closed("[data-file-editor]");

  // A file of the project added to the selection, and Delete on it: both go to the trash.
  const other = join(project(), "docs", "readme.txt");
  // The chip expanded docs, where the link is a row of its own.
  await d.actions().keyDown(Key.CONTROL).click(await row(other)).keyUp(Key.CONTROL).perform();
  await trash(other, "Move 2 files to trash?");

  const question = "[data-testid=leave-project-dialog]";
  await waitFor(async () => /Move to trash outside the project\?/.test(await text(question)), { what: "the question" });
  await screenshot(d, "files-trash-through-link");
  assert.match(await text(question), new RegExp(`notes\\.txt is reached through a link .* to ${notes().replaceAll(".", "\\.")}\\.`));
  await clickIn("leave-project-dialog", "Cancel");
  await closed(question);
  await closed("[data-testid=trash-dialog]");
  assert.equal(readFileSync(notes(), "utf8"), "mine");
  assert.equal(readFileSync(other, "utf8"), "read me");
  assert.deepEqual(trashed(), []);
});

test("the link itself goes to the trash as a link, asking nothing; the home keeps its files", async () => {
  await trash(link(), "Move file to trash?");
  await closed("[data-testid=trash-dialog]");
  await waitFor(() => !existsSync(link()) && trashed().includes("home-notes"), { what: "the link in the trash" });
  assert.equal(await exists("[data-testid=leave-project-dialog]"), false);
  assert.equal(lstatSync(join(home, ".local/share/Trash/files/home-notes")).isSymbolicLink(), true);
  assert.equal(readFileSync(notes(), "utf8"), "mine");
  await waitFor(async () => !(await exists(rowCss(link()))), { what: "the link's row gone" });
  await screenshot(d, "files-link-trashed");
});
