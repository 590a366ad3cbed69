// The shell's dialog service.
import { callService } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The chosen path (or paths with `multiple`), or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return callService("dialog", "open", options);
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
  /** The button that Enter presses; "ok" unless told. */
  defaultButton?: "ok" | "cancel";
}

export function confirm(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return callService("dialog", "confirm", { message, ...options });
}

export function ask(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return callService("dialog", "ask", { message, ...options });
}

/** A message with one button: it has no cancel button to name or make the default. */
export function message(
  text: string,
  options: Omit<MessageDialogOptions, "cancelLabel" | "defaultButton"> = {},
): Promise<boolean> {
  return callService("dialog", "message", { message: text, ...options });
}
