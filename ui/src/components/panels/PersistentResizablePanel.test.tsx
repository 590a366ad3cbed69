import { fireEvent, render, screen } from "@testing-library/react";
import { runInAction } from "mobx";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { panelSizeRegistry } from "./panelSizeRegistry";
import { PersistentResizablePanel } from "./PersistentResizablePanel";
import { ResizablePanel } from "./ResizablePanel";

const STORE_KEY = "resizable-panel::default";
const realWidth = window.innerWidth;

function setWindowWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { value: width, configurable: true });
}

function renderTree() {
  const onSizeChange = vi.fn();
  render(
    <PersistentResizablePanel
      storeKey="file-mode-filetree"
      size={300}
      minSize={200}
      maxSize={600}
      onSizeChange={onSizeChange}
    >
      <span>tree</span>
    </PersistentResizablePanel>,
  );
  // children → full-width box → sized box
  const box = screen.getByText("tree").parentElement!.parentElement!;
  return { box, onSizeChange };
}

function drag(from: number, to: number) {
  const handle = screen.getByRole("separator");
  fireEvent.mouseDown(handle, { clientX: from, clientY: from });
  fireEvent.mouseMove(document, { clientX: to, clientY: to });
  fireEvent.mouseUp(document, { clientX: to, clientY: to });
}

beforeEach(() => {
  runInAction(() => panelSizeRegistry.clear());
});

afterEach(() => {
  setWindowWidth(realWidth);
});

describe("PersistentResizablePanel", () => {
  it.each([
    ["nothing stored", null, 1000, "300px"],
    ["a stored 200 (never below the given size)", '{"file-mode-filetree":200}', 1000, "300px"],
    ["a stored 600 (never above half the window)", '{"file-mode-filetree":600}', 1000, "500px"],
    ["a stored 450", '{"file-mode-filetree":450}', 1400, "450px"],
    ["a stored value that is not JSON", "{not json", 1000, "300px"],
  ])("opens with %s", (_, stored, width, expected) => {
    setWindowWidth(width);
    if (stored !== null) localStorage.setItem(STORE_KEY, stored);
    expect(renderTree().box.style.width).toBe(expected);
  });

  it.each([
    ["beyond the maximum", 400, 600],
    ["below the minimum", -200, 200],
    ["within the limits", 120, 420],
  ])("drags %s", (_, delta, expected) => {
    setWindowWidth(2000);
    localStorage.setItem(STORE_KEY, '{"other":123}');
    const { box, onSizeChange } = renderTree();
    drag(100, 100 + delta);
    expect(box.style.width).toBe(`${expected}px`);
    expect(onSizeChange).toHaveBeenCalledWith(expected);
    expect(JSON.parse(localStorage.getItem(STORE_KEY)!)).toEqual({ other: 123, "file-mode-filetree": expected });
    expect(panelSizeRegistry.get("file-mode-filetree")).toEqual({ size: expected });
  });
});

describe("ResizablePanel", () => {
  it.each([
    ["rear, horizontal", "rear", "horizontal", 100, 160, "width", 260],
    ["front, horizontal (grows towards the left)", "front", "horizontal", 100, 40, "width", 260],
    ["front, vertical (grows upwards)", "front", "vertical", 100, 40, "height", 260],
    ["front, clamped to the minimum", "front", "horizontal", 100, 400, "width", 50],
    ["rear, clamped to the maximum", "rear", "vertical", 100, 500, "height", 300],
  ] as const)("drags %s", (_, position, direction, from, to, dimension, expected) => {
    const onChanging = vi.fn();
    const onChanged = vi.fn();
    render(
      <ResizablePanel
        identifier={`panel-${position}-${direction}`}
        position={position}
        direction={direction}
        initSize={200}
        maxSize={300}
        onChanging={onChanging}
        onChanged={onChanged}
      >
        <span>content</span>
      </ResizablePanel>,
    );
    drag(from, to);
    const box = screen.getByText("content").parentElement!;
    expect(box.style[dimension]).toBe(`${expected}px`);
    const reported = dimension === "width" ? { width: expected, height: 0 } : { width: 0, height: expected };
    expect(onChanging).toHaveBeenLastCalledWith(reported);
    expect(onChanged).toHaveBeenCalledExactlyOnceWith(reported);
  });
});
