// The chat pages as the end-to-end tests drive them: the program started
// against a chat fake with a project folder chosen, sessions made from the
// list, messages typed into the composer, and what the session files hold.
import { after, afterEach, before } from "node:test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { click, clickWhenReady, isAlive, newHome, pressKeys, reloadPage, startApp, waitFor } from "./harness.mjs";
import { startChatServer } from "./fakes/chat-server.mjs";

export class ChatPage {
  constructor(server) {
    this.server = server;
    this.home = newHome();
    this.app = null;
    this.d = null;
  }

  project() {
    return join(this.home, "project");
  }

  sessionsDir() {
    return join(this.project(), ".corvane", "chat-sessions");
  }

  async launch() {
    this.app = await startApp({ home: this.home, env: { CORVANE_LLM_SERVER_URL: this.server.url } });
    this.d = this.app.driver;
    await waitFor(() => this.d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
      what: "the page",
    });
  }

  /** Starts the program with the project folder chosen. */
  async start() {
    await this.launch();
    await reloadPage(this.d, `localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(this.project())})`);
  }

  /** Quits as the user does and starts the program again; `whileClosed` runs in between. */
  async restart(whileClosed = () => {}) {
    const pid = this.app.pid;
    pressKeys("ctrl+q");
    await waitFor(() => !isAlive(pid), { what: "the program to end" });
    this.app.kill();
    await whileClosed();
    await this.launch();
  }

  async stop() {
    if (this.app) await this.app.stop();
  }

  go(hash) {
    return this.d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
  }

  textOf(css) {
    return this.d.executeScript(
      `const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null;`,
    );
  }

  transcript() {
    return this.textOf("[data-testid=chat-transcript]");
  }

  button(text) {
    return this.d.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`));
  }

  posts(path) {
    return this.server.requests.filter((r) => r.method === "POST" && r.path === path);
  }

  async say(text) {
    const box = await waitFor(() => this.d.findElement(By.css("[data-testid=chat-view] [role=textbox]")), {
      what: "the message box",
    });
    await click(box, { what: "the message box" });
    await box.sendKeys(text, Key.ENTER);
  }

  /** Waits until no answer is arriving (the composer offers no Stop). */
  async idle() {
    await waitFor(
      async () => (await this.d.findElements(By.css("[aria-label='Stop generating']"))).length === 0,
      { what: "the end of the answer" },
    );
  }

  async newSession() {
    await this.go("#/session-mode");
    await clickWhenReady(
      this.d,
      By.xpath("//button[normalize-space()='New Session' or normalize-space()='Create Session']"),
      "the New Session button",
    );
    await waitFor(async () => /#\/session-mode\/.+/.test(await this.d.getCurrentUrl()), { what: "the session page" });
    return decodeURIComponent((await this.d.getCurrentUrl()).split("#/session-mode/")[1]);
  }

  storedItems(id) {
    return JSON.parse(readFileSync(join(this.sessionsDir(), `${id}.json`), "utf8")).messages;
  }
}

/**
 * One chat fake and one program for a test file: started before its tests,
 * ended after them, the fake's unused scripts dropped after each test.
 */
export function useChatPage() {
  const ctx = { server: null, page: null };
  before(async () => {
    ctx.server = await startChatServer();
    ctx.page = new ChatPage(ctx.server);
    await ctx.page.start();
  });
  after(async () => {
    if (ctx.page) await ctx.page.stop();
    if (ctx.server) await ctx.server.close();
  });
  afterEach(() => ctx.server.clear());
  return ctx;
}
