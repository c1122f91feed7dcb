#ifndef VPN_COMMON_XML_POLICYCATALOGUE_H_
#define VPN_COMMON_XML_POLICYCATALOGUE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/Common/Xml/LocalQLPolicyInfo.h"

// One policy of the catalogue: its command-line abbreviation, where it goes in
// the policy file, which values it accepts, and how its value moves between
// the file and the settings record.
struct PolicyDefinition {
  std::string abbreviation;
  std::string elementName;
  bool inUpdatePolicy = false;             // Child of UpdatePolicy rather than of the root.
  std::vector<std::string> allowedValues;  // In the form they are stored; empty: free text.
  // Applies the text of one element of the policy, as the loader found it, to
  // the record; the server list's is applied once per ServerName.
  std::function<void(LocalQLPolicyInfo& record, const std::string& text)> apply;
  // Sets value to what the record holds for the policy, as an argument would
  // give it (the catalogue's form; servers joined with ","). False (value
  // unchanged) when the record holds nothing that the catalogue can name.
  std::function<bool(const LocalQLPolicyInfo& record, std::string& value)> read;

  // True when value is accepted. A listed value matches ignoring the case of
  // ASCII letters and is then rewritten to its listed form; with an empty list
  // any value is accepted unchanged unless it holds a byte sequence that is
  // not valid UTF-8 (overlong forms and surrogates included), a control
  // character (C0 with tab and line feed, DEL, C1), a line or paragraph
  // separator (U+2028, U+2029), U+FFFE or U+FFFF. A rejected value is left
  // as it was.
  bool isAllowedValue(std::string& value) const;
};

// The catalogue of the policies the tool can set: one row per policy, the one
// table that generation, loading, reading back, --help and --status follow.
// Read-only and built on first use; safe to read from any thread.
class PolicyCatalogue {
 public:
  // Every policy in the catalogue's own order (fm, bd, rwl, ..., upal).
  static const std::vector<PolicyDefinition>& Policies();
  // The abbreviations in the same order.
  static const std::vector<std::string>& Abbreviations();
  // The policy of an abbreviation (exact, case-sensitive), or null.
  static const PolicyDefinition* Find(std::string_view abbreviation);
  // The policy written as elementName (exact, case-sensitive), or null.
  static const PolicyDefinition* FindElement(std::string_view elementName);
};

#endif  // VPN_COMMON_XML_POLICYCATALOGUE_H_
