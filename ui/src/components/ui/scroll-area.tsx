import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

/** A box that scrolls its overflow with the system's own scroll bars. */
export function ScrollArea({ className, ...props }: ComponentProps<"div">) {
  return <div className={cn("relative overflow-auto", className)} {...props} />;
}
