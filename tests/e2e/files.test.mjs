// The Files screen in the real program: choosing the folder, the tree, new files and
// folders, renames, the trash, changes on disk, the desktop opener, dragging a row into
// the chat beside the file, and path chips of a chat reply.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { click, clickWhenReady, newHome, screenshot, startApp, waitFor } from "./harness.mjs";
import { event, startChatServer } from "./fakes/chat-server.mjs";

let server;
let app;
let d;
let home;
const project = () => join(home, "project");

before(async () => {
  server = await startChatServer();
  home = newHome();
  mkdirSync(join(project(), "a"), { recursive: true });
  for (const name of ["one.txt", "three.txt", "two.txt"]) writeFileSync(join(project(), "a", name), `${name}\n`);
  writeFileSync(join(project(), "b.md"), "# b\n");
  app = await startApp({ home, env: { CORVANE_LLM_SERVER_URL: server.url } });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
    what: "the page",
  });
});
after(async () => {
  if (app) await app.stop();
  if (server) await server.close();
});

const go = (hash) => d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
const row = (path) =>
  waitFor(() => d.findElement(By.css(`[data-testid=file-tree-row][data-path=${JSON.stringify(path)}]`)), {
    what: `the row of ${path}`,
  });
const rowPaths = () =>
  d.executeScript("return [...document.querySelectorAll('[data-testid=file-tree-row]')].map((r) => r.dataset.path)");
const status = () =>
  d.executeScript("const s = document.querySelector('[data-testid=files-status]'); return s ? s.textContent : ''");
const jsClick = (css) => d.executeScript(`document.querySelector(${JSON.stringify(css)}).click()`);
const menuItem = (text) =>
  waitFor(() => d.findElement(By.xpath(`//*[@role='menuitem'][normalize-space()=${JSON.stringify(text)}]`)), {
    what: `the menu item ${text}`,
  });
const button = (text) =>
  waitFor(() => d.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`)), { what: text });
const rowCss = (path) => `[data-testid=file-tree-row][data-path=${JSON.stringify(path)}]`;
const clickRow = (path) => clickWhenReady(d, By.css(rowCss(path)), `the row of ${path}`);
const clickButton = (text) =>
  clickWhenReady(d, By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`), text);
const clickMenuItem = (text) =>
  clickWhenReady(d, By.xpath(`//*[@role='menuitem'][normalize-space()=${JSON.stringify(text)}]`), `the menu item ${text}`);
const trashed = () => {
  const dir = join(home, ".local/share/Trash/files");
  return existsSync(dir) ? readdirSync(dir).sort() : [];
};
const opened = () => {
  const log = join(home, "opened.log");
  return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
};

// The transcript may redraw the reply while it finishes: find the chip again until a click lands.
const clickChip = (path) =>
  waitFor(
    async () => {
      try {
        await click(() => d.findElement(By.css(`[data-chat-output-path=${JSON.stringify(path)}]`)));
        return true;
      } catch {
        return false;
      }
    },
    { what: `the chip of ${path}` },
  );

async function rename(to) {
  const box = await waitFor(() => d.findElement(By.css("[data-testid=rename-box]")), { what: "the rename box" });
  await waitFor(async () => (await d.executeScript("return document.activeElement?.dataset.testid")) === "rename-box", {
    what: "the rename box focused",
  });
  // The name is selected when the box opens: typing replaces it.
  await box.sendKeys(to, Key.ENTER);
}

