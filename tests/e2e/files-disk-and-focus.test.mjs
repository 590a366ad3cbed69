// The Files screen in the real program, at the edges of the disk and the keyboard: files of the
// longest names save, a project folder moved away while shown empties the screen and comes back
// with it, Escape gives the focus back to what opened a dialog, New Session leaves the keyboard
// in the message box, and Ctrl+S saves every key typed before it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { clickWhenReady, newHome, pressKeys, screenshot, startApp, waitFor } from "./harness.mjs";
import { startChatServer } from "./fakes/chat-server.mjs";

let server;
let app;
let d;
let home;
const project = () => join(home, "project");
const file = (name) => join(project(), name);
// The longest names a file may have (255 bytes): ASCII, and mostly characters of three bytes.
const LONG_ASCII = `${"n".repeat(248)}.py.txt`;
const LONG_CJK = `${"文".repeat(83)}ab.txt`;

before(async () => {
  server = await startChatServer();
  home = newHome();
  mkdirSync(join(project(), "docs"), { recursive: true });
  writeFileSync(file("code.ts"), "const a = 1;\n");
  writeFileSync(file("notes.txt"), "one\n");
  writeFileSync(file("typed.txt"), "one\n");
  writeFileSync(file(LONG_ASCII), "ascii\n");
  writeFileSync(file(LONG_CJK), "cjk\n");
  app = await startApp({ home, env: { CORVANE_LLM_SERVER_URL: server.url } });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
    what: "the page",
  });
  await d.executeScript(`location.hash = "#/file-mode"`);
  appendFileSync(join(home, "dialogs", "answers.jsonl"), `${JSON.stringify(project())}\n`);
  await clickWhenReady(d, By.xpath("//button[normalize-space()='Select Folder']"), "Select Folder");
  await row(file("notes.txt"));
});
after(async () => {
  if (app) await app.stop();
  if (server) await server.close();
});

const rowCss = (path) => `[data-testid=file-tree-row][data-path=${JSON.stringify(path)}]`;
const row = (path) => waitFor(() => d.findElement(By.css(rowCss(path))), { what: `the row of ${path}` });
const text = (css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null`);
const exists = (css) => d.executeScript(`return !!document.querySelector(${JSON.stringify(css)})`);
const activeIs = (css) =>
  d.executeScript(`return document.activeElement === document.querySelector(${JSON.stringify(css)})`);
const focus = (css) =>
  waitFor(() => d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); e?.focus(); return e !== null && document.activeElement === e`), {
    what: `the focus on ${css}`,
  });
const dialogOpen = () => exists("[data-testid=file-editor-dialog]");
const rowCount = () => d.executeScript("return document.querySelectorAll('[data-testid=file-tree-row]').length");

async function select(name) {
  await clickWhenReady(d, By.css(rowCss(file(name))), `the row of ${name}`);
  await waitFor(async () => (await text("[data-testid=preview-card-name]")) === name, { what: `the card of ${name}` });
}
async function openEditor(name, editorCss) {
  await select(name);
  await clickWhenReady(d, By.css("[data-testid=preview-card]"), "the preview card");
  await waitFor(dialogOpen, { what: "the editor dialog" });
  await waitFor(() => activeIs(editorCss), { what: `the focus in the text of ${name}` });
}
async function closeEditor() {
  await clickWhenReady(d, By.css("[data-testid=file-editor-dialog] button[title=Close]"), "Close");
  await waitFor(async () => !(await dialogOpen()), { what: "the dialog closed" });
}

test("files whose names take the whole limit save from the editor, leaving nothing beside them", async () => {
  for (const [label, name] of [
    ["ascii", LONG_ASCII],
    ["cjk", LONG_CJK],
  ]) {
    assert.equal(Buffer.byteLength(name), 255);
    await openEditor(name, "[data-testid=plain-text-editor]");
    pressKeys("ctrl+End");
    pressKeys("x");
    pressKeys("ctrl+s");
    await waitFor(() => readFileSync(file(name), "utf8") === `${name === LONG_ASCII ? "ascii" : "cjk"}\nx`, {
      what: `the save of the ${label} name`,
    });
    await waitFor(async () => (await text("[data-testid=files-status]")) === "Saved successfully", {
      what: "the saved status",
    });
    await screenshot(d, `files-long-name-saved-${label}`);
    assert.deepEqual(
      readdirSync(project()).filter((n) => n.startsWith(".") && n !== ".corvane"),
      [],
      "no temporary left",
    );
    await closeEditor();
  }
});

