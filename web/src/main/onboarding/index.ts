// Interim: the screens the main window's gate shows, reduced to their frame
// (a title and the way on), until the onboarding screens land.
import { createElement as h } from "react";
import { Button } from "../components";

const STORAGE_KEYS = ["korva.onboarding", "pelto.onboarding"];

/** Forgets the onboarding progress kept in web storage. */
export function clearOnboardingProgress(): void {
  for (const key of STORAGE_KEYS) {
    try {
      localStorage.removeItem(key);
    } catch {
      // Storage refused: nothing to forget.
    }
  }
}

function Interim({ title, onNext }: { title: string; onNext: () => void }) {
  return h(
    "div",
    { className: "flex flex-col items-center justify-center gap-4 h-screen" },
    h("h1", { className: "text-lg font-semibold" }, title),
    h(Button, { onClick: onNext }, "Continue"),
  );
}

export function OnboardingFlow(props: { preview?: boolean; previewStep?: string | null; onComplete: () => void }) {
  return h(Interim, { title: props.previewStep ?? "welcome", onNext: props.onComplete });
}

export function PermissionsScreen(props: { onComplete: () => void }) {
  return h(Interim, { title: "permissions", onNext: props.onComplete });
}

export function ModelMigrationScreen(props: {
  inUseModelId: string;
  onComplete: () => void;
  onChooseAnother: () => void;
}) {
  return h(Interim, { title: props.inUseModelId, onNext: props.onComplete });
}

export function ReplaceModelScreen(props: { onBack: () => void; onComplete: () => void }) {
  return h(Interim, { title: "model", onNext: props.onComplete });
}
