import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";

type Handler = (e: { event: string; payload: unknown }) => void;
const handlers = new Set<Handler>();
let answer: { resolve: (v: unknown) => void } | null = null;
vi.mock("@/platform/bridge", () => ({
  isInsideShell: () => true,
  invoke: () => new Promise((resolve) => (answer = { resolve })),
  listen: async (_event: string, fn: Handler) => {
    handlers.add(fn);
    return () => handlers.delete(fn);
  },
}));
const { RuntimeDepSetupDialog } = await import("./RuntimeDepSetupDialog");
const emit = (payload: unknown) => handlers.forEach((h) => h({ event: "runtime-dep:install-progress", payload }));

describe("RuntimeDepSetupDialog", () => {
  it("closes on Cancel before the setup starts", () => {
    const onOpenChange = vi.fn();
    render(<RuntimeDepSetupDialog open onOpenChange={onOpenChange} depId="whisper" />);
    expect(screen.getByText("One-time setup required")).toBeTruthy();
    fireEvent.click(screen.getByText("Cancel"));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("holds while installing, takes only its own events and can be closed once done", async () => {
    const onOpenChange = vi.fn();
    render(<RuntimeDepSetupDialog open onOpenChange={onOpenChange} depId="tts" />);
    fireEvent.click(screen.getByText("Set up now"));
    await waitFor(() => expect(handlers.size).toBe(1));
    await waitFor(() => expect(answer).not.toBeNull());
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(screen.getByText("Installing Kokoro TTS…")).toBeTruthy();

    emit({ depId: "other", message: "not mine", done: true, error: "other failed" });
    emit({ depId: "kokoro-82m", message: "Collecting kokoro", done: false });
    await waitFor(() => expect(screen.getByText("Collecting kokoro")).toBeTruthy());
    expect(screen.queryByText("other failed")).toBeNull();

    // The command answers without a final event: the install counts as done.
    answer!.resolve(null);
    await waitFor(() =>
      expect(
        screen.getByText("Kokoro TTS installed successfully. You can close this dialog and try again."),
      ).toBeTruthy(),
    );
    expect(handlers.size).toBe(0);
    fireEvent.click(screen.getAllByText("Close").find((e) => e.tagName === "BUTTON")!);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});
