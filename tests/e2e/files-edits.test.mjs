// Unsaved edits on the Files screen in the real program: every way of leaving the file asks
// first (closing the window, quitting and restarting too), the code editor keeps what is typed in the file's one block, a save over a file that
// changed on disk asks, the editor dialog and the tree work from the keyboard, and a new file
// in a tree taller than its panel takes its name from the keyboard, not the chat.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  appendFileSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  renameSync,
  statSync,
  symlinkSync,
  unlinkSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  clickTrayItem,
  clickWhenReady,
  inPage,
  isAlive,
  newHome,
  openExtraWindow,
  pressKeys,
  screenshot,
  startApp,
  trayIcon,
  waitFor,
} from "./harness.mjs";
import { startChatServer } from "./fakes/chat-server.mjs";

let server;
let app;
let d;
let home;
const project = () => join(home, "project");
const file = (name) => join(project(), name);
const DISCARD = "You have unsaved changes. Do you want to discard them?";
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

// Starts the program in a new home on the Files screen of its project.
async function openProject({ trayHost = true } = {}) {
  home = newHome();
  mkdirSync(project(), { recursive: true });
  // Enough rows below the two files that the tree is taller than its panel; "untitled.md"
  // sorts after them all.
  for (let i = 0; i < 60; i++) writeFileSync(file(`p-${String(i).padStart(2, "0")}.txt`), `${i}`);
  writeFileSync(file("notes.txt"), "one");
  writeFileSync(file("code.ts"), "const a = 1;\n");
  // Two files that start with UTF-8's byte-order mark, and a markdown file.
  for (const name of ["bom.py", "bom.txt"]) writeFileSync(file(name), Buffer.concat([BOM, Buffer.from("print(1)\n")]));
  writeFileSync(file("a-doc.md"), "# Doc\n");
  // Below the numbered rows: a file with both kinds of line breaks, and one whose size changes.
  writeFileSync(file("p-mixed.txt"), "a\r\nb\nc\r\n");
  writeFileSync(file("p-size.txt"), "1234");
  app = await startApp({ home, trayHost, env: { CORVANE_LLM_SERVER_URL: server.url } });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
    what: "the page",
  });
  await d.executeScript(`location.hash = "#/file-mode"`);
  answer(`${project()}/`);
  await clickWhenReady(d, By.xpath("//button[normalize-space()='Select Folder']"), "Select Folder");
  await row(file("notes.txt"));
}

before(async () => {
  server = await startChatServer();
  await openProject();
});
after(async () => {
  if (app) await app.stop();
  if (server) await server.close();
});

const answer = (value) => appendFileSync(join(home, "dialogs", "answers.jsonl"), `${JSON.stringify(value)}\n`);
const rowCss = (path) => `[data-testid=file-tree-row][data-path=${JSON.stringify(path)}]`;
// The tree draws only the rows in view: a row scrolled away is looked for at
// the tree's start and its end in turn (the fixture's rows are at the top, a
// new file's row is at the bottom).
const row = (path) => {
  let end = false;
  return waitFor(
    async () => {
      const [found] = await d.findElements(By.css(rowCss(path)));
      if (found) return found;
      end = !end;
      await d.executeScript(
        "const b = document.querySelector('[data-testid=file-tree-body]'); if (b) b.scrollTop = arguments[0] ? b.scrollHeight : 0;",
        end,
      );
      return null;
    },
    { what: `the row of ${path}` },
  );
};
// The tree draws only the rows in view; the files used here are at its top.
const clickRow = (path) =>
  clickWhenReady(
    d,
    async () => {
      const found = await d.findElements(By.css(rowCss(path)));
      if (found.length > 0) return found[0];
      await d.executeScript("document.querySelector('[data-testid=file-tree-body]').scrollTop = 0");
      throw new Error(`no row of ${path} drawn yet`);
    },
    `the row of ${path}`,
  );
