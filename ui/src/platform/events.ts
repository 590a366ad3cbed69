// Typed subscriptions to the core's events. Each handler receives the event's payload;
// the returned promise yields the function that ends the subscription.
import { listen, type UnlistenFn } from "./bridge";
import type {
  CliOutputEvent,
  DeepLinkInstallEvent,
  ModelDownloadLogEvent,
  ModelDownloadProgressEvent,
  OpenBasisFolderEvent,
  PackageManagerInstallOutputEvent,
  RunProgressEvent,
  RuntimeDepInstallProgressEvent,
} from "./types";

type Subscribe<T> = (handler: (payload: T) => void) => Promise<UnlistenFn>;

function subscriber<T>(event: string): Subscribe<T> {
  return (handler) => listen<T>(event, (e) => handler(e.payload));
}

/** A recent folder was picked in the tray menu. */
export const onOpenBasisFolder = subscriber<OpenBasisFolderEvent>("open-basis-folder");

/** The program was launched with an install link. */
export const onDeepLinkInstall = subscriber<DeepLinkInstallEvent>("deep-link-install");

/** Output chunk of a streamed tool or workflow run. */
export const onToolCliOutput = subscriber<CliOutputEvent>("tool:cli-output");

export const onModelDownloadProgress = subscriber<ModelDownloadProgressEvent>("model:download-progress");

export const onModelDownloadLog = subscriber<ModelDownloadLogEvent>("model:download-log");

export const onRuntimeDepInstallProgress = subscriber<RuntimeDepInstallProgressEvent>("runtime-dep:install-progress");

export const onModelRunProgress = subscriber<RunProgressEvent>("model:run-progress");

export const onPackageManagerInstallOutput = subscriber<PackageManagerInstallOutputEvent>(
  "package-manager:install-output",
);

/** A chat session was changed by any window (`busy`: an exchange now holds it, or no longer; `holder`: that exchange's view). */
export const onChatSessionChanged = subscriber<{ id: string; busy?: boolean; holder?: string }>("chat-session-changed");
