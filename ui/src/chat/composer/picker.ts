// The "@" picker: which entries it shows, how the selection moves and where the list goes.
import type { MentionItem } from "./types";

/** Entries whose name contains the query in any letter case; all of them for an empty query. */
export function filterMentionItems(items: readonly MentionItem[], query: string): MentionItem[] {
  const q = query.toLowerCase();
  return items.filter((item) => item.name.toLowerCase().includes(q));
}

/** The selection after moving by `delta`, wrapping around at both ends. */
export function moveSelection(index: number, delta: number, count: number): number {
  if (count <= 0) return 0;
  return (((index + delta) % count) + count) % count;
}

export function emptyPickerText(displayName: string): string {
  return `No ${displayName.toLowerCase()} found`;
}

export const PICKER_GAP = 8;
export const PICKER_MAX_HEIGHT = 400;
const UNMEASURED_WIDTH = 200;

export interface Rect {
  top: number;
  bottom: number;
  left: number;
}

export interface Size {
  width: number;
  height: number;
}

/**
 * Fixed-position place of the list: 8 px below its reference, or above it when there is
 * not room below but there is above; kept inside the viewport with an 8 px margin.
 * An unmeasured list (zero size) counts as 400 × 200.
 */
export function pickerPosition(reference: Rect, measured: Size, viewport: Size): { top: number; left: number } {
  const height = measured.height || PICKER_MAX_HEIGHT;
  const width = measured.width || UNMEASURED_WIDTH;
  const roomBelow = viewport.height - reference.bottom;
  const roomAbove = reference.top;
  let top =
    roomBelow < height + PICKER_GAP && roomAbove >= height + PICKER_GAP
      ? reference.top - height - PICKER_GAP
      : reference.bottom + PICKER_GAP;
  if (top < 0) top = PICKER_GAP;
  if (top + height > viewport.height) top = Math.max(PICKER_GAP, viewport.height - height - PICKER_GAP);
  let left = reference.left;
  if (left + width > viewport.width) left = viewport.width - width - PICKER_GAP;
  if (left < 0) left = PICKER_GAP;
  return { top, left };
}

/** The scroll offset that shows a row with `margin` px around it, or the current one. */
export function scrollToShow(
  row: { top: number; height: number },
  view: { scrollTop: number; height: number },
  margin = PICKER_GAP,
): number {
  if (row.top - margin < view.scrollTop) return Math.max(0, row.top - margin);
  if (row.top + row.height + margin > view.scrollTop + view.height) {
    return row.top + row.height + margin - view.height;
  }
  return view.scrollTop;
}
