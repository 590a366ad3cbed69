// Every link the page shows goes through here: addresses on the web and mail
// open with the desktop's programs, the interface's own routes ("#/...") work
// as usual, and nothing else ever navigates the window away.
import { invoke, isInsideShell } from "@/platform/bridge";

export type LinkDecision = "route" | "external" | "ignore";

export function decideLink(href: string): LinkDecision {
  if (href.startsWith("#")) return "route";
  const lower = href.trim().toLowerCase();
  if (lower.startsWith("http://") || lower.startsWith("https://") || lower.startsWith("mailto:")) {
    return "external";
  }
  return "ignore";
}

export function openExternalUrl(url: string): void {
  if (!isInsideShell()) return;
  invoke("open_external_url", { url: url.trim() }).catch((error) =>
    console.error("Failed to open link:", error),
  );
}

function onClick(e: MouseEvent) {
  if (e.defaultPrevented) return;
  const anchor = (e.target as Element | null)?.closest?.("a[href]");
  if (!anchor) return;
  const href = anchor.getAttribute("href") ?? "";
  const decision = decideLink(href);
  if (decision === "route") return;
  e.preventDefault();
  if (decision === "external") openExternalUrl(href);
}

/** Installs the page-wide handler; returns the function that removes it. */
export function installLinkHandler(): () => void {
  document.addEventListener("click", onClick, true);
  return () => document.removeEventListener("click", onClick, true);
}
