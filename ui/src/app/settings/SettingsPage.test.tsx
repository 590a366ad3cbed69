import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fileModeStore } from "@/files/FileModeStore";
import { callService, invoke } from "@/platform/bridge";
import { StorageProvider, useStorage } from "@/window/storage/StorageContext";
import { SettingsPage } from "./SettingsPage";

vi.mock("@/platform/bridge", async (original) => ({
  ...(await original<typeof import("@/platform/bridge")>()),
  callService: vi.fn(),
  invoke: vi.fn(),
}));

const FOLDERS = new Set(["/", "/work/project", "/work/other", "/home/me/project"]);
const DISCARD = "You have unsaved changes. Do you want to discard them?";

/**
 * The shell as the page meets it: the folders above exist, "/work/notes.txt" is a file, and
 * the discard question takes the given answers in turn (no when they run out). Answers the
 * questions asked.
 */
function shell(discardAnswers: boolean[] = [], dialogAnswers: unknown[] = []): string[] {
  const asked: string[] = [];
  vi.mocked(invoke).mockResolvedValue([]);
  vi.mocked(callService).mockImplementation(async (service: string, operation: string, args?: unknown) => {
    const { path, message } = (args ?? {}) as { path?: string; message?: string };
    if (operation === "stat") {
      if (path !== undefined && FOLDERS.has(path)) return { isDirectory: true, isFile: false };
      if (path === "/work/notes.txt") return { isDirectory: false, isFile: true };
      throw `stat \`${path}\` failed: No such file or directory`;
    }
    if (operation === "ask") {
      asked.push(message!);
      return discardAnswers.shift() ?? false;
    }
    if (operation === "open") return dialogAnswers.shift();
    return undefined;
  });
  return asked;
}

const KEY = "corvane.basisFolder::default";

function StoragePath() {
  return <output data-testid="storage-path">{useStorage().storagePathForBackend ?? "none"}</output>;
}

function renderPage() {
  render(
    <StorageProvider>
      <SettingsPage />
      <StoragePath />
    </StorageProvider>,
  );
  return screen.getByLabelText("Project folder") as HTMLInputElement;
}

function saveWith(field: HTMLInputElement, text: string) {
  fireEvent.change(field, { target: { value: text } });
  fireEvent.click(screen.getByRole("button", { name: /^Save/ }));
}

beforeEach(() => {
  localStorage.clear();
  fileModeStore.showFile(null);
  shell();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("SettingsPage", () => {
  it("shows the stored folder", () => {
    localStorage.setItem(KEY, "/work/project");
    expect(renderPage().value).toBe("/work/project");
  });

  it("shows the stored folder from its first frame, before any effect has run", () => {
    localStorage.setItem(KEY, "/work/project");
    const first = renderToStaticMarkup(
      <StorageProvider>
        <SettingsPage />
      </StorageProvider>,
    );
    expect(first).toContain('value="/work/project"');
    expect(first).not.toContain('value=""');
  });

  it("clears the basis folder when a blank field is saved", () => {
    localStorage.setItem(KEY, "/work/project");
    const field = renderPage();
    saveWith(field, "   ");
    expect(field.value).toBe("");
    expect(field.placeholder).toBe("No folder chosen");
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(screen.getByTestId("storage-path")).toHaveTextContent("none");
  });

  it("shows that no folder is chosen, and keeps a saved folder as typed", async () => {
    const field = renderPage();
    expect([field.value, field.placeholder]).toEqual(["", "No folder chosen"]);
    saveWith(field, "/work/other");
    await screen.findByRole("button", { name: "Saved!" });
    expect(field.value).toBe("/work/other");
    expect(localStorage.getItem(KEY)).toBe("/work/other");
    expect(screen.getByTestId("storage-path")).toHaveTextContent("/work/other/.corvane");
  });

  it.each([
    ["/work/missing", 'The folder "/work/missing" does not exist. Choose an existing folder.'],
    ["/work/notes.txt", '"/work/notes.txt" is not a folder.'],
    ["work/project", 'Enter the folder\'s full path, starting with "/".'],
    [".", 'Enter the folder\'s full path, starting with "/".'],
  ])("refuses %s with a message and keeps the folder", async (typed, message) => {
    localStorage.setItem(KEY, "/work/project");
    const field = renderPage();
    saveWith(field, typed);
    expect(await screen.findByRole("alert")).toHaveTextContent(message);
    expect(screen.getByRole("button", { name: "Save" })).toBeEnabled();
    expect(field.value).toBe(typed);
    expect(localStorage.getItem(KEY)).toBe("/work/project");
    expect(screen.getByTestId("storage-path")).toHaveTextContent("/work/project/.corvane");
  });

  it("asks before another folder drops the Files screen's unsaved edits: kept, nothing changes; dropped, no file is shown", async () => {
    localStorage.setItem(KEY, "/work/project");
    const asked = shell([false, true]);
    fileModeStore.showFile("/work/project/notes.md");
    fileModeStore.setSavedContent("saved");
    fileModeStore.setFileContent("edited");
    const field = renderPage();

    saveWith(field, "/work/other");
    await waitFor(() => expect(asked).toEqual([DISCARD]));
    await screen.findByRole("button", { name: "Save" });
    expect(localStorage.getItem(KEY)).toBe("/work/project");
    expect(fileModeStore.selectedFile).toBe("/work/project/notes.md");
    expect(fileModeStore.fileContent).toBe("edited");

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByRole("button", { name: "Saved!" });
    expect(asked).toEqual([DISCARD, DISCARD]);
    expect(localStorage.getItem(KEY)).toBe("/work/other");
    expect(fileModeStore.selectedFile).toBeNull();
    expect(fileModeStore.hasUnsavedChanges).toBe(false);
  });

  it("asks nothing when the folder stays the same or nothing is edited", async () => {
    localStorage.setItem(KEY, "/work/project");
    const asked = shell();
    fileModeStore.showFile("/work/project/notes.md");
    fileModeStore.setFileContent("edited");
    const field = renderPage();
    saveWith(field, "/work/project/");
    await screen.findByRole("button", { name: "Saved!" });
    expect(fileModeStore.fileContent).toBe("edited");

    fileModeStore.setSavedContent("edited");
    saveWith(field, "/work/other");
    await waitFor(() => expect(localStorage.getItem(KEY)).toBe("/work/other"));
    expect(asked).toEqual([]);
  });

  it("browses to a folder, which Save makes the project folder; a cancelled dialog changes nothing", async () => {
    const answers: unknown[] = [null, "/home/me/project/"];
    shell([], answers);
    const field = renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(field.value).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    await waitFor(() => expect(field.value).toBe("/home/me/project"));
    expect(vi.mocked(callService)).toHaveBeenLastCalledWith("dialog", "open", {
      directory: true,
      multiple: false,
      title: "Select project folder",
    });
    expect(localStorage.getItem(KEY)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.getByTestId("storage-path")).toHaveTextContent("/home/me/project/.corvane"));
  });

  it("reads 'Saved!' for 2 seconds after saving", async () => {
    vi.useFakeTimers();
    const field = renderPage();
    saveWith(field, "/work/other");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("button", { name: "Saved!" })).toBeEnabled();
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByRole("button", { name: "Saved!" })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Save" })).toBeInTheDocument();
  });
});
