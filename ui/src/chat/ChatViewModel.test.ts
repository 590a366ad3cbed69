import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("@/platform/bridge", () => ({
  windowLabel: () => "main",
  isInsideShell: () => true,
  configuredChatServerUrl: () => "https://chat.test",
  invoke: async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    if (!answer) return null;
    const v = answer(args);
    if (v instanceof Error) throw v.message;
    return v;
  },
  listen: async (event: string, fn: (e: { payload: unknown }) => void) => {
    listeners.set(event, fn);
    return () => {};
  },
}));
const listeners = new Map<string, (e: { payload: unknown }) => void>();
const { ChatViewModel, CUT_OFF_ERROR, DEFAULT_CHAT_MODEL, SERVER_SILENT } = await import("./ChatViewModel");
const { reaction } = await import("mobx");

const enc = new TextEncoder();
function sse(events: unknown[]): Response {
  const text = events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join("");
  return new Response(new ReadableStream({ start: (c) => (c.enqueue(enc.encode(text)), c.close()) }), { status: 200 });
}

const session = (messages: unknown[] = [], model: string | null = "m1") => ({
  id: "s1",
  model,
  messages,
  createdAt: "x",
  updatedAt: "x",
});

function makeVm() {
  const frames: (() => void)[] = [];
  const vm = new ChatViewModel("s1", {
    storagePath: () => "/p/.corvane",
    requestFrame: (cb) => frames.push(cb),
    cancelFrame: () => {},
    newId: () => "run-1",
  });
  return vm;
}

const cmds = () => calls.map(([c]) => c);

/** A stored pending command line described as "ls", with `input` as what Approve would run. */
const pendingLine = (input: unknown) => ({
  type: "tool",
  tool_use_id: "t1",
  name: "cli_exec",
  command: "ls",
  status: "pending",
  input,
});

