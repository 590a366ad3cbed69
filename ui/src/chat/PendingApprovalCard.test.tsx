import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { runInAction } from "mobx";
import type { ModelToolStatus } from "@/platform/types";

vi.mock("@/platform/bridge", () => ({
  isInsideShell: () => false,
  invoke: vi.fn(),
  listen: vi.fn(async () => () => {}),
}));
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

const cliItem = {
  type: "tool",
  toolUseId: "t1",
  name: "cli_exec",
  command: "ffmpeg -i in.mp4 out.wav",
  explanation: "Use **ffmpeg** on your computer.\n\nIt converts `in.mp4`.",
  input: { command: "ffmpeg" },
  status: "pending",
};

afterEach(() => {
  installProgressStore.finishInstall("ffmpeg");
  runInAction(() => {
    modelsStore.catalog = [];
    modelsStore.installed = [];
  });
});

describe("PendingApprovalCard", () => {
  it("shows what runs next to Approve while the details stay collapsed", () => {
    render(<PendingApprovalCard item={cliItem} onApproveTool={vi.fn()} />);
    expect(screen.getByText("Confirm before running")).toBeInTheDocument();
    const header = screen.getByRole("button", { expanded: false });
    expect(header).toHaveTextContent("Server's summary: Use ffmpeg on your computer. It converts in.mp4.Show");
    expect(screen.queryByTestId("pending-tool-body")).toBeNull();
    const command = screen.getByTestId("pending-tool-command");
    expect(command).toHaveTextContent("ffmpeg -i in.mp4 out.wav");
    expect(command.parentElement).toContainElement(screen.getByRole("button", { name: "Approve" }));

    fireEvent.click(header);
    expect(header).toHaveTextContent(/Hide$/);
    const body = screen.getByTestId("pending-tool-body");
    expect(within(body).getByText("Command")).toBeInTheDocument();
    expect(within(body).getByText("ffmpeg", { selector: "strong" })).toBeInTheDocument();
  });

  it("shows the whole line, with characters that do not show themselves as marks", () => {
    const hidden = "\u00a0\u200b\u202e\u2066\ufeff";
    const long = `ls -la /${"very/long/path/".repeat(9)} && rm -rf /home/me/work`;
    const command = `echo "${hidden}" && ${long}`;
    render(<PendingApprovalCard item={{ ...cliItem, command }} expanded />);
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
      { name: "python_exec", command: "python3 (4 lines)", input: { code: "print(1)", cwd: "/tmp/work" } },
      ["Python", "print(1)", "Working directory", "/tmp/work", "Summary", "python3 (4 lines)"],
      ["Command"],
    ],
    [
      "python_exec without code",
      { name: "python_exec", command: "python3", input: { cwd: " " } },
      ["Python", "(no code)", "Summary"],
      ["Working directory"],
    ],
    [
      "build_workflows",
      {
        name: "build_workflows",
        command: "build_workflows (1 workflows, 2 steps)",
        input: { workflows: [{ id: "w" }], session_id: "s" },
      },
      ["Plan", JSON.stringify([{ id: "w" }], null, 2)],
      ["session_id", "Command"],
    ],
    ["another tool", { name: "skill_read", command: "skill_read", input: {} }, ["Command", "skill_read"], ["Python"]],
  ])("body of %s", (_label, patch, present, absent) => {
    const item = { ...cliItem, explanation: null, ...patch };
    render(<PendingApprovalCard item={item} expanded />);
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
  ])("Approve when %s", (_label, patch, approvingToolId, withHandler, label, disabled) => {
    const onApproveTool = vi.fn();
    render(
      <PendingApprovalCard
        item={{ ...cliItem, ...patch }}
        approvingToolId={approvingToolId}
        onApproveTool={withHandler ? onApproveTool : undefined}
      />,
    );
    const button = screen.getByRole("button", { name: label });
    expect(button.hasAttribute("disabled")).toBe(disabled);
    fireEvent.click(button);
    expect(onApproveTool).toHaveBeenCalledTimes(disabled ? 0 : 1);
    if (!disabled) expect(onApproveTool).toHaveBeenCalledWith("t1");
  });

  it("offers the install instead of Approve, then Approve once the tool is installed", () => {
    runInAction(() => {
      modelsStore.catalog = [{ modelId: "ffmpeg", license: "LGPL-2.1", quants: [{ quantId: "brew" }] }];
    });
    const onInstallTool = vi.fn();
    const props = { item: cliItem, onInstallTool, onApproveTool: vi.fn() };
    const { rerender } = render(<PendingApprovalCard {...props} toolStatus={statusOf()} />);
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
  ])("no install offer when %s", (_label, toolStatus, installed) => {
    runInAction(() => {
      modelsStore.installed = installed.map((modelId) => ({ modelId }));
    });
    render(
      <PendingApprovalCard item={cliItem} toolStatus={toolStatus} onInstallTool={vi.fn()} onApproveTool={vi.fn()} />,
    );
    expect(screen.queryByRole("button", { name: "Install" })).toBeNull();
    expect(screen.getByRole("button", { name: "Approve" })).toBeEnabled();
  });

  it.each([
    ["stopped", { status: "stopped" }, "Stopped", /You stopped this run/],
    ["interrupted", { status: "interrupted" }, "Interrupted", /cut short when the program quit/],
    ["declined", { declined: true }, "Declined", /You sent a new message instead of approving/],
  ])("a %s card cannot be approved and says why", (_name, patch, button, why) => {
    const onApproveTool = vi.fn();
    const { declined, status } = patch as { declined?: boolean; status?: string };
    render(
      <PendingApprovalCard
        item={{ ...cliItem, status: status ?? "pending" }}
        declined={declined}
        onApproveTool={onApproveTool}
      />,
    );
    const approve = screen.getByRole("button", { name: button });
    expect(approve).toBeDisabled();
    fireEvent.click(approve);
    expect(onApproveTool).not.toHaveBeenCalled();
    expect(screen.getByTestId("pending-tool-ended")).toHaveTextContent(why);
  });
});
