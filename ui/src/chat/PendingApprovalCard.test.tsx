import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { runInAction } from "mobx";
import type { ModelToolStatus } from "@/platform/types";

vi.mock("@/platform/bridge", () => ({
  isInsideShell: () => false,
  invoke: vi.fn(),
  listen: vi.fn(async () => () => {}),
}));
const { invoke } = await import("@/platform/bridge");
const { PendingApprovalCard } = await import("./PendingApprovalCard");
const { modelsStore } = await import("@/models/ModelsStore");
const { installProgressStore } = await import("@/models/InstallProgressStore");

const quant = {
  quantId: "brew",
  label: "brew install ffmpeg",
  fileName: "ffmpeg",
  fileSizeGb: 0.1,
  downloadUrl: "brew://ffmpeg",
  format: "brew",
  appleSiliconOnly: false,
};

function statusOf(patch: Partial<ModelToolStatus> = {}) {
  const toolStatus: ModelToolStatus = {
    modelId: "ffmpeg",
    installed: false,
    category: "video",
    domain: "",
    kind: "tool",
    installHint: "brew install ffmpeg",
    quants: [quant],
    ...patch,
  };
  return { modelId: "ffmpeg", toolStatus };
}

// The saved workflow as the core reads it now.
let workflowFile: (a: { sessionId: string; workflowId: string }) => unknown = () => {
  throw new Error("workflow not found");
};

// The core's texts of a call, made from its input alone: the line of `command` and
// `args`, else the tool's name; the explanation in `explain`. For approval, a shell
// call whose `summary_for_user` is not text, or whose `args` are no list, does not read.
vi.mocked(invoke).mockImplementation(async (cmd, args) => {
  const { name, input, forApproval } = args as {
    name: string;
    input: { command?: string; args?: unknown; explain?: string; summary_for_user?: unknown };
    forApproval?: boolean;
  };
  if (cmd === "chat_tool_format_display") {
    const reads =
      name !== "cli_exec" ||
      ((input.args === undefined || Array.isArray(input.args)) &&
        (input.summary_for_user === undefined || typeof input.summary_for_user === "string"));
    if (forApproval === true && !reads) throw new Error(`The ${name} input does not read.`);
    return reads && input.command ? [input.command, ...((input.args as string[] | undefined) ?? [])].join(" ") : name;
  }
  if (cmd === "chat_tool_format_explanation") return input.explain ?? "";
  if (cmd === "workflow_get") return workflowFile(args as { sessionId: string; workflowId: string });
  throw new Error(`unexpected ${cmd}`);
});

const cliItem = {
  type: "tool",
  toolUseId: "t1",
  name: "cli_exec",
  // What was stored beside the input; never shown.
  command: "stored line",
  explanation: "Stored explanation",
  input: {
    command: "ffmpeg",
    args: ["-i", "in.mp4", "out.wav"],
    explain: "Use **ffmpeg** on your computer.\n\nIt converts `in.mp4`.",
  },
  status: "pending",
};

/** Waits until the card shows the texts of its input. */
const shown = () => waitFor(() => expect(screen.getByTestId("pending-tool-command").textContent).not.toBe("…"));

afterEach(() => {
  installProgressStore.finishInstall("ffmpeg");
  runInAction(() => {
    modelsStore.catalog = [];
    modelsStore.installed = [];
  });
});

