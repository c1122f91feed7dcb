#ifndef VPN_COMMON_XML_XMLTESTSUPPORT_H_
#define VPN_COMMON_XML_XMLTESTSUPPORT_H_

// Helpers shared by the xml_tests cases; not part of the library.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "vpn/Common/Xml/XmlMgr.h"

namespace xmltest {

// Lists every event as one line: "start NAME", "attr NAME=VALUE", "text TEXT"
// or "end NAME".
class RecordingXmlMgr : public XmlMgr {
 public:
  void startElement(const std::string& name) override { events.push_back("start " + name); }
  void endElement(const std::string& name) override { events.push_back("end " + name); }
  void setElementValue(const std::string& text) override { events.push_back("text " + text); }
  void addAttribute(const std::string& name, const std::string& value) override {
    events.push_back("attr " + name + "=" + value);
  }

  // The text pieces of every element named name, joined per element.
  std::vector<std::string> joinedTexts(const std::string& name) const {
    std::vector<std::string> texts;
    bool inside = false;
    for (const std::string& e : events) {
      if (e == "start " + name) {
        texts.emplace_back();
        inside = true;
      } else if (e == "end " + name) {
        inside = false;
      } else if (inside && e.compare(0, 5, "text ") == 0) {
        texts.back() += e.substr(5);
      }
    }
    return texts;
  }

  std::vector<std::string> events;
};

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/xml_tests.XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path without a trailing "/".
  const std::string& path() const { return m_path; }
  // Writes content to path()/name and returns the file's path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string file = m_path + "/" + name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }

 private:
  std::string m_path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace xmltest

#endif  // VPN_COMMON_XML_XMLTESTSUPPORT_H_
