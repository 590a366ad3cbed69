// The page's chat server client (window.corvaneChat) against the chat fake:
// the cross-origin posts, the event stream as it arrives in pieces, the body
// of /chat/stream built from the stored session, and aborting.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { inPage, startApp, waitFor } from "./harness.mjs";
import { event, startChatServer } from "./fakes/chat-server.mjs";

let server;
let app;
let storage;

before(async () => {
  server = await startChatServer();
  app = await startApp({ env: { CORVANE_LLM_SERVER_URL: `${server.url}/` } });
  // A client that never settles fails the test instead of stalling it.
  await app.driver.manage().setTimeouts({ script: 20_000 });
  await waitFor(() => app.driver.executeScript("return !!window.corvanePlatform"), { what: "the page" });
  storage = join(app.home, "project", ".corvane");
});
// A test that failed before its request leaves no answer for the next one.
afterEach(() => server?.clear());
after(async () => {
  if (app) await app.stop();
  if (server) await server.close();
});

// Runs `body` in the page with the client as `chat`; answers its value and
// throws the page's error.
async function inChat(body, ...args) {
  const r = await inPage(app.driver, `
    for (let i = 0; !window.corvaneChat && i < 50; i++) await new Promise((ok) => setTimeout(ok, 100));
    const chat = window.corvaneChat;
    if (!chat) throw new Error("window.corvaneChat is missing");
    const invoke = (cmd, a) => window.__CORVANE__.invoke(cmd, a);
    ${body}`, ...args);
  if ("error" in r) throw new Error(`in the page: ${r.error}`);
  return r.value;
}

const since = (mark) => server.requests.slice(mark);
const posted = (mark, path) =>
  waitFor(() => since(mark).find((r) => r.method === "POST" && r.path === path), { what: `a POST to ${path}` });
const bareSession = (id) =>
  ({ id, model: null, messages: [{ type: "message", role: "user", content: "hi" }], createdAt: "", updatedAt: "" });

test("posts pass the preflight with only Content-Type and carry no credentials", async () => {
  const mark = server.requests.length;
  // The first answer sets a cookie that a credentialed second post would carry back.
  server.script("/chat/stream", [
    { headers: { "Set-Cookie": "corvane-fake=1; Path=/" } },
    { write: event({ type: "start" }) },
    { write: event({ type: "done" }) },
  ]);
  server.script("/chat/stream", { write: event({ type: "done" }) });
  const types = await inChat(`
    const [storage, session] = args;
    const seen = [];
    for (let i = 0; i < 2; i++) await chat.streamChat(storage, session.id, "hi", session, (e) => { seen.push(e.type); });
    return seen;`, storage, bareSession("preflight"));
  assert.deepEqual(types, ["start", "done", "done"]);

  const [preflight, ...rest] = since(mark);
  assert.deepEqual([preflight.method, preflight.path], ["OPTIONS", "/chat/stream"]);
  assert.equal(preflight.headers["access-control-request-method"], "POST");
  assert.equal(preflight.headers["access-control-request-headers"].toLowerCase(), "content-type");
  const posts = rest.filter((r) => r.method === "POST");
  assert.equal(posts.length, 2);
  for (const post of posts) {
    assert.equal(post.path, "/chat/stream");
    assert.equal(post.headers.origin, "corvane-app://localhost");
    assert.equal(post.headers["content-type"], "application/json");
    for (const name of ["cookie", "authorization", "proxy-authorization"]) assert.equal(post.headers[name], undefined, name);
  }
});

test("an answer cut inside lines and inside UTF-8 characters arrives whole and in order", async () => {
  const reply = Buffer.from([
    ": keep-alive\n",
    "event: text\n",
    event({ type: "start" }),
    event({ type: "text", data: "naïve ☃ 😀" }),
    'data:{"type":"text","data":"no blank after data:"}\n',
    "data: {not json\n\n",
    `data: ${JSON.stringify({ type: "text", data: "second" })}\r\n\r\n`,
    `data: ${JSON.stringify({ type: "text", data: "last, without a newline" })}`,
  ].join(""));
  const at = (text, offset) => reply.indexOf(Buffer.from(text)) + offset;
  const cuts = [
    at('data: {"type":"start"', 3), // inside "data: "
    at("ï", 1),
    at("☃", 1),
    at("☃", 2),
    at("😀", 2),
    at('"second"', 4), // inside the JSON
    at("\r\n\r\n", 1), // between "\r" and "\n"
  ].sort((a, b) => a - b);
  const steps = [];
  let from = 0;
  for (const cut of [...cuts, reply.length]) {
    steps.push({ write: reply.subarray(from, cut) }, { pause: 30 });
    from = cut;
  }
  server.script("/chat/stream", steps);

  const seen = await inChat(`
    const [storage, session] = args;
    const seen = [];
    await chat.streamChat(storage, session.id, "hi", session, (e) => { seen.push(e.type === "text" ? e.data : e.type); });
    return seen;`, storage, bareSession("pieces"));
  assert.deepEqual(seen, ["start", "naïve ☃ 😀", "second", "last, without a newline"]);
});

