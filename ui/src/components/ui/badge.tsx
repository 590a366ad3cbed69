import { cva, type VariantProps } from "class-variance-authority";
import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

export const badgeVariants = cva(
  "inline-flex w-fit shrink-0 items-center gap-1 rounded-md border font-medium whitespace-nowrap transition-colors [&_svg]:pointer-events-none [&_svg]:shrink-0",
  {
    variants: {
      variant: {
        default: "border-transparent bg-primary text-primary-foreground",
        secondary: "border-transparent bg-secondary text-secondary-foreground",
        third: "border-border bg-background text-muted-foreground",
        primary: "border-transparent bg-primary/10 text-primary",
        destructive: "border-transparent bg-destructive text-destructive-foreground",
        muted: "border-transparent bg-muted text-muted-foreground",
        accent: "border-transparent bg-accent text-accent-foreground",
        red: "border-transparent bg-red-500/15 text-red-700 dark:text-red-400",
        orange: "border-transparent bg-orange-500/15 text-orange-700 dark:text-orange-400",
        yellow: "border-transparent bg-yellow-500/15 text-yellow-700 dark:text-yellow-400",
        green: "border-transparent bg-green-500/15 text-green-700 dark:text-green-400",
        blue: "border-transparent bg-blue-500/15 text-blue-700 dark:text-blue-400",
        indigo: "border-transparent bg-indigo-500/15 text-indigo-700 dark:text-indigo-400",
        purple: "border-transparent bg-purple-500/15 text-purple-700 dark:text-purple-400",
        gray: "border-transparent bg-gray-500/15 text-gray-700 dark:text-gray-400",
        pink: "border-transparent bg-pink-500/15 text-pink-700 dark:text-pink-400",
        outline: "border-border text-foreground",
      },
      size: {
        sm: "px-1.5 py-0.5 text-xs [&_svg]:size-3",
        md: "px-2 py-0.5 text-sm [&_svg]:size-3.5",
        lg: "px-2.5 py-1 text-base [&_svg]:size-4",
      },
    },
    defaultVariants: { variant: "default", size: "sm" },
  },
);

export type BadgeProps = ComponentProps<"span"> & VariantProps<typeof badgeVariants>;

export function Badge({ className, variant, size, ...props }: BadgeProps) {
  return <span className={cn(badgeVariants({ variant, size }), className)} {...props} />;
}
