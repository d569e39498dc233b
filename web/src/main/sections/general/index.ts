// The General section and the shortcut row other sections reuse.
export { GeneralSettings } from "./GeneralSettings";
export { ShortcutRow } from "./ShortcutRow";
