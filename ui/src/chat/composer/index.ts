export { ChatComposer, NO_CHAT_SERVER_TEXT, type ChatComposerProps } from "./ChatComposer";
export { MentionTextArea, type MentionTextAreaHandle, type MentionTextAreaProps } from "./MentionTextArea";
export { useMentionItems, buildMentionItems } from "./useMentionItems";
export { useFileAttachments, filesToAttachments, mimeTypeForName, revokePreview, TREE_DRAG_TYPE } from "./attachments";
export { estimateTokens, estimateItemTokens, estimateContextTokens, formatTokenCount } from "./contextTokens";
export { buildMentionToken, mentionTextToDoc, docToMentionText, scanMentionText } from "./mentionText";
export type { ComposerAttachment, MentionItem } from "./types";
