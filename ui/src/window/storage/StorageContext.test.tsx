import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setWindowStorageScope } from "./scope";

const invoke = vi.fn((..._args: unknown[]) => Promise.resolve(null));
vi.mock("@/platform/bridge", () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  isInsideShell: () => true,
  listen: () => Promise.resolve(() => {}),
}));

const { StorageProvider, readStoredBasisFolder, normalizeBasisFolder, storagePathFor, useStorage } =
  await import("./StorageContext");

beforeEach(() => {
  setWindowStorageScope("main");
  invoke.mockClear();
});

describe("readStoredBasisFolder", () => {
  it.each([
    [null, null],
    ["   ", null],
    [" /p/proj ", "/p/proj"],
    ["/p/proj/.corvane", "/p/proj"],
    ["/p/proj/.corvane/", "/p/proj"],
    ["/.corvane", null],
    ["/p/proj/", "/p/proj/"],
  ])("%j reads as %j", (stored, expected) => {
    if (stored !== null) localStorage.setItem("corvane.basisFolder::main", stored);
    expect(readStoredBasisFolder()).toBe(expected);
  });
});

describe("setBasisFolder", () => {
  it.each([
    ["  /p/proj/\\//  ", "/p/proj"],
    ["/", null],
    ["   ", null],
    [null, null],
    [".", "."],
  ])("%j keeps %j", (input, expected) => {
    expect(normalizeBasisFolder(input)).toBe(expected);
  });

  it("gives the storage path the folder's data folder", () => {
    expect(storagePathFor(null)).toBeNull();
    expect(storagePathFor(".")).toBe("./.corvane");
  });
});

function Probe() {
  const { basisFolder, setBasisFolder, storagePathForBackend } = useStorage();
  return (
    <div>
      <span data-testid="folder">{String(basisFolder)}</span>
      <span data-testid="storage">{String(storagePathForBackend)}</span>
      <button onClick={() => setBasisFolder("/a")}>a</button>
      <button onClick={() => setBasisFolder("/b/")}>b</button>
      <button onClick={() => setBasisFolder(null)}>none</button>
    </div>
  );
}

describe("StorageProvider", () => {
  it("reports every new folder to the recent list once", async () => {
    localStorage.setItem("corvane.basisFolder::main", "/start");
    render(
      <StorageProvider>
        <Probe />
      </StorageProvider>,
    );
    const click = (name: string) => act(() => screen.getByText(name).click());
    await click("a");
    await click("a");
    await click("b");
    await click("none");
    await click("a");
    const paths = invoke.mock.calls.map((c) => (c[1] as { path: string }).path);
    expect(paths).toEqual(["/start", "/a", "/b", "/a"]);
    expect(invoke.mock.calls.every((c) => c[0] === "recent_basis_record")).toBe(true);
    expect(screen.getByTestId("storage").textContent).toBe("/a/.corvane");
    expect(localStorage.getItem("corvane.basisFolder::main")).toBe("/a");
    await click("none");
    expect(localStorage.getItem("corvane.basisFolder::main")).toBeNull();
  });

  it("refuses useStorage outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useStorage must be used within StorageProvider");
  });
});
