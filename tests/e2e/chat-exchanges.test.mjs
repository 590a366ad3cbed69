// What the chat sends and keeps when exchanges go wrong: each message sent
// once with the stored history, every failure shown with nothing lost, links
// and images that reach nothing outside, Stop that ends the tool, and quitting
// that ends what the program started.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { click, openExtraWindow, pressKeys, reloadPage, screenshot, waitFor } from "./harness.mjs";
import { useChatPage } from "./chat-page.mjs";
import { event } from "./fakes/chat-server.mjs";

const ctx = useChatPage();

const d = () => ctx.page.d;
// A process that has ended but was not reaped yet (its parent is gone) counts as ended.
const runs = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};
// The running `sleep <seconds>` processes.
const sleepsFor = (seconds) =>
  readdirSync("/proc").filter((pid) => {
    if (!/^\d+$/.test(pid) || !runs(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8") === `sleep\0${seconds}\0`;
    } catch {
      return false;
    }
  });
// Closes the window opened besides `main` with Ctrl+W and drives `main` again.
async function closeExtraWindow(main) {
  const handles = await d().getAllWindowHandles();
  if (handles.length > 1) {
    await d().switchTo().window(handles.find((h) => h !== main));
    pressKeys("ctrl+w");
    await waitFor(async () => (await d().getAllWindowHandles()).length === 1, { what: "the extra window closed" });
  }
  await d().switchTo().window(main);
}
const banner = () => ctx.page.textOf("[data-testid=chat-view] [role=alert]");
const storedMessages = (id) =>
  ctx.page
    .storedItems(id)
    .filter((i) => i.type === "message")
    .map((m) => ({ role: m.role, content: m.content }));

test("each message goes out once, after the stored history", async () => {
  const id = await ctx.page.newSession();
  for (const [n, text] of ["first question", "second question", "third question"].entries()) {
    ctx.server.script("/chat/stream", [{ write: event({ type: "text", data: `answer ${n + 1}` }) }, { write: event({ type: "done" }) }]);
    const before = storedMessages(id);
    await ctx.page.say(text);
    await waitFor(() => storedMessages(id).length === 2 * (n + 1), { what: `answer ${n + 1} stored` });
    await ctx.page.idle();
    const sent = ctx.page.posts("/chat/stream")[n].body;
    assert.equal(sent.content, text);
    assert.deepEqual(sent.session.messages, [...before, { role: "user", content: text }]);
  }
});

// How each broken answer ends: what the banner says and which text is kept.
const failures = [
  { name: "a 204 answer", steps: [{ status: 204 }], error: "Error: No response body", kept: null },
  { name: "an empty 200 answer", steps: [{ status: 200, body: "" }], error: "Error: No response body", kept: null },
  {
    name: "a connection cut mid-answer",
    steps: [{ write: event({ type: "text", data: "Half of the answer" }) }, { pause: 100 }, { cut: true }],
    error: /^Error: /,
    kept: "Half of the answer",
  },
  { name: "a connection cut before any byte", steps: [{ cut: true }], error: /^Error: /, kept: null },
  {
    name: "a 500 whose error is an object",
    steps: [{ status: 500, body: { error: { message: "nested message", type: "server_error" } } }],
    error: "Error: nested message",
    kept: null,
  },
  {
    name: "a 500 whose error is blank",
    steps: [{ status: 500, body: { error: "" } }],
    error: "Error: 500 Internal Server Error",
    kept: null,
  },
  {
    name: "an answer that ends without done",
    steps: [{ write: event({ type: "text", data: "Stopped short" }) }, { end: true }],
    error: "Error: The answer was cut off before it finished. What arrived is kept above.",
    kept: "Stopped short",
  },
  {
    name: "an error event",
    steps: [
      { write: event({ type: "text", data: "Text before the error" }) },
      { write: event({ type: "error", message: "The model is overloaded." }) },
    ],
    error: "Error: The model is overloaded.",
    kept: "Text before the error",
  },
  {
    name: "an error event with more after it",
    steps: [
      { write: event({ type: "text", data: "Text before the error" }) },
      { write: event({ type: "error", message: "The model is overloaded." }) },
      { write: event({ type: "text", data: "A second answer after the error" }) },
      { write: event({ type: "done" }) },
    ],
    error: "Error: The model is overloaded.",
    kept: "Text before the error",
  },
];

for (const f of failures) {
  test(`${f.name} is shown and loses nothing`, async () => {
    ctx.server.script("/chat/stream", f.steps);
    const id = await ctx.page.newSession();
    await ctx.page.say(`ask for ${f.name}`);
    const text = await waitFor(banner, { what: "the error banner" });
    if (typeof f.error === "string") assert.equal(text, f.error);
    else assert.match(text, f.error);
    const stored = () => ctx.page.storedItems(id).filter((i) => i.role === "assistant");
    if (f.kept === null) {
      assert.deepEqual(stored(), []);
    } else {
      // The banner shows as the kept text is being stored.
      await waitFor(() => stored().length > 0, { what: "the kept text stored" });
      assert.deepEqual(stored().map((m) => [m.content, m.cut_off]), [[f.kept, true]]);
      assert.ok((await ctx.page.transcript()).includes(f.kept));
      assert.ok(await ctx.page.textOf("[data-testid=chat-cut-off]"), "the kept text is marked as cut off");
      assert.ok(!(await ctx.page.transcript()).includes("after the error"));
    }
    // The message box takes the next message.
    assert.equal(await d().findElement(By.css("[data-testid=chat-view] [role=textbox]")).isDisplayed(), true);
    if (f.name === "a connection cut mid-answer") await screenshot(d(), "chat-cut-off");
    if (f.name === "an error event") await screenshot(d(), "chat-error-banner");
    if (f.name === "a 500 whose error is an object") await screenshot(d(), "chat-error-nested");
  });
}

test("links and images in a reply reach nothing outside the chat", async () => {
  const pixel = `${ctx.server.url}/pixel.png`;
  ctx.server.script("/chat/stream", [
    {
      write: event({
        type: "text",
        data: `Jump to [the install notes](#install).\n\n![tracking pixel](${pixel})\n\n![inline dot](data:image/gif;base64,R0lGODlhAQABAAAAACw=)`,
      }),
    },
    { write: event({ type: "done" }) },
  ]);
  await ctx.page.newSession();
  const url = await d().getCurrentUrl();
  await ctx.page.say("show me links");
  await waitFor(async () => (await ctx.page.transcript())?.includes("Jump to"), { what: "the reply" });
  await ctx.page.idle();
  const link = await waitFor(() => d().findElement(By.xpath("//a[normalize-space()='the install notes']")), {
    what: "the link",
  });
  await click(link, { what: "the link" });
  // The image is a link with its alt text; the data image is drawn.
  const remote = await d().findElement(By.xpath("//a[normalize-space()='[tracking pixel]']"));
  assert.equal(await remote.getAttribute("href"), pixel);
  const images = await d().executeScript(
    "return [...document.querySelectorAll('[data-testid=chat-transcript] img')].map((i) => i.getAttribute('src').slice(0, 11))",
  );
  assert.deepEqual(images, ["data:image/"]);
  assert.equal(await d().getCurrentUrl(), url);
  assert.ok((await ctx.page.transcript()).includes("Jump to"));
  // The page's policy refuses an image from another origin even when script asks for one.
  const loaded = await d().executeAsyncScript(`const done = arguments[0];
    const img = new Image();
    img.onload = () => done("loaded");
    img.onerror = () => done("refused");
    img.src = ${JSON.stringify(`${pixel}?by-script`)};`);
  assert.equal(loaded, "refused");
  assert.deepEqual(
    ctx.server.requests.filter((r) => r.path === "/pixel.png"),
    [],
  );
  await screenshot(d(), "chat-remote-image-link");
});

test("Stop ends an approved command and posts nothing more", async () => {
  const late = join(ctx.page.project(), "written-after-stop.txt");
  const command = "for i in 1 2 3 4 5 6 7 8 9 10; do echo tick $i; sleep 1; done; touch written-after-stop.txt";
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval" } }) },
    { write: event({ type: "pendingApproval", toolUseId: "s1", name: "cli_exec", input: { command, cwd: ctx.page.project() } }) },
  ]);
  const id = await ctx.page.newSession();
  await ctx.page.say("count to ten");
  await click(() => waitFor(() => ctx.page.button("Approve"), { what: "the approval card" }), { what: "Approve" });
  await waitFor(async () => /tick 1/.test((await ctx.page.transcript()) ?? ""), { what: "the live output" });
  await click(() => d().findElement(By.css("[aria-label='Stop generating']")), { what: "Stop" });
  const stopped = await waitFor(() => ctx.page.button("Stopped"), { what: "the stopped card" });
  assert.equal(await stopped.isEnabled(), false);
  // The card says stopped only once the run has ended with its process group.
  assert.ok(!existsSync(late));
  assert.equal(ctx.page.posts("/chat/approve-tool").length, 0);
  assert.equal(ctx.page.storedItems(id).find((i) => i.tool_use_id === "s1").status, "stopped");
  // What it printed until then stays with the card.
  const printed = await waitFor(() => ctx.page.textOf("[data-tool-use-id=s1] [data-testid=pending-tool-output]"), {
    what: "the output kept on the stopped card",
  });
  assert.match(printed, /tick 1/);
  await screenshot(d(), "chat-stopped-card");
});

