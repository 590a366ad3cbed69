import "./index.css";
import * as platform from "./platform";
import { isAutomation } from "./platform/bridge";
import { bootstrapInterface } from "./app/bootstrap";

// End-to-end tests reach the platform module through this handle.
(window as unknown as { corvanePlatform: typeof platform }).corvanePlatform = platform;

// Under WebDriver the tests also reach the chat server client and the session store.
if (isAutomation()) {
  Promise.all([import("./chat/ChatServerClient"), import("./chat/ChatSessionStore")])
    .then(([client, sessions]) => {
      const chat = { ...sessions, ...client };
      (window as unknown as { corvaneChat: typeof chat }).corvaneChat = chat;
    })
    .catch((error) => console.error(error));
}

bootstrapInterface().catch((error) => console.error(error));
