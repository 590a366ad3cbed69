// A drawn file with its extension written on it.
import { cn } from "@/lib/utils";

export function FileTypeIcon({ extension, className }: { extension?: string; className?: string }) {
  const label = (extension ?? "").slice(0, 4).toUpperCase();
  return (
    <svg
      viewBox="0 0 24 28"
      className={cn("size-4 shrink-0", className)}
      aria-hidden="true"
      data-extension={extension ?? ""}
    >
      <path
        d="M3 1h12l6 6v19a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V2a1 1 0 0 1 1-1z"
        className="fill-muted stroke-muted-foreground"
        strokeWidth="1.5"
      />
      <path d="M15 1v6h6" className="fill-none stroke-muted-foreground" strokeWidth="1.5" />
      {label !== "" && (
        <text
          x="12"
          y="21"
          textAnchor="middle"
          fontSize={label.length > 3 ? 6 : 7}
          fontWeight="700"
          className="fill-foreground"
        >
          {label}
        </text>
      )}
    </svg>
  );
}
