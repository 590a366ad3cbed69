// Shapes shared by the composer, its text box and the picker.

/** One entry of the "@" picker. */
export interface MentionItem {
  /** Shown and matched against the query. */
  name: string;
  /** Becomes the chip's id, i.e. what the message text holds. */
  value: string;
  /** Icon name: "cpu", "wrench" or "table-2" (the default). */
  icon?: string;
  description?: string;
}

/** A file attached to the message being written; only its name reaches the chat server. */
export interface ComposerAttachment {
  id: string;
  name: string;
  path: string;
  type: string;
  size: number;
  /** Object URL of the file, for images only. */
  preview?: string;
}
