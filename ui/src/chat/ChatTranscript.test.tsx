import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import type { ChatItem } from "@/chat/ChatServerClient";

vi.mock("@/platform/bridge", () => ({
  isInsideShell: () => false,
  invoke: vi.fn(),
  listen: vi.fn(async () => () => {}),
}));
const { ChatTranscript } = await import("@/chat/ChatTranscript");
const { cliRunStore } = await import("@/chat/CliRunStore");

const question: ChatItem = { type: "message", role: "user", content: "Write a lot." };
const view = (items: ChatItem[], streamingContent: string) => (
  <ChatTranscript
    items={items}
    streamingToolLogs={[]}
    streamingContent={streamingContent}
    isStreaming={streamingContent !== ""}
    streamingStatusLabel={null}
    toolStatusMap={{}}
    sessionId="s"
  />
);

describe("the streamed answer in the transcript", () => {
  it("keeps what it drew while the answer grew once the answer is stored", () => {
    const answer = Array.from({ length: 300 }, (_, i) => `Paragraph ${i} of the answer.`).join("\n\n");
    const { container, rerender } = render(view([question], answer.slice(0, 6000)));
    rerender(view([question], answer));
    const first = container.querySelector("[data-role=assistant] p");
    expect(first?.textContent).toBe("Paragraph 0 of the answer.");
    // The stored answer takes the streamed one's place: the same elements, not drawn anew.
    rerender(view([question, { type: "message", role: "assistant", content: answer }], ""));
    expect(container.querySelector("[data-role=assistant] p")).toBe(first);
    expect(container.querySelectorAll("[data-role=assistant]")).toHaveLength(1);
    expect(container.querySelector("[data-role=assistant]")?.textContent).toContain("Paragraph 299 of the answer.");
  });
});

describe("automatic tools in the transcript", () => {
  const auto = (status: string): ChatItem => ({
    type: "tool",
    toolUseId: "a",
    name: "cli_exec",
    command: "$ make",
    status,
    automatic: true,
    output: "compiling one\ncompiling two\n",
  });

  it("draws a running one only as the live card, and one cut short open, as interrupted, with what it printed", async () => {
    // This page runs it: the live card alone.
    await cliRunStore.startRun("s", "run-1", "cli_exec", "$ make");
    const { container, rerender } = render(view([question, auto("running")], ""));
    expect(container.querySelectorAll("[data-tool-name]")).toHaveLength(1);
    expect(container.textContent).not.toContain("compiling one");
    // Another page runs it: what it printed so far, not interrupted.
    act(() => cliRunStore.endRun("run-1"));
    rerender(view([question, auto("running")], ""));
    const running = container.querySelector("[data-tool-name=cli_exec]")!;
    expect(running.querySelector("[data-testid=output-lines]")?.textContent).toBe("compiling one\ncompiling two");
    expect(running.textContent).not.toContain("Interrupted");
    rerender(view([question, auto("interrupted")], ""));
    const card = container.querySelector("[data-tool-name=cli_exec]")!;
    expect(card.textContent).toContain("Interrupted");
    expect(card.querySelector("[data-testid=tool-log-interrupted]")?.textContent).toMatch(
      /cut short when the program quit/,
    );
    expect(card.querySelector("[data-testid=output-lines]")?.textContent).toBe("compiling one\ncompiling two");
    // Never an approval card.
    expect(container.textContent).not.toContain("Confirm before running");
  });
});
