// A warning above the settings screens while another program holds the
// keyboard in secure input and shortcuts cannot be seen or recorded.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type SecureInputStatus } from "../../bindings";
import { appEvents } from "../../bindings/runtime";

export function secureInputBlocks(status: SecureInputStatus | null): boolean {
  if (!status) return false;
  return (
    status.recorder_blocked ||
    (status.sustained && (status.degraded_bindings.length > 0 || status.uncovered_bindings.length > 0))
  );
}

export function SecureInputNotice() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<SecureInputStatus | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    commands.getSecureInputStatus().then(
      (s) => !gone && setStatus(s),
      (e) => console.error("Failed to fetch secure input status:", e),
    );
    void appEvents.listen<SecureInputStatus>("secure-input-changed", (s) => {
      setStatus(s);
      setDismissed(false);
    }).then((unlisten) => (gone ? unlisten() : (stop = unlisten)));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  if (dismissed || !status || !secureInputBlocks(status)) return null;
  const name = status.culprit_name;
  const count = status.degraded_bindings.length + status.uncovered_bindings.length;
  const headline = status.recorder_blocked
    ? name
      ? t("secureInput.recorderBlockedWithCulprit", { name })
      : t("secureInput.recorderBlockedNoCulprit")
    : name
      ? t("secureInput.blockedWithCulprit", { name, count })
      : t("secureInput.blockedNoCulprit", { count });
  return (
    <div role="alert" className="flex items-start justify-between gap-3 rounded-lg border border-warning bg-warning-wash px-4 py-3 text-sm">
      <div>
        <p className="font-medium">{headline}</p>
        {status.recorder_blocked && <p className="text-ink-2">{t("secureInput.recorderBlocked")}</p>}
      </div>
      <button type="button" className="text-xs underline" onClick={() => setDismissed(true)}>
        {t("secureInput.dismiss")}
      </button>
    </div>
  );
}
