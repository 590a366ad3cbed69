import { describe, expect, it } from "vitest";
import { emptyPickerText, filterMentionItems, moveSelection, pickerPosition, scrollToShow } from "./picker";

const items = [
  { name: "Whisper Large", value: "whisper" },
  { name: "FFmpeg", value: "ffmpeg" },
  { name: "whisper-tiny", value: "wt" },
];

describe("picker entries", () => {
  it.each([
    ["", ["whisper", "ffmpeg", "wt"]],
    ["WHISP", ["whisper", "wt"]],
    ["mpe", ["ffmpeg"]],
    ["nothing", []],
  ])("query %j", (query, values) => {
    expect(filterMentionItems(items, query).map((i) => i.value)).toEqual(values);
  });

  it.each([
    [0, -1, 3, 2],
    [2, 1, 3, 0],
    [1, 1, 3, 2],
    [0, 1, 0, 0],
  ])("from %i by %i among %i selects %i", (index, delta, count, next) => {
    expect(moveSelection(index, delta, count)).toBe(next);
  });

  it("names what was not found", () => {
    expect(emptyPickerText("Items")).toBe("No items found");
  });
});

describe("pickerPosition", () => {
  const viewport = { width: 1000, height: 800 };
  const size = { width: 300, height: 200 };
  it.each([
    ["below the reference", { top: 100, bottom: 120, left: 50 }, size, { top: 128, left: 50 }],
    ["above when there is no room below", { top: 700, bottom: 720, left: 50 }, size, { top: 492, left: 50 }],
    [
      "pulled up to the bottom margin when neither side has room",
      { top: 150, bottom: 700, left: 50 },
      size,
      { top: 592, left: 50 },
    ],
    ["pulled left at the right edge", { top: 100, bottom: 120, left: 900 }, size, { top: 128, left: 692 }],
    [
      "unmeasured counts as 400 × 200",
      { top: 500, bottom: 520, left: 900 },
      { width: 0, height: 0 },
      { top: 92, left: 792 },
    ],
    [
      "never above the top margin",
      { top: 100, bottom: 700, left: -5 },
      { width: 300, height: 790 },
      { top: 8, left: 8 },
    ],
  ])("%s", (_name, reference, measured, place) => {
    expect(pickerPosition(reference, measured, viewport)).toEqual(place);
  });

  it.each([
    [{ top: 0, height: 30 }, { scrollTop: 50, height: 100 }, 0],
    [{ top: 200, height: 30 }, { scrollTop: 50, height: 100 }, 138],
    [{ top: 80, height: 30 }, { scrollTop: 50, height: 100 }, 50],
  ])("scrolls row %j into %j", (row, view, scrollTop) => {
    expect(scrollToShow(row, view)).toBe(scrollTop);
  });
});
