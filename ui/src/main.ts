import "./index.css";
import * as platform from "./platform";
import { isAutomation } from "./platform/bridge";
import { bootstrapInterface } from "./shell/app/bootstrap";

// End-to-end tests reach the platform module through this handle.
(window as unknown as { corvanePlatform: typeof platform }).corvanePlatform = platform;

// Under WebDriver the tests also reach the chat server client.
if (isAutomation()) {
  import("./chat/ChatServerClient")
    .then((client) => {
      (window as unknown as { corvaneChat: typeof client }).corvaneChat = client;
    })
    .catch((error) => console.error(error));
}

bootstrapInterface().catch((error) => console.error(error));