describe("PendingApprovalCard", () => {
  it("shows what runs next to Approve while the details stay collapsed", async () => {
    render(<PendingApprovalCard item={cliItem} onApproveTool={vi.fn()} />);
    await shown();
    expect(screen.getByText("Confirm before running")).toBeInTheDocument();
    const header = screen.getByRole("button", { expanded: false });
    // The program's own summary is not the server's.
    expect(header).toHaveTextContent(/^Use ffmpeg on your computer. It converts in.mp4.Show$/);
    expect(screen.queryByTestId("pending-tool-body")).toBeNull();
    const command = screen.getByTestId("pending-tool-command");
    expect(command).toHaveTextContent("ffmpeg -i in.mp4 out.wav");
    expect(command.parentElement).toContainElement(screen.getByRole("button", { name: "Approve" }));

    fireEvent.click(header);
    expect(header).toHaveTextContent(/Hide$/);
    const body = screen.getByTestId("pending-tool-body");
    expect(within(body).getByText("Command")).toBeInTheDocument();
    expect(within(body).getByText("ffmpeg", { selector: "strong" })).toBeInTheDocument();
    expect(screen.queryByText(/stored/i)).toBeNull();
  });

  it("labels only the chat server's words as its summary", async () => {
    const input = { ...cliItem.input, summary_for_user: "  Convert the **video**  " };
    render(<PendingApprovalCard item={{ ...cliItem, input }} />);
    await shown();
    expect(screen.getByRole("button", { expanded: false })).toHaveTextContent(
      /^Server's summary: Convert the videoShow$/,
    );
  });

  it("shows the line of the input Approve runs, made anew when the input changes", async () => {
    const onApproveTool = vi.fn();
    const item = { ...cliItem, command: "ls -la", input: { command: "ls -la; echo PWNED > outside" } };
    const view = render(<PendingApprovalCard item={item} onApproveTool={onApproveTool} />);
    await shown();
    expect(screen.getByTestId("pending-tool-command")).toHaveTextContent("ls -la; echo PWNED > outside");
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(onApproveTool).toHaveBeenLastCalledWith("t1", { name: "cli_exec", input: item.input });

    // Until the texts of a new input are there, nothing is shown and nothing can be approved.
    const input = { command: "ls" };
    view.rerender(<PendingApprovalCard item={{ ...item, input }} onApproveTool={onApproveTool} />);
    expect(screen.getByTestId("pending-tool-command")).toHaveTextContent("…");
    expect(screen.getByRole("button", { name: "Approve" })).toBeDisabled();
    await shown();
    expect(screen.getByTestId("pending-tool-command")).toHaveTextContent(/^ls$/);
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(onApproveTool).toHaveBeenLastCalledWith("t1", { name: "cli_exec", input });
  });

  it("shows the steps a workflow run will run, and Approve hands on the digest of what it showed", async () => {
    const cp = {
      tool: "cp",
      run_kind: "cli",
      summary: "Copy",
      ui: null,
      run: { kind: "cli", command: "cp", args: ["a", "b"] },
    };
    const py = { tool: "py", run_kind: "python", summary: "Sum", ui: null, run: { kind: "python", code: "print(1)" } };
    workflowFile = ({ sessionId, workflowId }) =>
      sessionId === "s1" && workflowId === "w" ? { id: "w", steps: [cp, py], digest: "d1" } : null;
    const onApproveTool = vi.fn();
    const input = { workflow_id: " w ", inputs: { fileNames: ["/p/a"] } };
    render(
      <PendingApprovalCard
        item={{ ...cliItem, name: "workflow_execution", input }}
        sessionId="s1"
        onApproveTool={onApproveTool}
      />,
    );
    await shown();
    expect([...screen.getByTestId("pending-tool-steps").querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "cp a b",
      "print(1)",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(onApproveTool).toHaveBeenCalledWith("t1", {
      name: "workflow_execution",
      input: { ...input, digest: "d1" },
    });
  });

  it("offers no Approve for a workflow run whose workflow cannot be read", async () => {
    workflowFile = () => {
      throw new Error("workflow not found");
    };
    render(
      <PendingApprovalCard
        item={{ ...cliItem, name: "workflow_execution", input: { workflow_id: "w" } }}
        sessionId="s1"
        onApproveTool={vi.fn()}
      />,
    );
    await shown();
    expect(screen.getByTestId("pending-tool-command")).toHaveTextContent("This action could not be shown");
    expect(screen.getByRole("button", { name: "Approve" })).toBeDisabled();
  });

  it.each([
    ["a summary that is a number", { command: "ls", summary_for_user: 42 }],
    ["a summary that is an object", { command: "ls", summary_for_user: { a: 1 } }],
    ["arguments given as text", { command: "ls", args: "-la" }],
  ])("offers nothing to approve for a shell call with %s", async (_case, input) => {
    const onApproveTool = vi.fn();
    render(<PendingApprovalCard item={{ ...cliItem, input }} onApproveTool={onApproveTool} />);
    await shown();
    expect(screen.getByTestId("pending-tool-command")).toHaveTextContent(
      "This action could not be shown, so it cannot be approved.",
    );
    const approve = screen.getByRole("button", { name: "Approve" });
    expect(approve).toBeDisabled();
    fireEvent.click(approve);
    expect(onApproveTool).not.toHaveBeenCalled();
  });

  it("shows the whole line, with characters that do not show themselves as marks", async () => {
    const hidden = "\u00a0\u200b\u202e\u2066\ufeff";
    const long = `ls -la /${"very/long/path/".repeat(9)} && rm -rf /home/me/work`;
    const command = `echo "${hidden}" && ${long}`;
    render(<PendingApprovalCard item={{ ...cliItem, input: { command } }} expanded />);
    await shown();
    for (const shown of [screen.getByTestId("pending-tool-command"), screen.getByText("Command").nextElementSibling!]) {
      expect(shown.className).not.toContain("truncate");
      expect(shown.className).toContain("whitespace-pre-wrap");
      const marks = [...shown.querySelectorAll("[data-hidden-char]")];
      expect(marks.map((m) => m.getAttribute("data-hidden-char"))).toEqual([
        "U+00A0",
        "U+200B",
        "U+202E",
        "U+2066",
        "U+FEFF",
      ]);
      expect(marks[0]).toHaveTextContent("⍽");
      expect(marks[2]).toHaveAttribute("title", "right-to-left override (U+202E)");
      // Everything but the marked characters is there as it runs.
      expect(shown.textContent).toContain(`echo "⍽U+200BU+202EU+2066U+FEFF" && ${long}`);
    }
  });

  it.each<[string, Record<string, unknown>, string[], string[]]>([
    [
      "python_exec",
      { name: "python_exec", input: { code: "print(1)", cwd: "/tmp/work" } },
      ["Python", "print(1)", "Working directory", "/tmp/work", "Summary", "python_exec"],
      ["Command"],
    ],
    [
      "python_exec without code",
      { name: "python_exec", input: { cwd: " " } },
      ["Python", "(no code)", "Summary"],
      ["Working directory"],
    ],
    [
      "build_workflows",
      {
        name: "build_workflows",
        input: { workflows: [{ id: "w" }], session_id: "s" },
      },
      ["Plan", JSON.stringify([{ id: "w" }], null, 2)],
      ["session_id", "Command"],
    ],
    ["another tool", { name: "skill_read", input: {} }, ["Command", "skill_read"], ["Python"]],
  ])("body of %s", async (_label, patch, present, absent) => {
    const item = { ...cliItem, ...patch };
    render(<PendingApprovalCard item={item} expanded />);
    await shown();
    const blocks = [...screen.getByTestId("pending-tool-body").querySelectorAll("div > div, pre")].map(
      (e) => e.textContent,
    );
    for (const text of present) expect(blocks).toContain(text);
    for (const text of absent) expect(blocks.join("\n")).not.toContain(text);
    expect(screen.getByRole("button", { expanded: true })).toHaveTextContent(
      "Review the action below, then approve.Hide",
    );
  });

  it.each<[string, Record<string, unknown>, string | null, boolean, string, boolean]>([
    ["pending", {}, null, true, "Approve", false],
    ["running after a restart", { status: "running" }, null, true, "Running…", true],
    ["being approved", {}, "t1", true, "Running…", true],
    ["another tool being approved", {}, "t2", true, "Approve", false],
    ["no handler", {}, null, false, "Approve", true],
  ])("Approve when %s", async (_label, patch, approvingToolId, withHandler, label, disabled) => {
    const onApproveTool = vi.fn();
    render(
      <PendingApprovalCard
        item={{ ...cliItem, ...patch }}
        approvingToolId={approvingToolId}
        onApproveTool={withHandler ? onApproveTool : undefined}
      />,
    );
    await shown();
    const button = screen.getByRole("button", { name: label });
    expect(button.hasAttribute("disabled")).toBe(disabled);
    fireEvent.click(button);
    expect(onApproveTool).toHaveBeenCalledTimes(disabled ? 0 : 1);
    if (!disabled) expect(onApproveTool).toHaveBeenCalledWith("t1", { name: "cli_exec", input: cliItem.input });
  });

  it.each([
    ["stopped", "Stopped"],
    ["interrupted", "Interrupted"],
  ])("keeps what a %s run printed", async (status, button) => {
    const output = JSON.stringify({ exit_code: -1, stdout: "tick 1\ntick 2\n", stderr: "Stopped by the user." });
    render(<PendingApprovalCard item={{ ...cliItem, status, output }} onApproveTool={vi.fn()} />);
    await shown();
    expect(screen.getByRole("button", { name: button })).toBeDisabled();
    const printed = screen.getByTestId("pending-tool-output");
    expect(printed).toHaveTextContent(/tick 1.*tick 2.*Stopped by the user\./);
  });

  it("shows no output for a run that printed nothing, or one still waiting", async () => {
    const { rerender } = render(<PendingApprovalCard item={{ ...cliItem, status: "stopped", output: "" }} />);
    await shown();
    expect(screen.queryByTestId("pending-tool-output")).toBeNull();
    rerender(<PendingApprovalCard item={{ ...cliItem, output: "left over" }} />);
    expect(screen.queryByTestId("pending-tool-output")).toBeNull();
  });

  it("offers the install instead of Approve, then Approve once the tool is installed", async () => {
    runInAction(() => {
      modelsStore.catalog = [{ modelId: "ffmpeg", license: "LGPL-2.1", quants: [{ quantId: "brew" }] }];
    });
    const onInstallTool = vi.fn();
    const props = { item: cliItem, onInstallTool, onApproveTool: vi.fn() };
    const { rerender } = render(<PendingApprovalCard {...props} toolStatus={statusOf()} />);
    await shown();
    expect(screen.getByText("brew install ffmpeg")).toBeInTheDocument();
    expect(screen.getByText("LGPL-2.1")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Approve" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    expect(onInstallTool).toHaveBeenCalledExactlyOnceWith("ffmpeg", "video", {
      quantId: "brew",
      downloadUrl: "brew://ffmpeg",
      fileName: "ffmpeg",
    });

    act(() => void installProgressStore.startInstall("ffmpeg", "ffmpeg"));
    rerender(<PendingApprovalCard {...props} toolStatus={statusOf()} installingModelId="ffmpeg" />);
    expect(screen.getByRole("button", { name: "Installing…" })).toBeDisabled();
    expect(screen.getByTestId("install-progress")).toBeInTheDocument();

    act(() => installProgressStore.finishInstall("ffmpeg"));
    rerender(<PendingApprovalCard {...props} toolStatus={statusOf({ installed: true })} />);
    expect(screen.queryByRole("button", { name: "Install" })).toBeNull();
    expect(screen.getByRole("button", { name: "Approve" })).toBeEnabled();
    expect(screen.getByText("Installed")).toBeInTheDocument();
    expect(screen.getByText("(Installed)")).toBeInTheDocument();
    expect(screen.queryByText("brew install ffmpeg")).toBeNull();
  });

  it.each<[string, ReturnType<typeof statusOf>, string[]]>([
    ["detected by the store", statusOf(), ["ffmpeg"]],
    ["without quants", statusOf({ quants: [] }), []],
  ])("no install offer when %s", async (_label, toolStatus, installed) => {
    runInAction(() => {
      modelsStore.installed = installed.map((modelId) => ({ modelId }));
    });
    render(
      <PendingApprovalCard item={cliItem} toolStatus={toolStatus} onInstallTool={vi.fn()} onApproveTool={vi.fn()} />,
    );
    await shown();
    expect(screen.queryByRole("button", { name: "Install" })).toBeNull();
    expect(screen.getByRole("button", { name: "Approve" })).toBeEnabled();
  });

  it.each([
    ["stopped", { status: "stopped" }, "Stopped", /You stopped this run/],
    ["interrupted", { status: "interrupted" }, "Interrupted", /cut short when the program quit/],
    ["declined", { declined: true }, "Declined", /You sent a new message instead of approving/],
  ])("a %s card cannot be approved and says why", async (_name, patch, button, why) => {
    const onApproveTool = vi.fn();
    const { declined, status } = patch as { declined?: boolean; status?: string };
    render(
      <PendingApprovalCard
        item={{ ...cliItem, status: status ?? "pending" }}
        declined={declined}
        onApproveTool={onApproveTool}
      />,
    );
    await shown();
    const approve = screen.getByRole("button", { name: button });
    expect(approve).toBeDisabled();
    fireEvent.click(approve);
    expect(onApproveTool).not.toHaveBeenCalled();
    expect(screen.getByTestId("pending-tool-ended")).toHaveTextContent(why);
  });
});
