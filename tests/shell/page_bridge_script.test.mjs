// The page's side of the bridge, run in a bare script context against a
// message handler that answers the way the program does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const script = readFileSync(new URL("../../src/shell/page_bridge.js", import.meta.url), "utf8");
const settings = {
  label: "main",
  fileBase: "http://127.0.0.1:1/files/",
  chatServerUrl: null,
  automation: false,
};

// A page with the bridge installed as the program installs it. `answer`
// gets each message the page posts and returns the reply text (or a promise
// of it).
function page(answer, { handler = true } = {}) {
  const posted = [];
  // The page's own events, fired by `fire(type, fields)`.
  const handlers = new Map();
  const window = {
    addEventListener: (type, fn) => handlers.set(type, [...(handlers.get(type) ?? []), fn]),
  };
  const fire = (type, fields = {}) => {
    for (const fn of handlers.get(type) ?? []) fn({ type, ...fields });
  };
  if (handler) {
    window.webkit = {
      messageHandlers: {
        corvane: {
          postMessage: (text) => {
            const message = JSON.parse(text);
            posted.push(message);
            return Promise.resolve(answer(message));
          },
        },
      },
    };
  }
  const context = vm.createContext({ window, console });
  const install = `${script}(${JSON.stringify(settings)});\n`;
  vm.runInContext(install, context);
  // Installing again changes nothing.
  vm.runInContext(install.replace('"main"', '"other"'), context);
  return { bridge: window.__CORVANE__, posted, window, fire };
}

const ok = (value) => JSON.stringify({ ok: true, value });
// Values made in the page's context, as plain values of this one.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

test("the page learns its settings once, and nothing is installed without the handler", () => {
  const { bridge, window } = page(() => ok(null));
  assert.deepEqual(
    {
      label: bridge.label,
      fileBase: bridge.fileBase,
      chatServerUrl: bridge.chatServerUrl,
      automation: bridge.automation,
      insideShell: bridge.insideShell,
    },
    { ...settings, insideShell: true },
  );
  assert.throws(() => {
    window.__CORVANE__ = {};
  });
  assert.ok(Object.isFrozen(bridge));
  assert.equal(page(() => ok(null), { handler: false }).bridge, undefined);
});

test("calls send their message and settle with the value or the error text", async () => {
  const cases = [
    {
      call: (b) => b.invoke("config_get"),
      message: { kind: "invoke", cmd: "config_get", args: {} },
      reply: ok({ a: 1 }),
      value: { a: 1 },
    },
    {
      call: (b) => b.invoke("storage_path_get", { storagePath: "p" }),
      message: { kind: "invoke", cmd: "storage_path_get", args: { storagePath: "p" } },
      reply: JSON.stringify({ ok: false, error: "no such root" }),
      error: "no such root",
    },
    {
      call: (b) => b.service("fs", "exists", { path: "/x" }),
      message: { kind: "service", service: "fs", operation: "exists", args: { path: "/x" } },
      reply: ok(true),
      value: true,
    },
    {
      call: (b) => b.invoke("config_get"),
      message: { kind: "invoke", cmd: "config_get", args: {} },
      reply: undefined,
      error: "no answer",
    },
  ];
  for (const c of cases) {
    const { bridge, posted } = page(() => c.reply);
    const settled = c.call(bridge).then(
      (value) => ({ value: plain(value) }),
      (error) => ({ error }),
    );
    assert.deepEqual(await settled, "error" in c ? { error: c.error } : { value: c.value });
    assert.deepEqual(posted, [c.message]);
  }
});

test("a page being left sends nothing more and acts on no answer that comes after", async () => {
  const outcome = (promise) => {
    const seen = { settled: false };
    promise.then(
      () => (seen.settled = true),
      () => (seen.settled = true),
    );
    return seen;
  };
  const turns = () => new Promise((r) => setTimeout(r, 20));
  let answerLate;
  const { bridge, posted, fire } = page(() => new Promise((r) => (answerLate = r)));
  // Asked before the page is left, answered after: the answer is not acted on.
  const asked = outcome(bridge.invoke("chat_tool_execute"));
  fire("pagehide", { persisted: false });
  answerLate(ok("stopped"));
  // Asked after: nothing is posted.
  const after = outcome(bridge.invoke("session_store_replace_tool_with_log"));
  await turns();
  assert.deepEqual(
    { asked: asked.settled, after: after.settled, posted: posted.map((m) => m.cmd) },
    { asked: false, after: false, posted: ["chat_tool_execute"] },
  );
  // A page kept for going back, and shown again, works as before.
  fire("pageshow", { persisted: true });
  const again = bridge.invoke("config_get");
  answerLate(ok(1));
  assert.equal(await again, 1);
  fire("pagehide", { persisted: true });
  const kept = bridge.invoke("config_get");
  answerLate(ok(2));
  assert.equal(await kept, 2);
});

