// Which view the file viewer shows.
import { languageOfPath } from "../fileTypes";

export type ViewerMode = "placeholder" | "message" | "editor";

export type ViewKind =
  "placeholder" | "message" | "image" | "video" | "audio" | "pdf" | "markdown" | "plaintext" | "code";

const mediaKinds: ReadonlySet<string> = new Set(["image", "video", "audio", "pdf"]);

/** Media and PDF files show their viewer even with a message; other files show the message first. */
export function viewKindOf(selectedFile: string | null, viewerMode: ViewerMode, message: string | null): ViewKind {
  if (viewerMode === "placeholder") return "placeholder";
  const showMessage = viewerMode === "message" && !!message;
  if (!selectedFile) return showMessage ? "message" : "placeholder";
  const language = languageOfPath(selectedFile);
  if (mediaKinds.has(language)) return language as ViewKind;
  if (showMessage) return "message";
  if (language === "markdown") return "markdown";
  if (language === "plaintext") return "plaintext";
  return "code";
}
