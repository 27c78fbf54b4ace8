#pragma once
// The user's home folder, where every file of ours lives. Below the settings and the log, which
// both need it.
#include <filesystem>

namespace vantora {

// HOME as text; the empty path when HOME is unset or not valid UTF-8.
std::filesystem::path pasta_home();

}  // namespace vantora
