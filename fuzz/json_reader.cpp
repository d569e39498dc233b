// The typed JSON reader: parsing, every typed reader on the root and its
// children, and the error texts. Whatever it accepts must also pass the nesting
// limit every other entry point applies, and must read back after being written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "fuzz_check.h"

namespace json = korva::json;

namespace {

constexpr std::array<std::string_view, 3> kNames = {"alpha", "beta", "gamma"};

void read_every_way(const json::Node& v) {
  (void)json::describe(v);
  (void)json::read_bool(v);
  (void)json::read_string(v);
  (void)json::read_optional_string(v);
  (void)json::read_u8(v);
  (void)json::read_u16(v);
  (void)json::read_u32(v);
  (void)json::read_u64(v);
  (void)json::read_usize(v);
  (void)json::read_i32(v);
  (void)json::read_i64(v);
  (void)json::read_f32(v);
  (void)json::read_f64(v);
  (void)json::read_string_list(v);
  (void)json::read_unit_variant(v, kNames);
  if (auto r = json::read_string(v); !r) (void)r.error().display();
  if (v.kind == json::Kind::Object) {
    (void)json::for_each_field(v, kNames, [](std::size_t, const json::Member& m) -> json::Result<void> {
      if (m.value.is_null()) return std::unexpected(json::type_error(m.value, "a value"));
      return {};
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  if (!parsed) {
    (void)parsed.error().display();
    return 0;
  }
  FUZZ_CHECK(json::nesting_within_limit(text));
  const json::Node& root = *parsed;
  read_every_way(root);
  for (const auto& item : root.items) read_every_way(item);
  for (const auto& member : root.members) read_every_way(member.value);

  nlohmann::json written = json::to_nlohmann(root);
  FUZZ_CHECK(json::value_nesting_within_limit(written));
  std::string text_again = written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto again = json::parse(text_again);
  FUZZ_CHECK(again.has_value());
  (void)json::from_nlohmann(written);
  return 0;
}
