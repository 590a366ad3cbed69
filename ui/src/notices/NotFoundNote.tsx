// Shown under the header for a location no screen serves, so the window keeps a way back.
import { Link } from "react-router";
import { FileText } from "lucide-react";
import { routerPersistStore } from "@/window/router/RouterPersistStore";

export function NotFoundNote() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center" data-testid="not-found">
      <p className="text-lg font-semibold">Nothing here</p>
      <p className="text-sm text-muted-foreground">No screen belongs to this location.</p>
      <Link
        to={routerPersistStore.linkFor("file-mode")}
        className="flex items-center gap-1.5 text-sm text-primary underline-offset-2 hover:underline"
      >
        <FileText className="size-4" />
        Go to Files
      </Link>
    </div>
  );
}

export default NotFoundNote;
