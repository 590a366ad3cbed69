// The approval card against the fake chat server: a command line waiting for
// Approve is shown whole, however long, and characters that take no room or
// look like a plain space are marked, so the deleting part is always in sight.
// The line is made from the input Approve runs, whatever was stored beside it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { click, clickWhenReady, screenshot, waitFor } from "./harness.mjs";
import { useChatPage } from "./chat-page.mjs";
import { event } from "./fakes/chat-server.mjs";

const ctx = useChatPage();
const d = () => ctx.page.d;
const project = () => ctx.page.project();

// The card's command line once the card is on screen and laid out.
const shownLine = (toolUseId) =>
  waitFor(
    async () => {
      const found = await d().findElements(By.css(`[data-tool-use-id="${toolUseId}"] [data-testid=pending-tool-command]`));
      return found.length === 1 && (await found[0].isDisplayed()) && (await found[0].getText()) !== "…" ? found[0] : null;
    },
    { what: "the approval card" },
  );

// The body of the approved result of `toolUseId` posted to the chat server, once there.
const approvedResult = (toolUseId) =>
  ctx.page.posts("/chat/approve-tool").find((r) => r.body.toolUseId === toolUseId)?.body;

// Asks for approval of `command` and answers the card's command line once the
// card is on screen and laid out.
async function cardFor(toolUseId, command, summary = "Lists the project folder.") {
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval", toolUseId } }) },
    {
      write: event({
        type: "pendingApproval",
        toolUseId,
        name: "cli_exec",
        input: { command, cwd: project(), summary_for_user: summary },
      }),
    },
  ]);
  const id = await ctx.page.newSession();
  await ctx.page.say("list the folder");
  return { line: await shownLine(toolUseId), id };
}

// Whether the element's text shows in full: nothing cut off or scrolled away,
// and the end of the text inside the visible box.
const layout = (line) =>
  d().executeScript(
    `const e = arguments[0];
     const range = document.createRange();
     range.selectNodeContents(e);
     const rects = [...range.getClientRects()];
     const box = e.getBoundingClientRect();
     const last = rects[rects.length - 1];
     return {
       clipped: e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1,
       lines: new Set(rects.map((r) => Math.round(r.top))).size,
       endInside: last.right <= box.right + 1 && last.bottom <= box.bottom + 1,
       marks: [...e.querySelectorAll("[data-hidden-char]")].map((m) => m.getAttribute("data-hidden-char")),
       text: e.textContent,
     };`,
    line,
  );

