// One install of a catalog quant, as started from the models screens and the chat.
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import { installProgressStore, type InstallProgressStore } from "./InstallProgressStore";
import { runtimeDepFromError } from "./runtimeDeps";

export interface RunInstallOptions {
  entry: { modelId: string; modelName?: string };
  quant: { downloadUrl: string; fileName: string; quantId?: string | null };
  /** The entry's domain (the chat passes its tool card's category). */
  category: string;
  /** Reloads the caller's data after a successful install. */
  onSuccess(): Promise<void> | void;
  /** A missing runtime dependency: the caller opens the setup dialog. */
  onRuntimeDep(depId: string): void;
  store?: InstallProgressStore;
}

/**
 * Settles once the install has ended; a failure is kept in the store (shown until the user
 * dismisses it), never passed to the caller.
 */
export async function runInstall(opts: RunInstallOptions): Promise<void> {
  const store = opts.store ?? installProgressStore;
  const { modelId, modelName } = opts.entry;
  const token = store.startInstall(modelId, modelName);
  try {
    await commands.modelsDownload({
      modelId,
      downloadUrl: opts.quant.downloadUrl,
      fileName: opts.quant.fileName,
      category: opts.category,
      quantId: opts.quant.quantId || null,
    });
    await opts.onSuccess();
  } catch (e) {
    const text = errorText(e);
    // A cancellation asked for by the user is not an error.
    if (text.toLowerCase().includes("cancelled")) return;
    const dep = runtimeDepFromError(text);
    if (dep !== null) opts.onRuntimeDep(dep);
    else store.failInstall(modelId, text, modelName);
  } finally {
    store.finishInstall(modelId, token);
  }
}
