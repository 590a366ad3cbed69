// Which code elements of a chat message are output paths shown as chips.

export { chipExtension, chipName } from "@/lib/fileName";

/** The language of a code element from its class ("language-xyz"), or "". */
export function codeLanguage(className: string | undefined): string {
  const m = /(?:^|\s)language-([A-Za-z0-9_-]+)/.exec(className ?? "");
  return m ? m[1] : "";
}

function looksAbsolute(p: string): boolean {
  return p.startsWith("/") || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith("\\\\");
}

/** The path a code element holds when it is shown as a chip, else null. */
export function outputPathOf(className: string | undefined, text: string): string | null {
  const language = codeLanguage(className);
  if (language !== "" && language !== "path") return null;
  const body = text.endsWith("\n") ? text.slice(0, -1) : text;
  const lines = body
    .trim()
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  return lines.length === 1 && looksAbsolute(lines[0]) ? lines[0] : null;
}
