// The text fields and the model select of the post-processing provider rows.
import { useEffect, useId, useMemo, useRef, useState, type ComponentProps } from "react";
import { useTranslation } from "react-i18next";
import { cx, Dropdown, Spinner, TextInput, type DropdownOption } from "../../components";

/** A text field that keeps its own value while typed in and reports it when left. */
function BlurField({
  stored,
  onBlurValue,
  ...rest
}: Omit<ComponentProps<"input">, "value" | "onChange" | "onBlur"> & { stored: string; onBlurValue: (value: string) => void }) {
  const [value, setValue] = useState(stored);
  useEffect(() => setValue(stored), [stored]);
  return <TextInput {...rest} value={value} onChange={(e) => setValue(e.target.value)} onBlur={() => onBlurValue(value)} />;
}

export function BaseUrlField(props: {
  stored: string;
  placeholder: string;
  disabled: boolean;
  label: string;
  onSave: (url: string) => void;
}) {
  return (
    <BlurField
      type="url"
      aria-label={props.label}
      stored={props.stored}
      placeholder={props.placeholder}
      disabled={props.disabled}
      className="min-w-[380px]"
      spellCheck={false}
      onBlurValue={(value) => {
        const url = value.trim();
        if (url !== "" && url !== props.stored) props.onSave(url);
      }}
    />
  );
}

/**
 * The provider's API key: what the settings hold is shown (masked) and a
 * trimmed change is saved when the field is left. A key of only spaces is
 * never sent; an emptied field clears the key.
 */
export function ApiKeyField(props: {
  stored: string;
  placeholder: string;
  disabled: boolean;
  label: string;
  onSave: (key: string) => void;
}) {
  return (
    <BlurField
      type="password"
      aria-label={props.label}
      autoComplete="off"
      spellCheck={false}
      stored={props.stored}
      placeholder={props.placeholder}
      disabled={props.disabled}
      className="min-w-[320px]"
      onBlurValue={(value) => {
        const key = value.trim();
        if (key === "" && value !== "") return;
        if (key !== props.stored) props.onSave(key);
      }}
    />
  );
}

export function Select(props: {
  options: DropdownOption[];
  value: string | null;
  onChange: (value: string) => void;
  disabled?: boolean;
  placeholder?: string;
}) {
  return (
    <Dropdown
      options={props.options}
      selectedValue={props.value}
      onSelect={props.onChange}
      disabled={props.disabled}
      placeholder={props.placeholder}
    />
  );
}

/** A searchable select of model names that also takes a typed name. */
export function ModelSelect({
  options,
  value,
  placeholder,
  disabled,
  loading,
  label,
  onSelect,
  onClear,
  onCreate,
}: {
  options: string[];
  value: string;
  placeholder: string;
  disabled: boolean;
  loading: boolean;
  label: string;
  onSelect: (value: string) => void;
  onClear: () => void;
  onCreate: (value: string) => void;
}) {
  const { t } = useTranslation();
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);

  const typed = query.trim();
  const items = useMemo(() => {
    const needle = typed.toLowerCase();
    const shown: { kind: "option" | "create"; value: string }[] = options
      .filter((o) => o.toLowerCase().includes(needle))
      .map((o) => ({ kind: "option", value: o }));
    if (typed !== "" && !options.includes(typed)) shown.push({ kind: "create", value: typed });
    return shown;
  }, [options, typed]);

  useEffect(() => setActive(0), [typed, open]);
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const close = () => {
    setOpen(false);
    setQuery("");
  };
  const take = (item: { kind: "option" | "create"; value: string }) => {
    if (item.kind === "option") onSelect(item.value.trim());
    else if (item.value.trim() !== "") onCreate(item.value.trim());
    close();
    input.current?.blur();
  };

  return (
    <div className="relative flex-1 min-w-[380px]">
      <div className="flex items-center gap-1 rounded-md border border-line bg-wash px-2 hover:border-logo-primary focus-within:border-logo-primary">
        <input
          ref={input}
          role="combobox"
          aria-label={label}
          aria-expanded={open}
          aria-controls={listId}
          aria-autocomplete="list"
          disabled={disabled}
          value={open ? query : value}
          placeholder={open && value ? value : placeholder}
          onFocus={() => setOpen(true)}
          onBlur={close}
          onChange={(e) => {
            setQuery(e.target.value);
            setOpen(true);
          }}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              if (items.length) setActive((i) => (i + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length);
            } else if (e.key === "Enter") {
              e.preventDefault();
              if (items[active]) take(items[active]);
            } else if (e.key === "Escape" && open) {
              e.preventDefault();
              e.stopPropagation();
              close();
              input.current?.blur();
            }
          }}
          className="flex-1 min-w-0 bg-transparent text-sm font-semibold py-1.5 focus:outline-none disabled:opacity-60 disabled:cursor-not-allowed"
        />
        {loading && <Spinner />}
        {value !== "" && !disabled && (
          <button
            type="button"
            aria-label={t("common.clear")}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              onClear();
              close();
            }}
            className="p-1 text-ink-3 hover:text-text"
          >
            <svg width="10" height="10" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
              <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
            </svg>
          </button>
        )}
      </div>
      {open && items.length > 0 && (
        <div
          id={listId}
          role="listbox"
          className="absolute z-50 top-full mt-1 w-full max-h-[240px] overflow-y-auto rounded-md border border-line bg-background shadow-lg py-1"
        >
          {items.map((item, i) => (
            <div
              key={item.kind + item.value}
              role="option"
              aria-selected={item.kind === "option" && item.value === value}
              onMouseDown={(e) => e.preventDefault()}
              onMouseEnter={() => setActive(i)}
              onClick={() => take(item)}
              className={cx(
                "px-3 py-1.5 text-sm cursor-pointer truncate",
                i === active && "bg-wash",
                item.kind === "option" && item.value === value && "font-semibold",
              )}
            >
              {item.kind === "create" ? `Use "${item.value}"` : item.value}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
