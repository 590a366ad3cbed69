import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
let serverUrl: string | null = "https://chat.test//";
vi.mock("@/platform/bridge", () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  configuredChatServerUrl: () => serverUrl,
}));
const client = await import("./ChatServerClient");
const { readEventStream } = client;

const enc = new TextEncoder();
function readerOf(chunks: (string | Uint8Array)[]) {
  return new ReadableStream<Uint8Array>({
    start(c) {
      for (const ch of chunks) c.enqueue(typeof ch === "string" ? enc.encode(ch) : ch);
      c.close();
    },
  }).getReader();
}

async function collect(chunks: (string | Uint8Array)[], handler?: (e: unknown) => unknown) {
  const seen: unknown[] = [];
  await readEventStream(readerOf(chunks), async (e) => {
    seen.push(e);
    await handler?.(e);
  });
  return seen;
}

describe("readEventStream", () => {
  const snow = enc.encode('data: {"type":"text","data":"☃"}\n');
  it.each<[string, (string | Uint8Array)[], unknown[]]>([
    ["a line split across chunks", ['data: {"type":"te', 'xt","data":"a"}\n'], [{ type: "text", data: "a" }]],
    ["a character split across chunks", [snow.slice(0, 30), snow.slice(30)], [{ type: "text", data: "☃" }]],
    [
      "a last line without a newline",
      ['data: {"type":"start"}\n\ndata: {"type":"done"}'],
      [{ type: "start" }, { type: "done" }],
    ],
    [
      "data: without the blank, event names, comments, bad JSON",
      ['data:{"type":"x"}\nevent: text\n: note\ndata: {bad\ndata: {"type":"done"}\n'],
      [{ type: "done" }],
    ],
    ["a carriage return before the newline", ['data: {"type":"done"}\r\n'], [{ type: "done" }]],
    [
      "nothing after an error, in its chunk or later ones",
      [
        'data: {"type":"text","data":"a"}\ndata: {"type":"error","message":"x"}\ndata: {"type":"text","data":"b"}\n',
        'data: {"type":"text","data":"c"}\ndata: {"type":"done"}\n',
      ],
      [
        { type: "text", data: "a" },
        { type: "error", message: "x" },
      ],
    ],
  ])("%s", async (_name, chunks, expected) => {
    expect(await collect(chunks)).toEqual(expected);
  });

  it("hands over events one at a time and goes on after a failing handler", async () => {
    const order: string[] = [];
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    const lines = [1, 2, 3, 4, 5].map((n) => `data: {"n":${n}}\n`).join("");
    // Handlers that wait and handlers done at once (events 4 and 5), failing either way.
    const reading = readEventStream(readerOf([lines]), (e) => {
      const n = (e as unknown as { n: number }).n;
      order.push(`start ${n}`);
      if (n === 4) throw new Error("handler failed at once");
      if (n === 5) return void order.push("end 5");
      return (async () => {
        if (n === 1) await first;
        if (n === 2) throw new Error("handler failed");
        order.push(`end ${n}`);
      })();
    });
    await new Promise((r) => setTimeout(r, 10));
    expect(order).toEqual(["start 1"]);
    release();
    await reading;
    expect(order).toEqual(["start 1", "end 1", "start 2", "start 3", "end 3", "start 4", "start 5", "end 5"]);
  });

  it("stops reading the body after an error", async () => {
    let pulls = 0;
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>(
      {
        pull(c) {
          pulls += 1;
          c.enqueue(enc.encode(pulls === 1 ? 'data: {"type":"error"}\n' : 'data: {"type":"text","data":"more"}\n'));
        },
        cancel: () => void (cancelled = true),
      },
      { highWaterMark: 0 },
    );
    const seen: unknown[] = [];
    await readEventStream(body.getReader(), (e) => void seen.push(e));
    expect(seen).toEqual([{ type: "error" }]);
    expect(cancelled).toBe(true);
  });

  it("rejects with AbortError when the request is aborted", async () => {
    const controller = new AbortController();
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(enc.encode('data: {"type":"start"}\n'));
        controller.signal.addEventListener("abort", () => c.error(new DOMException("aborted", "AbortError")));
      },
    });
    const reading = readEventStream(body.getReader(), () => controller.abort());
    await expect(reading).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("ChatServerClient", () => {
  const fetchMock = vi.fn();
  beforeEach(() => {
    serverUrl = "https://chat.test//";
    invoke.mockReset();
    fetchMock.mockReset();
    vi.stubGlobal("fetch", fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  const okStream = (text = 'data: {"type":"done"}\n') =>
    new Response(new ReadableStream({ start: (c) => (c.enqueue(enc.encode(text)), c.close()) }), { status: 200 });
  const answer = (answers: Record<string, unknown>) =>
    invoke.mockImplementation(async (cmd: string) => {
      const a = answers[cmd];
      if (a instanceof Error) throw a.message;
      return a;
    });
  const session = {
    id: "s1",
    model: null,
    messages: [
      { type: "message", role: "user", content: "hi" },
      { type: "tool", toolUseId: "t1", name: "cli_exec" },
      { type: "toolLog", tool_use_id: "t0", name: "models_checker", result: "ok" },
      { type: "message", role: "assistant", content: "yo", extra: 1 },
    ],
  };

  it.each<[{ status: number; body: string; statusText?: string }, string]>([
    [{ status: 500, body: '{"error":"model overloaded"}' }, "model overloaded"],
    [{ status: 500, body: '{"error":{"message":"nested message","type":"server_error"}}' }, "nested message"],
    [
      { status: 500, body: '{"error":{"type":"server_error"}}', statusText: "Internal Server Error" },
      "500 Internal Server Error",
    ],
    [{ status: 500, body: '{"error":""}' }, "500"],
    [{ status: 503, body: '{"error":{"message":"  "}}', statusText: "Service Unavailable" }, "503 Service Unavailable"],
    [{ status: 500, body: "{}" }, "500"],
    [{ status: 500, body: "null" }, "500"],
    [{ status: 502, body: "<html>", statusText: "Bad Gateway" }, "502 Bad Gateway"],
  ])("rejects a failed answer %j with %j", async (r, text) => {
    answer({ models_chat_available_catalog_ids: [] });
    fetchMock.mockResolvedValue(new Response(r.body, { status: r.status, statusText: r.statusText }));
    await expect(client.streamChat("/p/.corvane", "s1", "hi", session, () => {})).rejects.toThrow(new Error(text));
  });

  it.each<[string, unknown, Record<string, unknown>]>([
    [
      "a refused connection names the server",
      new TypeError("Load failed"),
      { message: client.unreachableText("chat.test") },
    ],
    ["an abort stays an abort", new DOMException("aborted", "AbortError"), { name: "AbortError" }],
  ])("%s", async (_name, failure, expected) => {
    answer({ models_chat_available_catalog_ids: [] });
    fetchMock.mockRejectedValue(failure);
    await expect(client.streamChat("/p/.corvane", "s1", "hi", session, () => {})).rejects.toMatchObject(expected);
  });

  it("tells when the server has sent nothing for a while, before its answer and within it, and when it sends again", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      answer({ models_chat_available_catalog_ids: [] });
      let push!: (t: string) => void;
      let close!: () => void;
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          push = (t) => c.enqueue(enc.encode(t));
          close = () => c.close();
        },
      });
      let respond!: (r: Response) => void;
      fetchMock.mockReturnValue(new Promise<Response>((r) => (respond = r)));
      const told: boolean[] = [];
      const exchange = client.streamChat(
        "/p/.corvane",
        "s1",
        "hi",
        session,
        () => {},
        undefined,
        (silent) => told.push(silent),
      );
      await vi.advanceTimersByTimeAsync(0);
      await vi.advanceTimersByTimeAsync(client.SILENCE_MS - 1);
      expect(told).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(told).toEqual([true]);
      respond(new Response(body, { status: 200 }));
      await vi.advanceTimersByTimeAsync(0);
      expect(told).toEqual([true, false]);
      push('data: {"type":"start"}\n');
      await vi.advanceTimersByTimeAsync(client.SILENCE_MS - 1);
      push('data: {"type":"text","data":"a"}\n');
      await vi.advanceTimersByTimeAsync(client.SILENCE_MS - 1);
      expect(told).toEqual([true, false]);
      await vi.advanceTimersByTimeAsync(1);
      expect(told).toEqual([true, false, true]);
      push('data: {"type":"done"}\n');
      close();
      await vi.advanceTimersByTimeAsync(0);
      await exchange;
      expect(told).toEqual([true, false, true, false]);
      // Nothing is told once the exchange is over.
      await vi.advanceTimersByTimeAsync(client.SILENCE_MS * 2);
      expect(told).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it("rejects an answer without a body", async () => {
    answer({ models_chat_available_catalog_ids: [] });
    fetchMock.mockResolvedValue(new Response(null, { status: 200 }));
    await expect(client.streamChat("/p/.corvane", "s1", "hi", session, () => {})).rejects.toThrow("No response body");
  });

  it("posts the session's messages only, after deleting the pending state", async () => {
    const calls: string[] = [];
    invoke.mockImplementation(async (cmd: string) => {
      calls.push(cmd);
      return cmd === "models_chat_available_catalog_ids" ? ["b", "a"] : null;
    });
    fetchMock.mockImplementation(async () => (calls.push("post"), okStream()));
    const events: unknown[] = [];
    await client.streamChat(" /p/.corvane ", "s1", "hi", session, (e) => void events.push(e));
    expect(calls).toEqual(["chat_pending_delete", "models_chat_available_catalog_ids", "post"]);
    expect(invoke.mock.calls[0][1]).toEqual({ storagePath: "/p/.corvane", sessionId: "s1" });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("https://chat.test/chat/stream");
    expect(init).toMatchObject({
      method: "POST",
      headers: { "Content-Type": "application/json" },
      credentials: "omit",
    });
    expect(init.body).toBe(
      JSON.stringify({
        id: "s1",
        content: "hi",
        session: {
          id: "s1",
          model: null,
          messages: [
            { role: "user", content: "hi" },
            { role: "assistant", content: "yo" },
          ],
          installedCatalogModelIds: ["a", "b"],
          sessionCatalogPreflightCompleted: true,
        },
      }),
    );
    expect(events).toEqual([{ type: "done" }]);
  });

  it.each([
    ["a blank storage path", "  ", "storagePath (basis folder) is required for chat"],
    ["no chat server", "/p/.corvane", "No chat server is configured. Set CORVANE_LLM_SERVER_URL to its address."],
  ])("refuses %s before any command or post", async (name, path, text) => {
    if (name === "no chat server") serverUrl = null;
    await expect(client.streamChat(path, "s1", "hi", session, () => {})).rejects.toThrow(text);
    await expect(client.resumeLocalTools(path, "s1", [], () => {})).rejects.toThrow(text);
    expect(invoke).not.toHaveBeenCalled();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("approves in order: load, check, mark running, collect, post", async () => {
    const calls: string[] = [];
    invoke.mockImplementation(async (cmd: string) => {
      calls.push(cmd);
      if (cmd === "chat_pending_load") return { kind: "approval", x: 1 };
      if (cmd === "models_chat_available_catalog_ids") return [];
      return null;
    });
    fetchMock.mockImplementation(async () => (calls.push("post"), okStream()));
    await client.approveTool("/p", "s1", "t1", "out", "ls -la", "  listed  ", () => {});
    expect(calls).toEqual([
      "chat_pending_load",
      "session_store_set_tool_status",
      "models_chat_available_catalog_ids",
      "post",
    ]);
    expect(invoke.mock.calls[1][1]).toEqual({ storage_path: "/p", id: "s1", tool_use_id: "t1", status: "running" });
    expect(JSON.parse(fetchMock.mock.calls[0][1].body)).toEqual({
      sessionId: "s1",
      toolUseId: "t1",
      toolResult: "out",
      commandDisplay: "ls -la",
      activitySummary: "listed",
      pendingState: { kind: "approval", x: 1 },
      installedCatalogModelIds: [],
    });
  });

  it.each([
    ["approveTool", { kind: "local_auto_tools" }, "No approval pending state in app storage."],
    ["approveTool", null, "No approval pending state in app storage."],
    ["resumeLocalTools", { kind: "approval" }, "Expected local auto-tools pending state"],
  ])("%s refuses a pending state %j and changes nothing", async (op, state, text) => {
    answer({ chat_pending_load: state });
    const run =
      op === "approveTool"
        ? client.approveTool("/p", "s1", "t1", "out", "ls", null, () => {})
        : client.resumeLocalTools("/p", "s1", [{ toolUseId: "t1", content: "x" }], () => {});
    await expect(run).rejects.toThrow(text);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["chat_pending_load"]);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("falls back to the installed and detected lists, and to nothing", async () => {
    answer({
      models_chat_available_catalog_ids: new Error("scan failed"),
      models_list_installed: [{ modelId: " b " }, { modelId: 3 }, { modelId: "a" }],
      models_detect_tools: [
        { modelId: "c", available: true },
        { modelId: "d", available: false },
      ],
    });
    expect(await client.collectInstalledCatalogModelIds()).toEqual(["a", "b", "c"]);
    answer({
      models_chat_available_catalog_ids: new Error("x"),
      models_list_installed: new Error("y"),
      models_detect_tools: new Error("z"),
    });
    expect(await client.collectInstalledCatalogModelIds()).toEqual([]);
  });
});
