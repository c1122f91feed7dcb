#ifndef VPN_COMMON_XML_XMLLOCALQLPOLMGR_H_
#define VPN_COMMON_XML_XMLLOCALQLPOLMGR_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vpn/Common/Utility/CManualLock.h"
#include "vpn/Common/Xml/LocalQLPolicyInfo.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/Common/Xml/XmlMgr.h"

// What generation made of its arguments: the accepted value of each policy by
// element name, in the two groups of the document, and the arguments it
// skipped with a warning.
struct PolicyArguments {
  std::map<std::string, std::string> policies;        // Children of the root element.
  std::map<std::string, std::string> updatePolicies;  // Children of UpdatePolicy.
  // For each collecting call in turn, the indices into that call's arguments
  // of those it skipped with a warning (no "=", an undefined abbreviation, a
  // value not allowed, a duplicate), ascending. Empty values, skipped without
  // a word, and null entries are not listed.
  std::vector<int32_t> skipped;
};

// The local policy manager: validates abbreviation=value arguments against the
// policy catalogue (PolicyCatalogue, a static table the manager only reads),
// writes the local policy file from them, and reads the file back into a
// LocalQLPolicyInfo, as the XmlMgr that the parser feeds. Owns its settings
// record; callers get copies.
//
// A manager may be used as a plain object or through the counted singleton
// registration below. Loading and reading one manager is for one thread at a
// time. Not copyable.
class XmlLocalQLPolMgr : public XmlMgr {
 public:
  static const char* const kPolicyFileName;   // "QuorvalinkLocalPolicy.xml"
  static const char* const kRootElementName;  // "QuorvalinkLocalPolicy"
  static const char* const kClientVersion;    // "4.3.00748", written as qlversion

  XmlLocalQLPolMgr();  // The record holds the defaults.
  ~XmlLocalQLPolMgr() override;

  XmlLocalQLPolMgr(const XmlLocalQLPolMgr&) = delete;
  XmlLocalQLPolMgr& operator=(const XmlLocalQLPolMgr&) = delete;

  // Validates count abbreviation=value texts (null entries skipped), keeps the
  // first accepted value of each policy and writes the policy file from them.
  // Bad texts are logged as warnings and skipped. Returns false when args is
  // null, count negative or the write failed; true when the file was written
  // or, with overwrite false, an existing file was left alone.
  bool GenerateLocalPolicy(const char* const* args, int32_t count, bool overwrite);

  // The checks of GenerateLocalPolicy without its writing: validates the
  // arguments with the same warnings, reported as generation's, and adds
  // them to result, where a policy that an earlier call set keeps its value
  // (a duplicate). So a caller can collect the user's arguments and its own
  // additions in two calls, each reported as it chooses. Returns false
  // ("Invalid Arguments" logged, result unchanged) when args is null or
  // count negative.
  bool collectPolicies(const char* const* args, int32_t count, PolicyArguments& result) {
    return GenerateLocalPolicy(args, count, result);
  }

  // The document that writeLocalPolicy writes for these policies, byte for
  // byte. Touches no file.
  static std::string renderLocalPolicy(const std::map<std::string, std::string>& policies,
                                       const std::map<std::string, std::string>& updatePolicies);

  // True when the policy file exists as a regular file. False when it does
  // not, cannot be examined, or the policy directory is unknown.
  bool localPolicyExists();

  // Resets the settings record and reads the policy file into it. Returns 0
  // when there is no file (record at defaults) or the file was parsed;
  // GLOBAL_ERROR_UNEXPECTED when the policy directory is unknown, something
  // other than a regular file (or a link to one) is at the path (logged), or
  // parsing failed (the record then holds what was read before the fault).
  uint32_t loadLocalPolicy();
  // Resets the settings record and loads it from what the caller found at
  // the policy path and read once for every use (its digest, its status),
  // instead of reading the file again: document is every byte of the regular
  // file there, parsed as loadLocalPolicy() parses the file. regularFile
  // false says that something else is there (a directory, a FIFO, a link
  // that leads to no regular file), which is logged as loadLocalPolicy()
  // logs it. Returns 0 when the document was parsed, GLOBAL_ERROR_UNEXPECTED
  // otherwise (logged).
  uint32_t loadLocalPolicy(const std::string& document, bool regularFile);

