// The row of one shortcut binding: its name, the shortcut in a box that
// captures a new one when clicked, and a reset to the default shortcut.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { osPlatform } from "../../../shell/services";
import { cx, ResetButton, SettingContainer, useOutsidePointer, type DescriptionMode } from "../../components";
import { shortcutDisplayText, spaceGuard, useShortcutCapture } from "../../pickers";
import { useSettings } from "../../stores";

const TEXTS = "settings.general.shortcut.";

export function ShortcutRow({
  bindingId,
  grouped = true,
  descriptionMode = "tooltip",
}: {
  bindingId: string;
  grouped?: boolean;
  descriptionMode?: DescriptionMode;
}) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, resetBinding } = useSettings();
  const os = osPlatform() ?? "linux";
  const capture = useShortcutCapture(bindingId, os);
  const box = useRef<HTMLButtonElement>(null);
  useOutsidePointer(capture.capturing, box, () => capture.cancel());

  const bindings = settings?.bindings ?? {};
  const binding = bindings[bindingId];
  if (isLoading || !binding) {
    const content = isLoading ? t(TEXTS + "loading") : t(TEXTS + "none");
    const description = !isLoading && Object.keys(bindings).length > 0 ? t(TEXTS + "notFound") : t(TEXTS + "description");
    return (
      <SettingContainer title={t(TEXTS + "title")} description={description} descriptionMode={descriptionMode} grouped={grouped}>
        <span className="text-sm text-ink-2">{content}</span>
      </SettingContainer>
    );
  }

  const title = t(`${TEXTS}bindings.${bindingId}.name`, { defaultValue: binding.name });
  const description = t(`${TEXTS}bindings.${bindingId}.description`, { defaultValue: binding.description });
  const shown = capture.capturing
    ? capture.partial
      ? shortcutDisplayText(capture.partial)
      : t(TEXTS + "pressKeys")
    : shortcutDisplayText(binding.current_binding);

  return (
    <SettingContainer title={title} description={description} descriptionMode={descriptionMode} grouped={grouped}>
      <div className="flex items-center gap-1">
        <button
          ref={box}
          type="button"
          data-shortcut={bindingId}
          data-capturing={capture.capturing || undefined}
          aria-label={title}
          onClick={() => {
            if (!capture.capturing) void capture.start();
          }}
          {...spaceGuard}
          className={cx(
            "min-w-[8rem] min-h-[32px] px-3 py-1 rounded-md border text-sm font-semibold text-center",
            capture.capturing
              ? "border-logo-primary bg-logo-primary/15"
              : "border-line bg-wash hover:border-logo-primary",
          )}
        >
          {shown}
        </button>
        <ResetButton
          onClick={() => void resetBinding(bindingId)}
          disabled={isUpdating("binding_" + bindingId)}
          ariaLabel={t("common.resetSetting", { setting: title })}
        />
      </div>
    </SettingContainer>
  );
}
