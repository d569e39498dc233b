// Entry of the picker window's page: the page runtime, the cross-language
// library, and the picker wired to the core.
import "../../styles/picker.css";
import { useTranslation } from "react-i18next";
import { KorvaMarkYellow } from "../brand/KorvaLogo";
import {
  KORVA_NAMESPACE,
  buildLanguageList,
  korvaApi,
  matchesLanguageQuery,
  onFocusChanged,
} from "../languages";
import { holdShowing, listen } from "../../shell/host";
import { mountPage } from "../../shell/mount";
import { startStoredTheme, suppressContextMenu } from "../../shell/page-start";
import { applyTheme, type ThemeOption } from "../../shell/runtime";
import { PickerPage, type PickerDeps } from "./PickerPage";

const deps: PickerDeps = {
  pickerContext: () => korvaApi.pickerContext(),
  pickerChoose: (language) => korvaApi.pickerChoose(language),
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
  onWindowFocus: async (handler) => onFocusChanged(handler),
  applyTheme: (theme) => applyTheme(theme as ThemeOption),
  useTexts: () => {
    const { t, i18n } = useTranslation(KORVA_NAMESPACE);
    return { t: (key, values) => t(key, values ?? {}), language: i18n.language };
  },
  buildLanguageList: (language, extra) => buildLanguageList(language, extra),
  matchesLanguageQuery,
  Mark: KorvaMarkYellow,
  now: () => performance.now(),
  holdShowing,
};

// The window first shows the page with its first opening on it: until then
// the page has nothing to show.
holdShowing();

// The page follows "theme-changed" itself.
startStoredTheme();
suppressContextMenu();
mountPage(<PickerPage deps={deps} />);