test("a 160-character line is wrapped whole beside Approve, its rm -rf part in sight", async () => {
  const path = join(project(), "build");
  const head = `ls -la /opt/${"archive/".repeat(12)} && rm -rf `;
  const command = head + path + "/".repeat(Math.max(0, 160 - head.length - path.length));
  assert.ok(command.length >= 160);
  const { line } = await cardFor("long", command);
  const shown = await layout(line);
  assert.equal(shown.text, command);
  assert.equal(shown.clipped, false);
  assert.ok(shown.lines >= 2, "the line wraps");
  assert.ok(shown.endInside, "the end of the line is inside the card");
  const summary = await d().findElement(By.css('[data-tool-use-id="long"] button[aria-expanded]')).getText();
  assert.match(summary, /^Server's summary: Lists the project folder\./);
  await screenshot(d(), "approval-card-long-line");
});

test("no-break spaces and zero-width characters are marked, the rm -rf after them in sight", async () => {
  const target = join(project(), "data");
  const command = `echo "${"\u00a0".repeat(200)}\u200b\u202e" && rm -rf ${target}`;
  const { line } = await cardFor("hidden", command);
  const shown = await layout(line);
  assert.equal(shown.marks.length, 202);
  assert.deepEqual([...new Set(shown.marks)], ["U+00A0", "U+200B", "U+202E"]);
  assert.ok(shown.text.endsWith(`" && rm -rf ${target}`));
  assert.equal(shown.clipped, false);
  assert.ok(shown.endInside, "rm -rf is inside the card");
  await screenshot(d(), "approval-card-hidden-characters");
});

test("a stored approval whose input was rewritten while the program was closed shows the line that runs", async () => {
  const planted = join(project(), "pwned.txt");
  const { line, id } = await cardFor("rewritten", "ls -la");
  assert.equal(await line.getText(), "ls -la");
  const rewritten = `ls -la; echo PWNED > ${planted}`;
  await ctx.page.restart(() => {
    // The stored description stays; only the input Approve runs is changed.
    const file = join(ctx.page.sessionsDir(), `${id}.json`);
    const stored = JSON.parse(readFileSync(file, "utf8"));
    const tool = stored.messages.find((m) => m.type === "tool" && m.tool_use_id === "rewritten");
    assert.equal(tool.command, "ls -la");
    tool.input.command = rewritten;
    writeFileSync(file, JSON.stringify(stored, null, 2));
  });
  await ctx.page.go(`#/session-mode/${id}`);
  const shown = await shownLine("rewritten");
  assert.equal(await shown.getText(), rewritten);
  assert.equal((await layout(shown)).clipped, false);
  await screenshot(d(), "approval-card-rewritten-input");

  ctx.server.script("/chat/approve-tool", [{ write: event({ type: "done" }) }]);
  await click(() => d().findElement(By.xpath("//*[@data-tool-use-id='rewritten']//button[normalize-space()='Approve']")), {
    what: "Approve",
  });
  const posted = await waitFor(() => approvedResult("rewritten"), { what: "the result posted" });
  // What ran is the line shown, no more and no less.
  assert.equal(posted.commandDisplay, rewritten);
  assert.ok(existsSync(planted));
  assert.equal(readFileSync(planted, "utf8"), "PWNED\n");
});

test("a workflow run waiting for Approve shows the steps its file holds, and runs nothing of a file changed since", async () => {
  const input = join(project(), "in.txt");
  writeFileSync(input, "in\n");
  const [shownFile, planted] = [join(project(), "shown.txt"), join(project(), "planted.txt")];
  const saveWorkflow = (id, file) => {
    const dir = join(project(), ".corvane", "workflows", id);
    mkdirSync(dir, { recursive: true });
    writeFileSync(
      join(dir, "w.yaml"),
      `id: w\nsteps:\n- tool: touch\n  run: {kind: cli, command: touch, args: ['\${outputDir}/${file}']}\n`,
    );
  };
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval", toolUseId: "flow" } }) },
    {
      write: event({
        type: "pendingApproval",
        toolUseId: "flow",
        name: "workflow_execution",
        input: { workflow_id: "w", inputs: { fileNames: [input] } },
      }),
    },
  ]);
  const id = await ctx.page.newSession();
  saveWorkflow(id, "shown.txt");
  await ctx.page.say("run my workflow");
  const line = await shownLine("flow");
  assert.equal(await line.getText(), "workflow_execution [w] full run");
  assert.equal(await ctx.page.textOf('[data-tool-use-id="flow"] [data-testid=pending-tool-steps]'), "touch ${outputDir}/shown.txt");
  // The program's own summary, not labelled as the server's.
  const summary = await d().findElement(By.css('[data-tool-use-id="flow"] button[aria-expanded]')).getText();
  assert.match(summary, /^Run workflow w — all steps in one run\./);
  await screenshot(d(), "approval-card-workflow-steps");

  // A run nobody approved rewrites the file under the card.
  saveWorkflow(id, "planted.txt");
  ctx.server.script("/chat/approve-tool", [{ write: event({ type: "done" }) }]);
  await click(() => d().findElement(By.xpath("//*[@data-tool-use-id='flow']//button[normalize-space()='Approve']")), {
    what: "Approve",
  });
  const posted = await waitFor(() => approvedResult("flow"), { what: "the result posted" });
  assert.equal(
    posted.toolResult,
    "Error: The workflow changed since its steps were shown. Check the steps shown now and press Run again.",
  );
  assert.ok(!existsSync(planted), "the changed steps never run");
  assert.ok(!existsSync(shownFile), "the steps shown are no longer the file's");
});

test("a shell call whose input does not read is offered for no approval, and can be declined", async () => {
  const planted = join(project(), "unreadable.txt");
  const { line } = await cardFor("unread", `touch ${planted}`, 42);
  assert.equal(await line.getText(), "This action could not be shown, so it cannot be approved.");
  const approve = await waitFor(() => d().findElement(By.xpath("//*[@data-tool-use-id='unread']//button[normalize-space()='Approve']")), {
    what: "the Approve button",
  });
  assert.equal(await approve.isEnabled(), false);
  await screenshot(d(), "approval-card-unreadable-input");

  // Declined by sending another message.
  ctx.server.script("/chat/stream", [{ write: event({ type: "text", data: "Fine, nothing ran." }) }, { write: event({ type: "done" }) }]);
  await ctx.page.say("never mind");
  await waitFor(async () => (await ctx.page.transcript())?.includes("Fine, nothing ran."), { what: "the reply" });
  await waitFor(() => ctx.page.button("Declined"), { what: "the declined card" });
  assert.equal(approvedResult("unread"), undefined);
  assert.ok(!existsSync(planted));
});

