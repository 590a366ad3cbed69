import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Store = typeof import("./use-toast");
let store: Store;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  store = await import("./use-toast");
});

afterEach(() => {
  vi.useRealTimers();
});

function mountStore() {
  return renderHook(() => store.useToastStore());
}

function raise(props: Parameters<Store["toast"]>[0]) {
  let shown!: ReturnType<Store["toast"]>;
  act(() => {
    shown = store.toast(props);
  });
  return shown;
}

describe("toast store", () => {
  it("numbers toasts 1, 2, 3 and shows only the newest", () => {
    const { result } = mountStore();
    const ids = ["a", "b", "c"].map((title) => raise({ title }).id);
    expect(ids).toEqual(["1", "2", "3"]);
    expect(result.current.toasts).toHaveLength(1);
    expect(result.current.toasts[0]).toMatchObject({ id: "3", title: "c", open: true });
  });

  it("closes a toast by itself 2 seconds after it was raised", () => {
    const { result } = mountStore();
    raise({ title: "x" });
    act(() => vi.advanceTimersByTime(1999));
    expect(result.current.toasts[0].open).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toasts[0].open).toBe(false);
  });

  it("hides a dismissed toast at once and removes it later", () => {
    const { result } = mountStore();
    const shown = raise({ title: "x" });
    act(() => shown.dismiss());
    expect(result.current.toasts).toEqual([expect.objectContaining({ id: "1", open: false })]);
    act(() => vi.advanceTimersByTime(1_000_000));
    expect(result.current.toasts).toEqual([]);
  });

  it("closes every toast when dismissed without an id", () => {
    const { result } = mountStore();
    raise({ title: "x" });
    act(() => store.dismiss());
    expect(result.current.toasts.every((t) => !t.open)).toBe(true);
  });

  it("closes through the renderer's open change", () => {
    const { result } = mountStore();
    raise({ title: "x" });
    act(() => result.current.toasts[0].onOpenChange?.(false));
    expect(result.current.toasts[0].open).toBe(false);
  });

  it("merges updates into its own toast", () => {
    const { result } = mountStore();
    const shown = raise({ title: "x", description: "first" });
    act(() => shown.update({ description: "second", variant: "destructive" }));
    expect(result.current.toasts[0]).toMatchObject({
      id: "1",
      title: "x",
      description: "second",
      variant: "destructive",
      open: true,
    });
  });
});
