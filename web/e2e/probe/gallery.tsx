// A test page, never packed into the executable: every shared component of
// the main window on one screen, over the page stores, for screenshots in
// light, dark and right to left and for the browser tests of tooltips,
// dialogs, dropdowns and notices. ?theme=dark|light, ?dir=rtl.
import "../../src/shell/runtime";
import "./gallery.css";
import { useRef, useState } from "react";
import { mountPage } from "../../src/shell/mount";
import * as c from "../../src/main/components";
import { createMainStores, StoresProvider, useSettings, type MainStores } from "../../src/main/stores";

const params = new URLSearchParams(window.location.search);
const theme = params.get("theme");
if (theme) document.documentElement.setAttribute("data-theme", theme);
if (params.get("dir") === "rtl") {
  document.documentElement.dir = "rtl";
  document.documentElement.lang = "he";
}

const stores: MainStores = createMainStores();
(window as unknown as { __gallery: unknown }).__gallery = { stores };

function Section({ name, children }: { name: string; children: React.ReactNode }) {
  return (
    <section data-gallery={name} className="flex flex-col gap-2">
      <h2 className="korva-eyebrow text-xs uppercase text-ink-3">{name}</h2>
      <div className="flex flex-wrap items-center gap-3">{children}</div>
    </section>
  );
}

function Settings() {
  const { settings, isUpdating, updateSetting } = useSettings();
  const [choice, setChoice] = useState<string | null>("b");
  const volume = Number(settings?.audio_feedback_volume ?? 0);
  return (
    <div className="flex flex-col gap-3 w-[32rem]">
      <c.SettingsGroup title="Group" description="Rows share the group's border.">
        <c.ToggleSetting
          label="Check for updates"
          description="Looks for a new version at start."
          checked={Boolean(settings?.update_checks_enabled)}
          isUpdating={isUpdating("update_checks_enabled")}
          onChange={(v) => void updateSetting("update_checks_enabled", v)}
          grouped
        />
        <c.Slider
          label="Volume"
          min={0}
          max={1}
          value={volume}
          onChange={(v) => void updateSetting("audio_feedback_volume", v)}
          formatValue={(v) => Math.round(v * 100) + "%"}
          onReset={() => void updateSetting("audio_feedback_volume", 1)}
          grouped
        />
        <c.SettingContainer title="Microphone" description="Inline description" descriptionMode="inline" grouped>
          <c.MicrophoneDropdown />
        </c.SettingContainer>
      </c.SettingsGroup>
      <c.SettingContainer title="Stacked" layout="stacked" description="Below the title">
        <c.Dropdown
          options={[
            { value: "a", label: "Alpha" },
            { value: "b", label: "Beta", description: "The second" },
            { value: "c", label: "Gamma", disabled: true },
          ]}
          selectedValue={choice}
          onSelect={setChoice}
        />
      </c.SettingContainer>
      <c.SettingContainer title="Empty list" disabled>
        <c.Dropdown options={[]} selectedValue={null} onSelect={() => {}} tone="neutral" />
      </c.SettingContainer>
    </div>
  );
}

function DialogDemo({ dismissible }: { dismissible: boolean }) {
  const [open, setOpen] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  return (
    <>
      <c.Button variant="outline" onClick={() => setOpen(true)}>
        {dismissible ? "Open dialog" : "Open fixed dialog"}
      </c.Button>
      <c.Dialog
        open={open}
        onOpenChange={setOpen}
        title={dismissible ? "Rename" : "Working"}
        description="A short description."
        dismissible={dismissible}
        initialFocusRef={first}
        footer={
          <>
            <c.Button variant="secondary" onClick={() => setOpen(false)}>
              Cancel
            </c.Button>
            <c.Button onClick={() => setOpen(false)}>Save</c.Button>
          </>
        }
      >
        <c.TextInput ref={first} aria-label="Name" defaultValue="Entry" />
      </c.Dialog>
    </>
  );
}

function Gallery() {
  return (
    <div className="p-6 flex flex-col gap-6">
      <Section name="buttons">
        {(["primary", "primary-soft", "secondary", "outline", "warning", "danger", "danger-ghost", "ghost"] as const).map((v) => (
          <c.Button key={v} variant={v}>
            {v}
          </c.Button>
        ))}
        <c.Button size="sm">small</c.Button>
        <c.Button size="lg" disabled>
          large disabled
        </c.Button>
        <c.LinkButton>link</c.LinkButton>
      </Section>
      <Section name="marks">
        <c.CheckCircle checked={false} />
        <c.CheckCircle checked />
        <c.DoneCheck />
        <c.Spinner />
        <c.RingProgress value={0.3} size={24} />
        <div className="w-40">
          <c.ProgressBar value={0.62} />
        </div>
        <c.TagPill>Q8_0</c.TagPill>
        <c.ResetButton onClick={() => {}} ariaLabel="Reset" />
        <span>{c.formatSize(1536)}</span>
      </Section>
      <Section name="tooltips">
        <c.Tooltip title="First" text="The first tooltip">
          <button type="button" data-tip="a">
            First
          </button>
        </c.Tooltip>
        <c.Tooltip text="The second tooltip" placement="below">
          <button type="button" data-tip="b">
            Second
          </button>
        </c.Tooltip>
        <c.InfoTip title="Info" text="Shown on press as well" />
      </Section>
      <Section name="settings">
        <Settings />
      </Section>
      <Section name="fields">
        <c.TextInput placeholder="Text" />
        <c.TextInput variant="compact" disabled placeholder="Disabled" />
        <c.TextArea placeholder="Area" />
      </Section>
      <Section name="dialog">
        <DialogDemo dismissible />
        <DialogDemo dismissible={false} />
      </Section>
      <Section name="mascot">
        <c.Mascot size={80} />
        <c.TrayGlyph state="idle" size={24} />
        <c.TrayGlyph state="recording" size={24} />
        <c.TrayGlyph state="transcribing" size={24} />
      </Section>
      <c.SecureInputNotice />
      <footer className="fixed bottom-0 inset-x-0 h-8 border-t border-line flex items-center justify-end px-4 bg-background">
        <c.NoticesButton />
      </footer>
      <c.NoticesPanel />
    </div>
  );
}

void stores.notices.getState().initialize();
mountPage(
  <StoresProvider stores={stores}>
    <Gallery />
  </StoresProvider>,
);