test("/chat/stream sends the stored session's messages after deleting the pending state", async () => {
  const mark = server.requests.length;
  server.script("/chat/stream", [{ hold: "body" }, { write: event({ type: "done" }) }]);
  const setUp = await inChat(`
    const [storage] = args;
    const { id, model } = await chat.createSession(storage, { model: "folio-reader" });
    await chat.appendSessionMessage(storage, id, "user", "which models?");
    await chat.appendPendingTool(storage, id, "tu-1", "models_checker", "check", "Checks the catalog", { all: true });
    await chat.replaceToolWithLog(storage, id, "tu-1", "models_checker", "check", "2 installed", { all: true }, "Checked");
    await chat.appendSessionMessage(storage, id, "assistant", "two of them");
    await chat.appendPendingTool(storage, id, "tu-2", "cli_exec", "ls", null, null);
    await chat.appendSessionMessage(storage, id, "user", "naïve ☃ next");
    await invoke("chat_pending_save", { storagePath: storage, sessionId: id, state: { kind: "approval", toolUseId: "tu-2" } });
    const saved = await invoke("chat_pending_load", { storagePath: storage, sessionId: id });
    const session = await chat.getSession(storage, id);
    window.__chatRun = chat.streamChat(storage, id, "naïve ☃ next", session, () => {})
      .then(() => "resolved", (e) => "rejected: " + e);
    return { id, model, saved, types: session.messages.map((m) => m.type) };`, storage);
  const { id } = setUp;
  assert.equal(setUp.model, "folio-reader");
  assert.deepEqual(setUp.saved, { kind: "approval", toolUseId: "tu-2" });
  assert.deepEqual(setUp.types, ["message", "toolLog", "message", "tool", "message"]);

  const post = await posted(mark, "/chat/stream");
  try {
    // The answer is held: the client has posted but not read anything yet.
    assert.equal(await inChat("return invoke('chat_pending_load', { storagePath: args[0], sessionId: args[1] });", storage, id), null);
  } finally {
    server.release("body");
  }
  assert.equal(await inChat("return window.__chatRun;"), "resolved");

  const { body } = post;
  assert.deepEqual(Object.keys(body), ["id", "content", "session"]);
  assert.deepEqual(Object.keys(body.session),
    ["id", "model", "messages", "installedCatalogModelIds", "sessionCatalogPreflightCompleted"]);
  assert.equal(body.id, id);
  assert.equal(body.content, "naïve ☃ next");
  assert.equal(body.session.id, id);
  assert.equal(body.session.model, "folio-reader");
  // Only the messages, each exactly {role, content} in that order.
  assert.equal(JSON.stringify(body.session.messages), JSON.stringify([
    { role: "user", content: "which models?" },
    { role: "assistant", content: "two of them" },
    { role: "user", content: "naïve ☃ next" },
  ]));
  // Nothing is installed in a fresh home.
  assert.deepEqual(body.session.installedCatalogModelIds, []);
  // The stored tool log of models_checker counts as the catalog preflight.
  assert.equal(body.session.sessionCatalogPreflightCompleted, true);
});

test("aborting rejects with an AbortError", async (t) => {
  const cases = [
    { name: "before the answer's head", steps: (hold) => [{ hold }], waitForStart: false },
    { name: "while the stream is read", steps: (hold) => [{ write: event({ type: "start" }) }, { hold }], waitForStart: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const hold = `abort ${c.name}`;
      const mark = server.requests.length;
      server.script("/chat/stream", c.steps(hold));
      try {
        await inChat(`
          const [storage, session] = args;
          const run = { controller: new AbortController(), seen: [] };
          run.done = chat.streamChat(storage, session.id, "hi", session, (e) => { run.seen.push(e.type); }, run.controller.signal)
            .then(() => ({ resolved: true }), (e) => ({ name: e && e.name, message: String(e && e.message) }));
          window.__abortRun = run;`, storage, bareSession("abort"));
        await posted(mark, "/chat/stream");
        if (c.waitForStart) {
          await waitFor(() => inChat("return window.__abortRun.seen.includes('start');"), { what: "the start event" });
        }
        const outcome = await inChat("window.__abortRun.controller.abort(); return window.__abortRun.done;");
        assert.equal(outcome.name, "AbortError", JSON.stringify(outcome));
      } finally {
        server.release(hold);
      }
    });
  }
});
