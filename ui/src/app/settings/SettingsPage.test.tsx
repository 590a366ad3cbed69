import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { callService } from "@/platform/bridge";
import { StorageProvider, useStorage } from "@/window/storage/StorageContext";
import { SettingsPage } from "./SettingsPage";

vi.mock("@/platform/bridge", async (original) => ({
  ...(await original<typeof import("@/platform/bridge")>()),
  callService: vi.fn(),
}));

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
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
}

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

  it("shows that no folder is chosen, and keeps '.' as typed", () => {
    const field = renderPage();
    expect([field.value, field.placeholder]).toEqual(["", "No folder chosen"]);
    saveWith(field, ".");
    expect(field.value).toBe(".");
    expect(localStorage.getItem(KEY)).toBe(".");
    expect(screen.getByTestId("storage-path")).toHaveTextContent("./.corvane");
  });

  it("browses to a folder, which Save makes the project folder; a cancelled dialog changes nothing", async () => {
    const answers: unknown[] = [null, "/home/me/project/"];
    vi.mocked(callService).mockImplementation(async () => answers.shift());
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
    expect(screen.getByTestId("storage-path")).toHaveTextContent("/home/me/project/.corvane");
  });

  it("reads 'Saved!' for 2 seconds after saving", () => {
    vi.useFakeTimers();
    const field = renderPage();
    saveWith(field, "/work/other");
    expect(screen.getByRole("button", { name: "Saved!" })).toBeEnabled();
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByRole("button", { name: "Saved!" })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Save" })).toBeInTheDocument();
  });
});
