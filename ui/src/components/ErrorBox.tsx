// A failure's text in the red box that screens show under the control that failed.
import type { ReactNode } from "react";
import { cn } from "@/lib/utils";

export function ErrorBox({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={cn("rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive", className)}
      role="alert"
    >
      {children}
    </div>
  );
}
