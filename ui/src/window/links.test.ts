import { describe, expect, it, vi } from "vitest";

const invoke = vi.fn((..._args: unknown[]) => Promise.resolve(null));
vi.mock("@/platform/bridge", () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  isInsideShell: () => true,
}));
const toast = vi.fn();
vi.mock("@/window/toast/use-toast", () => ({ toast: (...args: unknown[]) => toast(...args) }));
const { decideLink, installLinkHandler } = await import("./links");

describe("links", () => {
  it.each([
    ["#/settings", "route"],
    ["#install", "ignore"],
    ["https://example.org/a", "external"],
    ["HTTP://example.org", "external"],
    ["mailto:a@b.c", "external"],
    ["file:///etc/passwd", "ignore"],
    ["javascript:alert(1)", "ignore"],
    ["/assets/x.js", "ignore"],
    ["other.html", "ignore"],
  ])("%s -> %s", (href, decision) => {
    expect(decideLink(href)).toBe(decision);
  });

  it("opens web links with the desktop opener and keeps the page", () => {
    const remove = installLinkHandler();
    document.body.innerHTML = `<a id="web" href="https://example.org/x">x</a><a id="file" href="file:///x">y</a>`;
    const clickWeb = new MouseEvent("click", { bubbles: true, cancelable: true });
    document.getElementById("web")!.dispatchEvent(clickWeb);
    const clickFile = new MouseEvent("click", { bubbles: true, cancelable: true });
    document.getElementById("file")!.dispatchEvent(clickFile);
    remove();
    expect(clickWeb.defaultPrevented && clickFile.defaultPrevented).toBe(true);
    expect(invoke.mock.calls).toEqual([["open_external_url", { url: "https://example.org/x" }]]);
  });

  it("says so when the desktop cannot open a link", async () => {
    const missing = "the opener program xdg-open is not installed (it comes with the xdg-utils package)";
    invoke.mockImplementationOnce(() => Promise.reject(missing));
    const remove = installLinkHandler();
    document.body.innerHTML = `<a id="web" href="https://example.org/x">x</a>`;
    document.getElementById("web")!.click();
    remove();
    await vi.waitFor(() =>
      expect(toast).toHaveBeenCalledWith({
        variant: "destructive",
        title: "Could not open link",
        description: missing,
      }),
    );
  });
});