const text = (css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null`);
const exists = (css) => d.executeScript(`return !!document.querySelector(${JSON.stringify(css)})`);
const status = () => text("[data-testid=files-status]");
const activeIs = (css) =>
  d.executeScript(`return document.activeElement === document.querySelector(${JSON.stringify(css)})`);
const activeInside = (css) =>
  d.executeScript(`return !!document.querySelector(${JSON.stringify(css)})?.contains(document.activeElement)`);
const questions = () => {
  const log = join(home, "dialogs", "requests.jsonl");
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l))
    .filter((r) => r.operation === "ask");
};
const pressSave = () => d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
const dialogOpen = () => exists("[data-testid=file-editor-dialog]");

async function select(name) {
  await clickRow(file(name));
  await waitFor(async () => (await text("[data-testid=preview-card-name]")) === name, { what: `the card of ${name}` });
}
async function openDialog() {
  await clickWhenReady(d, By.css("[data-testid=preview-card-name]"), "the preview card");
  await waitFor(dialogOpen, { what: "the editor dialog" });
}
async function closeDialog() {
  await clickWhenReady(d, By.css("[data-testid=file-editor-dialog] button[title=Close]"), "Close");
  await waitFor(async () => !(await dialogOpen()), { what: "the dialog closed" });
}
const editor = () => waitFor(() => d.findElement(By.css("[data-testid=plain-text-editor]")), { what: "the text editor" });

test("a click on the tree's background asks before dropping unsaved edits; the default keeps them", async () => {
  await select("notes.txt");
  await openDialog();
  await (await editor()).sendKeys(Key.END, " edited");
  await closeDialog();

  const asked = questions().length;
  answer(false);
  const background = By.css("[data-testid=file-tree-empty-area]");
  await clickWhenReady(d, background, "the tree's background");
  await waitFor(() => questions().length === asked + 1, { what: "the discard question" });
  assert.deepEqual(questions().at(-1).args, { message: DISCARD, defaultButton: "cancel" });
  await waitFor(async () => (await (await row(file("notes.txt"))).getAttribute("aria-selected")) === "true", {
    what: "the file selected again",
  });
  assert.match(await text("[data-testid=text-preview]"), /one edited/);
  await screenshot(d, "edits-background-kept");

  answer(true);
  await clickWhenReady(d, background, "the tree's background");
  await waitFor(async () => (await text("[data-testid=file-selection-view]"))?.includes("Select a file or folder to view"), {
    what: "nothing shown",
  });
  assert.equal(readFileSync(file("notes.txt"), "utf8"), "one");
});

test("the code editor keeps Arrow Down and Enter at the end in its block, and saves what is typed there", async () => {
  await select("code.ts");
  await openDialog();
  const code = await waitFor(() => d.findElement(By.css("[data-testid=code-editor]")), { what: "the code editor" });
  await code.click();
  await code.sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.END, Key.ARROW_DOWN, Key.ENTER, Key.ENTER, Key.ENTER, "tail();");
  await waitFor(async () => (await text("[data-testid=code-editor]"))?.endsWith("tail();"), { what: "the typed text" });
  assert.equal(await d.executeScript("return document.querySelector('[data-testid=code-editor]').children.length"), 1);
  await pressSave();
  await waitFor(() => readFileSync(file("code.ts"), "utf8") === "const a = 1;\n\n\n\ntail();", { what: "the saved text" });
  assert.equal(await exists("[data-testid=file-editor-dialog] button[title=Close] ~ button"), false);
  await screenshot(d, "edits-code-block-saved");
  await closeDialog();
});

test("a save over a file changed on disk asks to overwrite or reload", async () => {
  await select("notes.txt");
  await openDialog();
  await (await editor()).sendKeys(Key.END, " mine");
  writeFileSync(file("notes.txt"), "theirs");
  await pressSave();
  // The question's text counts once it is shown, not while the dialog is still opening.
  await waitFor(async () => /The file changed on disk since you opened it/.test(await text("[data-testid=overwrite-dialog]")), {
    what: "the overwrite question",
  });
  await screenshot(d, "edits-changed-on-disk");
  await clickWhenReady(d, By.xpath("//*[@data-testid='overwrite-dialog']//button[normalize-space()='Reload']"), "Reload");
  await waitFor(async () => (await (await editor()).getAttribute("value")) === "theirs", { what: "the text read again" });
  assert.equal(readFileSync(file("notes.txt"), "utf8"), "theirs");

  await (await editor()).sendKeys(Key.END, " and mine");
  writeFileSync(file("notes.txt"), "third version");
  await pressSave();
  await clickWhenReady(d, By.xpath("//*[@data-testid='overwrite-dialog']//button[normalize-space()='Overwrite']"), "Overwrite");
  // The status says so only for a while; what counts is the file.
  await waitFor(() => readFileSync(file("notes.txt"), "utf8") === "theirs and mine", { what: "the overwriting save" });

  // Its own save is no change on disk: the next save asks nothing and writes.
  await waitFor(async () => !(await exists("[data-testid=overwrite-dialog]")), { what: "the question closed" });
  await (await editor()).sendKeys("!");
  await pressSave();
  await waitFor(() => readFileSync(file("notes.txt"), "utf8") === "theirs and mine!", { what: "the second save" });
  await closeDialog();
});

const leaveDialog = "[data-testid=leave-project-dialog]";
const clickIn = (dialog, label) =>
  clickWhenReady(d, By.xpath(`//*[@data-testid='${dialog}']//button[normalize-space()='${label}']`), label);
async function leaveQuestion(shot) {
  await waitFor(async () => /Save outside the project\?/.test(await text(leaveDialog)), { what: "the question" });
  if (shot) await screenshot(d, shot);
  return text(leaveDialog);
}
const closed = (css) => waitFor(async () => !(await exists(css)), { what: `${css} closed` });

test("a save through a link planted in the project to a file outside asks first; declined, nothing changes", async () => {
  // Something other than the person left a link in the project, to a file of the home folder.
  const victim = join(home, "victim.txt");
  writeFileSync(victim, "HELLO");
  symlinkSync(victim, file("a-link.txt"));
  await row(file("a-link.txt"));
  await select("a-link.txt");
  await openDialog();
  await waitFor(async () => (await (await editor()).getAttribute("value")) === "HELLO", { what: "the text read" });
  await (await editor()).sendKeys(Key.END, " mine");

  await pressSave();
  assert.match(await leaveQuestion("edits-save-leaves-project"), new RegExp(`a-link\\.txt.*${victim.replaceAll(".", "\\.")}`));
  await clickIn("leave-project-dialog", "Cancel");
  await closed(leaveDialog);
  assert.equal(readFileSync(victim, "utf8"), "HELLO");
  assert.equal(lstatSync(file("a-link.txt")).isSymbolicLink(), true);
  assert.equal(await (await editor()).getAttribute("value"), "HELLO mine");

  // Agreed, the save goes where the link leads.
  await pressSave();
  await leaveQuestion();
  await clickIn("leave-project-dialog", "Save outside the project");
  await waitFor(() => readFileSync(victim, "utf8") === "HELLO mine", { what: "the agreed save" });
  await closed(leaveDialog);
  assert.equal(lstatSync(file("a-link.txt")).isSymbolicLink(), true);
  await closeDialog();
});

test("a link swapped in after the file was opened, alike in size and time, is a change on disk and is not followed unasked", async () => {
  const when = new Date("2026-01-02T03:04:05Z");
  writeFileSync(file("a-swap.txt"), "hello");
  utimesSync(file("a-swap.txt"), when, when);
  await row(file("a-swap.txt"));
  await select("a-swap.txt");
  await openDialog();
  await waitFor(async () => (await (await editor()).getAttribute("value")) === "hello", { what: "the text read" });
  await (await editor()).sendKeys(Key.END, " mine");

  // The file is moved aside and a link takes its name, to a file of the same size and time.
  const victim = join(home, "victim-2.txt");
  writeFileSync(victim, "HELLO");
  utimesSync(victim, when, when);
  renameSync(file("a-swap.txt"), file("a-swap-read.txt"));
  symlinkSync(victim, file("a-swap.txt"));

  await pressSave();
  await waitFor(async () => /The file changed on disk since you opened it/.test(await text("[data-testid=overwrite-dialog]")), {
    what: "the overwrite question",
  });
  await screenshot(d, "edits-swapped-link-changed-on-disk");
  await clickIn("overwrite-dialog", "Cancel");
  await closed("[data-testid=overwrite-dialog]");
  assert.equal(readFileSync(victim, "utf8"), "HELLO");

  // Overwriting asks again before leaving the project; declined, nothing changes anywhere.
  await pressSave();
  await clickIn("overwrite-dialog", "Overwrite");
  await leaveQuestion();
  await clickIn("leave-project-dialog", "Cancel");
  await closed(leaveDialog);
  assert.equal(readFileSync(victim, "utf8"), "HELLO");
  assert.equal(readFileSync(file("a-swap-read.txt"), "utf8"), "hello");
  assert.equal(statSync(victim).mtime.getTime(), when.getTime());

  // Drop the edits for the tests that follow.
  await pressSave();
  await clickIn("overwrite-dialog", "Reload");
  await waitFor(async () => (await (await editor()).getAttribute("value")) === "HELLO", { what: "the text read again" });
  await closeDialog();
});

test("the tree and the editor dialog work from the keyboard; Escape asks before dropping edits", async () => {
  await select("code.ts");
  await (await row(file("code.ts"))).sendKeys(Key.ARROW_DOWN);
  await waitFor(
    () => d.executeScript(`return document.activeElement?.dataset.path === ${JSON.stringify(file("notes.txt"))}`),
    { what: "the next row focused" },
  );
  await d.actions().sendKeys(Key.ENTER).perform();
  await waitFor(dialogOpen, { what: "the dialog opened by Enter" });
  assert.equal(await text("[data-testid=file-editor-dialog] h2"), "notes.txt");
  await waitFor(() => activeInside("[data-testid=file-editor-dialog]"), { what: "the focus in the dialog" });
  for (let i = 0; i < 6; i++) {
    await d.actions().sendKeys(Key.TAB).perform();
    assert.ok(await activeInside("[data-testid=file-editor-dialog]"), `focus left the dialog after ${i + 1} Tab`);
  }
  await screenshot(d, "edits-dialog-keyboard");

  await (await editor()).sendKeys(Key.END, " typed");
  const asked = questions().length;
  answer(false);
  await d.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(() => questions().length === asked + 1, { what: "the discard question" });
  assert.ok(await dialogOpen());
  assert.match(await (await editor()).getAttribute("value"), / typed$/);

  answer(true);
  await (await editor()).sendKeys(Key.ESCAPE);
  await waitFor(async () => !(await dialogOpen()), { what: "the dialog closed" });
  await waitFor(async () => (await text("[data-testid=text-preview]")) === "theirs and mine!", { what: "the file's text" });
  assert.equal(readFileSync(file("notes.txt"), "utf8"), "theirs and mine!");
});

test("a new file below the visible rows is scrolled to and named from the keyboard, not sent to the chat", async () => {
  await clickWhenReady(d, By.css("[data-testid=file-tree-empty-area]"), "the tree's background");
  await d.executeScript("document.querySelector('[data-testid=file-tree-body]').scrollTop = 0");
  await d.executeScript("document.querySelector(\"button[aria-label='New file']\").click()");
  const box = await waitFor(() => d.findElement(By.css("[data-testid=rename-box]")), { what: "the rename box" });
  await waitFor(async () => (await d.executeScript("return document.activeElement?.dataset.testid")) === "rename-box", {
    what: "the rename box focused",
  });
  assert.equal(await box.isDisplayed(), true);
  await screenshot(d, "edits-new-file-scrolled");
  await d.actions().sendKeys("typed-name.md", Key.ENTER).perform();
  await waitFor(() => existsSync(file("typed-name.md")), { what: "the named file" });
  assert.equal(existsSync(file("untitled.md")), false);
  assert.deepEqual(
    server.requests.filter((r) => r.method !== "OPTIONS").map((r) => r.path),
    [],
  );
  await row(file("typed-name.md"));
});

test("a shown file removed on disk leaves the view", async () => {
  await select("code.ts");
  await waitFor(async () => (await text("[data-testid=text-preview]"))?.startsWith("const a = 1;"), { what: "the preview" });
  unlinkSync(file("code.ts"));
  await waitFor(async () => (await text("[data-testid=file-selection-view]"))?.includes("Select a file or folder to view"), {
    what: "the view left",
  });
  assert.equal(await exists(rowCss(file("code.ts"))), false);
  await screenshot(d, "edits-removed-file-left");
});

test("a file with a byte-order mark, opened from its card, takes keys at its start and keeps the mark first", async () => {
  for (const [name, editorCss] of [
    ["bom.py", "[data-testid=code-editor]"],
    ["bom.txt", "[data-testid=plain-text-editor]"],
  ]) {
    await select(name);
    await openDialog();
    // The keyboard is in the text at once: no click into it.
    await waitFor(() => activeIs(editorCss), { what: `the focus in the text of ${name}` });
    pressKeys("ctrl+Home");
    pressKeys("X");
    pressKeys("ctrl+s");
    const expected = Buffer.concat([BOM, Buffer.from("Xprint(1)\n")]);
    await waitFor(() => readFileSync(file(name)).equals(expected), { what: `the saved bytes of ${name}` });
    await screenshot(d, `edits-bom-saved-${name.replace(".", "-")}`);
    await closeDialog();
    // The focus goes back to the card that opened the dialog.
    await waitFor(() => activeIs("[data-testid=preview-card]"), { what: "the focus back on the card" });
  }
});

test("the markdown editor saves on Ctrl+S after Split; a cancelled overwrite question gives the focus back to the text", async () => {
  await select("a-doc.md");
  await openDialog();
  const area = "[data-testid=markdown-editor]";
  await waitFor(() => activeIs(area), { what: "the focus in the text" });
  pressKeys("ctrl+End");
  pressKeys("exclam");
  await clickWhenReady(d, By.xpath("//*[@role='tab'][normalize-space()='Split']"), "Split");
  await waitFor(() => exists("[data-testid=markdown-preview]"), { what: "the split view" });
  pressKeys("ctrl+s");
  await waitFor(() => readFileSync(file("a-doc.md"), "utf8") === "# Doc\n!", { what: "the save after Split" });
  await screenshot(d, "edits-markdown-split-saved");

  await clickWhenReady(d, By.css(area), "the text");
  pressKeys("ctrl+End");
  pressKeys("question");
  writeFileSync(file("a-doc.md"), "theirs");
  pressKeys("ctrl+s");
  await waitFor(async () => /The file changed on disk/.test(await text("[data-testid=overwrite-dialog]")), {
    what: "the overwrite question",
  });
  await clickWhenReady(d, By.xpath("//*[@data-testid='overwrite-dialog']//button[normalize-space()='Cancel']"), "Cancel");
  await waitFor(async () => !(await exists("[data-testid=overwrite-dialog]")), { what: "the question closed" });
  await waitFor(() => activeIs(area), { what: "the focus back in the text" });
  assert.equal(readFileSync(file("a-doc.md"), "utf8"), "theirs");

  // Drop the edits for the tests that follow.
  pressKeys("ctrl+s");
  await clickWhenReady(d, By.xpath("//*[@data-testid='overwrite-dialog']//button[normalize-space()='Reload']"), "Reload");
  await waitFor(async () => (await (await d.findElement(By.css(area))).getAttribute("value")) === "theirs", {
    what: "the text read again",
  });
  await waitFor(() => activeInside("[data-testid=file-editor-dialog]"), { what: "the focus in the dialog" });
  await closeDialog();
});

// Selects a file whose row is at the tree's end.
async function selectAtEnd(name) {
  await clickWhenReady(
    d,
    async () => {
      const [found] = await d.findElements(By.css(rowCss(file(name))));
      if (found) return found;
      await d.executeScript("const b = document.querySelector('[data-testid=file-tree-body]'); b.scrollTop = b.scrollHeight");
      throw new Error(`no row of ${name} drawn yet`);
    },
    `the row of ${name}`,
  );
  await waitFor(async () => (await text("[data-testid=preview-card-name]")) === name, { what: `the card of ${name}` });
}

test("a save keeps the line break of every line not edited; a new line takes the file's usual one", async () => {
  await selectAtEnd("p-mixed.txt");
  await openDialog();
  await waitFor(() => activeIs("[data-testid=plain-text-editor]"), { what: "the focus in the text" });
  pressKeys("ctrl+End");
  pressKeys("d");
  pressKeys("Return");
  await waitFor(async () => (await (await editor()).getAttribute("value")) === "a\nb\nc\nd\n", { what: "the typed line" });
  pressKeys("ctrl+s");
  await waitFor(() => readFileSync(file("p-mixed.txt"), "utf8") === "a\r\nb\nc\r\nd\r\n", { what: "the saved breaks" });
  await screenshot(d, "edits-mixed-breaks-saved");
  await closeDialog();
});

test("the size under the preview follows the file on disk", async () => {
  await selectAtEnd("p-size.txt");
  await waitFor(async () => (await text("[data-testid=text-preview]")) === "1234", { what: "the preview" });
  await waitFor(async () => (await text("[data-testid=preview-size]")) === "4 Bytes", { what: "the size" });
  writeFileSync(file("p-size.txt"), `${"x".repeat(100)}\n`);
  await waitFor(async () => (await text("[data-testid=text-preview]"))?.startsWith("xxxx"), { what: "the new text" });
  await waitFor(async () => (await text("[data-testid=preview-size]")) === "101 Bytes", { what: "the new size" });
  await screenshot(d, "edits-size-follows-disk");
});

// Opens ⋯ and picks Change Folder.
async function changeFolder() {
  await clickWhenReady(d, By.css("button[aria-label='More options']"), "More options");
  await clickWhenReady(d, By.xpath("//*[@role='menuitem'][normalize-space()='Change Folder']"), "Change Folder");
}
const folderDialogs = () => {
  const log = join(home, "dialogs", "requests.jsonl");
  if (!existsSync(log)) return 0;
  return readFileSync(log, "utf8").split("\n").filter((l) => l.includes('"operation":"open"')).length;
};

test("⋯ → Change Folder with unsaved edits asks first: kept, nothing changes; dropped, the new folder shows alone", async () => {
  const other = join(home, "other");
  mkdirSync(other, { recursive: true });
  writeFileSync(join(other, "elsewhere.txt"), "x");
  const saved = await editNotes();
  const asked = questions().length;
  const opened = folderDialogs();
  answer(false);
  await changeFolder();
  await waitFor(() => questions().length === asked + 1, { what: "the discard question" });
  assert.deepEqual(questions().at(-1).args, { message: DISCARD, defaultButton: "cancel" });
  await waitFor(async () => (await text("[data-testid=text-preview]")) === `${saved} unsaved`, { what: "the edits kept" });
  assert.equal(folderDialogs(), opened);
  await row(file("notes.txt"));
  await screenshot(d, "edits-change-folder-kept");

  answer(true);
  answer(`${other}/`);
  await changeFolder();
  await row(join(other, "elsewhere.txt"));
  await waitFor(async () => (await text("[data-testid=file-selection-view]"))?.includes("Select a file or folder to view"), {
    what: "no file shown",
  });
  assert.equal(await exists(rowCss(file("notes.txt"))), false);
  assert.equal(readFileSync(file("notes.txt"), "utf8"), saved);
  await screenshot(d, "edits-change-folder-dropped");

  // Back to the project for the tests that follow: nothing to ask now.
  answer(`${project()}/`);
  await changeFolder();
  await row(file("notes.txt"));
  assert.equal(questions().length, asked + 2);
});

// Opens ⋯ → Settings, types `folder` into Project folder and saves.
async function saveInSettings(folder) {
  await clickWhenReady(d, By.css("button[aria-label='More options']"), "More options");
  await clickWhenReady(d, By.xpath("//*[@role='menuitem'][normalize-space()='Settings']"), "Settings");
  await clickWhenReady(d, By.id("settings-project-folder"), "the folder field");
  const field = await d.findElement(By.id("settings-project-folder"));
  // Put in as a paste would: what this asks about is the folder saved, not the typing.
  await d.executeScript(
    `const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     set.call(arguments[0], arguments[1]);
     arguments[0].dispatchEvent(new Event("input", { bubbles: true }));`,
    field,
    folder,
  );
  await waitFor(async () => (await field.getAttribute("value")) === folder, { what: "the folder in the field" });
  await clickWhenReady(d, By.xpath("//button[normalize-space()='Save']"), "Save");
}
const toFiles = () => d.executeScript(`location.hash = "#/file-mode"`);
const nothingShown = () =>
  waitFor(async () => (await text("[data-testid=file-selection-view]"))?.includes("Select a file or folder to view"), {
    what: "no file shown",
  });

test("Settings → Project folder → Save with unsaved edits asks first: kept, nothing changes; dropped, the new folder shows alone", async () => {
  const other = join(home, "other");
  const saved = await editNotes();
  const asked = questions().length;
  answer(false);
  await saveInSettings(other);
  await waitFor(() => questions().length === asked + 1, { what: "the discard question" });
  assert.deepEqual(questions().at(-1).args, { message: DISCARD, defaultButton: "cancel" });
  await waitFor(async () => (await d.findElements(By.xpath("//button[normalize-space()='Save']"))).length === 1, {
    what: "the Save button back",
  });
  await screenshot(d, "edits-settings-kept");
  await toFiles();
  await waitFor(async () => (await text("[data-testid=text-preview]")) === `${saved} unsaved`, { what: "the edits kept" });
  await row(file("notes.txt"));

  answer(true);
  await saveInSettings(other);
  await waitFor(async () => (await d.findElements(By.xpath("//button[normalize-space()='Saved!']"))).length === 1, {
    what: "Saved!",
  });
  await toFiles();
  await row(join(other, "elsewhere.txt"));
  await nothingShown();
  assert.equal(await exists(rowCss(file("notes.txt"))), false);
  assert.equal(readFileSync(file("notes.txt"), "utf8"), saved);
  await screenshot(d, "edits-settings-dropped");

  // Back to the project: nothing to ask now.
  await saveInSettings(project());
  await toFiles();
  await row(file("notes.txt"));
  assert.equal(questions().length, asked + 2);
});

test("Settings refuses a folder that does not exist, says so and creates nothing", async () => {
  const missing = join(home, "no-such", "project");
  await saveInSettings(missing);
  await waitFor(
    async () => (await text("[role=alert]")) === `The folder "${missing}" does not exist. Choose an existing folder.`,
    { what: "the refusal" },
  );
  await screenshot(d, "settings-missing-folder");
  await toFiles();
  await row(file("notes.txt"));
  assert.equal(existsSync(join(home, "no-such")), false);
});

test("a recent folder chosen in the tray with unsaved edits asks first: kept, nothing changes; dropped, it shows alone", async () => {
  const other = join(home, "other");
  const tray = await waitFor(() => trayIcon(app), { what: "the tray icon" });
  // The menu lists the recent folders once the window has reported them.
  const chooseInTray = (label) =>
    waitFor(
      () => {
        try {
          clickTrayItem(tray, label);
          return true;
        } catch {
          return false;
        }
      },
      { what: `the tray's ${label}` },
    );
  const saved = await editNotes();
  const asked = questions().length;
  answer(false);
  await chooseInTray("other");
  await waitFor(() => questions().length === asked + 1, { what: "the discard question" });
  assert.deepEqual(questions().at(-1).args, { message: DISCARD, defaultButton: "cancel" });
  await waitFor(async () => (await text("[data-testid=text-preview]")) === `${saved} unsaved`, { what: "the edits kept" });
  await row(file("notes.txt"));
  await screenshot(d, "edits-tray-folder-kept");

  answer(true);
  await chooseInTray("other");
  await row(join(other, "elsewhere.txt"));
  await nothingShown();
  assert.equal(readFileSync(file("notes.txt"), "utf8"), saved);
  await screenshot(d, "edits-tray-folder-dropped");

  await chooseInTray("project");
  await row(file("notes.txt"));
  assert.equal(questions().length, asked + 2);
});

// Leaves notes.txt with unsaved edits, the editor dialog closed; returns its text on disk.
async function editNotes() {
  const saved = readFileSync(file("notes.txt"), "utf8");
  await select("notes.txt");
  await openDialog();
  await (await editor()).sendKeys(Key.END, " unsaved");
  await closeDialog();
  assert.equal(await text("[data-testid=text-preview]"), `${saved} unsaved`);
  return saved;
}

// Tries `close` with unsaved edits and answers the discard question: kept, the program goes on
// with them; dropped, it ends.
async function closeAnswering(saved, discard, close, shot) {
  const pid = app.pid;
  const asked = questions().length;
  answer(discard);
  await close();
  await waitFor(() => questions().length === asked + 1, { what: "the discard question" });
  assert.deepEqual(questions().at(-1).args, { message: DISCARD, defaultButton: "cancel" });
  if (discard) {
    await waitFor(() => !isAlive(pid), { what: "the program to end" });
    assert.equal(readFileSync(file("notes.txt"), "utf8"), saved);
    return;
  }
  await waitFor(async () => (await text("[data-testid=text-preview]")) === `${saved} unsaved`, { what: "the edits kept" });
  assert.ok(isAlive(pid));
  if (shot) await screenshot(d, shot);
}

test("closing an extra window with unsaved edits asks first: kept, it stays; dropped, it closes", async () => {
  const main = await openExtraWindow(d);
  await d.executeScript(`location.hash = "#/file-mode"`);
  // The new window shows the project, or asks for a folder first.
  const selectFolder = By.xpath("//button[normalize-space()='Select Folder']");
  const opened = await waitFor(
    async () => ((await exists(rowCss(file("notes.txt")))) ? "tree" : (await d.findElements(selectFolder)).length > 0 && "ask"),
    { what: "the extra window's Files screen" },
  );
  if (opened === "ask") {
    answer(`${project()}/`);
    await clickWhenReady(d, selectFolder, "Select Folder");
  }
  const saved = await editNotes();
  const closeExtra = async () => pressKeys("ctrl+w");
  await closeAnswering(saved, false, closeExtra, "edits-extra-window-kept");
  assert.equal((await d.getAllWindowHandles()).length, 2);

  const asked = questions().length;
  answer(true);
  await closeExtra();
  await waitFor(async () => (await d.getAllWindowHandles()).length === 1, { what: "the extra window closed" });
  assert.equal(questions().length, asked + 1);
  assert.ok(isAlive(app.pid));
  await d.switchTo().window(main);
});

test("Quit, the tray's Quit and a restart with unsaved edits ask first: kept, the program stays; dropped, it quits", async () => {
  const saved = await editNotes();
  await closeAnswering(saved, false, async () => pressKeys("ctrl+q"), "edits-quit-kept");
  const tray = await waitFor(() => trayIcon(app), { what: "the tray icon" });
  await closeAnswering(saved, false, async () => clickTrayItem(tray, "Quit"), "edits-tray-quit-kept");
  await closeAnswering(saved, false, async () => {
    const restart = await inPage(d, "await platform.shellProcess.relaunch()");
    assert.match(restart.error, /the restart was cancelled to keep unsaved edits/);
  });
  await closeAnswering(saved, true, async () => pressKeys("ctrl+q"));
});

test("without a tray, closing the window with unsaved edits asks first, from the menu and the window", async () => {
  await app.stop();
  await openProject({ trayHost: false });
  const saved = await editNotes();
  await closeAnswering(saved, false, async () => pressKeys("ctrl+w"), "edits-close-window-kept");
  await closeAnswering(saved, true, () => d.close());
});
