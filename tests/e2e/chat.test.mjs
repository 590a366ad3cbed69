// The chat pages against the fake chat server: a conversation that is stored
// and comes back after a restart, approvals (and a stale one), automatic
// tools, Stop, and replies that try to run script.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { click, reloadPage, screenshot, waitFor } from "./harness.mjs";
import { useChatPage } from "./chat-page.mjs";
import { event } from "./fakes/chat-server.mjs";

const ctx = useChatPage();

const d = () => ctx.page.d;
const project = () => ctx.page.project();
const go = (hash) => ctx.page.go(hash);
const textOf = (css) => ctx.page.textOf(css);
const button = (text) => ctx.page.button(text);
const posts = (path) => ctx.page.posts(path);
const say = (text) => ctx.page.say(text);
const newSession = () => ctx.page.newSession();
const storedItems = (id) => ctx.page.storedItems(id);

test("a conversation streams in, is stored, and comes back after a restart", async () => {
  ctx.server.script("/chat/stream", [
    { write: event({ type: "start" }) },
    { write: event({ type: "text", data: "Hello " }) },
    { pause: 300 },
    { write: event({ type: "text", data: "from the fake server!" }) },
    { write: event({ type: "done" }) },
  ]);
  const id = await newSession();
  await say("Hi there, who are you?");
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Hello from the fake server!"), {
    what: "the reply",
  });
  await waitFor(() => storedItems(id).length === 2, { what: "both messages stored" });
  assert.deepEqual(
    storedItems(id).map((m) => [m.role, m.content]),
    [["user", "Hi there, who are you?"], ["assistant", "Hello from the fake server!"]],
  );
  assert.equal(posts("/chat/stream")[0].body.session.model, "claude-haiku-4-5-20251001");
  await screenshot(d(), "chat-session");

  await ctx.page.restart();
  await go("#/session-mode");
  const row = await waitFor(() => d().findElement(By.css(`[data-session-id="${id}"]`)), { what: "the listed session" });
  assert.match(await textOf(`[data-session-id="${id}"]`), /Hi there, who are you\?/);
  await click(() => row.findElement(By.css("a")));
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Hello from the fake server!"), {
    what: "the reopened session",
  });
});

test("an approval runs only after Approve, shows live output and posts the result", async () => {
  const victim = join(project(), "victim.txt");
  writeFileSync(victim, "keep me until approved\n");
  const command = "echo start; sleep 1; echo removing; rm victim.txt";
  ctx.server.script("/chat/stream", [
    { write: event({ type: "text", data: "I will remove the file." }) },
    { write: event({ type: "pendingState", state: { kind: "approval", toolUseId: "t1" } }) },
    { write: event({ type: "pendingApproval", toolUseId: "t1", name: "cli_exec", input: { command, cwd: project() } }) },
  ]);
  // The server reports the approved run back as a tool result, then answers.
  let approvedResult = "";
  ctx.server.script("/chat/approve-tool", [
    { hold: "result-seen" },
    { write: () => event({ type: "toolResult", name: "cli_exec", toolUseId: "t1", command: "rm victim.txt", result: approvedResult }) },
    { write: event({ type: "text", data: "Removed." }) },
    { write: event({ type: "done" }) },
  ]);
  const id = await newSession();
  await say("please remove victim.txt");
  const card = await waitFor(() => button("Approve"), { what: "the approval card" });
  assert.match(await textOf("[data-testid=chat-transcript]"), /rm victim\.txt/);
  assert.ok(existsSync(victim), "nothing runs before Approve");
  await screenshot(d(), "chat-approval");
  await click(card, { what: "Approve" });
  await waitFor(async () => /start/.test((await textOf("[data-testid=chat-transcript]")) ?? "") && existsSync(victim), {
    what: "the live output",
  });
  await waitFor(() => posts("/chat/approve-tool").length === 1, { what: "the result posted" });
  const body = posts("/chat/approve-tool")[0].body;
  approvedResult = body.toolResult;
  ctx.server.release("result-seen");
  assert.equal(body.toolUseId, "t1");
  assert.match(body.toolResult, /"exit_code":\s*0/);
  assert.ok(!existsSync(victim));
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Removed."), { what: "the reply" });
  await waitFor(() => storedItems(id).some((i) => i.type === "toolLog" && i.tool_use_id === "t1"), { what: "the tool log" });
  assert.equal((await d().findElements(By.xpath("//button[normalize-space()='Approve']"))).length, 0);
});

