// The toasts' renderer, loaded once the first frame is under way: it is no
// part of the first screen. Toasts asked for before it mounts stay in the
// store and show when it does.
import { useEffect, useState } from "react";
import type { ComponentType } from "react";

export function DeferredToaster() {
  const [Toaster, setToaster] = useState<ComponentType | null>(null);
  useEffect(() => {
    let live = true;
    const frame = requestAnimationFrame(() => {
      import("./Toaster").then((m) => live && setToaster(() => m.Toaster)).catch((error) => console.error(error));
    });
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, []);
  return Toaster === null ? null : <Toaster />;
}
