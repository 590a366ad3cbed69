// What other screens use of the chat: the side panel, the composer and starting a session.
export { ChatSidePanel } from "./ChatSidePanel";
export { chatServerBaseUrl } from "./ChatServerClient";
export { createSession } from "./ChatSessionStore";
export { ChatComposer, TREE_DRAG_TYPE, useMentionItems } from "./composer";
