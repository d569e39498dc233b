// The IPC commands of the local speech engine: the accelerator and GPU-device
// choices, the GPU choices offered to the settings page, the loaded model's
// status, the language picker's status and the user's unload.
#pragma once

#include <optional>
#include <string>

#include "ipc/registry.h"
#include "settings/app_settings.h"
#include "transcription/language_plan.h"
#include "transcription/manager.h"

namespace korva::transcription {

// Stores the choice, asks the next background load to load the model again
// and clears the engine's GPU-unavailable mark, so that the next load tries
// the chosen accelerator instead of going straight to the CPU. The running
// worker and the loaded model are left alone.
void change_transcribe_accelerator_setting(TranscriptionManager& manager, settings::TranscribeAcceleratorSetting accelerator);
// The same for the GPU device; none removes the stored choice.
void change_transcribe_gpu_device(TranscriptionManager& manager, std::optional<std::string> device);

struct ModelLoadStatus {
  bool is_loaded = false;
  std::optional<std::string> current_model;
  bool operator==(const ModelLoadStatus&) const = default;
};
ModelLoadStatus get_model_load_status(const TranscriptionManager& manager);

// What the language picker shows for a model under the current settings.
LanguageStatus get_language_status(TranscriptionManager& manager, const std::string& model_id);

// change_transcribe_accelerator_setting, change_transcribe_gpu_device,
// get_available_accelerators, get_model_load_status, get_language_status and
// unload_model_manually, over the managed TranscriptionManager.
void register_transcription_commands(ipc::Registry& registry);

}  // namespace korva::transcription

namespace korva::ipc {

// The records of the speech engine's commands, as the pages receive them; each
// travels prewritten in its members' order.
template <>
struct Wire<transcription::GpuDeviceOption> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<transcription::AvailableAccelerators> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<transcription::ModelLoadStatus> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<transcription::LanguageStatus::Reason> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<transcription::LanguageStatus> {
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc
