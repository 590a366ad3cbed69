// A chat server that does not answer is named: one that stays silent after
// the request, and one that cannot be reached at all.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { screenshot, waitFor } from "./harness.mjs";
import { useChatPage } from "./chat-page.mjs";
import { event } from "./fakes/chat-server.mjs";

const ctx = useChatPage();
const d = () => ctx.page.d;
const stop = () => d().findElements(By.css("[aria-label='Stop generating']"));
const banner = () => ctx.page.textOf("[data-testid=chat-view] [role=alert]");

test("a server that sends nothing for 30 seconds is named, Stop stays, and its late answer still arrives", async () => {
  ctx.server.script("/chat/stream", [{ hold: "answer" }, { write: event({ type: "text", data: "Sorry, I was busy." }) }, { write: event({ type: "done" }) }]);
  await ctx.page.newSession();
  await ctx.page.say("are you there?");
  await waitFor(async () => (await ctx.page.transcript())?.includes("Thinking…"), { what: "the wait" });
  await waitFor(async () => (await ctx.page.transcript())?.includes("The chat server has not answered yet."), {
    timeout: 45_000,
    what: "the silence named",
  });
  assert.equal((await stop()).length, 1);
  await screenshot(d(), "chat-server-silent");
  ctx.server.release("answer");
  await waitFor(async () => (await ctx.page.transcript())?.includes("Sorry, I was busy."), { what: "the late answer" });
  await ctx.page.idle();
  assert.ok(!(await ctx.page.transcript()).includes("has not answered yet"));
});

test("a server that cannot be reached is named with its host", async () => {
  const host = new URL(ctx.server.url).host;
  await ctx.server.close();
  const id = await ctx.page.newSession();
  await ctx.page.say("hello?");
  await waitFor(async () => (await banner())?.includes(`The chat server at ${host} could not be reached.`), {
    what: "the failure named",
  });
  assert.ok(!(await banner()).includes("Load failed"));
  // Not sent, so not kept as sent: the message is back in the box.
  assert.match(await banner(), /not sent/);
  const box = await d().findElement(By.css("[data-testid=chat-view] [role=textbox]"));
  await waitFor(async () => (await box.getText()) === "hello?", { what: "the message back in the box" });
  assert.deepEqual(ctx.page.storedItems(id), []);
  assert.equal((await stop()).length, 0);
  await screenshot(d(), "chat-server-unreachable");
});
