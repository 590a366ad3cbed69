// A resizable side panel whose size, under a store key, survives restarts of
// the window (window-scoped local storage).
import { useState } from "react";
import type { ReactNode } from "react";
import { readStorage, scopedStorageKey, writeStorage } from "@/window/storage/scope";
import { cn } from "@/lib/utils";
import { ResizablePanel, type PanelDimensions, type ResizablePanelProps } from "./ResizablePanel";

const STORAGE_KEY = "resizable-panel";
const DEFAULT_BASE_SIZE = 220;
const NO_WINDOW_HALF = 1000;

export interface PersistentResizablePanelProps extends Omit<
  ResizablePanelProps,
  "identifier" | "initSize" | "onChanged" | "children"
> {
  storeKey?: string;
  size?: number;
  onSizeChange?: (size: number) => void;
  children?: ReactNode;
}

export function panelBaseSize(size?: number, minSize?: number): number {
  return size ?? minSize ?? DEFAULT_BASE_SIZE;
}

/** Half the window's width (its height for a vertical panel); 1000 without a window. */
export function halfWindowSize(horizontal: boolean): number {
  if (typeof window === "undefined") return NO_WINDOW_HALF;
  return (horizontal ? window.innerWidth : window.innerHeight) / 2;
}

/** The stored sizes by store key; anything unreadable counts as none. */
export function readStoredPanelSizes(): Record<string, unknown> {
  const raw = readStorage(scopedStorageKey(STORAGE_KEY));
  if (!raw) return {};
  try {
    const parsed: unknown = JSON.parse(raw);
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

function writeStoredPanelSize(storeKey: string, size: number) {
  const all = readStoredPanelSizes();
  all[storeKey] = size;
  writeStorage(scopedStorageKey(STORAGE_KEY), JSON.stringify(all));
}

/** A stored size is capped at half the window; the panel never opens below its base size. */
export function initialPanelSize(base: number, stored: unknown, halfWindow: number): number {
  const fromStore = typeof stored === "number" && Number.isFinite(stored) && stored !== 0;
  return Math.max(fromStore ? Math.min(stored, halfWindow) : base, base);
}

export function PersistentResizablePanel({
  storeKey,
  size,
  minSize,
  maxSize,
  direction = "horizontal",
  onSizeChange,
  className,
  children,
  ...rest
}: PersistentResizablePanelProps) {
  const horizontal = direction === "horizontal";
  const base = panelBaseSize(size, minSize);
  const half = halfWindowSize(horizontal);
  const [initSize] = useState(() =>
    initialPanelSize(base, storeKey ? readStoredPanelSizes()[storeKey] : undefined, half),
  );

  const handleChanged = ({ width, height }: PanelDimensions) => {
    const next = horizontal ? width : height;
    onSizeChange?.(next);
    if (storeKey) writeStoredPanelSize(storeKey, next);
  };

  return (
    <ResizablePanel
      {...rest}
      id="side-panel"
      identifier={storeKey ?? "navigation-panel"}
      direction={direction}
      initSize={initSize}
      minSize={minSize ?? base}
      maxSize={maxSize ?? half}
      onChanged={handleChanged}
    >
      <div className={cn("h-full w-full", className)}>{children}</div>
    </ResizablePanel>
  );
}