test("large answers arrive in pieces before or after the reply that names them", async () => {
  const text = "a'b\\c\u00e9".repeat(3);
  const json = JSON.stringify({ text, list: [1, 2] });
  const cases = [
    { kind: "text", whole: text, value: text, piecesFirst: true },
    { kind: "text", whole: text, value: text, piecesFirst: false },
    { kind: "json", whole: json, value: JSON.parse(json), piecesFirst: true },
    { kind: "json", whole: json, value: JSON.parse(json), piecesFirst: false },
    { kind: "json", whole: "{broken", error: true, piecesFirst: false },
  ];
  for (const c of cases) {
    let bridge;
    const send = () => {
      for (let at = 0; at < c.whole.length; at += 4) {
        bridge.answerPiece(7, c.whole.slice(at, at + 4));
      }
      bridge.answerEnd(7, c.kind);
    };
    ({ bridge } = page(() => {
      if (c.piecesFirst) {
        send();
        return JSON.stringify({ later: 7 });
      }
      // The pieces follow the reply, as later script calls.
      setTimeout(send, 0);
      return JSON.stringify({ later: 7 });
    }));
    const settled = await bridge.invoke("big").then(
      (value) => ({ value: plain(value) }),
      (error) => ({ error }),
    );
    if (c.error) {
      assert.equal(typeof settled.error, "string", JSON.stringify(c));
    } else {
      assert.deepEqual(settled, { value: c.value }, JSON.stringify(c));
    }
  }
});

test("listeners: one subscription per event, batches in order, unlisten, a refused listen", async () => {
  let refuse = false;
  const { bridge, posted } = page((m) =>
    m.kind === "listen" && refuse ? JSON.stringify({ ok: false, error: "not granted" }) : ok(null),
  );
  const seen = [];
  const unlistenA = await bridge.listen("e", ({ event, payload }) => seen.push(["a", event, payload]));
  await bridge.listen("e", ({ payload }) => seen.push(["b", payload]));
  await bridge.listen("f", () => {
    throw new Error("a failing listener stops no other");
  });
  assert.deepEqual(posted, [
    { kind: "listen", event: "e" },
    { kind: "listen", event: "f" },
  ]);
  const quiet = console.error;
  console.error = () => {};
  try {
    bridge.dispatchAll([
      ["e", 1],
      ["f", 2],
      ["g", 3],
      ["e", { x: 4 }],
    ]);
  } finally {
    console.error = quiet;
  }
  unlistenA();
  bridge.dispatch("e", 5);
  assert.deepEqual(seen, [["a", "e", 1], ["b", 1], ["a", "e", { x: 4 }], ["b", { x: 4 }], ["b", 5]]);

  // A refused subscription leaves nothing behind: the next listen asks again.
  refuse = true;
  await assert.rejects(bridge.listen("h", () => {}), (e) => e === "not granted");
  refuse = false;
  await bridge.listen("h", () => seen.push("h"));
  bridge.dispatch("h", null);
  assert.deepEqual(posted.slice(2), [
    { kind: "listen", event: "h" },
    { kind: "listen", event: "h" },
  ]);
  assert.equal(seen.at(-1), "h");
});

test("a quoted answer is rebuilt from the pieces its events carried", async () => {
  // The text as its events carried it, and the answer quoting it trimmed,
  // inside a frame that crosses as answer pieces.
  const pieces = [" \u3000\"a\\b\"\t", "caf\u00e9 \u{1F600}", "\u2028 it's\n", "end \n"];
  const whole = pieces.join("");
  const trimmed = whole.trim();
  const lead = whole.indexOf(trimmed);
  const trail = whole.length - lead - trimmed.length;
  const head = '{"exit_code":0,"stdout":"';
  const cases = [
    {
      what: "escaped",
      events: pieces,
      quote: [lead, trail, true],
      value: `{"exit_code":0,"stdout":${JSON.stringify(trimmed)}}`,
    },
    {
      what: "nothing to escape",
      events: ["plain ", "text"],
      quote: [0, 0, false],
      value: `${head}plain text"}`,
    },
    // The pieces never reached the page: the answer fails rather than
    // settling with a text that is not the program's.
    { what: "missing", events: null, quote: [0, 0, false], error: "the answer's text was lost" },
  ];
  for (const c of cases) {
    const seen = [];
    let bridge;
    ({ bridge } = page((m) => {
      if (m.kind === "listen") return ok(null);
      setTimeout(() => {
        bridge.answerPiece(9, head);
        bridge.answerQuote(9, 4, ...c.quote);
        bridge.answerPiece(9, '"}');
        bridge.answerEnd(9, "text");
      }, 0);
      return JSON.stringify({ later: 9 });
    }));
    await bridge.listen("out", ({ payload }) => seen.push(payload.chunk));
    if (c.events) {
      // Listeners get the pieces as any events; pieces of other texts in
      // between are kept apart.
      bridge.dispatchAll([
        ...c.events.map((chunk, i) => (i === 1 ? [["out", { chunk: "x" }, 5]] : []).concat([
          ["out", { chunk }, 4],
        ])).flat(),
      ]);
      assert.deepEqual(seen.filter((chunk) => chunk !== "x"), c.events, c.what);
    }
    const settled = await bridge.invoke("run").then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
    assert.deepEqual(settled, c.error ? { error: c.error } : { value: c.value }, c.what);
  }

  // A text is quoted once, and a text dropped is not held any more.
  const quoted = [1, 1, 2];
  const { bridge } = page(() => {
    const text = quoted.shift();
    setTimeout(() => {
      bridge.answerQuote(3, text, 0, 0, false);
      bridge.answerEnd(3, "text");
    }, 0);
    return JSON.stringify({ later: 3 });
  });
  bridge.dispatchAll([
    ["out", { chunk: "once" }, 1],
    ["out", { chunk: "dropped" }, 2],
  ]);
  bridge.dropTexts([2]);
  const lost = (e) => e === "the answer's text was lost";
  assert.equal(await bridge.invoke("run"), "once");
  await assert.rejects(bridge.invoke("run"), lost);
  await assert.rejects(bridge.invoke("run"), lost);
});
