import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { runInAction } from "mobx";

vi.mock("@/platform/bridge", () => ({
  isInsideShell: () => false,
  invoke: vi.fn(),
  listen: vi.fn(async () => () => {}),
}));
const { CatalogToolsCard } = await import("./CatalogToolsCard");
const { catalogWaitingKey, mergeModelsCheckerLogs } = await import("./catalogCheck");
const { modelsStore } = await import("@/models/ModelsStore");
const { installProgressStore } = await import("@/models/InstallProgressStore");

type Check = NonNullable<ReturnType<typeof mergeModelsCheckerLogs>>;

function checkOf(result: string): Check {
  return mergeModelsCheckerLogs([{ type: "toolLog", name: "models_checker", result }])!;
}

const ffmpeg = {
  model_id: "ffmpeg",
  domain: "video",
  install_hint: "Needed to cut the clip.",
  install_action: {
    title: "brew install ffmpeg",
    quant_id: "brew",
    download_url: "brew://ffmpeg",
    file_name: "ffmpeg",
  },
};
const whisper = { model_id: "whisper", category: "audio" };
const twoMissing = checkOf(JSON.stringify([whisper, ffmpeg]));

function setInstalled(ids: string[], loading = false) {
  runInAction(() => {
    modelsStore.installed = ids.map((modelId) => ({ modelId }));
    modelsStore.loading = loading;
  });
}

beforeEach(() => setInstalled([]));
afterEach(() => {
  for (const id of ["ffmpeg", "whisper"]) installProgressStore.finishInstall(id);
  runInAction(() => {
    modelsStore.catalog = [];
  });
});

describe("CatalogToolsCard states", () => {
  it.each<[string, Check, string[], string[]]>([
    ["unreadable result", checkOf("oops, not json"), [], ["Could not read tool check result", "oops, not json"]],
    [
      "nothing to verify",
      checkOf("[]"),
      [],
      [
        "Catalog tools are ready — everything the assistant asked to verify is installed or detected. It can continue with the next steps (skills, plan, then run).",
      ],
    ],
    [
      "everything available",
      twoMissing,
      ["ffmpeg", "whisper"],
      [
        "Tools are available now",
        "These catalog tools are installed or detected on your system. The chat may continue automatically in a moment, or you can send a short message when you are ready.",
      ],
    ],
    [
      "something missing",
      twoMissing,
      ["whisper"],
      [
        "Install these tools first",
        "The assistant checks catalog tools before planning or running the rest of the task. Use the buttons below; when finished, send a short message here (the chat may also continue on its own once installs are detected).",
        "Needed to cut the clip.",
        "This catalog tool is available on your system now. Send a short message so the assistant can continue.",
      ],
    ],
  ])("%s", (_label, check, installed, texts) => {
    setInstalled(installed);
    render(<CatalogToolsCard check={check} isStreaming={false} sessionId="s1" />);
    for (const text of texts) expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("offers one install per missing tool with its action's title, and shows the running install", () => {
    setInstalled(["whisper"]);
    const onInstallTool = vi.fn();
    render(<CatalogToolsCard check={twoMissing} isStreaming={false} sessionId="s1" onInstallTool={onInstallTool} />);
    expect(screen.getByRole("region", { name: "Installation required" })).toBeInTheDocument();
    expect(screen.getAllByRole("button")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "brew install ffmpeg" }));
    expect(onInstallTool).toHaveBeenCalledExactlyOnceWith("ffmpeg", "video", {
      quantId: "brew",
      downloadUrl: "brew://ffmpeg",
      fileName: "ffmpeg",
    });

    act(() => void installProgressStore.startInstall("ffmpeg", "ffmpeg"));
    expect(screen.getByRole("button", { name: "Installing…" })).toBeDisabled();
    expect(screen.getByTestId("install-progress")).toBeInTheDocument();
  });
});

describe("continuation after installs", () => {
  const markKey = catalogWaitingKey("s1");

  function renderCard(props: { isStreaming?: boolean; installingModelId?: string | null } = {}) {
    const onReady = vi.fn();
    const view = (p: typeof props) => (
      <CatalogToolsCard
        check={twoMissing}
        isStreaming={p.isStreaming ?? false}
        installingModelId={p.installingModelId}
        sessionId=" s1 "
        onAllCatalogToolsReady={onReady}
      />
    );
    const r = render(view(props));
    return { onReady, rerender: (p: typeof props) => r.rerender(view(p)), unmount: r.unmount };
  }

  it("marks the session while tools are missing and continues once they are all there", () => {
    const { onReady, rerender } = renderCard();
    expect(sessionStorage.getItem(markKey)).toBe("ffmpeg\0whisper");

    act(() => setInstalled(["ffmpeg", "whisper"], true));
    expect(onReady).not.toHaveBeenCalled();

    act(() => setInstalled(["ffmpeg", "whisper"]));
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem(markKey)).toBeNull();

    rerender({ isStreaming: true });
    rerender({});
    act(() => setInstalled(["ffmpeg", "whisper"], true));
    act(() => setInstalled(["ffmpeg", "whisper"]));
    expect(onReady).toHaveBeenCalledTimes(1);
  });

  it("waits for the answer and for installs of its tools to end", () => {
    const { onReady, rerender } = renderCard();
    act(() => void installProgressStore.startInstall("whisper"));
    act(() => setInstalled(["ffmpeg", "whisper"]));
    rerender({ isStreaming: true });
    rerender({ installingModelId: "ffmpeg" });
    expect(onReady).not.toHaveBeenCalled();
    act(() => installProgressStore.finishInstall("whisper"));
    expect(onReady).not.toHaveBeenCalled();
    rerender({ installingModelId: null });
    expect(onReady).toHaveBeenCalledTimes(1);
  });

  it("a card made again continues when the session's mark holds the same tools", () => {
    const first = renderCard();
    first.unmount();
    setInstalled(["ffmpeg", "whisper"]);
    const again = renderCard();
    expect(again.onReady).toHaveBeenCalledTimes(1);
    again.unmount();

    // Mark gone: a card that never saw a tool missing stays quiet.
    expect(renderCard().onReady).not.toHaveBeenCalled();
  });
});