test("a card passed over by a new message is declined and runs nothing", async () => {
  const victim = join(project(), "stale.txt");
  writeFileSync(victim, "stays\n");
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval" } }) },
    { write: event({ type: "pendingApproval", toolUseId: "t9", name: "cli_exec", input: { command: "rm stale.txt", cwd: project() } }) },
  ]);
  ctx.server.script("/chat/stream", [{ write: event({ type: "text", data: "Never mind." }) }, { write: event({ type: "done" }) }]);
  await newSession();
  await say("remove stale.txt");
  await waitFor(() => button("Approve"), { what: "the approval card" });
  await say("actually, do not");
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Never mind."), { what: "the reply" });
  const declined = await waitFor(() => button("Declined"), { what: "the declined card" });
  assert.equal(await declined.isEnabled(), false);
  assert.match(await textOf("[data-testid=pending-tool-ended]"), /You sent a new message instead of approving/);
  assert.equal((await d().findElements(By.xpath("//button[normalize-space()='Approve']"))).length, 0);
  assert.ok(existsSync(victim));
  assert.equal(posts("/chat/approve-tool").length, 1);
  await screenshot(d(), "chat-declined-card");
});

test("automatic tools run in order and their results go back in one request", async () => {
  ctx.server.script("/chat/stream", [
    {
      write: event({
        type: "pendingState",
        state: {
          kind: "local_auto_tools",
          tools: [
            { id: "a1", name: "cli_exec", input: { command: "rm -rf /", cwd: project() } },
            { id: "a2", name: "cli_exec", input: { command: "echo second", cwd: project() } },
          ],
        },
      }),
    },
  ]);
  ctx.server.script("/chat/resume-local-tools", [{ write: event({ type: "text", data: "Both ran." }) }, { write: event({ type: "done" }) }]);
  await newSession();
  await say("run the checks");
  await waitFor(() => posts("/chat/resume-local-tools").length === 1, { what: "the resume request" });
  const results = posts("/chat/resume-local-tools")[0].body.toolResults;
  assert.deepEqual(results.map((r) => r.toolUseId), ["a1", "a2"]);
  assert.match(results[0].content, /^Error: /);
  assert.match(results[1].content, /second/);
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Both ran."), { what: "the reply" });
});

test("Stop keeps the partial text, marked as stopped, after a reload too", async () => {
  ctx.server.script("/chat/stream", [{ write: event({ type: "text", data: "Partial answer" }) }, { hold: "never" }]);
  const id = await newSession();
  await say("long question");
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Partial answer"), { what: "the text" });
  await click(() => d().findElement(By.css("[aria-label='Stop generating']")), { what: "Stop" });
  await waitFor(() => storedItems(id).some((m) => m.role === "assistant" && m.content === "Partial answer"), {
    what: "the kept text",
  });
  assert.deepEqual(
    storedItems(id).map((m) => [m.role, m.content, m.stopped ?? false]),
    [["user", "long question", false], ["assistant", "Partial answer", true]],
  );
  assert.equal(await waitFor(() => textOf("[data-role=assistant] [data-testid=chat-stopped]"), { what: "the mark" }), "Stopped.");
  await screenshot(d(), "chat-stopped-answer");
  await reloadPage(d());
  await go(`#/session-mode/${encodeURIComponent(id)}`);
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Partial answer"), { what: "the reopened session" });
  assert.equal(await textOf("[data-role=assistant] [data-testid=chat-stopped]"), "Stopped.");
  assert.equal(await textOf("[data-testid=chat-cut-off]"), null);
});

// Puts `text` on the clipboard and pastes it into the message box with Ctrl+V; answers the box
// once it shows `lastWords`.
async function pasteIntoBox(text, lastWords) {
  // xclip stays behind to serve the selection; nothing of it is waited for but its start.
  execFileSync("xclip", ["-selection", "clipboard"], { input: text, stdio: ["pipe", "ignore", "ignore"] });
  const box = await waitFor(() => d().findElement(By.css("[data-testid=chat-view] [role=textbox]")), { what: "the message box" });
  await click(box, { what: "the message box" });
  await d().actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await box.getText()).includes(lastWords), { what: "the pasted text in the box" });
  return box;
}

test("several lines pasted from the clipboard with Ctrl+V are sent, stored and shown with their breaks", async () => {
  ctx.server.script("/chat/stream", [{ write: event({ type: "text", data: "Three lines received." }) }, { write: event({ type: "done" }) }]);
  const id = await newSession();
  const pasted = "first line of the paste\nsecond line\nthird line";
  const box = await pasteIntoBox(pasted, "third line");
  await screenshot(d(), "chat-pasted-lines-in-box");
  const sent = posts("/chat/stream").length;
  await box.sendKeys(Key.ENTER);
  const post = await waitFor(() => posts("/chat/stream")[sent], { what: "the message posted" });
  assert.equal(post.body.content, pasted);
  assert.equal(post.body.session.messages.at(-1).content, pasted);
  await waitFor(() => storedItems(id).some((m) => m.role === "user" && m.content === pasted), { what: "the message stored" });
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Three lines received."), { what: "the reply" });
  // Drawn on three lines: the rows the text's boxes stand on.
  const rows = await d().executeScript(`
    const m = document.querySelectorAll("[data-role=user] [data-testid=chat-user-text]");
    const range = document.createRange();
    range.selectNodeContents(m[m.length - 1].firstChild);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;`);
  assert.equal(rows, 3);
  await screenshot(d(), "chat-pasted-lines-sent");
});