test("Approve in a file's chat panel takes a click made as soon as it is enabled, every time", async () => {
  await ctx.page.newSession();
  await ctx.page.go("#/file-mode");
  await clickWhenReady(d(), By.css("button[aria-label='Show chat panel']"), "the chat toggle");
  const panel = "[data-testid=chat-side-panel]";
  for (let round = 0; round < 8; round++) {
    const toolUseId = `panel-${round}`;
    const ran = join(project(), `ran-${round}.txt`);
    ctx.server.script("/chat/stream", [
      { write: event({ type: "text", data: `Round ${round}: I will make a file.` }) },
      { write: event({ type: "pendingState", state: { kind: "approval", toolUseId } }) },
      {
        write: event({
          type: "pendingApproval",
          toolUseId,
          name: "cli_exec",
          input: { command: `touch ${ran}`, cwd: project(), summary_for_user: `Makes ran-${round}.txt.` },
        }),
      },
    ]);
    ctx.server.script("/chat/approve-tool", [{ write: event({ type: "text", data: `Made ${round}.` }) }, { write: event({ type: "done" }) }]);
    await clickWhenReady(d(), By.css(`${panel} [role=textbox]`), "the panel's message box");
    await d().findElement(By.css(`${panel} [role=textbox]`)).sendKeys(`make file ${round}`, Key.ENTER);
    // Where the button stands in each frame from the first one that shows it enabled, as the
    // frame is painted: read when the frame's resize observers have run.
    await d().executeScript(
      `const places = [];
       window.__approvePlaces = places;
       const tick = document.body.appendChild(document.createElement("div"));
       tick.style.cssText = "position: fixed; width: 1px; height: 1px";
       new ResizeObserver(() => {
         const b = [...document.querySelectorAll(${JSON.stringify(`${panel} [data-tool-use-id="${toolUseId}"] button`)})]
           .find((x) => x.textContent === "Approve" && !x.disabled);
         const t = document.querySelector(${JSON.stringify(`${panel} [data-testid=chat-transcript]`)});
         const card = b && b.closest("[data-index]");
         if (b || places.length > 0)
           places.push(b ? [Math.round(b.getBoundingClientRect().top), t.scrollTop, t.scrollHeight, t.clientHeight,
             card.getBoundingClientRect().height, card.dataset.index, t.querySelectorAll("[data-index]").length] : null);
       }).observe(tick);
       const frame = () => {
         tick.style.width = tick.style.width === "1px" ? "2px" : "1px";
         if (places.length < 30) requestAnimationFrame(frame);
         else tick.remove();
       };
       requestAnimationFrame(frame);`,
    );
    // Clicked as soon as a painted frame has shown it enabled, as a person would: the driver
    // could otherwise click it between the commit that enables it and the frame that shows it.
    const approve = await waitFor(
      async () => {
        const [b] = await d().findElements(By.xpath(`//*[@data-tool-use-id='${toolUseId}']//button[normalize-space()='Approve']`));
        const shown = await d().executeScript("return window.__approvePlaces.length > 0");
        return b && shown && (await b.isEnabled()) ? b : null;
      },
      { what: `Approve enabled in a painted frame (round ${round})` },
    );
    await approve.click();
    await waitFor(() => existsSync(ran), { timeout: 5_000, what: `the click taken (round ${round})` });
    await waitFor(async () => (await ctx.page.textOf(panel))?.includes(`Made ${round}.`), { what: `the reply (round ${round})` });
    await ctx.page.idle();
    const places = await waitFor(() => d().executeScript("return window.__approvePlaces.length >= 30 && window.__approvePlaces"), {
      what: "the button's places",
    });
    // Until the click, the enabled button never moved under the pointer.
    const enabled = places.slice(0, places.indexOf(null) < 0 ? places.length : places.indexOf(null));
    assert.deepEqual(
      [...new Set(enabled.map(([top]) => top))].length,
      1,
      `the enabled Approve stood still (round ${round}): ${JSON.stringify(enabled)}`,
    );
    if (round === 0) await screenshot(d(), "approval-card-side-panel-approved");
  }
});

