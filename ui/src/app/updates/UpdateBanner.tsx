// The update status banner: the main window checks for updates 8 s after it opens and then
// daily, and shows what the cycle is doing at the bottom of the window.
import { useEffect, useState } from "react";
import { observer } from "mobx-react-lite";
import { Button } from "@/components/ui/button";
import { isInsideShell, windowLabel } from "@/platform/bridge";
import { relaunch } from "@/platform/process";
import {
  answerWorkQueries,
  checkForUpdate,
  downloadUpdate,
  installUpdate,
  updaterConfigured,
} from "@/platform/updates";
import { UpdateStore, type UpdaterDeps } from "./UpdateStore";
import { workInProgress } from "@/app/workInProgress";

export const shellUpdaterDeps: UpdaterDeps = {
  isUpdatingWindow: () => isInsideShell() && windowLabel() === "main",
  configured: updaterConfigured,
  check: (timeout) => checkForUpdate({ timeout }),
  download: downloadUpdate,
  install: installUpdate,
  relaunch,
};

export interface UpdateBannerProps {
  deps?: UpdaterDeps;
  /** Answers the shell's question before a restart; every window answers for itself. */
  answerWork?: (ask: () => Promise<boolean>) => () => void;
}

export const UpdateBanner = observer(function UpdateBanner({
  deps = shellUpdaterDeps,
  answerWork = answerWorkQueries,
}: UpdateBannerProps) {
  const [store] = useState(() => new UpdateStore(deps));
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  useEffect(() => answerWork(workInProgress), [answerWork]);

  if (!store.visible) return null;
  const waiting = store.state === "installed";
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="update-banner"
      className="pointer-events-none fixed bottom-4 left-1/2 z-[200] flex w-[calc(100%-2rem)] max-w-md -translate-x-1/2 items-center justify-center gap-3 rounded-lg border bg-background/95 px-4 py-2 text-center text-sm shadow-lg"
    >
      <span data-testid="update-banner-text">{store.message}</span>
      {waiting && (
        <Button size="sm" className="pointer-events-auto" onClick={() => void store.restartNow()}>
          Restart
        </Button>
      )}
    </div>
  );
});

export default UpdateBanner;