test("Stop while the server holds its answer to a finished command leaves the card with what it came to", async () => {
  const command = "echo ran to the end";
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval" } }) },
    { write: event({ type: "pendingApproval", toolUseId: "h1", name: "cli_exec", input: { command, cwd: ctx.page.project() } }) },
  ]);
  ctx.server.script("/chat/approve-tool", [{ hold: "never-answered" }]);
  const id = await ctx.page.newSession();
  await ctx.page.say("echo something");
  await click(() => waitFor(() => ctx.page.button("Approve"), { what: "the approval card" }), { what: "Approve" });
  const posted = await waitFor(() => ctx.page.posts("/chat/approve-tool")[0]?.body, { what: "the result posted" });
  assert.match(posted.toolResult, /ran to the end/);
  await click(() => d().findElement(By.css("[aria-label='Stop generating']")), { what: "Stop" });
  await ctx.page.idle();
  const card = await waitFor(() => d().findElement(By.css("[data-tool-name=cli_exec]")), { what: "the tool log card" });
  await click(card.findElement(By.css("button[aria-expanded]")), { what: "the tool log card" });
  await waitFor(async () => /ran to the end/.test(await card.getText()), { what: "the output on the card" });
  assert.equal((await d().findElements(By.xpath("//button[normalize-space()='Running…']"))).length, 0);
  assert.deepEqual(
    ctx.page.storedItems(id).filter((i) => i.tool_use_id === "h1").map((i) => i.type),
    ["toolLog"],
  );
  await screenshot(d(), "chat-stopped-after-the-run");

  // Nor does a restart call it cut short.
  await ctx.page.restart();
  await ctx.page.go(`#/session-mode/${encodeURIComponent(id)}`);
  const again = await waitFor(() => d().findElement(By.css("[data-tool-name=cli_exec]")), { what: "the tool log card" });
  await click(again.findElement(By.css("button[aria-expanded]")), { what: "the tool log card" });
  await waitFor(async () => /ran to the end/.test(await again.getText()), { what: "the output on the card" });
  assert.doesNotMatch(await ctx.page.transcript(), /Interrupted|cut short/);
});

