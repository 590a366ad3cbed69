import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as commands from "@/platform/commands";
import { open as openDialog } from "@/platform/dialog";
import { StorageProvider } from "@/window/storage/StorageContext";
import { SkillDetailPage } from "./SkillDetailPage";
import { SkillsPage } from "./SkillsPage";

vi.mock("@/platform/commands", () => ({
  globalSkillsListAvailable: vi.fn(),
  globalSkillsListInstalled: vi.fn(),
  globalSkillsIsConfigured: vi.fn(),
  globalSkillsInstall: vi.fn(),
  globalSkillsUninstall: vi.fn(),
  globalSkillsGetManifest: vi.fn(),
  globalSkillsGetConfig: vi.fn(),
  globalSkillsSetConfig: vi.fn(),
  skillsInstallFromGithub: vi.fn(),
  skillsCliFind: vi.fn(),
  revealInFinder: vi.fn(),
}));
vi.mock("@/platform/dialog", () => ({ open: vi.fn() }));

const cmd = vi.mocked(commands);
const PROJECT = "/work/project";
const STORAGE = `${PROJECT}/.corvane`;

function Location() {
  const { pathname, search } = useLocation();
  return <output data-testid="location">{pathname + search}</output>;
}

function renderAt(path: string) {
  return render(
    <StorageProvider>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/skills-mode" element={<SkillsPage />} />
          <Route path="/skills-mode/:skillId" element={<SkillDetailPage />} />
        </Routes>
        <Location />
      </MemoryRouter>
    </StorageProvider>,
  );
}

const location = () => screen.getByTestId("location").textContent;
const useProject = () => localStorage.setItem("corvane.basisFolder::default", PROJECT);

beforeEach(() => {
  vi.resetAllMocks();
  cmd.globalSkillsListAvailable.mockResolvedValue([
    { shortName: "mailer", toolName: "comms/mailer", sourceDir: "/lib/comms/mailer" },
    { shortName: "notes", toolName: "notes", sourceDir: "/lib/notes" },
  ]);
  cmd.globalSkillsListInstalled.mockResolvedValue([]);
  cmd.globalSkillsIsConfigured.mockResolvedValue(true);
  cmd.globalSkillsGetManifest.mockResolvedValue(null);
  cmd.globalSkillsGetConfig.mockResolvedValue({});
  cmd.revealInFinder.mockResolvedValue(null);
});

