/*
 * Builds the Error exception from a code, a source and a description, filling an empty description
 * with MessageOf's text, and recovers the short automation number from a code.
 */
#include "automation/com.h"

namespace automation {

namespace {
std::string DescriptionFor(HRESULT code, std::string description) {
  return description.empty() ? MessageOf(code) : std::move(description);
}
}  // namespace

// The base class is initialized before the members, so its DescriptionFor call gets a copy of
// description before description_ moves from it; both end up holding the same text.
Error::Error(HRESULT code, std::string source, std::string description)
    : std::runtime_error(DescriptionFor(code, description)),
      code_(code),
      source_(std::move(source)),
      description_(DescriptionFor(code, std::move(description))) {}

Error Error::Raise(int number, std::string source, std::string description) {
  return Error(AutomationCode(number), std::move(source), std::move(description));
}

std::int32_t Error::Number() const noexcept {
  // A code that IsAutomationCode accepts yields its low 16 bits; any other code is returned whole.
  return IsAutomationCode(code_) ? static_cast<std::int32_t>(static_cast<std::uint32_t>(code_) & 0xFFFFu) : code_;
}

}  // namespace automation
