import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";

vi.mock("@/platform/bridge", () => ({ isInsideShell: () => false, invoke: vi.fn(), listen: vi.fn() }));
const { listen } = await import("@/platform/bridge");
const { ToolLogCard } = await import("./ToolLogCard");
const { CliRunStore } = await import("./CliRunStore");

const result = (r: object) => JSON.stringify(r);
const header = () => screen.getAllByRole("button")[0];

describe("ToolLogCard", () => {
  it("shows the recent stdout lines of an opened card until all are asked for", () => {
    const stdout = ["1", "2", "3", "4", "5", "6", "7"].map((n) => `line ${n}`).join("\n");
    render(<ToolLogCard item={{ name: "cli_exec", command: " ls -la ", result: result({ exit_code: 0, stdout }) }} />);
    expect(header()).toHaveTextContent("Tool result$ ls -la (exit 0)▶");
    expect(screen.queryByLabelText("Activity succeeded")).toBeNull();
    expect(screen.queryByText("stdout")).toBeNull();

    fireEvent.click(header());
    expect(header()).toHaveTextContent("▼");
    const out = screen.getByText("stdout").parentElement!;
    expect(within(out).getByText(/line/).textContent).toBe("line 3\nline 4\nline 5\nline 6\nline 7");
    expect(screen.getByText("exit code:").parentElement).toHaveTextContent("exit code: 0");
    expect(screen.getByText("Command").parentElement).toHaveTextContent("ls -la");
    expect(screen.getByText("Output")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Show all output" }));
    expect(within(out).getByText(/line/).textContent).toBe(stdout);
    fireEvent.click(screen.getByRole("button", { name: "Show recent lines only" }));
    expect(within(out).getByText(/line/).textContent).toBe("line 3\nline 4\nline 5\nline 6\nline 7");
  });

  it.each([
    [
      "a summary and exit 0",
      { activitySummary: " List files ", result: result({ exit_code: 0 }) },
      false,
      "ActivityList files (exit 0)",
      "Activity succeeded",
    ],
    [
      "a summary and exit 2",
      { activitySummary: "List files", result: result({ exit_code: 2 }) },
      false,
      "ActivityList files (exit 2)",
      "Activity failed",
    ],
    [
      "a summary and no exit code",
      { activitySummary: "Load guidance", result: "text" },
      false,
      "ActivityLoad guidance",
      null,
    ],
    [
      "a summary and a run that could not start",
      { activitySummary: "Print words", result: "Error: Failed to run command: Argument list too long (os error 7)" },
      false,
      "ActivityPrint words",
      "Activity failed",
    ],
    ["no command", { result: "" }, false, "Tool result$ skill_read", null],
    ["a live run", { command: "make", result: "building\n" }, true, "Activity$ make", null],
  ])("a card with %s has its title, summary line and mark", (_name, fields, live, text, mark) => {
    render(<ToolLogCard item={{ name: "skill_read", ...fields }} live={live} />);
    expect(header()).toHaveTextContent(text);
    for (const label of ["Activity succeeded", "Activity failed"]) {
      if (label === mark) expect(screen.getByLabelText(label)).toBeInTheDocument();
      else expect(screen.queryByLabelText(label)).toBeNull();
    }
  });

  it("starts open when live, with the cut note over the kept output", () => {
    render(<ToolLogCard live item={{ name: "python_exec", command: "python3", result: "…\nlast", truncated: true }} />);
    expect(header()).toHaveTextContent("▼");
    expect(screen.getByText("… earlier output cut …")).toBeInTheDocument();
    expect(screen.getByText("stdout").parentElement).toHaveTextContent("last");
  });

  it("shows a Python request and nothing as output when the result is empty", () => {
    const input = { code: "print(1)", cwd: "/tmp/work" };
    render(<ToolLogCard expanded onToggle={() => {}} item={{ name: "python_exec", input, result: "[]" }} />);
    expect(screen.getByText("Python").parentElement).toHaveTextContent("print(1)");
    expect(screen.getByText("Working directory:").parentElement).toHaveTextContent("/tmp/work");
    expect(screen.queryByText("Tool input")).toBeNull();
    expect(screen.getByText("(no output)")).toBeInTheDocument();
    expect(screen.queryByText("Output")).toBeNull();
  });

  it("follows the live run's output, splitting only the recent part of a long one", async () => {
    let emit: (chunk: string) => void = () => {};
    vi.mocked(listen).mockImplementation(async (_event, fn) => {
      emit = (chunk) => fn({ event: "tool:cli-output", payload: { runId: "r", stream: "stdout", chunk } });
      return () => {};
    });
    const store = new CliRunStore();
    await store.startRun("s", "r", "cli_exec", "make");
    render(<ToolLogCard live item={store.liveToolLog!} />);
    expect(screen.getByText("(no output)")).toBeInTheDocument();

    const lines = Array.from({ length: 20_000 }, (_, i) => `line ${i}`);
    await act(async () => {
      emit(lines.join("\n") + "\n");
      await new Promise<void>((r) => requestAnimationFrame(() => r()));
    });
    const out = screen.getByText("stdout").parentElement!;
    expect(within(out).getByText(/line/).textContent).toBe(lines.slice(-5).join("\n"));
    // All of it is one virtual list that draws only what is in view, and copies whole.
    fireEvent.click(screen.getByRole("button", { name: "Show all output" }));
    expect(within(out).getByTestId("output-lines").hasAttribute("data-virtual")).toBe(true);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    fireEvent.click(screen.getByRole("button", { name: "Copy all 20,000 lines" }));
    expect(writeText).toHaveBeenCalledWith(lines.join("\n"));
  });
});
