// The product home on the test page e2e/probe/sections54.html?section=korva
// over the fake core: the settings, overview and voice a test starts from.
import type { Page } from "@playwright/test";
import type { FakeCore } from "./fake-core";
import { ORIGIN, PROBE_PATH } from "./host";

export const HOME_PAGE = ORIGIN + PROBE_PATH + "sections54.html?section=korva";

const binding = (id: string, current: string) => ({ id, name: id, description: "", default_binding: current, current_binding: current });

export const HOME_SETTINGS = {
  app_language: "en",
  theme: "light",
  bindings: {
    korva_read: binding("korva_read", "ctrl+alt+r"),
    korva_write: binding("korva_write", "ctrl+alt+w"),
    korva_pick_language: binding("korva_pick_language", "ctrl+alt+l"),
    korva_speak: binding("korva_speak", "ctrl+alt+s"),
  },
};

/** What `korva_get_overview` answers with no conversation, English everywhere, and `extra` over it. */
export function overview(extra: Record<string, unknown> = {}) {
  return {
    user_language: null,
    effective_user_language: "en",
    system_language: "en",
    conversations: [] as unknown[],
    recent_languages: [],
    read_context: true,
    back_translation: false,
    ...extra,
  };
}

export const VOICE = {
  spoken_language: null,
  effective_spoken_language: "en",
  current: null,
  recommended: null,
  transcription: {
    mode: "online",
    local_ready: false,
    online: { provider: "groq", model: null, base_url: null },
    keys: { openai: false, groq: false, custom: false },
    default_model: "whisper-large-v3-turbo",
    uses: "online",
    online_problem: null,
  },
};

/** Opens the home page; `state.overview` is what the next `korva_get_overview` answers. */
export async function openHome(page: Page, core: FakeCore, state: { overview: unknown }, settings: Record<string, unknown> = {}) {
  core.answer("get_app_settings", { ...HOME_SETTINGS, ...settings });
  core.answer("get_default_settings", HOME_SETTINGS);
  core.answer("is_update_checks_locked", false);
  core.answer("check_custom_sounds", { start: false, stop: false });
  core.answer("get_active_notices", []);
  core.answer("korva_get_voice", VOICE);
  core.answer("get_available_models", []);
  core.answer("get_current_model", "");
  core.answer("korva_get_overview", () => state.overview);
  await core.attach(page, { label: "main" });
  await page.goto(HOME_PAGE, { waitUntil: "networkidle" });
}