test("a project folder moved away while shown empties the tree and the view; moved back, it shows again", async () => {
  await select("notes.txt");
  await screenshot(d, "files-folder-before-move");
  const away = `${project()}-away`;
  renameSync(project(), away);
  await waitFor(() => exists("[data-testid=file-tree-folder-gone]"), { what: "the folder said gone" });
  assert.equal(await rowCount(), 0);
  await waitFor(async () => (await text("[data-testid=file-selection-view]"))?.includes("Select a file or folder to view"), {
    what: "the view left",
  });
  await screenshot(d, "files-folder-moved-away");

  renameSync(away, project());
  await row(file("notes.txt"));
  assert.equal(await exists("[data-testid=file-tree-folder-gone]"), false);
  await select("notes.txt");
  assert.match(await text("[data-testid=text-preview]"), /^one/);
  await screenshot(d, "files-folder-moved-back");
});

test("Escape gives the focus back to what opened File details or New folder", async () => {
  await select("notes.txt");
  const folderRow = rowCss(file("docs"));
  const cases = [
    {
      what: "File details from its button",
      open: async () => {
        await focus("button[title='File information']");
        pressKeys("Return");
      },
      dialog: "[role=dialog]:has([data-testid=file-information])",
      back: "button[title='File information']",
    },
    {
      what: "New folder from the tree's header",
      open: async () => {
        await focus("[data-testid=file-tree-panel] button[title='New folder']");
        pressKeys("Return");
      },
      dialog: "[data-testid=new-folder-dialog]",
      back: "[data-testid=file-tree-panel] button[title='New folder']",
    },
    {
      what: "New folder from a folder's menu",
      open: async () => {
        await d.actions().contextClick(await row(file("docs"))).perform();
        await clickWhenReady(d, By.xpath("//*[@role='menuitem'][normalize-space()='New folder']"), "New folder");
      },
      dialog: "[data-testid=new-folder-dialog]",
      back: folderRow,
    },
    {
      what: "New folder from the menu below the rows",
      open: async () => {
        await d.actions().contextClick(await d.findElement(By.css("[data-testid=file-tree-empty-area]"))).perform();
        await clickWhenReady(d, By.xpath("//*[@role='menuitem'][normalize-space()='New folder']"), "New folder");
      },
      dialog: "[data-testid=new-folder-dialog]",
      // The row the keyboard would be on in the tree.
      back: "[data-testid=file-tree-row][tabindex='0']",
    },
  ];
  const back = {};
  for (const c of cases) {
    await c.open();
    await waitFor(() => exists(c.dialog), { what: `${c.what} open` });
    await waitFor(() => d.executeScript(`return !!document.querySelector(${JSON.stringify(c.dialog)})?.contains(document.activeElement)`), {
      what: `the focus in ${c.what}`,
    });
    pressKeys("Escape");
    await waitFor(async () => !(await exists(c.dialog)), { what: `${c.what} closed` });
    back[c.what] = await waitFor(() => activeIs(c.back), { what: `the focus back after ${c.what}` }).then(
      () => true,
      () => false,
    );
  }
  assert.deepEqual(back, Object.fromEntries(cases.map((c) => [c.what, true])));
  await screenshot(d, "files-focus-back-on-row");
});

