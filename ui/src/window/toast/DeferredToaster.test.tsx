import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DeferredToaster } from "./DeferredToaster";
import { toast } from "./use-toast";

describe("DeferredToaster", () => {
  it("shows a toast raised before the renderer had loaded", async () => {
    render(<DeferredToaster />);
    toast({ title: "Saved early" });
    expect(screen.queryByText("Saved early")).toBeNull();
    // The renderer's module loads on first use, which takes a while on a busy machine: the
    // test waits for that load itself, after which the renderer shows what the store holds.
    await import("./Toaster");
    expect(await screen.findByText("Saved early")).toBeInTheDocument();
    // Only a hang ends the test: the load above takes what it takes.
  }, 120_000);
});
