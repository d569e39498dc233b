// The values behind the Advanced page's combined rows.
import { describe, expect, it } from "vitest";
import {
  accelerationOptions,
  accelerationValue,
  autoSubmitChanges,
  autoSubmitValue,
  cleanCustomWord,
  isAddableWord,
  parseHistoryLimit,
  splitAccelerationValue,
} from "../../src/main/sections/advanced/values";

describe("custom words", () => {
  it.each([
    ["a<b", "ab"],
    [`  "Zoë"\t\n O'Neil  `, "Zoë ONeil"],
    ["<>\"'", ""],
    ["two  \u00a0 spaces", "two spaces"],
  ])("%j is stored as %j", (typed, stored) => {
    expect(cleanCustomWord(typed)).toBe(stored);
  });

  it("takes 1 to 50 characters, counted as code points", () => {
    expect(isAddableWord("")).toBe(false);
    expect(isAddableWord("x".repeat(50))).toBe(true);
    expect(isAddableWord("x".repeat(51))).toBe(false);
    // 50 emoji are 100 UTF-16 units but 50 characters.
    expect(isAddableWord("😄".repeat(50))).toBe(true);
  });
});

describe("history limit", () => {
  it.each([
    ["20", 20],
    [" 0 ", 0],
    ["1000000", 1000000],
    ["", null],
    ["-1", null],
    ["4.5", null],
    ["1e3", null],
    ["12abc", null],
    ["99999999999999999999", null],
  ])("%j → %j", (typed, limit) => {
    expect(parseHistoryLimit(typed)).toBe(limit);
  });
});

describe("auto submit over two keys", () => {
  it.each([
    [false, "ctrl_enter", "off"],
    [undefined, undefined, "off"],
    [true, undefined, "enter"],
    [true, "cmd_enter", "cmd_enter"],
  ])("auto_submit %j with key %j shows %j", (enabled, key, shown) => {
    expect(autoSubmitValue(enabled, key)).toBe(shown);
  });

  it("sends the key before switching on, and only the switch for Off", () => {
    expect(autoSubmitChanges("enter", false)).toEqual([["auto_submit_key", "enter"], ["auto_submit", true]]);
    expect(autoSubmitChanges("ctrl_enter", true)).toEqual([["auto_submit_key", "ctrl_enter"]]);
    expect(autoSubmitChanges("off", true)).toEqual([["auto_submit", false]]);
  });
});

describe("acceleration over two keys", () => {
  it.each([
    ["cpu", "3", "cpu"],
    ["gpu", "1", "gpu:1"],
    ["gpu", null, "auto"],
    ["auto", "1", "auto"],
    [undefined, undefined, "auto"],
  ])("%j with device %j is %j", (accelerator, device, value) => {
    expect(accelerationValue(accelerator, device)).toBe(value);
  });

  it("splits a value back into both keys", () => {
    expect(splitAccelerationValue("gpu:0")).toEqual({ accelerator: "gpu", device: "0" });
    expect(splitAccelerationValue("cpu")).toEqual({ accelerator: "cpu", device: null });
    expect(splitAccelerationValue("gpu:")).toEqual({ accelerator: "auto", device: null });
    expect(splitAccelerationValue("auto")).toEqual({ accelerator: "auto", device: null });
  });

  it("offers only what the core lists, GPUs only when it lists gpu", () => {
    const gpu = { id: "0", name: "Card", total_vram_mb: 1024 };
    expect(accelerationOptions({ transcribe: ["auto", "cpu"], gpu_devices: [gpu] }, "Auto").map((o) => o.value)).toEqual(["auto", "cpu"]);
    expect(accelerationOptions({ transcribe: ["gpu"], gpu_devices: [gpu] }, "Auto")).toEqual([{ value: "gpu:0", label: "Card (1.0 GB)" }]);
    expect(accelerationOptions(null, "Auto")).toEqual([]);
  });
});
