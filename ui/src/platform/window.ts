// The current window: its web view's zoom, dragging and saved geometry.
import { callService } from "./bridge";

export function setWebviewZoom(value: number): Promise<void> {
  return callService("webview", "set_webview_zoom", { value });
}

export function startDragging(): Promise<void> {
  return callService("window", "start_dragging", {});
}

export const StateFlags = {
  SIZE: 1,
  POSITION: 2,
  MAXIMIZED: 4,
  VISIBLE: 8,
  DECORATIONS: 16,
  FULLSCREEN: 32,
  ALL: 63,
} as const;

/** Saves the geometry of every window. */
export function saveWindowState(flags: number = StateFlags.ALL): Promise<void> {
  return callService("window_state", "save_window_state", { flags });
}
