// A page's message area: the failure's text as it came, line breaks kept.
import { AlertCircle } from "lucide-react";
import { cn } from "@/lib/utils";

export function ErrorLine({ error, className }: { error: string | null; className?: string }) {
  if (error === null) return null;
  return (
    <div
      role="alert"
      className={cn(
        "flex items-start gap-2 rounded-md border border-destructive/40 bg-destructive/5 px-3 py-2 text-sm text-destructive",
        className,
      )}
    >
      <AlertCircle className="mt-0.5 size-4 shrink-0" />
      <span className="min-w-0 break-words whitespace-pre-wrap" data-testid="skills-error">
        {error}
      </span>
    </div>
  );
}
