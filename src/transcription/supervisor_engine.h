// The manager's engine over the "transcribe-engine" thread of the supervisor.
#pragma once

#include <memory>

#include "engine/supervisor/shared.h"
#include "transcription/ports.h"

namespace korva::transcription {

// Starts the engine thread over a new shared record with the given GPU
// permission and worker environment. The thread ends when the engine is gone.
std::shared_ptr<Engine> start_supervisor_engine(
    bool gpu_allowed, std::shared_ptr<const engine::WorkerEnvironment> env = std::make_shared<engine::WorkerEnvironment>());

EngineFactory supervisor_engine_factory(
    std::shared_ptr<const engine::WorkerEnvironment> env = std::make_shared<engine::WorkerEnvironment>());

}  // namespace korva::transcription
