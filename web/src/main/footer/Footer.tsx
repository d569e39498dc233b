// The bar under the main screen: the model and History's jobs at the start,
// updates, the version and the notices at the end.
import { useEffect, useState } from "react";
import { version as buildVersion } from "../../../package.json";
import { appVersion } from "../../shell/services";
import { NoticesButton } from "../components";
import { JobsStatus } from "./JobsStatus";
import { ModelSelector } from "./ModelSelector";
import { UpdateChecker } from "./UpdateChecker";

/**
 * The version the footer shows when the shell cannot say: the version this
 * page was built for, which is the application's own.
 */
export const BUILD_VERSION: string = buildVersion;

export function Footer({ onShowHistory }: { onShowHistory: () => void }) {
  const [version, setVersion] = useState("");
  useEffect(() => {
    let gone = false;
    appVersion()
      .then((v) => !gone && setVersion(v))
      .catch((e) => {
        console.warn("Failed to get app version:", e);
        if (!gone) setVersion(BUILD_VERSION);
      });
    return () => {
      gone = true;
    };
  }, []);
  return (
    <footer className="flex items-center justify-between gap-3 w-full px-3 py-1.5 border-t border-line text-xs">
      <div className="flex items-center gap-3 min-w-0">
        <ModelSelector />
        <JobsStatus onShowHistory={onShowHistory} />
      </div>
      <div className="flex items-center gap-2">
        <UpdateChecker />
        <span aria-hidden="true">•</span>
        <span data-app-version="">{version ? "v" + version : ""}</span>
        <NoticesButton />
      </div>
    </footer>
  );
}