test("New Session from the keyboard leaves the keyboard in the new session's message box", async () => {
  const boxFocused = (inside) =>
    waitFor(
      () =>
        d.executeScript(
          `return !!document.querySelector(${JSON.stringify(inside)})?.contains(document.activeElement) && document.activeElement.getAttribute("role") === "textbox"`,
        ),
      { what: `the focus in the message box of ${inside}` },
    ).then(
      () => true,
      () => false,
    );
  const focused = {};
  // The chat page: its New Session opens the new session's page.
  await d.executeScript(`location.hash = "#/session-mode"`);
  const pageButton = "//button[normalize-space()='New Session' or normalize-space()='Create Session']";
  await waitFor(() => d.findElement(By.xpath(pageButton)), { what: "New Session" });
  await d.executeScript("arguments[0].focus()", await d.findElement(By.xpath(pageButton)));
  pressKeys("Return");
  await waitFor(async () => /#\/session-mode\/.+/.test(await d.getCurrentUrl()), { what: "the session page" });
  focused.page = await boxFocused("[data-testid=chat-view]");

  // The side chat: its switcher's New Session replaces the panel.
  await d.executeScript(`location.hash = "#/file-mode"`);
  await clickWhenReady(d, By.css("button[aria-label='Show chat panel']"), "the chat toggle");
  await waitFor(() => exists("[data-testid=chat-side-panel] [role=textbox]"), { what: "the side panel" });
  const before = await d.getCurrentUrl();
  await focus("[data-testid=chat-side-panel] button[aria-label='Switch chat session']");
  pressKeys("Return");
  const newSession = "//*[@data-radix-popper-content-wrapper]//button[normalize-space()='New Session']";
  await waitFor(async () => (await d.findElements(By.xpath(newSession))).length === 1, { what: "the switcher" });
  await waitFor(
    async () => {
      pressKeys("Tab");
      return d.executeScript("return document.activeElement?.textContent.trim() === 'New Session'");
    },
    { what: "New Session reached with Tab" },
  );
  pressKeys("Return");
  await waitFor(async () => (await d.findElements(By.xpath(newSession))).length === 0, { what: "the switcher closed" });
  focused.side = await boxFocused("[data-testid=chat-side-panel]");
  assert.deepEqual(focused, { page: true, side: true });

  pressKeys("h");
  pressKeys("i");
  await waitFor(async () => (await text("[data-testid=chat-side-panel] [role=textbox]")) === "hi", { what: "the typed keys" });
  assert.equal(await d.getCurrentUrl(), before);
  await screenshot(d, "files-new-session-keyboard");
});

test("keys typed into a file's editor while the message box under the preview is made stay there, and Ctrl+S saves them all", async () => {
  await select("typed.txt");
  // Away and back: the Files screen is made again, the message box under the preview too.
  await d.executeScript(`location.hash = "#/session-mode"`);
  await waitFor(async () => !(await exists("[data-testid=preview-card]")), { what: "the Files screen left" });
  // A loaded machine, made to order: the page's zero-delay timers wait until released. The
  // message box is ready, and asks for the keyboard, on such a timer.
  await d.executeScript(`const run = window.setTimeout; const held = [];
    window.__releaseTimers = () => { window.setTimeout = run; held.splice(0).forEach(([fn, args]) => fn(...args)); return true; };
    window.setTimeout = (fn, ms, ...args) => (ms ? run(fn, ms, ...args) : (held.push([fn, args]), 0));`);
  await d.executeScript(`location.hash = "#/file-mode"`);
  await clickWhenReady(d, By.css("[data-testid=preview-card]"), "the preview card");
  await waitFor(dialogOpen, { what: "the editor dialog" });
  await waitFor(() => activeIs("[data-testid=plain-text-editor]"), { what: "the focus in the text" });
  const typed = () => d.executeScript("return document.querySelector('[data-testid=plain-text-editor]').value");
  pressKeys("ctrl+End");
  pressKeys("a");
  pressKeys("b");
  await waitFor(async () => (await typed()) === "one\nab", { what: "the first keys in the text" });
  // The message box gets ready now, while the person types on.
  assert.equal(await d.executeScript("return window.__releaseTimers()"), true);
  pressKeys("c");
  pressKeys("d");
  await waitFor(async () => (await typed()) === "one\nabcd", { what: "the keys after in the text" }).catch(async (e) => {
    const active = await d.executeScript("const a = document.activeElement; return `${a.tagName} ${a.getAttribute('role') ?? ''} ${a.textContent.slice(0, 40)}`");
    throw new Error(`${e.message}: the text is ${JSON.stringify(await typed())}, the keyboard in ${active}`);
  });
  pressKeys("ctrl+s");
  await waitFor(() => readFileSync(file("typed.txt"), "utf8") === "one\nabcd", { what: "every key saved" });
  await screenshot(d, "files-typed-while-box-made");
  await closeEditor();
});
