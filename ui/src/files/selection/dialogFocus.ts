// Where the keyboard goes when the editor dialog or a question over it opens and closes: into
// the text when it opens, and back to what had the focus before when it closes.
import { useLayoutEffect, useRef } from "react";

/** The editor's text surface inside `root`: a text area or an editable block. */
export function editorSurface(root: ParentNode): HTMLElement | null {
  return root.querySelector<HTMLElement>("textarea, [contenteditable=true]");
}

/** The open editor's text, or the editor when it has none: where a closed question's focus goes. */
export function editorText(): HTMLElement | null {
  const editor = document.querySelector<HTMLElement>("[data-file-editor]");
  return editor && (editorSurface(editor) ?? editor);
}

/**
 * Remembers what had the focus when `open` turns true, and gives the handler for the dialog's
 * close focus that puts it back there; when that element is gone, `fallback` names where the
 * focus goes instead. (A dialog without a trigger would otherwise leave the focus on the page.)
 */
export function useReturnFocus(open: boolean, fallback?: () => HTMLElement | null): (event: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  // Read before any effect of the opening runs: the dialog and the editors move the focus in theirs.
  useLayoutEffect(() => {
    if (!open) return;
    const active = document.activeElement;
    opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }, [open]);
  return (event) => {
    event.preventDefault();
    const target = opener.current?.isConnected ? opener.current : (fallback?.() ?? null);
    opener.current = null;
    target?.focus();
  };
}

/** The dialog's opening focus: into the text when there is one, else where the dialog puts it. */
export function focusEditorOnOpen(event: Event) {
  const content = event.currentTarget;
  if (!(content instanceof HTMLElement)) return;
  const surface = editorSurface(content);
  if (surface === null) return;
  event.preventDefault();
  surface.focus();
  if (!content.contains(document.activeElement)) content.focus();
}
