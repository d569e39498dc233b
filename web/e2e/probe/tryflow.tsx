// A test page, never packed into the executable: the onboarding's demo, try
// and done steps over the page stores and an in-memory progress store, with
// the flow's navigation between them. ?step=demo|try|done, ?os=windows|macos|linux,
// ?theme=dark|light, ?dir=rtl, ?languages=fr,de; `window.__tryflow` shows the
// progress and the calls the steps made to the flow.
import "../../src/shell/runtime";
// The main sheet, with the utility scan pointed at the main window's sources.
import "./gallery.css";
import { useState } from "react";
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { mountPage } from "../../src/shell/mount";
import { createMainStores, StoresProvider } from "../../src/main/stores";
import { modelCatalog } from "../../src/main/catalog/model-catalog";
import { DemoStep, TryProgressProvider, TryStep, type OsType, type TryProgress } from "../../src/main/onboarding/try";

const params = new URLSearchParams(window.location.search);
const theme = params.get("theme");
if (theme) document.documentElement.setAttribute("data-theme", theme);
if (params.get("dir") === "rtl") {
  document.documentElement.dir = "rtl";
  document.documentElement.lang = "he";
}
const os = (params.get("os") ?? "windows") as OsType;

type Step = "demo" | "try" | "done" | "welcome" | "model";
const flow = createStore<{ step: Step; returnTo: Step | null; finished: number }>(() => ({
  step: (params.get("step") ?? "demo") as Step,
  returnTo: null,
  finished: 0,
}));
const progress = createStore<TryProgress>((set) => ({
  languages: (params.get("languages") ?? "en").split(",").filter(Boolean),
  script: "zh-Hans",
  lessons: { hold: params.get("passed")?.includes("hold") ?? false, tap: params.get("passed")?.includes("tap") ?? false },
  atLogin: true,
  preview: true,
  set: (partial) => set(partial),
  setLessons: (partial) => set((s) => ({ lessons: { ...s.lessons, ...partial } })),
}));
const stores = createMainStores();
(window as unknown as { __tryflow: unknown }).__tryflow = { flow, progress, stores };

const ORDER: Step[] = ["welcome", "model", "demo", "try", "done"];
const go = (step: Step) => flow.setState((s) => (s.returnTo === step ? { step, returnTo: null } : { step }));

function Flow() {
  const { step, finished } = useStore(flow);
  const [model] = useState(() => modelCatalog.curatedModels[0] ?? null);
  const index = ORDER.indexOf(step);
  const at = { index: index + 1, count: 6 };
  if (finished) return <p data-finished="">finished</p>;
  if (step === "demo") return <DemoStep progress={at} os={os} onBack={() => go("model")} onContinue={() => go("try")} />;
  if (step === "try" || step === "done")
    return (
      <TryStep
        progress={at}
        os={os}
        finished={step === "done"}
        model={model}
        onChangeModel={() => go("model")}
        onEdit={(s) => flow.setState({ step: s, returnTo: "done" })}
        onBack={() => go("demo")}
        onArrive={() => go("done")}
        onUnfinish={() => go("try")}
        onDone={() => flow.setState({ finished: 1 })}
      />
    );
  return <h1 data-step={step}>{step}</h1>;
}

mountPage(
  <StoresProvider stores={stores}>
    <TryProgressProvider store={progress}>
      <Flow />
    </TryProgressProvider>
  </StoresProvider>,
);
