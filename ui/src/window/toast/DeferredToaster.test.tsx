import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DeferredToaster } from "./DeferredToaster";
import { toast } from "./use-toast";

describe("DeferredToaster", () => {
  it("shows a toast raised before the renderer had loaded", async () => {
    render(<DeferredToaster />);
    toast({ title: "Saved early" });
    // The renderer's module loads on first use, which takes a while on a busy machine.
    expect(await screen.findByText("Saved early", {}, { timeout: 10_000 })).toBeInTheDocument();
  }, 15_000);
});