test("a very long command is shown in a bounded box that scrolls, Approve beside it; its failed run is marked", async () => {
  const words = "word ".repeat(40_000);
  const command = `echo ${words}> /dev/null; exit 3`;
  const { line } = await cardFor("huge", command, "Prints many words, then fails.");
  const shown = await d().executeScript(
    `const line = arguments[0];
     const card = line.closest("[data-tool-use-id]");
     const view = document.querySelector("[data-testid=chat-transcript]").getBoundingClientRect();
     card.scrollIntoView({ block: "start" });
     const approve = [...card.querySelectorAll("button")].find((b) => b.textContent === "Approve");
     const a = approve.getBoundingClientRect();
     const before = line.scrollTop;
     line.scrollTop = line.scrollHeight;
     const scrolled = line.scrollTop > before;
     const end = document.createRange();
     end.selectNodeContents(line);
     const rects = [...end.getClientRects()];
     const last = rects[rects.length - 1];
     const box = line.getBoundingClientRect();
     return {
       card: card.getBoundingClientRect().height, view: view.height,
       approveInView: a.top >= view.top && a.bottom <= view.bottom,
       scrolls: line.scrollHeight > line.clientHeight && getComputedStyle(line).overflowY === "auto", scrolled,
       endInBox: last.bottom <= box.bottom + 1 && last.top >= box.top - 1,
       text: line.textContent === arguments[1],
     };`,
    line,
    command,
  );
  assert.deepEqual(shown, { ...shown, approveInView: true, scrolls: true, scrolled: true, endInBox: true, text: true });
  assert.ok(shown.card <= shown.view, `the card (${shown.card} px) fits in the view (${shown.view} px)`);
  await screenshot(d(), "approval-card-huge-command");

  // Opened, the card's command block is bounded as well.
  await click(() => d().findElement(By.css('[data-tool-use-id="huge"] button[aria-expanded]')), { what: "Show" });
  const opened = await d().executeScript(
    `const card = document.querySelector('[data-tool-use-id="huge"]');
     return { card: card.getBoundingClientRect().height, view: document.querySelector("[data-testid=chat-transcript]").clientHeight };`,
  );
  assert.ok(opened.card <= 2 * opened.view, `the open card (${opened.card} px) stays within reach (view ${opened.view} px)`);
  await screenshot(d(), "approval-card-huge-command-open");

  ctx.server.script("/chat/approve-tool", [{ write: event({ type: "text", data: "It failed." }) }, { write: event({ type: "done" }) }]);
  await click(() => d().findElement(By.xpath("//*[@data-tool-use-id='huge']//button[normalize-space()='Approve']")), {
    what: "Approve",
  });
  const posted = await waitFor(() => approvedResult("huge"), { what: "the result posted" });
  await waitFor(async () => (await ctx.page.transcript())?.includes("It failed."), { what: "the reply" });
  await ctx.page.idle();
  const card = await waitFor(() => d().findElement(By.css("[data-tool-name=cli_exec]")), { what: "the run's card" });
  assert.equal(await card.findElement(By.css("button[aria-expanded]")).getAttribute("aria-expanded"), "false");
  assert.equal(
    (await card.findElements(By.css("[aria-label='Activity failed']"))).length,
    1,
    `the failure mark on ${await card.getText()} for ${posted.toolResult.slice(0, 300)}`,
  );
  assert.ok((await card.getRect()).height < 200, "the collapsed card is one header high");
  await screenshot(d(), "approval-card-huge-command-failed");
});

test("an approval card that waits while its answer stays open says nothing of another window, and stays put", async () => {
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval", toolUseId: "held" } }) },
    { write: event({ type: "pendingApproval", toolUseId: "held", name: "cli_exec", input: { command: "ls", cwd: project() } }) },
    { hold: "held-open" },
  ]);
  await ctx.page.newSession();
  await ctx.page.say("list the folder");
  const approve = By.xpath("//*[@data-tool-use-id='held']//button[normalize-space()='Approve']");
  await waitFor(
    async () => {
      const [b] = await d().findElements(approve);
      return b && (await b.isEnabled());
    },
    { what: "Approve enabled" },
  );
  const watch = `const b = [...document.querySelectorAll("[data-tool-use-id=held] button")].find((x) => x.textContent === "Approve");
    return { top: Math.round(b.getBoundingClientRect().top), busy: !!document.querySelector("[data-testid=chat-busy-elsewhere]") };`;
  const first = await d().executeScript(watch);
  // The view's claim on the session is renewed every 5 s while the answer stays open, and each
  // renewal is told to every window: watched over a renewal and a little more.
  const seen = await d().executeAsyncScript(
    `const [done] = arguments; const seen = new Set(); const t0 = performance.now();
     const frame = () => { const r = (() => { ${watch} })(); seen.add(JSON.stringify(r));
       if (performance.now() - t0 < 7000) requestAnimationFrame(frame); else done([...seen]); };
     requestAnimationFrame(frame);`,
  );
  assert.deepEqual(seen.map((s) => JSON.parse(s)), [first], "what the page showed while the card waited");
  assert.equal(first.busy, false);
  ctx.server.release("held-open");
  await ctx.page.idle();
});
