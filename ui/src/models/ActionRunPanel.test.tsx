import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { fireEvent, render } from "@testing-library/react";
import { ActionRunPanel } from "./ActionRunPanel";
import type { ModelAction } from "./ModelActionsStore";

const encode: ModelAction = { id: "encode", parameters: [], args_template: [], outputs: { extension: "mp4" } };
const panel = (files: string[]) => (
  <ActionRunPanel modelId="clipper" files={files} actions={[encode]} onRun={async () => {}} />
);
const field = (container: HTMLElement) => container.querySelector<HTMLInputElement>("#action-output-path")!;

describe("ActionRunPanel's output path", () => {
  it("is beside the first file from the first frame, before any effect has run", () => {
    expect(renderToStaticMarkup(panel(["/p/a.txt", "/p/b.txt"]))).toContain('value="/p/a-encoded.mp4"');
  });

  it("keeps what the user typed until another first file changes the default", () => {
    const { container, rerender } = render(panel(["/p/a.txt"]));
    fireEvent.change(field(container), { target: { value: "/elsewhere/out.mp4" } });
    rerender(panel(["/p/a.txt", "/p/b.txt"]));
    expect(field(container).value).toBe("/elsewhere/out.mp4");
    rerender(panel(["/q/c.txt"]));
    expect(field(container).value).toBe("/q/c-encoded.mp4");
  });
});
