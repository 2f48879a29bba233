// Small file helpers shared by the stores that must never leave a half-written file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The whole contents of a file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);
// Writes `text` to `tmp` (created with `mode`, replaced if present) and flushes it to disk.
bool writeFileDurably(const std::filesystem::path& tmp, std::string_view text, unsigned mode);
// Renames `from` over `to` and makes the rename itself durable.
bool renameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelvo
