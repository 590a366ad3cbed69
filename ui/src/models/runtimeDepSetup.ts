// State of the runtime-dependency setup dialog.
import type { RuntimeDepInstallProgressEvent } from "@/platform/types";

export interface SetupState {
  installing: boolean;
  lines: string[];
  error: string | null;
  succeeded: boolean;
}

export const initialSetupState: SetupState = { installing: false, lines: [], error: null, succeeded: false };

export type SetupAction =
  | { type: "start" }
  | { type: "event"; payload: RuntimeDepInstallProgressEvent }
  /** The install command answered; its final event may not have come. */
  | { type: "resolved" }
  | { type: "rejected"; text: string }
  | { type: "reset" };

/** The core installs "tts" as "kokoro-82m" and reports it under that id. */
export function canonicalDepId(id: string): string {
  return id === "tts" ? "kokoro-82m" : id;
}

export function setupReducer(state: SetupState, action: SetupAction): SetupState {
  switch (action.type) {
    case "start":
      return { ...state, installing: true, error: null };
    case "event": {
      if (!state.installing) return state;
      const { message, done, error } = action.payload;
      const lines = [...state.lines, typeof message === "string" ? message : ""];
      if (!done) return { ...state, lines };
      const failed = typeof error === "string" && error !== "";
      return { installing: false, lines, error: failed ? error : null, succeeded: !failed };
    }
    case "resolved":
      // Without a final event the answer of the command is the outcome.
      return state.installing ? { ...state, installing: false, succeeded: true } : state;
    case "rejected":
      return state.installing ? { ...state, installing: false, error: action.text } : state;
    case "reset":
      return initialSetupState;
  }
}

/** Whether the dialog is past its first form (installing or holding output). */
export function showsProgress(s: SetupState): boolean {
  return s.installing || s.lines.length > 0;
}

export function setupTitle(s: SetupState, label: string): string {
  return showsProgress(s) ? `Installing ${label}…` : "One-time setup required";
}

/** The footer: a single Close once an install with output has ended. */
export function setupFooter(s: SetupState): "close" | "setup" {
  return s.lines.length > 0 && !s.installing && (s.succeeded || s.error !== null) ? "close" : "setup";
}
