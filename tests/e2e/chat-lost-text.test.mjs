// A message is never lost on its way out: one stored as sent was posted, and one that could
// not go out is back in the message box with a notice. Driven with real X keys and clicks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, openSync, rmSync, writeSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { pointerClick, pressKeys, screenshot, typeKeys, visibleWindows, waitFor } from "./harness.mjs";
import { useChatPage } from "./chat-page.mjs";
import { event } from "./fakes/chat-server.mjs";

const ctx = useChatPage();
const d = () => ctx.page.d;
const banner = () => ctx.page.textOf("[data-testid=chat-view] [role=alert]");
const box = () => d().findElement(By.css("[data-testid=chat-view] [role=textbox]"));
const boxText = async () => (await box()).getText();
const programWindow = () => visibleWindows(ctx.page.app.pid)[0];
const stored = (id) =>
  ctx.page
    .storedItems(id)
    .filter((i) => i.type === "message")
    .map((m) => [m.role, m.content, ...(m.stopped ? ["stopped"] : [])]);

// Types `text` into the message box with real keys and sends it with Enter.
async function typeAndSend(text) {
  await pointerClick(d(), await waitFor(box, { what: "the message box" }), programWindow());
  typeKeys(text);
  await waitFor(async () => (await boxText()).includes(text), { what: "the typed text in the box" });
  pressKeys("Return");
}

test("a double click on Stop with a draft in the box stops the answer, then sends the draft once, after it", async () => {
  // The second click lands on Send, which takes the Stop button's place; a race, so tried several times.
  for (const trial of [1, 2, 3, 4, 5, 6]) {
    const early = trial % 2 === 0;
    ctx.server.script("/chat/stream", early ? [{ hold: `held-${trial}` }] : [{ write: event({ type: "text", data: `Held answer ${trial}` }) }, { hold: `held-${trial}` }]);
    ctx.server.script("/chat/stream", [
      { write: event({ type: "text", data: `Answer to draft ${trial}` }) },
      { hold: `draft-${trial}` },
      { write: event({ type: "done" }) },
    ]);
    const id = await ctx.page.newSession();
    const before = ctx.page.posts("/chat/stream").length;
    await typeAndSend(`question ${trial}`);
    await waitFor(async () => (await ctx.page.transcript())?.includes(early ? "Thinking" : `Held answer ${trial}`), { what: "the held answer" });
    // Typed while the answer is held.
    const draft = `draft ${trial}`;
    typeKeys(draft);
    if (!early) await waitFor(async () => (await boxText()).includes(draft), { what: "the draft in the box" });
    const stop = await d().findElement(By.css("[aria-label='Stop generating']"));
    await pointerClick(d(), stop, programWindow(), { count: 2, delay: 30 });

    // Either the draft went out and was answered, or it is still in the box: never stored unsent.
    const outcome = await waitFor(
      async () => {
        if ((await ctx.page.transcript())?.includes(`Answer to draft ${trial}`)) {
          // While it arrives, it shows as arriving, with Stop.
          assert.equal((await d().findElements(By.css("[aria-label='Stop generating']"))).length, 1, "the answer shows as arriving");
          ctx.server.release(`draft-${trial}`);
          return "sent";
        }
        if ((await d().findElements(By.css("[aria-label='Stop generating']"))).length === 0 && (await boxText()).includes(draft)) {
          return "kept in the box";
        }
        return null;
      },
      { what: "the draft sent and answered, or kept in the box" },
    );
    await ctx.page.idle();
    const posted = ctx.page.posts("/chat/stream").slice(before).map((p) => p.body.content);
    // The text of the stopped answer, kept and marked.
    const kept = early ? [] : [["assistant", `Held answer ${trial}`, "stopped"]];
    if (outcome === "sent") {
      assert.deepEqual(posted, [`question ${trial}`, draft]);
      await waitFor(() => stored(id).at(-1)?.[1] === `Answer to draft ${trial}`, { what: "the answer to the draft stored" });
      assert.deepEqual(stored(id), [["user", `question ${trial}`], ...kept, ["user", draft], ["assistant", `Answer to draft ${trial}`]]);
      // The history sent with the draft is the stored one, the stopped answer before it.
      assert.deepEqual(
        ctx.page.posts("/chat/stream")[before + 1].body.session.messages.map((m) => m.content),
        [`question ${trial}`, ...kept.map((m) => m[1]), draft],
      );
    } else {
      assert.deepEqual(posted, [`question ${trial}`]);
      assert.deepEqual(stored(id), [["user", `question ${trial}`], ...kept]);
    }
    assert.equal(await banner(), null);
    if (trial === 1) await screenshot(d(), "chat-double-click-stop");
    ctx.server.release(`held-${trial}`);
    ctx.server.clear();
  }
});

// A small file system of its own for the sessions folder, filled up; skipped where nothing can be mounted.
function mountSmallDisk(t, dir) {
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=256k", "tmpfs", dir], { stdio: "pipe" });
  } catch (e) {
    t.skip(`mounting a small file system is not permitted here: ${String(e.stderr ?? e.message).trim()}`);
    return null;
  }
  t.after(() => execFileSync("umount", ["-l", dir]));
  const filler = join(dir, "filler");
  return {
    fill() {
      const fd = openSync(filler, "w");
      try {
        for (;;) writeSync(fd, Buffer.alloc(4096, 1));
      } catch (e) {
        if (e.code !== "ENOSPC") throw e;
      } finally {
        closeSync(fd);
      }
    },
    free() {
      rmSync(filler);
    },
  };
}

test("a message sent on a full disk goes back to the box, says it was not sent, and goes out once there is room", async (t) => {
  mkdirSync(ctx.page.sessionsDir(), { recursive: true });
  const disk = mountSmallDisk(t, ctx.page.sessionsDir());
  if (disk === null) return;
  // A session on the small disk, then the disk is full.
  const id = await ctx.page.newSession();
  disk.fill();
  const message = "Please keep this message";
  await typeAndSend(message);
  const said = await waitFor(banner, { what: "the banner" });
  assert.match(said, /not sent/);
  assert.match(said, /No space left on device \(os error 28\)/);
  await waitFor(async () => (await boxText()) === message, { what: "the message back in the box" });
  assert.ok(!(await ctx.page.transcript())?.includes(message), "an unsent message is not drawn as sent");
  assert.deepEqual(stored(id), []);
  assert.equal(ctx.page.posts("/chat/stream").filter((p) => p.body.id === id).length, 0);
  await screenshot(d(), "chat-full-disk-not-sent");

  // Once there is room, Enter sends it.
  disk.free();
  ctx.server.script("/chat/stream", [{ write: event({ type: "text", data: "Received it." }) }, { write: event({ type: "done" }) }]);
  await pointerClick(d(), await box(), programWindow());
  pressKeys("Return");
  await waitFor(async () => (await ctx.page.transcript())?.includes("Received it."), { what: "the answer" });
  await waitFor(() => stored(id).length === 2, { what: "the exchange stored" });
  assert.deepEqual(stored(id), [["user", message], ["assistant", "Received it."]]);
  assert.equal(await boxText(), "");
  assert.equal(await banner(), null);
});
