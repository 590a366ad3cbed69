// A failure's text in the red box that screens show under the control that failed.
import type { ReactNode } from "react";
import { TriangleAlert } from "lucide-react";
import { cn } from "@/lib/utils";

export function ErrorBox({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={cn(
        "rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive",
        className,
      )}
      role="alert"
    >
      {children}
    </div>
  );
}

/**
 * The box with a warning sign, for a screen's own failure; nothing when there is none. The
 * text keeps its line breaks; `testId` marks the text for tests.
 */
export function ErrorBanner({
  error,
  className,
  testId,
}: {
  error: string | null;
  className?: string;
  testId?: string;
}) {
  if (error === null) return null;
  return (
    <ErrorBox className={cn("flex gap-2", className)}>
      <TriangleAlert className="mt-0.5 size-4 shrink-0" />
      <span className="min-w-0 break-words whitespace-pre-wrap" data-testid={testId}>
        {error}
      </span>
    </ErrorBox>
  );
}