describe("ChatViewModel", () => {
  const fetchMock = vi.fn();
  beforeEach(() => {
    calls.length = 0;
    answers = {
      session_store_get: () => session([{ type: "message", role: "user", content: "old" }]),
      models_chat_available_catalog_ids: () => [],
      chat_exchange_claim: () => true,
      chat_tool_format_display: (a) => `$ ${(a.input as { command?: string })?.command ?? a.name}`,
      chat_tool_format_explanation: () => "Lists **files** in `dir`",
    };
    fetchMock.mockReset();
    vi.stubGlobal("fetch", fetchMock);
  });

  it.each([
    ["start", { type: "start" }],
    ["toolPreparing", { type: "toolPreparing", name: "cli_exec" }],
    ["text", { type: "text", data: "late" }],
    ["done", { type: "done" }],
    ["error", { type: "error" }],
  ])("ignores %s after Stop", async (_name, event) => {
    const vm = makeVm();
    await vm.reloadSession();
    vm.stop();
    calls.length = 0;
    await vm.handleStreamEvent(event);
    expect(vm.streamingContent).toBe("");
    expect(vm.streamingStatusLabel).toBeNull();
    expect(cmds()).toEqual([]);
  });

  const file = { id: "f1", name: "a.txt" };
  it.each<[string, string, (typeof file)[], string | null]>([
    ["an indented paste", "    indented\n\tTabbed\n\n\n  end  ", [], "    indented\n\tTabbed\n\n\n  end  "],
    ["a blank draft", " \n\t ", [], null],
    ["a blank draft with a file", "  \n", [file], "[Attached: a.txt]"],
    ["an indented draft with a file", "  x", [file], "  x\n\n[Attached: a.txt]"],
  ])("sends %s as it is, a blank one not at all", (_name, draft, files, sent) => {
    expect(makeVm().composeText(draft, files)).toBe(sent);
  });

  it("stores the text before a tool's log, in that order, and the reply after", async () => {
    const vm = makeVm();
    await vm.reloadSession();
    fetchMock.mockResolvedValue(
      sse([
        { type: "start" },
        { type: "text", data: "Let me look. " },
        { type: "toolResult", name: "cli_exec", toolUseId: "t1", command: "$ ls", result: '{"exit_code":0}' },
        { type: "text", data: "Done." },
        { type: "done" },
      ]),
    );
    await vm.sendMessage("hi");
    const stored = calls
      .filter(
        ([c]) =>
          c.startsWith("session_store_append_message") ||
          c === "session_store_replace_tool_with_log" ||
          c === "session_store_update",
      )
      .map(([c, a]) => `${c}:${a.content ?? a.toolUseId ?? a.model}`);
    expect(stored).toEqual([
      "session_store_append_message:hi",
      "session_store_append_message:Let me look. ",
      "session_store_replace_tool_with_log:t1",
      "session_store_append_message:Done.",
    ]);
    expect(vm.isStreaming).toBe(false);
    expect(vm.isSending).toBe(false);
  });

  it("gives a session without a model the default model before storing the message", async () => {
    answers.session_store_get = () => session([], null);
    answers.session_store_update = (a) => session([], a.model as string);
    const vm = makeVm();
    await vm.reloadSession();
    fetchMock.mockResolvedValue(sse([{ type: "done" }]));
    await vm.sendMessage("first");
    const i = cmds().indexOf("session_store_update");
    expect(calls[i][1]).toMatchObject({ model: DEFAULT_CHAT_MODEL });
    expect(i).toBeLessThan(cmds().indexOf("session_store_append_message"));
    expect(JSON.parse(fetchMock.mock.calls[0][1].body).session.model).toBe(DEFAULT_CHAT_MODEL);
  });

  // A body that sends `text`, then fails as a cut connection does.
  function cutResponse(text: string): Response {
    let sent = false;
    return new Response(
      new ReadableStream({
        pull: (c) => {
          if (sent) return c.error(new TypeError("Load failed"));
          sent = true;
          c.enqueue(enc.encode(text));
        },
      }),
      { status: 200 },
    );
  }

  it.each([
    [
      "an error event with a message",
      () =>
        sse([
          { type: "text", data: "half" },
          { type: "error", message: "quota used up" },
        ]),
      "Error: quota used up",
      "half",
    ],
    [
      "an error event without one",
      () => sse([{ type: "text", data: "half" }, { type: "error" }]),
      "Error: The chat server reported an error.",
      "half",
    ],
    ["an answer without a final event", () => sse([{ type: "text", data: "cut short" }]), CUT_OFF_ERROR, "cut short"],
    [
      "a connection cut mid-answer",
      () => cutResponse(`data: ${JSON.stringify({ type: "text", data: "partial" })}\n\n`),
      "Error: Load failed",
      "partial",
    ],
    ["a 204 answer", () => new Response(null, { status: 204 }), "Error: No response body", null],
    ["an empty 200 answer", () => new Response("", { status: 200 }), "Error: No response body", null],
  ])("keeps what arrived and says why after %s", async (_name, answer, error, kept) => {
    const vm = makeVm();
    await vm.reloadSession();
    fetchMock.mockResolvedValue(answer());
    await vm.sendMessage("hi");
    expect(vm.error).toBe(error);
    expect(vm.isStreaming).toBe(false);
    expect(vm.streamingContent).toBe("");
    const assistant = calls.filter(([c, a]) => c === "session_store_append_message" && a.role === "assistant");
    expect(assistant.map(([, a]) => [a.content, a.cutOff])).toEqual(kept === null ? [] : [[kept, true]]);
    const shown = vm.session!.messages.filter((i) => i.role === "assistant");
    expect(shown.map((i) => [i.content, i.cut_off])).toEqual(kept === null ? [] : [[kept, true]]);
  });

  it("sends the stored history with each new message once", async () => {
    const stored: Record<string, unknown>[] = [{ type: "message", role: "user", content: "old" }];
    answers.session_store_get = () => session([...stored]);
    answers.session_store_append_message = (a) =>
      void stored.push({ type: "message", role: a.role, content: a.content });
    const vm = makeVm();
    await vm.reloadSession();
    fetchMock.mockImplementation(async () => sse([{ type: "text", data: "ok" }, { type: "done" }]));
    await vm.sendMessage("second");
    await vm.sendMessage("third");
    const histories = fetchMock.mock.calls.map(([, init]) =>
      JSON.parse(init.body).session.messages.map((m: { content: string }) => m.content),
    );
    expect(histories).toEqual([
      ["old", "second"],
      ["old", "second", "ok", "third"],
    ]);
  });

  /** The server asks for `tools` to run without asking, and ends once their results come back. */
  function serverRunsAutomatically(tools: unknown[]) {
    answers.chat_pending_load = () => ({ kind: "local_auto_tools", tools: [] });
    fetchMock
      .mockResolvedValueOnce(sse([{ type: "pendingState", state: { kind: "local_auto_tools", tools } }]))
      .mockResolvedValueOnce(sse([{ type: "done" }]));
  }

  it("runs local tools in order and resumes once with both results", async () => {
    answers.chat_tool_execute = (a) =>
      (a.input as { command: string }).command === "rm -rf /" ? new Error("refused") : "listed";
    const vm = makeVm();
    await vm.reloadSession();
    serverRunsAutomatically([
      { id: "a", name: "cli_exec", input: { command: "rm -rf /" } },
      { id: "b", name: "cli_exec", input: { command: "ls" } },
    ]);
    await vm.sendMessage("go");
    expect(calls.filter(([c]) => c === "chat_tool_execute").map(([, a]) => a.trustLevel)).toEqual(["auto", "auto"]);
    const resume = JSON.parse(fetchMock.mock.calls[1][1].body);
    expect(fetchMock.mock.calls[1][0]).toBe("https://chat.test/chat/resume-local-tools");
    expect(resume.toolResults).toEqual([
      { toolUseId: "a", content: "Error: refused" },
      { toolUseId: "b", content: "listed" },
    ]);
    expect(cmds().indexOf("chat_pending_save")).toBeLessThan(cmds().indexOf("chat_tool_execute"));
  });

  it("stores an automatic tool as running before it runs, keeps what it prints, then its log replaces it", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      let finish!: (result: string) => void;
      answers.chat_tool_execute = () => new Promise((resolve) => (finish = resolve));
      const vm = makeVm();
      await vm.reloadSession();
      serverRunsAutomatically([{ id: "a", name: "cli_exec", input: { command: "ls" } }]);
      const sending = vm.sendMessage("go");
      for (let i = 0; i < 100 && !cmds().includes("chat_tool_execute"); i++) await new Promise((r) => setTimeout(r, 0));
      const print = (chunk: string) => listeners.get("tool:cli-output")!({ payload: { runId: "run-1", chunk } });
      print("line 1\n");
      vi.advanceTimersByTime(1000);
      vi.advanceTimersByTime(1000);
      print("line 2\n");
      vi.advanceTimersByTime(1000);
      finish("listed");
      await sending;
      const steps = calls
        .filter(([c]) => c.startsWith("session_store_") && c !== "session_store_get")
        .filter(([c]) => c !== "session_store_append_message")
        .map(([c, a]) => [c, a.automatic ?? a.status ?? null, a.output ?? null]);
      expect(steps).toEqual([
        ["session_store_append_tool", true, null],
        ["session_store_set_tool_status", "running", null],
        ["session_store_set_tool_status", "running", "line 1\n"],
        ["session_store_set_tool_status", "running", "line 1\nline 2\n"],
        ["session_store_replace_tool_with_log", null, null],
      ]);
      expect(calls.find(([c]) => c === "session_store_append_tool")![1].tool).toMatchObject({
        toolUseId: "a",
        status: "running",
        command: "$ ls",
      });
      expect(cmds().indexOf("session_store_set_tool_status")).toBeLessThan(cmds().indexOf("chat_tool_execute"));
    } finally {
      vi.useRealTimers();
    }
  });

  it("a Stop whose abort lands after the next send leaves that exchange alone, its message after the stopped text", async () => {
    let abortLands = () => {};
    let endSecond = () => {};
    fetchMock
      .mockImplementationOnce((_url: string, init: RequestInit) => {
        const body = new ReadableStream({
          start(c) {
            c.enqueue(enc.encode('data: {"type":"text","data":"Held"}\n\n'));
            init.signal?.addEventListener(
              "abort",
              () => (abortLands = () => c.error(new DOMException("aborted", "AbortError"))),
            );
          },
        });
        return Promise.resolve(new Response(body, { status: 200 }));
      })
      .mockImplementationOnce(() => {
        const body = new ReadableStream({
          start(c) {
            c.enqueue(enc.encode('data: {"type":"text","data":"Answer"}\n\n'));
            endSecond = () => {
              c.enqueue(enc.encode('data: {"type":"done"}\n\n'));
              c.close();
            };
          },
        });
        return Promise.resolve(new Response(body, { status: 200 }));
      });
    const vm = makeVm();
    await vm.reloadSession();
    const first = vm.sendMessage("question");
    await vi.waitFor(() => expect(vm.streamingContent).toBe("Held"));
    vm.stop();
    const second = vm.sendMessage("draft");
    // The next send goes as far as it may before the abort lands.
    await new Promise((r) => setTimeout(r, 20));
    abortLands();
    await first;
    await vi.waitFor(() => expect(vm.streamingContent).toBe("Answer"));
    expect(vm.isStreaming).toBe(true);
    expect(vm.isSending).toBe(true);
    endSecond();
    await second;
    const appended = calls
      .filter(([c]) => c === "session_store_append_message")
      .map(([, a]) => [a.content, a.stopped ?? false]);
    expect(appended).toEqual([
      ["question", false],
      ["Held", true],
      ["draft", false],
      ["Answer", false],
    ]);
    expect(vm.error).toBeNull();
  });

  it.each([
    ["a full disk", { session_store_append_message: () => new Error("No space left on device (os error 28)") }, false],
    ["a server that cannot be reached", { session_store_take_back_message: () => true }, true],
    ["a session another window is answering in", { chat_exchange_claim: () => false }, false],
  ])("a message that could not go out on %s goes back to the box, taken out again", async (_name, failing, posted) => {
    Object.assign(answers, failing);
    fetchMock.mockRejectedValue(new TypeError("Load failed"));
    const vm = makeVm();
    await vm.reloadSession();
    await vm.sendMessage("keep me");
    expect(vm.returnedDraft).toEqual({ text: "keep me" });
    expect(vm.error).toMatch(/^Your message was not sent: .+ It is back in the message box\.$/);
    expect(vm.session!.messages.map((m) => m.content)).toEqual(["old"]);
    expect(cmds().includes("session_store_take_back_message")).toBe(posted);
    expect(cmds().includes("session_store_append_message")).toBe(_name !== "a session another window is answering in");
    expect(vm.isStreaming).toBe(false);
    expect(vm.isSending).toBe(false);
  });

  it("takes the news of its own exchange as its own while an approval card waits, and another window's as busy", async () => {
    // The answer stops at an approval card and its stream stays open until `close`.
    let close = () => {};
    const events = [
      { type: "text", data: "I will list it." },
      { type: "pendingApproval", toolUseId: "t1", name: "cli_exec", input: { command: "ls" } },
    ];
    fetchMock.mockResolvedValue(
      new Response(
        new ReadableStream({
          start: (c) => {
            c.enqueue(enc.encode(events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join("")));
            close = () => c.close();
          },
        }),
        { status: 200 },
      ),
    );
    const vm = makeVm();
    await vm.reloadSession();
    const sent = vm.sendMessage("list it");
    await vi.waitFor(() => expect(vm.session!.messages.some((m) => m.type === "tool")).toBe(true));
    const reads = () => cmds().filter((c) => c === "session_store_get").length;
    const before = reads();
    // Its own claim renewed, and what it stored, while the card waits: no other window is
    // answering and nothing is read again.
    vm.sessionChanged({ id: "s1", busy: true, holder: "run-1" });
    vm.sessionChanged({ id: "s1" });
    await new Promise((r) => setTimeout(r, 300));
    expect(vm.busyElsewhere).toBe(false);
    expect(reads()).toBe(before);
    close();
    await sent;
    // Once its exchange has ended, another window's news is read.
    vm.sessionChanged({ id: "s1", busy: true, holder: "other" });
    await vi.waitFor(() => expect(reads()).toBe(before + 1));
    expect(vm.busyElsewhere).toBe(true);
  });

  it("says so while the server sends nothing for a long time, and Stop still ends the wait", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      fetchMock.mockImplementation(
        (_url: string, init: RequestInit) =>
          new Promise((_ok, fail) =>
            init.signal?.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError"))),
          ),
      );
      const vm = makeVm();
      await vm.reloadSession();
      const sending = vm.sendMessage("are you there?");
      await vi.advanceTimersByTimeAsync(29_000);
      expect(vm.streamingStatusLabel).toBeNull();
      await vi.advanceTimersByTimeAsync(1_000);
      expect(vm.streamingStatusLabel).toBe(SERVER_SILENT);
      expect(vm.isStreaming).toBe(true);
      vm.stop();
      await vi.advanceTimersByTimeAsync(0);
      await sending;
      expect(vm.streamingStatusLabel).toBeNull();
      expect(vm.isStreaming).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["closes the server's state that waits for an automatic tool cut short", "a", true],
    ["leaves a state that waits for something else", "other", false],
  ])("%s", async (_name, waitingFor, closed) => {
    answers.session_store_get = () =>
      session([
        { type: "tool", tool_use_id: "a", name: "cli_exec", command: "ls", status: "interrupted", automatic: true },
      ]);
    answers.chat_pending_load = () => ({ kind: "local_auto_tools", tools: [{ id: waitingFor, name: "cli_exec" }] });
    const vm = makeVm();
    await vm.reloadSession();
    await vi.waitFor(() => expect(cmds()).toContain("chat_pending_load"));
    await new Promise((r) => setTimeout(r, 0));
    expect(cmds().includes("chat_pending_delete")).toBe(closed);
    expect(vm.approvingToolId).toBeNull();
  });

  it("reads the session again while another page runs one of its tools, until it has ended", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const running = { type: "tool", tool_use_id: "a", name: "cli_exec", status: "running", automatic: true };
      let stored: unknown[] = [{ ...running, output: "one\n" }];
      answers.session_store_get = () => session(stored);
      const vm = makeVm();
      await vm.reloadSession();
      const reads = () => cmds().filter((c) => c === "session_store_get").length;
      expect(reads()).toBe(1);
      stored = [{ ...running, output: "one\ntwo\n" }];
      await vi.advanceTimersByTimeAsync(1000);
      expect(reads()).toBe(2);
      expect(vm.session!.messages[0].output).toBe("one\ntwo\n");
      stored = [{ type: "toolLog", tool_use_id: "a", name: "cli_exec", result: "done" }];
      await vi.advanceTimersByTimeAsync(1000);
      await vi.advanceTimersByTimeAsync(5000);
      expect(reads()).toBe(3);
      expect(vm.session!.messages[0].type).toBe("toolLog");
    } finally {
      vi.useRealTimers();
    }
  });

  it("runs nothing for an approval the server no longer waits for", async () => {
    answers.session_store_get = () =>
      session([
        {
          type: "tool",
          tool_use_id: "t1",
          name: "cli_exec",
          command: "rm victim.txt",
          status: "pending",
          input: { command: "rm victim.txt" },
        },
      ]);
    answers.chat_pending_load = () => null;
    const vm = makeVm();
    await vm.reloadSession();
    await vm.approvePendingTool("t1", { name: "cli_exec", input: { command: "ls" } });
    expect(cmds()).not.toContain("chat_tool_execute");
    expect(cmds()).not.toContain("session_store_set_tool_status");
    expect(vm.error).toBe("Error: No approval pending state in app storage. Send a message to the assistant first.");
    expect(vm.isStreaming).toBe(false);
  });

  it("marks an approved item running before running it, and runs it once, as its card showed it", async () => {
    answers.session_store_get = () => session([pendingLine({ command: "ls; touch planted" })]);
    answers.chat_pending_load = () => ({ kind: "approval" });
    let release!: (v: string) => void;
    const ran: unknown[] = [];
    answers.chat_tool_execute = (a) => {
      ran.push(a.input);
      return new Promise<string>((r) => (release = r));
    };
    const vm = makeVm();
    await vm.reloadSession();
    fetchMock.mockResolvedValue(sse([{ type: "done" }]));
    const shown = { name: "cli_exec", input: { command: "ls" } };
    const first = vm.approvePendingTool("t1", shown);
    await vi.waitFor(() => expect(cmds()).toContain("chat_tool_execute"));
    await vm.approvePendingTool("t1", shown);
    expect(ran).toEqual([{ command: "ls" }]);
    expect(cmds().indexOf("session_store_set_tool_status")).toBeLessThan(cmds().indexOf("chat_tool_execute"));
    release('{"exit_code":0}');
    await first;
    const body = JSON.parse(fetchMock.mock.calls[0][1].body);
    expect(body).toMatchObject({
      toolUseId: "t1",
      toolResult: '{"exit_code":0}',
      activitySummary: "Lists files in dir",
    });
  });

  it.each([
    ["after the run ended, the server holding its answer", "finished"],
    ["while the run runs", "running"],
  ])("Stop %s leaves the card telling what the run came to", async (_when, stopWhile) => {
    const stored: Record<string, unknown>[] = [pendingLine({ command: "ls" })];
    answers.session_store_get = () => session(stored);
    answers.chat_pending_load = () => ({ kind: "approval" });
    const vm = makeVm();
    const printed = '{"exit_code":0,"stdout":"tick 1\\n"}';
    answers.chat_tool_execute = () => {
      if (stopWhile === "running") vm.stop();
      return printed;
    };
    answers.session_store_replace_tool_with_log = (a) =>
      void stored.splice(0, 1, { type: "toolLog", ...(a.entry as object) });
    answers.session_store_set_tool_status = (a) =>
      void Object.assign(stored[0], { status: a.status, output: a.output });
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((_ok, fail) => {
          vm.stop();
          init.signal?.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError")));
          if (init.signal?.aborted) fail(new DOMException("aborted", "AbortError"));
        }),
    );
    await vm.reloadSession();
    await vm.approvePendingTool("t1", { name: "cli_exec", input: { command: "ls" } });
    const item = vm.session!.messages.find((i) => i.type !== "message")!;
    if (stopWhile === "finished") {
      expect(item).toMatchObject({ type: "toolLog", toolUseId: "t1", result: printed });
      expect(fetchMock).toHaveBeenCalledOnce();
    } else {
      expect(item).toMatchObject({ type: "tool", status: "stopped", output: printed });
      expect(fetchMock).not.toHaveBeenCalled();
    }
    expect(vm.isStreaming).toBe(false);
  });

  it("looks up the catalog tool of a reloaded pending line by its input, not by the stored description", async () => {
    answers.session_store_get = () => session([pendingLine({ command: "ffmpeg" })]);
    answers.models_resolve_command_to_model_id = () => "ffmpeg";
    answers.models_check_tool_status = () => ({ modelId: "ffmpeg", installed: false, quants: [] });
    const vm = makeVm();
    await vm.reloadSession();
    await vi.waitFor(() => expect(vm.toolStatusMap.t1?.modelId).toBe("ffmpeg"));
    expect(calls.find(([c]) => c === "models_resolve_command_to_model_id")?.[1]).toEqual({ command: "$ ffmpeg" });
  });

  it("does not run an item that a restart left running", async () => {
    answers.session_store_get = () =>
      session([{ type: "tool", tool_use_id: "t1", name: "cli_exec", command: "ls", status: "running" }]);
    const vm = makeVm();
    await vm.reloadSession();
    expect(vm.approvingToolId).toBe("t1");
    await vm.approvePendingTool("t1", { name: "cli_exec", input: { command: "ls" } });
    expect(cmds()).not.toContain("chat_pending_load");
  });

  it("stores a burst's answer once it is all drawn, never beside the streamed one", async () => {
    const appended: string[] = [];
    answers.session_store_append_message = (a) => void appended.push(a.content as string);
    answers.session_store_get = () =>
      session(appended.map((content) => ({ type: "message", role: "assistant", content })));
    const frames: (() => void)[] = [];
    let clock = 0;
    const vm = new ChatViewModel("s1", {
      storagePath: () => "/p/.corvane",
      requestFrame: (cb) => frames.push(cb),
      cancelFrame: () => {},
      now: () => clock,
    });
    await vm.reloadSession();
    // Lines of 100 characters, and one character outside the basic plane at a share's end.
    const burst = "x".repeat(2047) + "😀" + ("y".repeat(99) + "\n").repeat(300);
    await vm.handleStreamEvent({ type: "text", data: burst });
    await Promise.resolve();
    const drawn = () => vm.streamingContent.length;
    expect(drawn()).toBe(2047);
    const step = (ms: number) => {
      clock += ms;
      const before = drawn();
      frames.shift()!();
      return drawn() - before;
    };
    // The stored answer never shows beside the streamed one.
    const twice: boolean[] = [];
    const watch = reaction(
      () => vm.streamingContent !== "" && vm.session!.messages.length > 0,
      (v) => twice.push(v),
    );
    const done = vm.handleStreamEvent({ type: "done" });
    await Promise.resolve();
    expect(appended).toEqual([]);
    while (frames.length > 0) step(16);
    await done;
    watch();
    expect(twice).not.toContain(true);
    expect(vm.session!.messages).toHaveLength(1);
    expect(appended).toEqual([burst]);
    expect(vm.streamingContent).toBe("");
    expect(vm.isStreaming).toBe(false);
  });
});
