// Named threads whose body can never end the process with an exception.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace korva {

// The name the OS is given for a logical thread name: at most 15 bytes, cut at a
// character boundary. Long names keep their start and end so that
// "transcribe-worker-in" and "transcribe-worker-out" stay distinct
// ("transcrib…er-in" style: first 8 bytes + '-' + last 6 bytes).
std::string os_thread_name(std::string_view logical);

// Starts a thread named `name` running `body`. Anything the body throws is
// caught and logged under the "korva::thread" target with the thread's name.
std::thread spawn_thread(std::string name, std::function<void()> body);

// The logical name of the calling thread ("" for threads not started here,
// "main" once set_current_thread_name("main") ran).
const std::string& current_thread_name();
// Sets the calling thread's logical name, and its OS name unless it is the
// process's first thread: that one's OS name is the process's own (what ps,
// top and pgrep show), which keeps the program's name.
void set_current_thread_name(std::string name);

}  // namespace korva