describe("SkillsPage", () => {
  it("switches tabs in the query, keeping its other parameters; an unknown tab shows the search", async () => {
    renderAt("/skills-mode?tab=elsewhere&from=menu");
    expect(screen.getByRole("button", { name: "Search" })).toBeInTheDocument();
    expect(screen.getAllByRole("tab").filter((t) => t.getAttribute("aria-selected") === "true")).toEqual([]);
    fireEvent.click(screen.getByRole("tab", { name: "Install from URL" }));
    expect(location()).toBe("/skills-mode?tab=elsewhere&from=menu".replace("elsewhere", "skill-mp"));
    expect(screen.getByRole("tab", { name: "Install from URL" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("button", { name: "Install Skill" })).toBeInTheDocument();
  });

  it("offers the folder dialog without a folder and takes its answer without trailing separators", async () => {
    vi.mocked(openDialog).mockResolvedValue([`${PROJECT}//`]);
    renderAt("/skills-mode");
    fireEvent.click(screen.getByRole("button", { name: "Select Folder" }));
    await waitFor(() => expect(screen.getByTestId("skills-folder")).toHaveTextContent(PROJECT));
    expect(openDialog).toHaveBeenCalledWith({
      directory: true,
      multiple: false,
      title: "Select project folder (storage will use .corvane inside)",
    });
    expect(screen.getByTestId("skills-folder")).toHaveAttribute("title", PROJECT);
  });
});

describe("LibrarySkillsTab", () => {
  it("lists the library without a folder, with every Install disabled", async () => {
    renderAt("/skills-mode");
    expect(screen.getByText("Loading skills...")).toBeInTheDocument();
    await screen.findByText("Select a folder to see installed skills.");
    const installs = screen.getAllByRole("button", { name: "Install" });
    expect(installs).toHaveLength(2);
    for (const b of installs) expect(b).toBeDisabled();
    expect(cmd.globalSkillsListInstalled).not.toHaveBeenCalled();
  });

  it("marks only the installed skills known to be unconfigured; a failed check counts as configured", async () => {
    useProject();
    cmd.globalSkillsListInstalled.mockResolvedValue(["mailer", "scratch", "zeta"]);
    cmd.globalSkillsIsConfigured.mockImplementation(async ({ name }) => {
      if (name === "scratch") throw new Error("bad manifest");
      return name !== "mailer";
    });
    renderAt("/skills-mode");
    await screen.findByRole("button", { name: "Installed" });
    const warnings = screen.getAllByTestId("configuration-required");
    expect(warnings).toHaveLength(1);
    expect(warnings[0].closest("[data-skill]")).toHaveAttribute("data-skill", "mailer");
    expect(screen.getByRole("button", { name: "Install" })).toBeEnabled();
    expect(cmd.globalSkillsListInstalled).toHaveBeenCalledWith(STORAGE);
  });

  it("keeps the lists when a reload fails and shows the core's text", async () => {
    useProject();
    cmd.globalSkillsInstall.mockResolvedValue({ skillName: "notes", toolName: "notes" });
    renderAt("/skills-mode");
    const install = await screen.findAllByRole("button", { name: "Install" });
    cmd.globalSkillsListAvailable.mockRejectedValueOnce("library unreadable");
    fireEvent.click(install[1]);
    await screen.findByText("library unreadable");
    expect(cmd.globalSkillsInstall).toHaveBeenCalledWith({ storagePath: STORAGE, skillName: "notes" });
    expect(screen.getAllByRole("button", { name: "Install" })).toHaveLength(2);
  });
});

describe("RepositoryInstallTab", () => {
  const field = () => screen.getByLabelText("Install command");

  it("refuses a bare owner/repo with the four-line format text", async () => {
    useProject();
    renderAt("/skills-mode?tab=skill-mp");
    fireEvent.click(screen.getByRole("button", { name: "Install Skill" }));
    expect(screen.getByTestId("skills-error").textContent).toBe("Paste an install command or GitHub URL");
    fireEvent.change(field(), { target: { value: "owner/repo" } });
    fireEvent.click(screen.getByRole("button", { name: "Install Skill" }));
    expect(screen.getByTestId("skills-error").textContent).toBe(
      [
        "Invalid format. Use:",
        "npx skills add owner/repo",
        "npx skills add https://github.com/owner/repo",
        "npx skills add owner/repo --skill skillname",
      ].join("\n"),
    );
    expect(cmd.skillsInstallFromGithub).not.toHaveBeenCalled();
  });

  it("installs on Ctrl+Enter, sends no shortName without --skill, and opens the new skill", async () => {
    useProject();
    cmd.skillsInstallFromGithub.mockResolvedValue({ skillName: "repo", toolName: "owner/repo" });
    renderAt("/skills-mode?tab=skill-mp");
    fireEvent.change(field(), { target: { value: "npx skills add https://github.com/owner/repo.git" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(cmd.skillsInstallFromGithub).not.toHaveBeenCalled();
    fireEvent.keyDown(field(), { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(location()).toBe("/skills-mode/repo"));
    expect(cmd.skillsInstallFromGithub).toHaveBeenCalledWith({
      storagePath: STORAGE,
      owner: "owner",
      repo: "repo",
      path: "",
      shortName: undefined,
    });
  });

  it("fills the input from a format row and shows the check mark for 2 s after a copy", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    vi.useFakeTimers();
    try {
      renderAt("/skills-mode?tab=skill-mp");
      fireEvent.click(screen.getByRole("button", { name: "npx skills add owner/repo --skill skillname" }));
      expect(field()).toHaveValue("npx skills add owner/repo --skill skillname");
      fireEvent.change(field(), { target: { value: "" } });
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Copy npx skills add owner/repo" }));
      });
      expect(writeText).toHaveBeenCalledWith("npx skills add owner/repo");
      expect(field()).toHaveValue("");
      const copyButtons = screen.getAllByRole("button", { name: /^Copy / });
      expect(copyButtons.every((b) => b.dataset.copied === "true")).toBe(true);
      act(() => vi.advanceTimersByTime(1999));
      expect(copyButtons[0].dataset.copied).toBe("true");
      act(() => vi.advanceTimersByTime(1));
      expect(copyButtons[0].dataset.copied).toBe("false");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("SkillSearchTab", () => {
  it("runs the trimmed query and shows the answer as printed", async () => {
    const printed = "\n  acme/pdf@pdf-tools\n\n  └ https://example.test/pdf\n\n";
    cmd.skillsCliFind.mockResolvedValue(printed);
    renderAt("/skills-mode?tab=skills-sh");
    const input = screen.getByLabelText("Search skills");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.getByTestId("skills-error")).toHaveTextContent("Enter a search query.");
    fireEvent.change(input, { target: { value: "  pdf tools " } });
    expect(screen.getByTestId("search-command")).toHaveTextContent("Runs npx skills find pdf tools on your system.");
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(screen.getByTestId("search-output").textContent).toBe(printed));
    expect(cmd.skillsCliFind).toHaveBeenCalledWith("pdf tools");
  });
});

describe("SkillDetailPage", () => {
  const manifest = {
    name: "Mailer",
    description: "Sends mail",
    config: { keys: { api_secret: { required: true, description: "Service key" }, sender: { required: false } } },
  };

  it("edits the settings and saves them as texts, other stored values unchanged", async () => {
    useProject();
    cmd.globalSkillsGetManifest.mockResolvedValue(manifest);
    cmd.globalSkillsGetConfig.mockResolvedValue({ api_secret: 5, sender: null, routing: { eu: true } });
    cmd.globalSkillsSetConfig.mockResolvedValue(undefined);
    renderAt("/skills-mode/mailer");
    const secret = (await screen.findByLabelText(/api_secret/)) as HTMLInputElement;
    expect(screen.getByTestId("skill-title")).toHaveTextContent("Mailer");
    expect(secret).toHaveAttribute("type", "password");
    expect(secret).toHaveValue("5");
    expect(screen.getByLabelText(/sender/)).toHaveAttribute("type", "text");
    expect(screen.queryByTestId("configuration-required")).toBeNull();

    fireEvent.change(secret, { target: { value: "   " } });
    expect(secret).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByTestId("configuration-required")).toBeInTheDocument();

    fireEvent.change(secret, { target: { value: "k-123" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(cmd.globalSkillsSetConfig).toHaveBeenCalledTimes(1));
    expect(cmd.globalSkillsSetConfig).toHaveBeenCalledWith({
      storagePath: STORAGE,
      name: "mailer",
      config: { api_secret: "k-123", sender: "", routing: { eu: true } },
    });
    fireEvent.click(screen.getByTestId("skill-folder"));
    expect(cmd.revealInFinder).toHaveBeenCalledWith(`${STORAGE}/skills/mailer`);
  });

  it.each([
    [["other"], "Skill not found or not installed."],
    [["bare"], "No configuration required for this skill."],
  ])("without a manifest, installed=%j shows %j", async (installed, text) => {
    useProject();
    cmd.globalSkillsGetManifest.mockResolvedValue(null);
    cmd.globalSkillsGetConfig.mockResolvedValue({});
    cmd.globalSkillsListInstalled.mockResolvedValue(installed);
    renderAt("/skills-mode/bare");
    await waitFor(() => expect(cmd.globalSkillsListInstalled).toHaveBeenCalled());
    expect(await screen.findByText(text)).toBeInTheDocument();
    if (installed.includes("bare")) expect(screen.getByTestId("skill-title")).toHaveTextContent("bare");
  });

  it("offers no Save before the skill is known, and is not found without a project folder", async () => {
    useProject();
    cmd.globalSkillsGetManifest.mockReturnValue(new Promise(() => {}));
    cmd.globalSkillsGetConfig.mockResolvedValue({});
    const page = renderAt("/skills-mode/pending");
    await waitFor(() => expect(cmd.globalSkillsGetManifest).toHaveBeenCalled());
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    page.unmount();

    localStorage.clear();
    renderAt("/skills-mode/anything");
    expect(await screen.findByText("Skill not found or not installed.")).toBeInTheDocument();
    expect(screen.getByText(/No project folder is chosen yet/)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(location()).toBe("/skills-mode");
  });

  it("is not found when the manifest cannot be read", async () => {
    useProject();
    cmd.globalSkillsGetManifest.mockRejectedValue("mapping values are not allowed here");
    cmd.globalSkillsGetConfig.mockResolvedValue({});
    renderAt("/skills-mode/broken");
    expect(await screen.findByText("Skill not found or not installed.")).toBeInTheDocument();
  });
});
