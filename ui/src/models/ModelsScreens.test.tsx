import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Link, MemoryRouter, Route, Routes } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as commands from "@/platform/commands";
import { StorageProvider } from "@/window/storage/StorageContext";
import { ModelDetailScreen } from "./ModelDetailScreen";
import { ModelsModeLayout } from "./ModelsModeProvider";

vi.mock("@/platform/commands", () => ({
  modelsFetchCatalog: vi.fn(),
  modelsListInstalled: vi.fn(),
  modelsDetectTools: vi.fn(),
  modelsDownload: vi.fn(),
  modelsCancelDownload: vi.fn(),
  modelsReadExecutorReadme: vi.fn(),
  modelsDelete: vi.fn(),
  revealInFinder: vi.fn(),
}));
vi.mock("@/platform/events", () => ({
  onModelDownloadProgress: vi.fn(async () => () => {}),
  onModelDownloadLog: vi.fn(async () => () => {}),
  onRuntimeDepInstallProgress: vi.fn(async () => () => {}),
}));

const cmd = vi.mocked(commands);
const quant = (name: string) => ({
  quantId: "q4",
  label: "Q4",
  fileName: `${name}.bin`,
  fileSizeGb: 0.001,
  downloadUrl: `https://example.test/${name}.bin`,
  format: "gguf",
  appleSiliconOnly: false,
});
const entry = (modelId: string, modelName: string) => ({
  modelId,
  modelName,
  kind: "model",
  category: "speech",
  quants: [quant(modelId)],
});
const catalog = [entry("echo", "Echo"), entry("folio", "Folio")];

function held<T>() {
  let settle: (value: T) => void = () => {};
  let fail: (reason: unknown) => void = () => {};
  const promise = new Promise<T>((ok, no) => {
    settle = ok;
    fail = no;
  });
  return { promise, settle, fail };
}

function renderAt(path: string) {
  return render(
    <StorageProvider>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/models-mode" element={<ModelsModeLayout />}>
            <Route index element={<p>The list</p>} />
            <Route path=":modelId" element={<ModelDetailScreen />} />
          </Route>
        </Routes>
        <Link to="/models-mode/folio">Open Folio</Link>
        <Link to="/models-mode/echo">Open Echo</Link>
      </MemoryRouter>
    </StorageProvider>,
  );
}

const installButton = () => screen.findByRole("button", { name: /Q4/ });

beforeEach(() => {
  vi.resetAllMocks();
  cmd.modelsFetchCatalog.mockResolvedValue(catalog);
  cmd.modelsListInstalled.mockResolvedValue([]);
  cmd.modelsDetectTools.mockResolvedValue([]);
  cmd.modelsReadExecutorReadme.mockRejectedValue(new Error("no readme"));
});

describe("a model's page", () => {
  it("keeps an install's failure with that model until it is dismissed, across other pages", async () => {
    cmd.modelsDownload.mockRejectedValue(new Error("Download failed: 404 Not Found"));
    renderAt("/models-mode/echo");
    fireEvent.click(await installButton());
    expect((await screen.findByTestId("install-error")).textContent).toContain("Download failed: 404 Not Found");

    fireEvent.click(screen.getByText("Open Folio"));
    await screen.findAllByRole("heading", { name: "Folio" });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByText("Open Echo"));
    await screen.findAllByRole("heading", { name: "Echo" });
    expect(screen.getByTestId("install-error").textContent).toContain("Download failed: 404 Not Found");

    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("refreshes in place after an install: the page stays while the lists load again", async () => {
    renderAt("/models-mode/echo");
    const download = held<null>();
    cmd.modelsDownload.mockReturnValue(download.promise);
    const reload = held<unknown>();
    fireEvent.click(await installButton());
    cmd.modelsFetchCatalog.mockReturnValue(reload.promise as Promise<never>);
    await act(async () => download.settle(null));
    // The lists load again behind the page, which is still there meanwhile.
    await waitFor(() => expect(cmd.modelsFetchCatalog).toHaveBeenCalledTimes(2));
    expect(screen.getByTestId("model-detail-screen")).toBeTruthy();
    expect(screen.queryByText("Loading...")).toBeNull();
    await act(async () => reload.settle(catalog));
    expect(screen.getByTestId("model-detail-screen")).toBeTruthy();
  });

  it("shows why the catalog could not be loaded, and loads it again on request", async () => {
    cmd.modelsFetchCatalog.mockRejectedValueOnce(new Error("Catalog unreachable: connection refused"));
    renderAt("/models-mode/echo");
    const notice = await screen.findByTestId("models-load-error");
    expect(notice.textContent).toContain("Catalog unreachable: connection refused");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findAllByRole("heading", { name: "Echo" })).not.toHaveLength(0);
    expect(screen.queryByTestId("models-load-error")).toBeNull();
  });
});
