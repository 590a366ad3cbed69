// What the user learns before installing: licence, memory, storage and time.
import { cn } from "@/lib/utils";
import { isCopyleftLicense } from "./catalog";
import { installStorageText, installTimeText } from "./installInfo";
import { CopyleftNote, LicenseText } from "./LicenseText";
import type { StoreCatalogEntry } from "./ModelsStore";

function ramText(entry: StoreCatalogEntry): string | null {
  const { minRamGb = 0, recommendedRamGb = 0 } = entry;
  // The reader gives 0 for a value the record does not have.
  if (minRamGb <= 0 || recommendedRamGb <= 0) return null;
  return `${minRamGb}–${recommendedRamGb} GB RAM suggested`;
}

export function InstallInfoBox({
  entry,
  quantId,
  className,
}: {
  entry: StoreCatalogEntry;
  quantId?: string | null;
  className?: string;
}) {
  const license = (entry.license ?? "").trim();
  const ram = ramText(entry);
  return (
    <div className={cn("flex flex-col gap-1 text-xs text-muted-foreground", className)}>
      {license !== "" ? (
        <div className="flex flex-wrap items-center gap-2">
          <span>License</span>
          <LicenseText license={license} />
          {ram !== null && <span>{ram}</span>}
        </div>
      ) : (
        ram !== null && <div>{ram}</div>
      )}
      <div>{installStorageText(entry, quantId)}</div>
      <div>{installTimeText(entry, quantId)}</div>
      {isCopyleftLicense(license) && <CopyleftNote />}
    </div>
  );
}