test("quitting ends the running tools; after a restart the text is there and the card says interrupted", async () => {
  const pidFile = (name) => join(ctx.page.project(), name);
  const running = (name) => `echo working on ${name}; echo $$ > ${name}; sleep 60; touch ${name}.late`;
  // An automatic tool, after text the assistant said first.
  ctx.server.script("/chat/stream", [
    { write: event({ type: "text", data: "Let me check the folder first." }) },
    {
      write: event({
        type: "pendingState",
        state: {
          kind: "local_auto_tools",
          tools: [{ id: "auto1", name: "cli_exec", input: { command: "echo working on auto.pid; echo $$ > auto.pid; sleep 59; touch auto.pid.late", cwd: ctx.page.project() } }],
        },
      }),
    },
  ]);
  const autoSession = await ctx.page.newSession();
  await ctx.page.say("look around");
  await waitFor(() => existsSync(pidFile("auto.pid")) && readFileSync(pidFile("auto.pid"), "utf8").trim() !== "", {
    what: "the automatic tool to run",
  });
  // The automatic tool runs in a sandbox of its own, with process ids of its
  // own: it is found by what it runs.
  const autoSleeps = () => sleepsFor(59);
  assert.ok(autoSleeps().length > 0);
  // What it printed is kept while it runs.
  await waitFor(
    () => ctx.page.storedItems(autoSession).some((i) => i.automatic && i.output?.includes("working on auto.pid")),
    { what: "the automatic tool's output stored" },
  );
  const pendingFile = join(ctx.page.sessionsDir(), `${autoSession}-pending.json`);
  assert.ok(existsSync(pendingFile));
  await ctx.page.restart();
  await waitFor(() => autoSleeps().length === 0, { what: "the automatic tool to end with the program" });
  await ctx.page.go(`#/session-mode/${encodeURIComponent(autoSession)}`);
  await waitFor(async () => (await ctx.page.transcript())?.includes("Let me check the folder first."), {
    what: "the text said before the tool",
  });
  const autoCard = await waitFor(() => d().findElement(By.css("[data-tool-name=cli_exec]")), { what: "the tool card" });
  assert.match(await autoCard.getText(), /Interrupted/);
  assert.match(await autoCard.getText(), /cut short when the program quit/);
  assert.match(await autoCard.getText(), /working on auto\.pid/);
  // The server's state that waited for its result is closed.
  await waitFor(() => !existsSync(pendingFile), { what: "the pending state closed" });
  await screenshot(d(), "chat-interrupted-automatic-tool");

  // An approved command.
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval" } }) },
    { write: event({ type: "pendingApproval", toolUseId: "q1", name: "cli_exec", input: { command: running("approved.pid"), cwd: ctx.page.project() } }) },
  ]);
  const approvedSession = await ctx.page.newSession();
  await ctx.page.say("run the long job");
  await click(() => waitFor(() => ctx.page.button("Approve"), { what: "the approval card" }), { what: "Approve" });
  await waitFor(() => existsSync(pidFile("approved.pid")) && readFileSync(pidFile("approved.pid"), "utf8").trim() !== "", {
    what: "the approved command to run",
  });
  const approvedPid = Number(readFileSync(pidFile("approved.pid"), "utf8"));
  await ctx.page.restart();
  await waitFor(() => !runs(approvedPid), { what: "the approved command to end with the program" });
  assert.ok(!existsSync(pidFile("approved.pid.late")));
  await ctx.page.go(`#/session-mode/${encodeURIComponent(approvedSession)}`);
  const card = await waitFor(() => ctx.page.button("Interrupted"), { what: "the interrupted card" });
  assert.equal(await card.isEnabled(), false);
  assert.match(await ctx.page.textOf("[data-testid=pending-tool-ended]"), /cut short when the program quit/);
  await screenshot(d(), "chat-interrupted-card");
});

