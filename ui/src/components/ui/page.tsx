import { cva, type VariantProps } from "class-variance-authority";
import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

const pageVariants = cva("flex min-h-screen w-full flex-col", {
  variants: {
    layout: {
      default: "mx-auto max-w-[1400px] px-4 sm:px-6 lg:px-8",
      full: "",
    },
  },
  defaultVariants: { layout: "default" },
});

const blockPadding = cva("", {
  variants: { size: { sm: "py-4", md: "py-6", lg: "py-8" } },
  defaultVariants: { size: "md" },
});

const sectionGap = cva("flex flex-col", {
  variants: { size: { sm: "gap-4", md: "gap-6", lg: "gap-8" } },
  defaultVariants: { size: "md" },
});

export function Page({ className, layout, ...props }: ComponentProps<"div"> & VariantProps<typeof pageVariants>) {
  return <div className={cn(pageVariants({ layout }), className)} {...props} />;
}

export function PageHeader({
  className,
  size,
  ...props
}: ComponentProps<"header"> & VariantProps<typeof blockPadding>) {
  return <header className={cn(blockPadding({ size }), className)} {...props} />;
}

export function PageMain({ className, size, ...props }: ComponentProps<"main"> & VariantProps<typeof blockPadding>) {
  return <main className={cn("flex-1", blockPadding({ size }), className)} {...props} />;
}

export function PageSection({
  className,
  size,
  ...props
}: ComponentProps<"section"> & VariantProps<typeof sectionGap>) {
  return <section className={cn(sectionGap({ size }), className)} {...props} />;
}

export function PageTitle({ className, ...props }: ComponentProps<"h1">) {
  return <h1 className={cn("text-2xl font-semibold tracking-tight", className)} {...props} />;
}
