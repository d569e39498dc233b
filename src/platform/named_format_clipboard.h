// The clipboard by format numbers over a clipboard that only knows formats by
// name (the X11 selection: targets such as UTF8_STRING or image/png).
//
// Opening takes one snapshot of every format of at most `max_format_bytes`
// (larger ones are not listed), so a look and a restore cost one read of each
// format. UTF8_STRING is the Unicode text format (its data turned into
// UTF-16 with a NUL and back); every other name is a registered format. The
// content changed while open (emptied, formats set) is put in place, as one
// restore, when it closes. There is no picture handle: pictures are formats
// of their own. Only one opener at a time, within this process: the selection
// has no lock that other programs would respect.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace korva::platform {

class NamedFormatClipboard final : public FormatClipboard {
 public:
  static constexpr std::string_view kUnicodeTextName = "UTF8_STRING";

  NamedFormatClipboard(std::shared_ptr<ClipboardOwnerService> formats, std::shared_ptr<Clipboard> counter,
                       std::size_t max_format_bytes);

  std::expected<std::unique_ptr<OpenedClipboard>, std::string> open() override;
  std::uint32_t register_format(std::string_view name) override;
  std::uint64_t sequence_number() override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace korva::platform
