// State of the Files screen that the header reads.
import { makeAutoObservable } from "mobx";

export interface ChatSidePanel {
  sessionId: string;
  title: string;
}

export class FileModeStore {
  fileContentTab = "manual";
  chatSidePanel: ChatSidePanel | null = null;
  chatSidePanelOpen = false;

  constructor() {
    makeAutoObservable(this);
  }

  setChatSidePanel(panel: ChatSidePanel | null) {
    this.chatSidePanel = panel;
    this.chatSidePanelOpen = panel !== null;
  }

  toggleChatSidePanelOpen() {
    this.chatSidePanelOpen = !this.chatSidePanelOpen;
  }
}

export const fileModeStore = new FileModeStore();