test("an automatic tool shows running in a second window, and a reload of its page ends it as interrupted", async () => {
  ctx.server.script("/chat/stream", [
    { write: event({ type: "text", data: "Checking first." }) },
    {
      write: event({
        type: "pendingState",
        state: {
          kind: "local_auto_tools",
          tools: [{ id: "other1", name: "cli_exec", input: { command: "echo step one; sleep 58; echo never", cwd: ctx.page.project() } }],
        },
      }),
    },
  ]);
  const id = await ctx.page.newSession();
  await ctx.page.say("check the folder");
  await waitFor(() => sleepsFor(58).length > 0, { what: "the automatic tool to run" });
  await waitFor(() => ctx.page.storedItems(id).some((i) => i.automatic && i.output?.includes("step one")), {
    what: "its output stored",
  });
  const main = await openExtraWindow(d());
  const cardText = async () => (await ctx.page.textOf("[data-testid=chat-transcript] [data-tool-name=cli_exec]")) ?? "";
  try {
    await reloadPage(d(), `localStorage.setItem("corvane.basisFolder::" + window.__CORVANE__.label, ${JSON.stringify(ctx.page.project())})`);
    await ctx.page.go(`#/session-mode/${encodeURIComponent(id)}`);
    // The run of the other window, with what it printed so far.
    await waitFor(async () => /step one/.test(await cardText()), { what: "the running tool in the second window" });
    assert.doesNotMatch(await cardText(), /Interrupted/);
    assert.equal(sleepsFor(58).length > 0, true);
    await screenshot(d(), "chat-running-in-another-window");

    // The page that runs it loads anew: the run ends, and both windows say it was interrupted.
    await d().switchTo().window(main);
    await reloadPage(d());
    await waitFor(() => sleepsFor(58).length === 0, { what: "the run to end with its page" });
    await ctx.page.go(`#/session-mode/${encodeURIComponent(id)}`);
    await waitFor(async () => /Interrupted/.test(await cardText()) && /step one/.test(await cardText()), {
      what: "the interrupted card after the reload",
    });
    await waitFor(() => !existsSync(join(ctx.page.sessionsDir(), `${id}-pending.json`)), { what: "the pending state closed" });
    await screenshot(d(), "chat-interrupted-by-reload");
    await d().switchTo().window((await d().getAllWindowHandles()).find((h) => h !== main));
    await waitFor(async () => /Interrupted/.test(await cardText()), { what: "the second window to follow" });
  } finally {
    await closeExtraWindow(main);
  }
});

