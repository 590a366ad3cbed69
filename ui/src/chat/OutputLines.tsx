// Lines of a tool's output. A few short ones are drawn as one block; anything
// longer draws only the rows in view: each line is cut into rows as wide as the
// box, so showing a log of several megabytes, or a single line of megabytes,
// costs no more than a screenful. The whole text can be copied either way.
import { useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { cn } from "@/lib/utils";

/** Up to this many lines are drawn as one block (selectable as a whole)... */
export const BLOCK_LINES_LIMIT = 200;
/** ...when they hold no more than this many characters together. */
export const BLOCK_CHARS_LIMIT = 20_000;
const LINE_HEIGHT_PX = 16;
// Characters a row holds before the box is measured, and the most it ever holds.
const FALLBACK_ROW_CHARS = 120;
const MAX_ROW_CHARS = 1000;

const boxClass = "max-h-80 overflow-auto rounded bg-muted px-2 py-1 font-mono text-xs";

export interface OutputLinesProps {
  lines: string[];
  className?: string;
}

function CopyAll({ lines }: { lines: string[] }) {
  return (
    <button
      type="button"
      onClick={() => void navigator.clipboard?.writeText(lines.join("\n")).catch(() => {})}
      className="self-start text-xs text-primary underline-offset-2 hover:underline"
    >
      Copy all {lines.length.toLocaleString()} {lines.length === 1 ? "line" : "lines"}
    </button>
  );
}

/**
 * The rows the lines take when each row holds at most `rowChars` characters: `firstRow[i]` is
 * the first row of line `i`, and the last entry the number of rows. An empty line takes a row.
 */
export function rowStarts(lines: readonly string[], rowChars: number): Int32Array {
  const firstRow = new Int32Array(lines.length + 1);
  let rows = 0;
  for (let i = 0; i < lines.length; i++) {
    firstRow[i] = rows;
    rows += Math.max(1, Math.ceil(lines[i].length / rowChars));
  }
  firstRow[lines.length] = rows;
  return firstRow;
}

// How far before a cut the text is read to find the start of the character drawn across it.
const CLUSTER_LOOKBACK = 32;
// How far back the start of a run of flag letters is looked for.
const FLAG_RUN_LOOKBACK = 65_536;
let graphemes: Intl.Segmenter | null | undefined;

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;
// U+1F1E6 to U+1F1FF, the letters two of which make a flag.
const isFlagLetterAt = (line: string, i: number) => {
  const low = line.charCodeAt(i + 1);
  return line.charCodeAt(i) === 0xd83c && low >= 0xdde6 && low <= 0xddff;
};

// The start of the character at `at`, a code point boundary, or -1 when the text before it
// would have to be read too far.
function clusterStart(line: string, at: number): number {
  // Flag letters pair up from the start of their run.
  if (at >= 2 && isFlagLetterAt(line, at) && isFlagLetterAt(line, at - 2)) {
    let before = at - 2;
    while (before >= 2 && isFlagLetterAt(line, before - 2)) {
      if (at - before >= FLAG_RUN_LOOKBACK) return -1;
      before -= 2;
    }
    return (at - before) % 4 === 0 ? at : at - 2;
  }
  graphemes ??=
    typeof Intl.Segmenter === "function" ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  if (!graphemes) return at;
  let from = Math.max(0, at - CLUSTER_LOOKBACK);
  if (from > 0 && isLowSurrogate(line.charCodeAt(from)) && isHighSurrogate(line.charCodeAt(from - 1))) from -= 1;
  // Two more units: the character at `at` may be a pair.
  const cluster = graphemes.segment(line.slice(from, at + 2)).containing(at - from);
  // A cluster that starts where the text read does may have begun before it.
  return cluster && (cluster.index > 0 || from === 0) ? from + cluster.index : -1;
}

/**
 * Where a row that would end at `at` ends instead: at the start of the character (emoji with its
 * joiners and modifiers, letter with its marks, flag) drawn across `at`, so no row draws half of
 * one. Always less than `rowChars` before `at`, so every row keeps a character; a longer
 * character is cut between code points.
 */
export function rowCut(line: string, at: number, rowChars: number): number {
  if (at <= 0 || at >= line.length) return at;
  const low = isLowSurrogate(line.charCodeAt(at)) && isHighSurrogate(line.charCodeAt(at - 1));
  const point = low && rowChars > 1 ? at - 1 : at;
  const start = clusterStart(line, point);
  return start >= 0 && at - start < rowChars ? start : point;
}

/**
 * The text of row `row`: the line it belongs to, cut about every `rowChars` characters, never
 * inside one (see `rowCut`).
 */
export function rowText(lines: readonly string[], firstRow: Int32Array, rowChars: number, row: number): string {
  let lo = 0;
  let hi = lines.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (firstRow[mid] <= row) lo = mid;
    else hi = mid - 1;
  }
  const line = lines[lo];
  const start = (row - firstRow[lo]) * rowChars;
  return line.slice(rowCut(line, start, rowChars), rowCut(line, start + rowChars, rowChars));
}

/** How many characters of the box's font fit across the box, once it is drawn. */
function useRowChars(box: RefObject<HTMLDivElement | null>, probe: RefObject<HTMLSpanElement | null>) {
  const [chars, setChars] = useState(FALLBACK_ROW_CHARS);
  useLayoutEffect(() => {
    const el = box.current;
    const sample = probe.current;
    if (!el || !sample) return;
    const measure = () => {
      const charWidth = sample.getBoundingClientRect().width / 10;
      if (charWidth <= 0 || el.clientWidth <= 0) return;
      const fit = Math.floor((el.clientWidth - 16) / charWidth);
      setChars(Math.min(MAX_ROW_CHARS, Math.max(20, fit)));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [box, probe]);
  return chars;
}

function VirtualRows({ lines, className }: OutputLinesProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const rowChars = useRowChars(scroller, probe);
  const firstRow = useMemo(() => rowStarts(lines, rowChars), [lines, rowChars]);
  const virtualizer = useVirtualizer({
    count: firstRow[lines.length],
    getScrollElement: () => scroller.current,
    estimateSize: () => LINE_HEIGHT_PX,
    overscan: 20,
  });
  return (
    <div className="flex flex-col gap-1">
      <div
        ref={scroller}
        className={cn(boxClass, "relative h-80", className)}
        data-testid="output-lines"
        data-virtual=""
      >
        <span ref={probe} aria-hidden className="invisible absolute whitespace-pre">
          {"0".repeat(10)}
        </span>
        <div className="relative" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((row) => {
            const text = rowText(lines, firstRow, rowChars, row.index);
            return (
              <div
                key={row.index}
                className="absolute left-0 whitespace-pre"
                style={{ top: row.start, height: LINE_HEIGHT_PX, lineHeight: `${LINE_HEIGHT_PX}px` }}
              >
                {text === "" ? "\u200b" : text}
              </div>
            );
          })}
        </div>
      </div>
      <CopyAll lines={lines} />
    </div>
  );
}

function fitsInBlock(lines: readonly string[]): boolean {
  if (lines.length > BLOCK_LINES_LIMIT) return false;
  let chars = 0;
  for (const line of lines) {
    chars += line.length;
    if (chars > BLOCK_CHARS_LIMIT) return false;
  }
  return true;
}

export function OutputLines({ lines, className }: OutputLinesProps) {
  if (!fitsInBlock(lines)) return <VirtualRows lines={lines} className={className} />;
  return (
    <pre className={cn(boxClass, "break-words whitespace-pre-wrap", className)} data-testid="output-lines">
      {lines.join("\n")}
    </pre>
  );
}
