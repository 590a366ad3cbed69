// Start of a window's interface: fix the storage scope from the window's
// label, then load the modules that read their stored state.
import { windowLabel } from "@/platform/bridge";
import { setWindowStorageScope } from "@/window/storage/scope";

export async function bootstrapInterface(): Promise<void> {
  setWindowStorageScope("default");
  setWindowStorageScope(windowLabel());
  // Loaded only now: these modules compute their scoped keys as they load.
  const [{ StrictMode, createElement }, { createRoot }, storage, app, toaster] = await Promise.all([
    import("react"),
    import("react-dom/client"),
    import("@/window/storage/StorageContext"),
    import("@/app/AppRoot"),
    import("@/window/toast/DeferredToaster"),
  ]);
  const root = document.getElementById("root");
  if (!root) throw new Error("Root element not found");
  createRoot(root).render(
    createElement(
      StrictMode,
      null,
      createElement(storage.StorageProvider, null, createElement(app.AppRoot), createElement(toaster.DeferredToaster)),
    ),
  );
}
