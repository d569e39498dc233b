// Files dragged onto the main screen from the desktop: a veil while they hover,
// and on the drop the paths go to History's file queue, in the dropped order.
import { useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { useTranslation } from "react-i18next";
import { KorvaMark } from "../../korva/brand/KorvaLogo";
import { onDragDropEvent } from "../../shell/services";
import { transcribeFiles } from "../sections/history/file-queue";
import { useMainStores } from "../stores";

export function DropZone({ onDropped }: { onDropped: () => void }) {
  const { t } = useTranslation();
  const { notify } = useMainStores();
  const [veiled, setVeiled] = useState(false);

  useEffect(
    () =>
      onDragDropEvent((event) => {
        switch (event.type) {
          case "enter":
            if (event.paths.length > 0) setVeiled(true);
            break;
          case "leave":
            setVeiled(false);
            break;
          case "drop":
            setVeiled(false);
            if (event.paths.length > 0) {
              // History shows before the first file is queued.
              flushSync(onDropped);
              void transcribeFiles(event.paths, notify);
            }
            break;
          case "over":
            break;
        }
      }),
    [onDropped, notify],
  );

  if (!veiled) return null;
  return (
    <div
      data-drop-zone=""
      className="fixed inset-0 z-40 flex items-center justify-center p-6 pointer-events-none bg-background/85"
    >
      <div className="flex flex-col items-center justify-center gap-3 w-full h-full rounded-2xl border-2 border-dashed border-background-ui text-center">
        <KorvaMark size={48} />
        <p className="text-lg font-semibold">{t("settings.history.dropTitle")}</p>
        <p className="text-sm text-mid-gray">{t("settings.history.dropDescription")}</p>
      </div>
    </div>
  );
}
