// Interim: the shown model's name until the model selector lands.
import { useModels } from "../stores";

export function ModelSelector() {
  const current = useModels((s) => s.currentModel);
  const models = useModels((s) => s.models);
  return <span className="text-xs">{models.find((m) => m.id === current)?.name ?? current}</span>;
}
