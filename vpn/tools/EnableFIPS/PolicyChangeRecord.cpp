/*
 * Records a change to the FIPS mode policy file and reports it once through m_sender as a
 * config-change event. Before snapshots the file, and Requested names the operation. The first of
 * Failed, Succeeded or destruction takes an after snapshot and sends the FIPS state, hashes and
 * changed policy names. A snapshot hashes the file's bytes, quietly parses it as XML and flattens
 * its elements into a name-to-text map. RestartFailed sends its own separate event.
 */
#include "vpn/tools/EnableFIPS/PolicyChangeRecord.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <cstring>
#include <new>

#include "vpn/Common/Utility/Sha256.h"
#include "vpn/tools/EnableFIPS/PolicyFile.h"

namespace {

const char kFipsModeElement[] = "FipsMode";
const char kUnknown[] = "unknown";

// The text directly inside node (entities are not expanded), trimmed.
std::string OwnText(const xmlNode* node) {
  std::string text;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
        child->content != nullptr)
      text += reinterpret_cast<const char*>(child->content);
  // Trims spaces, tabs and line ends from both sides. For example "  true\n" becomes "true", and
  // text of only whitespace becomes empty.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool HasElementChildren(const xmlNode* node) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) return true;
  return false;
}

// Adds the policies below parent: an element whose children hold elements of
// their own is a group, looked into; one with element children is a list,
// its items' texts joined with ","; any other element is a policy with its text.
void CollectPolicies(const xmlNode* parent, std::map<std::string, std::string>& values) {
  for (const xmlNode* node = parent->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(node->name);
    bool group = false;
    std::string list;
    for (const xmlNode* item = node->children; item != nullptr; item = item->next) {
      if (item->type != XML_ELEMENT_NODE) continue;
      // One item with element children makes the whole node a group, and the list built so far is
      // then discarded.
      if (HasElementChildren(item)) group = true;
      list += (list.empty() ? "" : ",") + OwnText(item);
    }
    // Keys are bare element names, so a name met again in a later group overwrites the earlier
    // value.
    if (group)
      CollectPolicies(node, values);
    else
      values[name] = HasElementChildren(node) ? list : OwnText(node);
  }
}

}  // namespace

PolicySnapshot PolicySnapshot::Of(const std::string& path) {
  PolicySnapshot snapshot;
  std::string content, reason;
  // A missing file returns the snapshot as constructed, with no values. An unreadable one marks
  // both its hash and mode unknown.
  switch (ReadPolicyFile(path, content, reason)) {
    case PolicyFileRead::kMissing:
      return snapshot;
    case PolicyFileRead::kUnreadable:
      snapshot.fipsMode = snapshot.sha256 = kUnknown;
      return snapshot;
    case PolicyFileRead::kRead:
      break;
  }
  snapshot.sha256 = CSha256::Hex(content);
  // An empty hash counts as a failed hash.
  if (snapshot.sha256.empty()) snapshot.sha256 = kUnknown;
  // Stays unknown if the content does not parse as XML.
  snapshot.fipsMode = kUnknown;
  // Quietly: a broken file is the run's to report, if at all, not this record's.
  xmlDoc* document =
      xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
  if (document == nullptr) return snapshot;
  const xmlNode* root = xmlDocGetRootElement(document);
  if (root != nullptr) CollectPolicies(root, snapshot.values);
  xmlFreeDoc(document);
  // A missing element gives "unset", and "true" or "false" in any case gives enabled or disabled.
  // Any other text, such as "yes", gives "invalid".
  const auto fips = snapshot.values.find(kFipsModeElement);
  if (fips == snapshot.values.end())
    snapshot.fipsMode = "unset";
  else if (strcasecmp(fips->second.c_str(), "true") == 0)
    snapshot.fipsMode = "enabled";
  else if (strcasecmp(fips->second.c_str(), "false") == 0)
    snapshot.fipsMode = "disabled";
  else
    snapshot.fipsMode = "invalid";
  return snapshot;
}

PolicyChangeRecord::~PolicyChangeRecord() {
  try {
    // Send returns at once if an outcome was already sent, so only an unfinished record reports an
    // interruption. bad_alloc is swallowed here so the destructor does not throw it.
    Failed(kInterrupted);
  } catch (const std::bad_alloc&) {
  }
}

void PolicyChangeRecord::Before(const std::string& path, bool keep) {
  m_path = path;
  // A record that would be dropped unseen needs no snapshot.
  if (keep || m_sender.Enabled()) m_before = PolicySnapshot::Of(path);
  // Set even when no snapshot was taken, so Send compares against m_before rather than reporting
  // unknown on both sides.
  m_haveBefore = true;
}

void PolicyChangeRecord::Requested(bool fipsMode) {
  m_op = fipsMode ? "enable-fips-mode" : "disable-fips-mode";
}

// Passes status through, so an exit path can be written as return Failed(reason, status).
int PolicyChangeRecord::Failed(const char* reason, int status) {
  Send(false, "reason", reason);
  return status;
}

void PolicyChangeRecord::Succeeded(const char* restart) { Send(true, "restart", restart); }

void PolicyChangeRecord::RestartFailed(int error) {
  // Gives the symbolic errno name, or null for an unknown number, which then falls back to its
  // decimal text.
  const char* name = strerrorname_np(error);
  // Sent regardless of m_sent, so it can follow a Succeeded report.
  m_sender.SendConfigChange({{"op", "restart-agent"},
                             {"path", m_path.empty() ? "?" : m_path, !m_path.empty()},
                             {"reason", "exec-failed"},
                             {"error", name != nullptr ? name : std::to_string(error)}},
                            false);
}

void PolicyChangeRecord::Send(bool success, const char* outcomeName, const std::string& outcome) {
  // Only the first outcome is recorded and sent.
  if (m_sent) return;
  m_sent = true;
  (success ? m_restart : m_reason) = outcome;
  if (!m_sender.Enabled()) return;
  PolicySnapshot before, after;
  if (m_haveBefore) {
    before = m_before;
    after = PolicySnapshot::Of(m_path);
  } else {
    // Without Before there are no values on either side, so changed comes out as "none".
    before.fipsMode = before.sha256 = after.fipsMode = after.sha256 = kUnknown;
  }
  // Every element set on either side whose text differs, or that only one side sets.
  std::string changed;
  auto b = before.values.begin(), a = after.values.begin();
  // Merges the two sorted maps in one pass. For example, before {A:1,B:2} and after {B:3,C:4} give
  // "A,B,C".
  while (b != before.values.end() || a != after.values.end()) {
    std::string name;
    if (a == after.values.end() || (b != before.values.end() && b->first < a->first)) {
      name = (b++)->first;
    } else if (b == before.values.end() || a->first < b->first) {
      name = (a++)->first;
    } else {
      const bool same = a->second == b->second;
      name = a->first;
      ++a, ++b;
      if (same) continue;
    }
    changed += (changed.empty() ? "" : ",") + name;
  }
  m_sender.SendConfigChange({{"op", m_op},
                             {"path", m_path.empty() ? "?" : m_path, !m_path.empty()},
                             {"fips_before", before.fipsMode},
                             {"fips_after", after.fipsMode},
                             {"sha256_before", before.sha256},
                             {"sha256_after", after.sha256},
                             {"changed", changed.empty() ? "none" : changed, true},
                             {outcomeName, outcome}},
                            success);
}
