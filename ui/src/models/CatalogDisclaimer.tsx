import { Info } from "lucide-react";
import { Link } from "react-router";

export function CatalogDisclaimer() {
  return (
    <div role="note" className="flex gap-2 rounded-md bg-muted/50 px-3 py-2 text-xs text-muted-foreground">
      <Info className="mt-0.5 size-3.5 shrink-0" />
      <p>
        The model catalog describes third-party community and open-source projects. Corvane does not endorse any listed
        project, and metadata may be incomplete or outdated. If you install or run software, you are responsible for
        complying with its license and terms.{" "}
        <Link to="/catalog-license-notice" className="underline underline-offset-2 hover:text-foreground">
          Open source license notice
        </Link>
      </p>
    </div>
  );
}
