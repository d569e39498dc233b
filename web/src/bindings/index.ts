// Made by korva-schema-export from the command registry and the typed events: do not edit.
// After changing the surface: cmake --build build/dev --target update_bindings

export * from "./types";
export { commands } from "./commands";
export { events, type EventChannel, type TypedEvent } from "./events";
