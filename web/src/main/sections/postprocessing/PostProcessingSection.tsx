import { ShortcutRow } from "../general/ShortcutRow";
import { PostProcessingLayout } from "./PostProcessingSettings";

export function PostProcessingSettings() {
  return <PostProcessingLayout hotkey={<ShortcutRow bindingId="transcribe_with_post_process" />} />;
}