test("choose the folder, create, rename, make a folder and move a selection to the trash", async () => {
  await go("#/file-mode");
  const empty = await waitFor(() => d.findElement(By.css("[data-testid=files-empty]")), { what: "the empty screen" });
  assert.match(await empty.getText(), /No folder selected/);
  await screenshot(d, "files-empty");
  appendFileSync(join(home, "dialogs", "answers.jsonl"), `${JSON.stringify(project() + "/")}\n`);
  await clickButton("Select Folder");
  await row(join(project(), "b.md"));
  // The program's own storage folder shows too.
  assert.deepEqual(
    (await rowPaths()).filter((p) => !p.endsWith("/.corvane")),
    [join(project(), "a"), join(project(), "b.md")],
  );

  await clickRow(join(project(), "a"));
  await row(join(project(), "a", "one.txt"));

  // The folder a is selected: the new file goes there, born in rename mode.
  await jsClick("button[aria-label='New file']");
  await rename("notes.md");
  await waitFor(() => existsSync(join(project(), "a", "notes.md")), { what: "the renamed file" });
  assert.equal(existsSync(join(project(), "a", "untitled.md")), false);
  await row(join(project(), "a", "notes.md"));

  await jsClick("button[aria-label='New folder']");
  const field = await waitFor(() => d.findElement(By.css("#new-folder-name")), { what: "the folder name field" });
  assert.equal(await field.getAttribute("value"), "New folder");
  // Selected on opening: typing replaces it.
  await field.sendKeys("  docs  ");
  await clickButton("Create");
  await waitFor(() => existsSync(join(project(), "a", "docs")), { what: "the new folder" });
  await row(join(project(), "a", "docs"));
  await waitFor(async () => (await d.findElements(By.css("[role=dialog]"))).length === 0, { what: "the dialog closed" });

  // A range of three files, then Delete on one of them.
  const files = ["one.txt", "three.txt", "two.txt"].map((n) => join(project(), "a", n));
  await clickRow(files[0]);
  await d.actions().keyDown(Key.SHIFT).click(await row(files[2])).keyUp(Key.SHIFT).perform();
  await d.actions().contextClick(await row(files[1])).perform();
  // The tree's one menu, opened for the row under the pointer: a file's items.
  await waitFor(() => d.findElement(By.xpath("//*[@role='menuitem'][normalize-space()='Open file']")), {
    what: "the row's menu",
  });
  assert.equal((await d.findElements(By.xpath("//*[@role='menuitem'][normalize-space()='New folder']"))).length, 0);
  await screenshot(d, "files-row-menu");
  await clickMenuItem("Delete");
  await waitFor(
    () => d.executeScript("return document.querySelector('[data-testid=trash-dialog]')?.textContent.includes('Move 3 files to trash?')"),
    { what: "the trash dialog for three files" },
  );
  await screenshot(d, "files-trash-dialog");
  await clickButton("Move to Trash");
  await waitFor(async () => !(await rowPaths()).includes(files[1]), { what: "the tree refreshed" });
  assert.deepEqual(trashed(), ["one.txt", "three.txt", "two.txt"]);
  assert.deepEqual(
    (await rowPaths()).filter((p) => p.startsWith(join(project(), "a") + "/")),
    [join(project(), "a", "docs"), join(project(), "a", "notes.md")],
  );
  await screenshot(d, "files-tree");
});

test("a file made outside the program shows up; a rename onto a sibling is refused", async () => {
  writeFileSync(join(project(), "from-outside.txt"), "hello\n");
  await row(join(project(), "from-outside.txt"));

  await d.actions().contextClick(await d.findElement(By.css("[data-testid=file-tree-empty-area]"))).perform();
  await clickMenuItem("New file");
  await row(join(project(), "untitled.md"));
  await rename("b.md");
  await waitFor(async () => (await status()) === 'A file named "b.md" already exists.', { what: "the refusal" });
  assert.ok(await d.findElement(By.css("[data-testid=rename-box]")).isDisplayed());
  await screenshot(d, "files-rename-refused");
  await d.findElement(By.css("[data-testid=rename-box]")).sendKeys(Key.ESCAPE);
  await waitFor(async () => (await d.findElements(By.css("[data-testid=rename-box]"))).length === 0, {
    what: "rename mode ended",
  });
  assert.equal(readFileSync(join(project(), "b.md"), "utf8"), "# b\n");
});

test("Open file and the file manager item reach the desktop opener", async () => {
  const file = join(project(), "b.md");
  await d.actions().contextClick(await row(file)).perform();
  await clickMenuItem("Open file");
  await waitFor(() => opened().includes(file), { what: "the file handed to the opener" });
  await d.actions().contextClick(await row(file)).perform();
  await clickMenuItem("Open in file manager");
  await waitFor(() => opened().length === 2, { what: "the folder handed to the opener" });
  assert.equal(opened()[1], project());
});

