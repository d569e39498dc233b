// Language and shortcut pieces several screens of the main window share.
export * from "./keys";
export * from "./languages";
export * from "./Keycaps";
export * from "./LanguageParts";
export * from "./useLanguagePicker";
export * from "./useShortcutCapture";