test("a second window follows the session live, and one exchange at a time holds it", async () => {
  ctx.server.script("/chat/stream", [
    { write: event({ type: "text", data: "First answer" }) },
    { hold: "first-answer" },
    { write: event({ type: "done" }) },
  ]);
  const id = await ctx.page.newSession();
  const main = await openExtraWindow(d());
  const second = await d().getWindowHandle();
  const box = () => d().findElement(By.css("[data-testid=chat-view] [role=textbox]"));
  const shows = (text) => async () => (await ctx.page.transcript())?.includes(text);
  const before = ctx.page.posts("/chat/stream").length;
  try {
    await reloadPage(d(), `localStorage.setItem("corvane.basisFolder::" + window.__CORVANE__.label, ${JSON.stringify(ctx.page.project())})`);
    await ctx.page.go(`#/session-mode/${encodeURIComponent(id)}`);
    await waitFor(box, { what: "the session in the second window" });

    // The first window asks; the second shows the question while the answer is held.
    await d().switchTo().window(main);
    await ctx.page.say("question from the first window");
    await waitFor(shows("First answer"), { what: "the answer arriving in the first window" });
    await d().switchTo().window(second);
    await waitFor(shows("question from the first window"), { what: "the question in the second window" });
    await waitFor(() => ctx.page.textOf("[data-testid=chat-busy-elsewhere]"), { what: "the session shown busy" });

    // The second window cannot send meanwhile: its message stays in its box, and it says why.
    await ctx.page.say("question from the second window");
    assert.match(await waitFor(banner, { what: "the banner" }), /answering in another window/);
    await waitFor(async () => (await (await box()).getText()) === "question from the second window", { what: "the message kept in the box" });
    assert.equal(ctx.page.posts("/chat/stream").length, before + 1);
    await screenshot(d(), "chat-session-busy-elsewhere");

    // Once the first window's answer has ended, it shows in the second, which then sends.
    ctx.server.release("first-answer");
    await waitFor(shows("First answer"), { what: "the answer in the second window" });
    await waitFor(async () => (await ctx.page.textOf("[data-testid=chat-busy-elsewhere]")) === null, { what: "the session free" });
    ctx.server.script("/chat/stream", [{ write: event({ type: "text", data: "Second answer" }) }, { write: event({ type: "done" }) }]);
    await click(box, { what: "the message box" });
    await (await box()).sendKeys(Key.ENTER);
    await waitFor(shows("Second answer"), { what: "the second answer" });
    assert.deepEqual(
      ctx.page.posts("/chat/stream")[before + 1].body.session.messages.map((m) => m.content),
      ["question from the first window", "First answer", "question from the second window"],
    );
    await waitFor(() => storedMessages(id).length === 4, { what: "both exchanges stored" });
    assert.deepEqual(
      storedMessages(id).map((m) => m.content),
      ["question from the first window", "First answer", "question from the second window", "Second answer"],
    );
    await d().switchTo().window(main);
    await waitFor(shows("Second answer"), { what: "the second window's exchange in the first" });
  } finally {
    await closeExtraWindow(main);
  }
});

