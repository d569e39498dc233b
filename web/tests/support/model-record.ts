// A speech model's registry record as the core lists it, for page tests in
// Vitest and in the browser: a small local model that knows English, with
// the test's own fields on top.
import type { ModelInfo } from "../../src/bindings";

export function modelRecord(id: string, over: Partial<ModelInfo> | Record<string, unknown> = {}): ModelInfo {
  return {
    id,
    name: id,
    description: "",
    filename: id + ".gguf",
    source: "Local",
    size_mb: 100,
    is_downloaded: false,
    is_downloading: false,
    partial_size: 0,
    accuracy_score: 0,
    speed_score: 0,
    supports_translation: false,
    is_recommended: false,
    supported_languages: ["en"],
    supports_language_selection: true,
    is_custom: false,
    supports_streaming: false,
    supports_language_detection: false,
    ...over,
  } as ModelInfo;
}
