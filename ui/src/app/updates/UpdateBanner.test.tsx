import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InstallResult, Update } from "@/platform/updates";
import { UpdateBanner } from "./UpdateBanner";
import { FIRST_CHECK_DELAY_MS, type UpdaterDeps } from "./UpdateStore";

const update: Update = { rid: 7, version: "0.1.2", currentVersion: "0.1.1", date: null, body: null };

function deps(install: InstallResult, over: Partial<UpdaterDeps> = {}): UpdaterDeps {
  return {
    isUpdatingWindow: () => true,
    configured: async () => true,
    check: async () => update,
    download: async () => {},
    install: async () => install,
    relaunch: vi.fn(() => new Promise<void>(() => {})),
    ...over,
  };
}

const answerWork = () => () => {};

beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
afterEach(() => vi.useRealTimers());

describe("UpdateBanner", () => {
  it("shows nothing until a cycle runs, then a polite status the pointer passes through", async () => {
    const hold = new Promise<Update | null>(() => {});
    render(<UpdateBanner deps={deps({ workInProgress: [] }, { check: () => hold })} answerWork={answerWork} />);
    expect(screen.queryByRole("status")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS));
    const banner = screen.getByRole("status");
    expect(banner).toHaveTextContent("Checking for updates…");
    expect(banner).toHaveAttribute("aria-live", "polite");
    expect(banner).toHaveClass("pointer-events-none", "fixed", "bottom-4", "max-w-md", "z-[200]");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("offers Restart, the only part taking the pointer, when a restart would lose work", async () => {
    const d = deps({ workInProgress: ["main"] });
    render(<UpdateBanner deps={d} answerWork={answerWork} />);
    await act(() => vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS + 10));
    expect(screen.getByRole("status")).toHaveTextContent("Update installed. Restart to finish.");
    expect(d.relaunch).not.toHaveBeenCalled();
    const restart = screen.getByRole("button", { name: "Restart" });
    expect(restart).toHaveClass("pointer-events-auto");
    await userEvent.setup({ advanceTimers: vi.advanceTimersByTime }).click(restart);
    expect(d.relaunch).toHaveBeenCalledTimes(1);
  });

  it("answers the shell's question while mounted", () => {
    const stop = vi.fn();
    const answer = vi.fn(() => stop);
    const { unmount } = render(
      <UpdateBanner deps={deps({ workInProgress: [] }, { isUpdatingWindow: () => false })} answerWork={answer} />,
    );
    expect(answer).toHaveBeenCalledTimes(1);
    unmount();
    expect(stop).toHaveBeenCalledTimes(1);
  });
});
