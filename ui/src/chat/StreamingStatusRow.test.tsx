import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { StreamingStatusRow, streamingLabel } from "./StreamingStatusRow";

describe("StreamingStatusRow", () => {
  it.each([
    ["  Searching the catalog  ", "text", "Searching the catalog"],
    ["   ", "Hello", "Writing…"],
    [null, " \n ", "Thinking…"],
    [undefined, undefined, "Thinking…"],
  ])("status %j with text %j reads %j", (status, content, label) => {
    expect(streamingLabel(status, content)).toBe(label);
  });

  it("shows a tool run as activity, with the streamed text's last lines", () => {
    const content = "one\ntwo\nthree\nfour\nfive\nsix\n\n  ";
    const { container } = render(
      <StreamingStatusRow streamingStatusLabel=" Executing cli_exec…" streamingContent={content} />,
    );
    expect(screen.getByLabelText("Activity in progress")).toHaveTextContent("Activity");
    expect(screen.queryByText(/Executing/)).toBeNull();
    expect(container.querySelector('[aria-live="polite"]')?.textContent).toBe("two\nthree\nfour\nfive\nsix");
  });

  it("shows no text box before text arrives", () => {
    const { container } = render(<StreamingStatusRow streamingContent="  " />);
    expect(screen.getByText("Thinking…")).toBeInTheDocument();
    expect(container.querySelector('[aria-live="polite"]')).toBeNull();
  });
});
