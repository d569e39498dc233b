// The main page as it starts (its entry, with the shared chunk and the
// cross-language library), plus one text drawn once that start has run: the
// first contentful paint then comes after the shared chunk is evaluated.
import "../src/main";
import { i18n } from "../src/shell/runtime";

const text = document.createElement("p");
text.textContent = i18n.t("sidebar.general");
document.body.append(text);
