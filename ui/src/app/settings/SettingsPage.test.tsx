import { act, fireEvent, render, screen } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { StorageProvider, useStorage } from "@/window/storage/StorageContext";
import { SettingsPage } from "./SettingsPage";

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
    expect(first).not.toContain('value="."');
  });

  it("clears the basis folder when a blank field is saved", () => {
    localStorage.setItem(KEY, "/work/project");
    const field = renderPage();
    saveWith(field, "   ");
    expect(field.value).toBe(".");
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(screen.getByTestId("storage-path")).toHaveTextContent("none");
  });

  it("keeps '.' as typed", () => {
    const field = renderPage();
    expect(field.value).toBe(".");
    saveWith(field, ".");
    expect(field.value).toBe(".");
    expect(localStorage.getItem(KEY)).toBe(".");
    expect(screen.getByTestId("storage-path")).toHaveTextContent("./.corvane");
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
