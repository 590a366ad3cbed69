// Lines of a tool's output. A few are drawn as one block; a long log draws only
// the lines in view, so showing a log of several megabytes costs no more than a
// screenful. The whole text can be copied either way.
import { useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { cn } from "@/lib/utils";

/** Up to this many lines are drawn as one block (selectable as a whole). */
export const BLOCK_LINES_LIMIT = 200;
const LINE_HEIGHT_PX = 16;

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
      Copy all {lines.length.toLocaleString()} lines
    </button>
  );
}

function VirtualLines({ lines, className }: OutputLinesProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => LINE_HEIGHT_PX,
    overscan: 20,
  });
  return (
    <div className="flex flex-col gap-1">
      <div ref={scroller} className={cn(boxClass, "h-80", className)} data-testid="output-lines" data-virtual="">
        <div className="relative" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((row) => (
            <div
              key={row.index}
              className="absolute left-0 whitespace-pre"
              style={{ top: row.start, height: LINE_HEIGHT_PX, lineHeight: `${LINE_HEIGHT_PX}px` }}
            >
              {lines[row.index] === "" ? "\u200b" : lines[row.index]}
            </div>
          ))}
        </div>
      </div>
      <CopyAll lines={lines} />
    </div>
  );
}

export function OutputLines({ lines, className }: OutputLinesProps) {
  if (lines.length > BLOCK_LINES_LIMIT) return <VirtualLines lines={lines} className={className} />;
  return (
    <pre className={cn(boxClass, "break-words whitespace-pre-wrap", className)} data-testid="output-lines">
      {lines.join("\n")}
    </pre>
  );
}