test("an indented paste is sent, stored and drawn as it was, blanks, tabs and blank lines kept", async () => {
  ctx.server.script("/chat/stream", [{ write: event({ type: "text", data: "Indented text received." }) }, { write: event({ type: "done" }) }]);
  const id = await newSession();
  const pasted = "    def shout(word):\n\treturn word.upper()\n\n\n\n  # the end";
  const box = await pasteIntoBox(pasted, "# the end");
  // A line typed after it, indented with the space bar.
  await d().actions().keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).sendKeys("  typed").perform();
  await waitFor(async () => (await box.getText()).includes("typed"), { what: "the typed line" });
  const sent = posts("/chat/stream").length;
  await box.sendKeys(Key.ENTER);
  const message = `${pasted}\n  typed`;
  const post = await waitFor(() => posts("/chat/stream")[sent], { what: "the message posted" });
  assert.equal(post.body.content, message);
  await waitFor(() => storedItems(id).some((m) => m.role === "user" && m.content === message), { what: "the message stored" });
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("Indented text received."), { what: "the reply" });
  // Where the text is drawn, in widths of a space from the message's left edge, and how many lines it takes.
  const drawn = await d().executeScript(`
    const el = [...document.querySelectorAll("[data-role=user] [data-testid=chat-user-text]")].at(-1);
    const text = el.firstChild;
    const left = el.getBoundingClientRect().left;
    const at = (i) => { const r = document.createRange(); r.setStart(text, i); r.setEnd(text, i + 1); return r.getBoundingClientRect(); };
    const space = at(text.data.indexOf("def") + 3).width;
    const from = (s) => Math.round((at(text.data.indexOf(s)).left - left) / space);
    return { text: el.textContent, def: from("def"), ret: from("return"), end: from("#"), typed: from("typed"),
      lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)) };`);
  // A tab stands at the page's tab stops, four blanks wide.
  assert.deepEqual(drawn, { text: message, def: 4, ret: 4, end: 2, typed: 2, lines: 7 });
  await screenshot(d(), "chat-pasted-indented-sent");
});

test("a reply with markup shows it as text and runs nothing", async () => {
  ctx.server.script("/chat/stream", [
    {
      write: event({
        type: "text",
        data: 'Look: <img src=x onerror="window.__pwned=1"> [click](javascript:window.__pwned=2) <script>window.__pwned=3</script>',
      }),
    },
    { write: event({ type: "done" }) },
  ]);
  await newSession();
  await say("show me markup");
  await waitFor(async () => (await textOf("[data-testid=chat-transcript]"))?.includes("<script>window.__pwned=3</script>"), {
    what: "the reply as text",
  });
  const link = await d().findElement(By.xpath("//a[normalize-space()='click']"));
  assert.equal(await d().executeScript("return arguments[0].getAttribute('href')", link), "");
  await click(link, { what: "the link" });
  await new Promise((ok) => setTimeout(ok, 300));
  assert.equal(await d().executeScript("return window.__pwned ?? null"), null);
  await screenshot(d(), "chat-markup");
});

test("a pending card survives a restart and can be approved; one left running stays disabled", async () => {
  const made = join(project(), "after-restart.txt");
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval" } }) },
    { write: event({ type: "pendingApproval", toolUseId: "t5", name: "cli_exec", input: { command: "echo ok > after-restart.txt", cwd: project() } }) },
  ]);
  const id = await newSession();
  await say("make a file");
  await waitFor(() => button("Approve"), { what: "the approval card" });

  await ctx.page.restart();
  ctx.server.script("/chat/approve-tool", [
    { write: event({ type: "toolResult", name: "cli_exec", toolUseId: "t5", command: "echo ok > after-restart.txt", result: "{}" }) },
    { write: event({ type: "done" }) },
  ]);
  await go(`#/session-mode/${encodeURIComponent(id)}`);
  await click(() => waitFor(() => button("Approve"), { what: "the card after the restart" }));
  await waitFor(() => existsSync(made), { what: "the approved command to run" });
  await waitFor(() => posts("/chat/approve-tool").some((r) => r.body.toolUseId === "t5"), { what: "the result posted" });

  // An approval interrupted by a restart is shown running and cannot run again.
  await d().executeAsyncScript(`const done = arguments[0];
    const c = window.corvaneChat, p = ${JSON.stringify(join(project(), ".corvane"))};
    c.appendPendingTool(p, ${JSON.stringify(id)}, "t6", "cli_exec", "rm -rf gone", null, { command: "rm -rf gone" })
      .then(() => c.setToolStatus(p, ${JSON.stringify(id)}, "t6", "running")).then(() => done(), done);`);
  await reloadPage(d());
  const running = await waitFor(() => button("Running…"), { what: "the running card" });
  assert.equal(await running.isEnabled(), false);
  await screenshot(d(), "chat-running-card");
});

