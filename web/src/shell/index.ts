// The shell's page interface: one import for every page.
export {
  NoHostError,
  currentLabel,
  emit,
  emitTo,
  findHost,
  hasHost,
  invoke,
  listen,
  listenWindow,
  once,
  type HostEvent,
  type HostOs,
  type KorvaHost,
  type UnlistenFn,
} from "./host";
export * from "./services";
