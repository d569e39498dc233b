// Interim: no update checks until the update checker lands.
export function UpdateChecker() {
  return null;
}
