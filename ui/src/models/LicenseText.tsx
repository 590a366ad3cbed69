// A licence coloured by its class, and the note shown for copyleft licences.
import { TriangleAlert } from "lucide-react";
import { cn } from "@/lib/utils";
import { licenseClass } from "./catalog";

const licenseClasses = {
  agpl: "border-rose-500/60 bg-rose-500/10 text-rose-700 dark:text-rose-300",
  gpl: "border-violet-500/60 bg-violet-500/10 text-violet-700 dark:text-violet-300",
  other: "border-border bg-muted text-muted-foreground",
};

export function LicenseText({ license, className }: { license: string; className?: string }) {
  const kind = licenseClass(license);
  return (
    <span
      data-license-class={kind}
      className={cn("rounded-md border px-1.5 py-0.5 text-xs", licenseClasses[kind], className)}
    >
      {license}
    </span>
  );
}

export function CopyleftNote() {
  return (
    <div
      role="note"
      className="flex gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-800 dark:text-amber-300"
    >
      <TriangleAlert className="mt-0.5 size-3.5 shrink-0" />
      <div className="flex flex-col gap-1">
        <p>
          With your explicit consent, this product may install third-party CLI tools through Homebrew, pip, and similar
          package installers.
        </p>
        <p>We do not bundle, modify, or redistribute binaries for any of those tools.</p>
        <p>
          Every installed tool remains under its upstream project's original license, and you are solely responsible for
          your use of it.
        </p>
      </div>
    </div>
  );
}
