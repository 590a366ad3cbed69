import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useDraft } from "./drafts";

function Box({ draftKey }: { draftKey: string }) {
  const [text, setText] = useDraft(draftKey);
  return <input aria-label="box" value={text} onChange={(e) => setText(e.target.value)} />;
}

const box = () => screen.getByLabelText<HTMLInputElement>("box");
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });

describe("useDraft", () => {
  it("keeps a box's text when it is drawn anew, apart for each key, and forgets an emptied one", () => {
    const first = render(<Box draftKey="a" />);
    type("half a thought");
    first.unmount();
    const again = render(<Box draftKey="a" />);
    expect(box().value).toBe("half a thought");
    again.rerender(<Box draftKey="b" />);
    expect(box().value).toBe("");
    type("other");
    again.rerender(<Box draftKey="a" />);
    expect(box().value).toBe("half a thought");
    type("");
    again.unmount();
    render(<Box draftKey="a" />);
    expect(box().value).toBe("");
  });
});
