#ifndef TESTS_SUPPORT_XMLTESTSUPPORT_H_
#define TESTS_SUPPORT_XMLTESTSUPPORT_H_

// The recording manager that the parser tests and the writer fuzz target share.

#include <string>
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

}  // namespace xmltest

#endif  // TESTS_SUPPORT_XMLTESTSUPPORT_H_
