#pragma once
// The script that reports when the main window's header is first drawn.

namespace corvane::shell {

// Start-up benchmarks: once the header exists and a frame holding it has been
// drawn (the frame after the one it first appears in has begun), the page
// posts to `corvanePainted`. The bare window of the start-up benchmark uses it too.
inline constexpr const char* kPaintProbe = R"js((() => {
  const post = () => window.webkit.messageHandlers.corvanePainted.postMessage("");
  const drawn = () => requestAnimationFrame(() => requestAnimationFrame(post));
  const header = () => document.querySelector("[data-testid=shell-header]");
  if (header()) return drawn();
  const watch = new MutationObserver(() => {
    if (!header()) return;
    watch.disconnect();
    drawn();
  });
  watch.observe(document, { childList: true, subtree: true });
})();)js";

}  // namespace corvane::shell