test("the reader keeps their place while text streams in", async () => {
  // Long enough to be drawn in parts as it grows.
  const piece = (n) =>
    event({ type: "text", data: `Paragraph ${n} of a long answer that fills the screen, ${"and goes on ".repeat(8)}\n\n` });
  const steps = [];
  for (let n = 1; n <= 40; n++) steps.push({ write: piece(n) });
  steps.push({ hold: "more" });
  for (let n = 41; n <= 60; n++) steps.push({ write: piece(n) });
  steps.push({ hold: "end" });
  steps.push({ write: event({ type: "text", data: "The last line." }) }, { write: event({ type: "done" }) });
  ctx.server.script("/chat/stream", steps);
  await ctx.page.newSession();
  await ctx.page.say("write a lot");
  const scroller = await waitFor(() => d().findElement(By.css("[data-testid=chat-transcript]")), { what: "the transcript" });
  await waitFor(async () => (await ctx.page.transcript())?.includes("Paragraph 40"), { what: "the first part" });
  const atEnd = () =>
    d().executeScript("const e = arguments[0]; return e.scrollHeight - e.scrollTop - e.clientHeight <= 8;", scroller);
  await waitFor(atEnd, { what: "the view to follow the text" });

  // Scrolled up, the view stays where the reader put it while more arrives.
  await d().executeScript("arguments[0].scrollTop = 200; arguments[0].dispatchEvent(new Event('scroll'));", scroller);
  ctx.server.release("more");
  await waitFor(async () => (await ctx.page.transcript())?.includes("Paragraph 60"), { what: "more text" });
  await d().executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
  assert.equal(await d().executeScript("return arguments[0].scrollTop", scroller), 200);

  // Back at the end, it follows again.
  await d().executeScript("arguments[0].scrollTop = arguments[0].scrollHeight; arguments[0].dispatchEvent(new Event('scroll'));", scroller);
  ctx.server.release("end");
  await waitFor(async () => (await ctx.page.transcript())?.includes("The last line."), { what: "the end of the answer" });
  await waitFor(atEnd, { what: "the view to follow again" });
  // Stored, the answer is drawn once, each paragraph once, at the end of the view.
  await waitFor(() => d().executeScript("return !document.querySelector(\"[aria-label='Stop generating']\")"), {
    what: "the answer stored",
  });
  const paragraphs = await d().executeScript(
    "return [...document.querySelectorAll('[data-role=assistant]')].map((m) => m.querySelectorAll('p').length)",
  );
  assert.deepEqual(paragraphs, [61]);
  await waitFor(atEnd, { what: "the view at the end of the stored answer" });
  await screenshot(d(), "chat-long-answer");
});
