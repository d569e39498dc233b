// The transcription manager's notices and overlay question, answered by the
// notice centre and the overlay of this application.
#pragma once

#include <memory>

#include "shell/app.h"
#include "transcription/app_wiring.h"

namespace korva::feedback {

std::shared_ptr<transcription::NoticePort> transcription_notice_port(const shell::App& app);

}  // namespace korva::feedback
