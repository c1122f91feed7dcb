#include "vpn/tools/EnableFIPS/RunOutcome.h"

#include <nlohmann/json.hpp>

namespace {

// A digest as the audit record names it, where "none" and "unknown" stand
// for no digest.
std::string Digest(const std::string& recorded) {
  return recorded == "none" || recorded == "unknown" ? std::string() : recorded;
}

// text, or null when it is empty.
nlohmann::ordered_json OrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

void RunOutcome::Take(const PolicyChangeRecord& record) {
  success = !record.restart().empty();
  reason = success                   ? std::string()
           : record.reason().empty() ? PolicyChangeRecord::kInterrupted
                                     : record.reason();
  restart = record.restart();
  sha256Before = Digest(record.before().sha256);
}

bool OutcomeJson(const RunOutcome& outcome, std::string& json) {
  // Keys in the order documented, which is also the order they are written in.
  nlohmann::ordered_json object;
  object["schema_version"] = kOutcomeSchemaVersion;
  object["operation"] = outcome.operation;
  object["path"] = outcome.path;
  object["result"] = outcome.success ? "success" : "failed";
  object["reason"] = OrNull(outcome.success ? std::string() : outcome.reason);
  object["written"] = outcome.written;
  object["sha256_before"] = OrNull(outcome.sha256Before);
  object["sha256"] = OrNull(outcome.written ? outcome.sha256 : std::string());
  object["fips_mode"] = OrNull(outcome.written ? outcome.fipsMode : std::string());
  object["restart"] = OrNull(outcome.restart);
  object["init_script"] = OrNull(outcome.restart == "handed-over" ? outcome.initScript : "");
  try {
    // Text that is not UTF-8 would make dump throw; it is replaced instead.
    json = object.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } catch (const nlohmann::ordered_json::exception&) {
    return false;
  }
  return true;
}
