import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/platform/bridge";
import { ModelActionsStore } from "./ModelActionsStore";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), callService: vi.fn() }));
const invokeMock = vi.mocked(invoke);

const NO_ACTIONS = "Catalog manifest has no actions array. Is the models site running (e.g. port 3047)?";
const convert = { id: "convert", title: "Convert", parameters: [], args_template: ["-i", "{input_file}"] };

beforeEach(() => {
  invokeMock.mockReset();
});

describe("ModelActionsStore", () => {
  it("fetches the manifest once while it has actions", async () => {
    const store = new ModelActionsStore();
    invokeMock.mockResolvedValue({ actions: [convert] });
    await store.loadActions("ff");
    await store.loadActions("ff");
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(invokeMock).toHaveBeenCalledWith("catalog_fetch_model_manifest", { input: { modelId: "ff" } });
    expect(store.getActions("ff")).toEqual([convert]);
    expect(store.hasActions("ff")).toBe(true);
    expect(store.getLoadError("ff")).toBeUndefined();
  });

  it.each([
    ["no actions key", { name: "x" }, NO_ACTIONS],
    ["actions not a list", { actions: { convert } }, NO_ACTIONS],
    ["an empty list", { actions: [] }, NO_ACTIONS],
    ["a null manifest", null, NO_ACTIONS],
  ])("%s caches an empty list with the error and is fetched again", async (_name, manifest, error) => {
    const store = new ModelActionsStore();
    invokeMock.mockResolvedValueOnce(manifest).mockResolvedValueOnce({ actions: [convert] });
    await store.loadActions("ff");
    expect([store.getActions("ff"), store.getLoadError("ff"), store.isLoading("ff")]).toEqual([[], error, false]);
    await store.loadActions("ff");
    expect(invokeMock).toHaveBeenCalledTimes(2);
    expect([store.getActions("ff"), store.getLoadError("ff")]).toEqual([[convert], undefined]);
  });

  it("caches a failure's text as the error with an empty list and clears the loading mark", async () => {
    const store = new ModelActionsStore();
    let fail!: (e: unknown) => void;
    invokeMock.mockReturnValueOnce(new Promise((_resolve, reject) => (fail = reject)));
    const load = store.loadActions("ff");
    expect(store.isLoading("ff")).toBe(true);
    await store.loadActions("ff");
    expect(invokeMock).toHaveBeenCalledTimes(1);
    fail("Manifest HTTP 404 for http://x/api/manifest/ff — is the models site running?");
    await load;
    expect(store.isLoading("ff")).toBe(false);
    expect(store.actionsCache.get("ff")).toEqual([]);
    expect(store.getLoadError("ff")).toBe(
      "Manifest HTTP 404 for http://x/api/manifest/ff — is the models site running?",
    );
    expect(store.getActions("other")).toEqual([]);
  });
});
