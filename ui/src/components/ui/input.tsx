import { cva, type VariantProps } from "class-variance-authority";
import type { ComponentProps, KeyboardEvent, ReactNode } from "react";
import { cn } from "@/lib/utils";

export const inputVariants = cva(
  "flex min-w-0 rounded-md px-3 py-1 text-sm transition-colors outline-none placeholder:text-muted-foreground disabled:cursor-not-allowed disabled:opacity-50",
  {
    variants: {
      variant: {
        default: "border border-input bg-background focus-visible:ring-2 focus-visible:ring-ring",
        contact:
          "border border-transparent bg-transparent hover:border-input focus-visible:border-input focus-visible:ring-2 focus-visible:ring-ring",
        borderless: "border-0 bg-transparent",
      },
      size: {
        default: "h-10",
        xs: "h-7 px-2 text-xs",
        sm: "h-8",
        lg: "h-11",
        icon: "size-8 px-0 text-center",
        wide: "h-10 w-full",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

export type InputProps = Omit<ComponentProps<"input">, "size"> &
  VariantProps<typeof inputVariants> & { leftIcon?: ReactNode; rightIcon?: ReactNode };

export function Input({ className, variant, size, leftIcon, rightIcon, onKeyDown, ...props }: InputProps) {
  // The page's save shortcut must not reach the browser from inside a text field.
  const handleKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === "s") {
      e.preventDefault();
      return;
    }
    onKeyDown?.(e);
  };
  const input = (
    <input
      className={cn(inputVariants({ variant, size }), leftIcon && "pl-9", rightIcon && "pr-9", className)}
      onKeyDown={handleKeyDown}
      {...props}
    />
  );
  if (!leftIcon && !rightIcon) return input;
  return (
    <div className={cn("relative inline-flex items-center", size === "wide" && "w-full")}>
      {leftIcon && (
        <span className="pointer-events-none absolute left-3 flex text-muted-foreground [&_svg:not([class*='size-'])]:size-4">
          {leftIcon}
        </span>
      )}
      {input}
      {rightIcon && (
        <span className="absolute right-3 flex text-muted-foreground [&_svg:not([class*='size-'])]:size-4">
          {rightIcon}
        </span>
      )}
    </div>
  );
}
Input.displayName = "Input";