test("a row dragged into the side chat becomes a mention; a reply's path chips open in the tree", async () => {
  // A session to show beside the files.
  await go("#/session-mode");
  await clickWhenReady(
    d,
    By.xpath("//button[normalize-space()='New Session' or normalize-space()='Create Session']"),
    "New Session",
  );
  await waitFor(async () => /#\/session-mode\/.+/.test(await d.getCurrentUrl()), { what: "the session page" });
  await go("#/file-mode");
  await clickWhenReady(d, By.css("button[aria-label='Show chat panel']"), "the chat toggle");
  const frame = await waitFor(() => d.findElement(By.css("[data-testid=chat-side-panel] [data-testid=composer-frame]")), {
    what: "the side panel's composer",
  });

  const folder = join(project(), "a");
  await d.executeScript(
    `const [row, target] = arguments;
     const data = new DataTransfer();
     row.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true, dataTransfer: data }));
     target.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data }));
     target.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));`,
    await row(folder),
    frame,
  );
  const token = await waitFor(
    () => d.executeScript("const m = document.querySelector('[data-testid=chat-side-panel] [data-type=mention]'); return m && m.dataset.id"),
    { what: "the mention chip" },
  );
  assert.match(token, /"path":/);
  assert.ok(token.includes(JSON.stringify(folder).slice(1, -1)));
  assert.match(token, /"isDirectory":true/);
  assert.match(token, /"name":"a"/);
  await screenshot(d, "files-side-chat-drop");

  const inside = join(project(), "a", "docs", "deep.txt");
  writeFileSync(inside, "deep\n");
  const outside = `${project()}/../etc/passwd`;
  server.script("/chat/stream", [
    { write: event({ type: "text", data: `Made it:\n\n\`\`\`path\n${inside}\n\`\`\`\n\nAnd:\n\n\`\`\`path\n${outside}\n\`\`\`\n` }) },
    { write: event({ type: "done" }) },
  ]);
  await clickWhenReady(d, By.css("[data-testid=chat-side-panel] [role=textbox]"), "the side panel's composer");
  const box = await d.findElement(By.css("[data-testid=chat-side-panel] [role=textbox]"));
  await box.sendKeys(" look", Key.ENTER);
  // docs is collapsed: the chip expands its folders and selects the file.
  await clickChip(inside);
  await row(inside);
  await waitFor(async () => (await (await row(inside)).getAttribute("aria-selected")) === "true", {
    what: "the file selected",
  });
  // The file opens in the editor dialog, as a file card would.
  await waitFor(() => d.findElement(By.xpath("//button[@title='Close']")), { what: "the editor dialog" });
  await screenshot(d, "files-path-chip");
  await clickWhenReady(d, By.xpath("//button[@title='Close']"), "Close");
  await waitFor(async () => (await d.findElements(By.xpath("//button[@title='Close']"))).length === 0, {
    what: "the dialog closed",
  });
  await clickChip(outside);
  await waitFor(async () => (await status()) === "That path is outside your current folder.", {
    what: "the outside refusal",
  });
});

test("a folder picked by its grid card, then opened in the tree, shows its entries in the grid", async () => {
  const outer = join(project(), "nest");
  const inner = join(outer, "inner");
  mkdirSync(inner, { recursive: true });
  for (const name of ["x.txt", "y.txt"]) writeFileSync(join(inner, name), "");
  const header = () =>
    d.executeScript("return document.querySelector('[data-testid=selection-grid-header]')?.textContent ?? null");
  await clickRow(outer);
  await clickWhenReady(d, By.css(`[data-testid=file-grid-card][data-path=${JSON.stringify(inner)}]`), "the card of inner");
  await waitFor(async () => (await header()) === "0 items", { what: "the unlisted folder's grid" });
  await clickRow(inner);
  await row(join(inner, "x.txt"));
  await waitFor(async () => (await header()) === "2 items", { what: "the listed folder's grid" });
  await screenshot(d, "files-folder-listed-grid");
});
