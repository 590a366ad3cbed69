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

// The shell calls these functions of the page before the window closes, the program quits or
// it restarts.
const UNSAVED_QUERY = "__corvaneUnsavedEdits";
const DISCARD_QUERY = "__corvaneMayDiscardEdits";

export interface CloseQuestions {
  /** Whether the page holds edits that closing it would lose. */
  unsaved(): boolean;
  /** Asks the user; true when the edits may be dropped. */
  mayDiscard(): Promise<boolean>;
}

/** Answers the shell's questions before the window closes. Returns the function that stops. */
export function answerCloseQuestions(questions: CloseQuestions): () => void {
  const target = window as unknown as Record<string, unknown>;
  const unsaved = async () => questions.unsaved() === true;
  const mayDiscard = async () => (await questions.mayDiscard()) === true;
  const answers: [string, unknown][] = [
    [UNSAVED_QUERY, unsaved],
    [DISCARD_QUERY, mayDiscard],
  ];
  for (const [name, value] of answers) {
    Object.defineProperty(window, name, { value, configurable: true, writable: false });
  }
  return () => {
    for (const [name, value] of answers) if (target[name] === value) delete target[name];
  };
}