// Stores a session whose one command printed `stdout` as a single line, opens its tool card and
// answers the box its output is drawn in, row by row.
async function openStoredLongLine(name, stdout) {
  const id = `${name}-${Date.now()}`;
  const now = new Date().toISOString();
  writeFileSync(
    join(ctx.page.sessionsDir(), `${id}.json`),
    JSON.stringify({
      id,
      model: null,
      messages: [
        { type: "message", role: "user", content: "print it" },
        { type: "toolLog", tool_use_id: "l1", name: "cli_exec", command: "cat big.txt", result: JSON.stringify({ exit_code: 0, stdout }), created_at: now },
      ],
      createdAt: now,
      updatedAt: now,
    }),
  );
  await go(`#/session-mode/${id}`);
  await click(() => d().findElement(By.css("[data-tool-name=cli_exec] button")), { what: "the tool card" });
  return waitFor(() => d().findElement(By.css("[data-tool-name=cli_exec] [data-testid=output-lines][data-virtual]")), {
    what: "the output drawn in rows",
  });
}

test("a tool log of one very long line opens drawn in rows as wide as the card, and copies whole", async () => {
  const line = `${"0123456789".repeat(50_000)}[the end]`;
  const box = await openStoredLongLine("long-line", line);
  const drawn = await d().executeScript("return arguments[0].textContent.length", box);
  assert.ok(drawn > 0 && drawn < 50_000, `${drawn} characters drawn`);
  // No row is wider than the box.
  assert.equal(await d().executeScript("return arguments[0].scrollWidth <= arguments[0].clientWidth", box), true);
  await waitFor(() => button("Copy all 1 line"), { what: "Copy all" });
  await screenshot(d(), "chat-long-line-log");
  await d().executeScript("arguments[0].scrollTop = arguments[0].scrollHeight", box);
  await waitFor(async () => (await d().executeScript("return arguments[0].textContent", box)).includes("[the end]"), {
    what: "the end of the line",
  });
});

test("a long line of emoji, flags and joined characters is drawn in rows cut between characters", async () => {
  // An odd start, so plain cuts every so many units would land inside pairs.
  const box = await openStoredLongLine("emoji-line", `x${"😀ab🇩🇪🇫🇷👩‍👩‍👧e\u0301🙂".repeat(3000)}[the end]`);
  // Each drawn row begins and ends between characters: rows read one after another, split
  // into characters, give the rows again.
  const rowsOf = () =>
    d().executeScript(`
      const drawn = [...arguments[0].querySelectorAll(":scope > .relative > div")]
        .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
      const rows = drawn.map((r) => r.textContent);
      const joined = rows.join("");
      const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });
      const starts = new Set([...segmenter.segment(joined)].map((s) => s.index));
      let at = 0;
      const broken = [];
      for (const row of rows) {
        if (!starts.has(at)) broken.push(at);
        at += row.length;
      }
      const lone = /[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/.test(joined);
      return { rows: rows.length, broken, lone, top: drawn.length ? parseFloat(drawn[0].style.top) : 0 };`, box);
  const top = await rowsOf();
  assert.ok(top.rows > 5, `${top.rows} rows drawn`);
  assert.deepEqual({ broken: top.broken, lone: top.lone }, { broken: [], lone: false });
  await screenshot(d(), "chat-emoji-rows");
  await d().executeScript("arguments[0].scrollTop = arguments[0].scrollHeight / 2", box);
  const middle = await waitFor(async () => {
    const drawn = await rowsOf();
    return drawn.top > 1000 && drawn.rows > 5 && drawn;
  }, { what: "the rows in the middle" });
  assert.deepEqual({ broken: middle.broken, lone: middle.lone }, { broken: [], lone: false });
});

test("an address of a session the folder does not hold says so, with a way back", async () => {
  await go("#/session-mode/no-such-session");
  const note = await waitFor(() => textOf("[data-testid=session-not-found]"), { what: "the not-found note" });
  assert.match(note, /Session not found/);
  await screenshot(d(), "chat-session-not-found");
  await click(() => d().findElement(By.xpath("//*[@data-testid='session-not-found']//a[normalize-space()='All sessions']")));
  await waitFor(async () => (await d().getCurrentUrl()).endsWith("#/session-mode"), { what: "the sessions page" });
});