  LocalQLPolicyInfo getLocalPolicyInfo() const;  // A copy of the record.

  // Sets value to what info holds for the policy of abbreviation, written as
  // an argument would give it: the catalogue's form of the value, the servers
  // joined with ",". False (value unchanged) when the abbreviation is unknown,
  // the policy is not set in info (LocalQLPolicyInfo::isPolicySet) or its
  // value has no catalogue form.
  bool getPolicyValue(const LocalQLPolicyInfo& info, const std::string& abbreviation,
                      std::string& value) const;

  // The directory of the policy file with its trailing "/": the one given to
  // setLocalSecurityPolicyDir, else the storage path singleton's; empty (and
  // logged) when neither is there.
  std::string getLocalSecurityPolicyDir();
  // Uses directory (with its trailing "/") from now on instead of asking the
  // storage path singleton at each use; empty goes back to asking.
  void setLocalSecurityPolicyDir(const std::string& directory) { m_policyDir = directory; }
  // Where writeLocalPolicy keeps the old file's bytes while it writes a file
  // that cannot be replaced atomically in place (CDurableFile's copy
  // directory); empty, the default, keeps them in memory only.
  void setPreviousCopyDir(const std::string& directory) { m_copyDir = directory; }

  // Writes the policy file: the root-level policies, then, when there are
  // any, the UpdatePolicy group, each in ascending order of element name.
  // Returns true when the file was written, false when writing failed
  // (logged).
  bool writeLocalPolicy(const std::map<std::string, std::string>& policies,
                        const std::map<std::string, std::string>& updatePolicies);

  // XmlMgr events, called by the parser during loadLocalPolicy. The pieces of
  // an element's text are joined and applied to the record once, when the
  // element ends or a child element starts.
  void startElement(const std::string& name) override;
  void endElement(const std::string& name) override;
  void setElementValue(const std::string& text) override;
  void addAttribute(const std::string& name, const std::string& value) override;

  // Counted singleton. Creation fails with XMLLOCALQLPOLMGR_ERROR_ALREADY_INITIALIZED
  // (instance null) while an instance is registered; otherwise it registers a
  // new manager with one acquisition and returns 0. AcquireInstance returns
  // the registered manager with one more acquisition, or null. ReleaseInstance
  // gives one back and deletes the manager at the last; a manager that is not
  // the registered one is deleted at once.
  static uint32_t CreateSingletonInstance(XmlLocalQLPolMgr*& instance);
  static XmlLocalQLPolMgr* AcquireInstance();
  static void ReleaseInstance(XmlLocalQLPolMgr* instance);
  static uint32_t GetAcquisitionCount();

 private:
  // Generation's checks (collectPolicies): named for the work it does, so that
  // its reports name the generation they belong to.
  bool GenerateLocalPolicy(const char* const* args, int32_t count, PolicyArguments& result);
  // Applies the whole text of element to the record; the reporting name of
  // the structure warning is that of the event that delivers text.
  void setElementValue(const std::string& element, const std::string& text);
  // Applies the text gathered for m_currentElement, if any, and clears it.
  void applyGatheredText();
  // The policy file's full path, or empty when the directory is unknown.
  std::string localPolicyPath();
  // Empties the settings record and the parse state before a load.
  void resetRecord();

  std::string m_currentElement;  // Element whose text is expected; empty when none.
  bool m_bInServerList;          // Inside AuthorizedServerList within UpdatePolicy.
  bool m_bInUpdatePolicy;        // Inside UpdatePolicy.
  LocalQLPolicyInfo m_localPolicyInfo;
  std::string m_elementText;  // Pieces of m_currentElement's text so far.
  std::string m_policyDir;    // Set by setLocalSecurityPolicyDir; empty: ask.
  std::string m_copyDir;      // Set by setPreviousCopyDir.

  static XmlLocalQLPolMgr* sm_pInstance;
  static uint32_t sm_uiAcquisitionCount;
  static CManualLock sm_instanceLock;
};

#endif  // VPN_COMMON_XML_XMLLOCALQLPOLMGR_H_
