// A box with a draggable divider that sets its width (or height). The size a
// drag gives it is kept in the window's panel size registry.
import { useEffect, useRef, useState } from "react";
import type { ComponentProps, MouseEvent as ReactMouseEvent, ReactNode } from "react";
import { runInAction } from "mobx";
import { observer } from "mobx-react-lite";
import { cn } from "@/lib/utils";
import { panelSizeRegistry } from "./panelSizeRegistry";

export const DEFAULT_PANEL_SIZE = 200;
export const DEFAULT_MIN_PANEL_SIZE = 50;

export interface PanelDimensions {
  width: number;
  height: number;
}

export interface ResizablePanelProps extends Omit<ComponentProps<"div">, "children"> {
  identifier: string;
  /** "horizontal" sizes the width; anything else sizes the height. */
  direction?: "horizontal" | "vertical";
  /** "front": the divider stands before the box; otherwise after it. */
  position?: "front" | "rear";
  initSize?: number;
  minSize?: number;
  maxSize?: number;
  disabled?: boolean;
  showDivider?: boolean;
  onChanging?: (size: PanelDimensions) => void;
  onChanged?: (size: PanelDimensions) => void;
  children?: ReactNode;
}

/** Raises the size to the minimum, then lowers it to the maximum (never below the minimum). */
export function clampPanelSize(size: number, minSize = DEFAULT_MIN_PANEL_SIZE, maxSize?: number): number {
  const raised = Math.max(size, minSize);
  return maxSize === undefined ? raised : Math.min(raised, Math.max(maxSize, minSize));
}

/** The size a drag gives: the divider before the box grows it when moved towards the start. */
export function draggedPanelSize(
  startSize: number,
  delta: number,
  front: boolean,
  minSize?: number,
  maxSize?: number,
): number {
  return clampPanelSize(front ? startSize - delta : startSize + delta, minSize, maxSize);
}

export const ResizablePanel = observer(function ResizablePanel({
  identifier,
  direction,
  position,
  initSize,
  minSize,
  maxSize,
  disabled,
  showDivider,
  onChanging,
  onChanged,
  className,
  style,
  children,
  ...rest
}: ResizablePanelProps) {
  const horizontal = direction === "horizontal";
  const front = position === "front";
  const size = panelSizeRegistry.get(identifier)?.size ?? initSize ?? DEFAULT_PANEL_SIZE;
  const boxRef = useRef<HTMLDivElement>(null);
  const start = useRef({ coord: 0, size: 0 });
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    if (!dragging) return;
    const apply = (e: MouseEvent) => {
      const coord = horizontal ? e.clientX : e.clientY;
      const next = draggedPanelSize(start.current.size, coord - start.current.coord, front, minSize, maxSize);
      runInAction(() => panelSizeRegistry.set(identifier, { size: next }));
      const dims = horizontal ? { width: next, height: 0 } : { width: 0, height: next };
      onChanging?.(dims);
      return dims;
    };
    const onUp = (e: MouseEvent) => {
      onChanged?.(apply(e));
      setDragging(false);
    };
    document.addEventListener("mousemove", apply);
    document.addEventListener("mouseup", onUp);
    return () => {
      document.removeEventListener("mousemove", apply);
      document.removeEventListener("mouseup", onUp);
    };
  }, [dragging, horizontal, front, identifier, minSize, maxSize, onChanging, onChanged]);

  if (disabled) {
    return (
      <div className={className} style={style} {...rest}>
        {children}
      </div>
    );
  }

  const startDrag = (e: ReactMouseEvent) => {
    e.preventDefault();
    // The box's laid-out size; a box without layout (0) counts as its shown size.
    const rect = boxRef.current?.getBoundingClientRect();
    const measured = (horizontal ? rect?.width : rect?.height) ?? 0;
    start.current = { coord: horizontal ? e.clientX : e.clientY, size: measured > 0 ? measured : size };
    setDragging(true);
  };

  const handle = (
    <div
      role="separator"
      aria-orientation={horizontal ? "vertical" : "horizontal"}
      onMouseDown={startDrag}
      className={cn(
        "relative z-10 shrink-0 after:absolute",
        horizontal
          ? "w-px cursor-col-resize after:inset-y-0 after:-right-1 after:-left-1"
          : "h-px cursor-row-resize after:inset-x-0 after:-top-1 after:-bottom-1",
        showDivider === false ? "bg-transparent" : "bg-border",
      )}
    />
  );

  return (
    <div
      className={cn("flex", horizontal ? "h-full flex-row" : "w-full flex-col", dragging && "select-none", className)}
      style={style}
      {...rest}
    >
      {front && handle}
      <div
        ref={boxRef}
        className={cn("shrink-0 overflow-hidden", horizontal ? "h-full min-w-[50px]" : "w-full min-h-[50px]")}
        style={horizontal ? { width: size } : { height: size }}
      >
        {children}
      </div>
      {!front && handle}
    </div>
  );
});
