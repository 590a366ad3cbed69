// Every link the page shows goes through here: addresses on the web and mail
// open with the desktop's programs, the interface's own routes ("#/...") work
// as usual, and nothing else ever navigates the window away.
import { errorText } from "@/lib/format";
import { isInsideShell, localFileBase } from "@/platform/bridge";
import * as commands from "@/platform/commands";
import { toast } from "@/window/toast/use-toast";

export type LinkDecision = "route" | "external" | "ignore";

export function decideLink(href: string): LinkDecision {
  // "#/..." is one of the interface's routes; any other fragment would send
  // the window to a route that does not exist.
  if (href.startsWith("#/")) return "route";
  if (href.startsWith("#")) return "ignore";
  const lower = href.trim().toLowerCase();
  if (lower.startsWith("http://") || lower.startsWith("https://") || lower.startsWith("mailto:")) {
    return "external";
  }
  return "ignore";
}

/** Opens a web or mail address with the desktop's programs; rejects with the core's text. */
export async function openExternalUrl(url: string): Promise<void> {
  if (!isInsideShell()) return;
  await commands.openExternalUrl(url.trim());
}

/**
 * True when an image address loads without reaching outside the program: data
 * images, the page's own files and the local file server. Anything else (a
 * tracking pixel, a service on the local network) is shown as a link instead.
 */
export function imageLoadsInPlace(src: string): boolean {
  const address = src.trim();
  if (address === "") return false;
  if (/^data:image\//i.test(address)) return true;
  const files = localFileBase();
  if (files !== null && address.startsWith(`${files}/`)) return true;
  try {
    const url = new URL(address, window.location.href);
    return url.protocol === window.location.protocol && url.host === window.location.host;
  } catch {
    return false;
  }
}

/** Tells the user that the desktop could not open a link, with the core's reason. */
export function reportLinkFailure(error: unknown): void {
  toast({ variant: "destructive", title: "Could not open link", description: errorText(error) });
}

/** Links that report their own failures (see SafeMarkdown) carry this attribute. */
export const OWN_LINK_ATTRIBUTE = "data-own-link";

function onClick(e: MouseEvent) {
  if (e.defaultPrevented) return;
  const anchor = (e.target as Element | null)?.closest?.("a[href]");
  if (!anchor || anchor.hasAttribute(OWN_LINK_ATTRIBUTE)) return;
  const href = anchor.getAttribute("href") ?? "";
  const decision = decideLink(href);
  if (decision === "route") return;
  e.preventDefault();
  if (decision === "external") {
    openExternalUrl(href).catch(reportLinkFailure);
  }
}

/** Installs the page-wide handler; returns the function that removes it. */
export function installLinkHandler(): () => void {
  document.addEventListener("click", onClick, true);
  return () => document.removeEventListener("click", onClick, true);
}
