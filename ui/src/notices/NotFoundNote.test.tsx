import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { routerPersistStore } from "@/window/router/RouterPersistStore";
import { NotFoundNote } from "./NotFoundNote";

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

describe("a location no screen serves", () => {
  it("shows the note with a way back to the last Files location", () => {
    routerPersistStore.syncPathname("/file-mode/docs/readme.md");
    render(
      <MemoryRouter initialEntries={["/agent-mode/r7"]}>
        <Routes>
          <Route path="file-mode/*" element={<Where />} />
          <Route path="*" element={<NotFoundNote />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(screen.getByText("Nothing here")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("link", { name: /Files/ }));
    expect(screen.getByTestId("where")).toHaveTextContent("/file-mode/docs/readme.md");
  });
});
